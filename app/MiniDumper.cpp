/*
 * Finds the program's own folder and name once, passes them to the crash handler and records the
 * object as the process-wide instance. The destructor removes the handler only if its object is
 * still the recorded one.
 */
#include "app/MiniDumper.h"

#include "platform/crash/CrashHandler.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace {

std::atomic<MiniDumper*> g_instance{nullptr};

} // namespace

MiniDumper::MiniDumper(bool debugOutput)
    : m_debugOutput(debugOutput)
{
    // The names are fixed now: the crash handler may not allocate or ask the system.
    char fullPath[PATH_MAX] = {};
    // readlink writes no terminator, so one byte is held back for it. On failure both names stay
    // empty and the handler is installed with them all the same.
    const ssize_t length = readlink("/proc/self/exe", fullPath, sizeof(fullPath) - 1);
    if (length > 0) {
        fullPath[length] = '\0';
        splitProgramPath(fullPath, m_programFolder, sizeof(m_programFolder),
                         m_programName, sizeof(m_programName));
    }
    m_installed = crash::installCrashHandler(m_programFolder, m_programName, m_debugOutput);
    g_instance.store(this);
}

MiniDumper::~MiniDumper()
{
    MiniDumper* expected = this;
    if (g_instance.compare_exchange_strong(expected, nullptr))
        crash::removeCrashHandler();
}

MiniDumper* MiniDumper::instance()
{
    return g_instance.load();
}

bool MiniDumper::splitProgramPath(const char* fullPath, char* folder, std::size_t folderCapacity,
                                  char* name, std::size_t nameCapacity)
{
    if (folderCapacity > 0)
        folder[0] = '\0';
    if (nameCapacity > 0)
        name[0] = '\0';
    const char* slash = fullPath ? std::strrchr(fullPath, '/') : nullptr;
    if (!slash)
        return false;
    // For "/opt/app/tool.bin" the folder length is 9 ("/opt/app/") and the name length 4 ("tool").
    const std::size_t folderLength = std::size_t(slash - fullPath) + 1;
    const char* fileName = slash + 1;
    const char* dot = std::strrchr(fileName, '.');
    const std::size_t nameLength = dot ? std::size_t(dot - fileName) : std::strlen(fileName);
    // Equal lengths are refused because the terminator needs a byte. Both are checked before
    // either copy, so a failure leaves no half-filled result.
    if (folderLength >= folderCapacity || nameLength >= nameCapacity)
        return false;
    std::memcpy(folder, fullPath, folderLength);
    folder[folderLength] = '\0';
    std::memcpy(name, fileName, nameLength);
    name[nameLength] = '\0';
    return true;
}
