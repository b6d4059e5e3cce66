#pragma once
// Crash-dump writer: main() keeps one on its stack for the whole run. While it
// lives, a crash anywhere in the process writes
// "<program folder><program name>_YYYY_MM_DD_hh_mm_ss.dmp" (local time) and
// ends the process with the crash's signal (see platform/crash/CrashHandler.h).
#include <climits>
#include <cstddef>

class MiniDumper final
{
public:
    // debugOutput: report dump failures on standard error.
    explicit MiniDumper(bool debugOutput);
    ~MiniDumper();
    MiniDumper(const MiniDumper&) = delete;
    MiniDumper& operator=(const MiniDumper&) = delete;

    // The process-wide writer, or null when none is installed.
    static MiniDumper* instance();

    bool isInstalled() const { return m_installed; }
    // Folder of the program file, ending in '/'; empty when it could not be read.
    const char* programFolder() const { return m_programFolder; }
    // Program file name without extension; empty when it could not be read.
    const char* programName() const { return m_programName; }

    // Splits a full program path into its folder (up to and including the last
    // '/') and its file name cut at the last dot. Returns false, with both
    // outputs empty, when the path has no '/' or a part does not fit.
    static bool splitProgramPath(const char* fullPath, char* folder, std::size_t folderCapacity,
                                 char* name, std::size_t nameCapacity);

private:
    char m_programFolder[PATH_MAX] = {};
    char m_programName[NAME_MAX + 1] = {};
    bool m_debugOutput = false;
    bool m_installed = false;
};
