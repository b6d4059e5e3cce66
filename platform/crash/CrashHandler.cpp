#include "platform/crash/CrashHandler.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace crash {

namespace {

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};
constexpr int FatalSignalCount = int(sizeof(FatalSignals) / sizeof(FatalSignals[0]));
constexpr int MaxFrames = 64;
// Offsets are read ahead for this long; a longer run uses the last one.
constexpr long long OffsetSpanSeconds = 2LL * 366 * 86400;

const char* const ReportFrame = "-----------MiniDumper-----------\n";

// Everything the handler reads is filled at install time and lives in static
// storage: the handler allocates nothing and calls only async-signal-safe
// functions (backtrace() is warmed up at install so it does not load libgcc_s
// in the handler).
struct HandlerState
{
    char folder[PATH_MAX] = {};
    char programName[NAME_MAX + 1] = {};
    bool reportToStderr = false;
    LocalOffsetTable offsets;
    struct sigaction previous[FatalSignalCount] = {};
    stack_t previousAltStack = {};
    void* altStack = nullptr;
    std::size_t altStackSize = 0;
    // Scratch buffers for the one thread that writes the dump.
    char path[PATH_MAX + 64] = {};
    char line[PATH_MAX + 256] = {};
    void* frames[MaxFrames] = {};
};

HandlerState g_state;
std::atomic<bool> g_installed{false};
// Taken by the first crashing thread; the others wait until it ends the process.
std::atomic<bool> g_dumping{false};

const char* signalName(int sig) noexcept
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
    }
}

bool copyText(char* dst, std::size_t capacity, const char* src) noexcept
{
    const std::size_t length = textLength(src);
    if (length >= capacity)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        dst[i] = src[i];
    dst[length] = '\0';
    return true;
}

void report(const CrashText& message) noexcept
{
    if (!g_state.reportToStderr)
        return;
    writeAll(STDERR_FILENO, ReportFrame, textLength(ReportFrame));
    writeAll(STDERR_FILENO, message.text(), message.length());
    writeAll(STDERR_FILENO, "\n", 1);
}

void reportFailure(const char* before, const char* path, const char* after, int error) noexcept
{
    CrashText message(g_state.line, sizeof(g_state.line));
    message.append(before).append(path).append(after).appendDec(error).append(')');
    report(message);
}

bool writeContents(int fd, int sig, const siginfo_t* info, long long utcSeconds, const CivilTime& local) noexcept
{
    CrashText text(g_state.line, sizeof(g_state.line));
    text.append("Crash dump of ").append(g_state.programName).append('\n');
    text.append("time ").appendDec(local.year, 4, '0').append('-').appendDec(local.month, 2, '0')
        .append('-').appendDec(local.day, 2, '0').append(' ').appendDec(local.hour, 2, '0')
        .append(':').appendDec(local.minute, 2, '0').append(':').appendDec(local.second, 2, '0')
        .append(" local, offset ").appendDec(g_state.offsets.offsetAt(utcSeconds)).append(" s\n");
    text.append("process ").appendDec(getpid())
        .append(" thread ").appendDec(static_cast<long long>(syscall(SYS_gettid))).append('\n');
    text.append("signal ").appendDec(sig).append(' ').append(signalName(sig))
        .append(" code ").appendDec(info ? info->si_code : 0).append('\n');
    // si_addr means something only for faults the kernel raised (si_code > 0).
    if (info && info->si_code > 0)
        text.append("fault address ").appendHex(reinterpret_cast<std::uintptr_t>(info->si_addr)).append('\n');
    else if (info)
        text.append("sent by process ").appendDec(info->si_pid).append('\n');
    text.append("backtrace:\n");
    if (!writeAll(fd, text.text(), text.length()))
        return false;

    const int count = backtrace(g_state.frames, MaxFrames);
    text.clear();
    for (int i = 0; i < count; ++i)
        text.append("  ").appendHex(reinterpret_cast<std::uintptr_t>(g_state.frames[i])).append('\n');
    text.append("symbols:\n");
    if (!writeAll(fd, text.text(), text.length()))
        return false;
    backtrace_symbols_fd(g_state.frames, count, fd);
    return true;
}

void writeDump(int sig, const siginfo_t* info) noexcept
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const CivilTime local = g_state.offsets.localTime(now.tv_sec);

    CrashText path(g_state.path, sizeof(g_state.path));
    if (!formatDumpPath(path, g_state.folder, g_state.programName, local)) {
        reportFailure("Failed to create the mini-dump file '", path.text(), "' (error ", ENAMETOOLONG);
        return;
    }
    const int fd = open(path.text(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        reportFailure("Failed to create the mini-dump file '", path.text(), "' (error ", errno);
        return;
    }
    // An older file of the same name keeps its mode through O_TRUNC.
    fchmod(fd, S_IRUSR | S_IWUSR);
    bool written = writeContents(fd, sig, info, now.tv_sec, local);
    int error = written ? 0 : errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written)
        reportFailure("Failed to save the mini-dump file to '", path.text(), "' (error ", error);
}

// Ends the process by the signal's default action, so that the parent sees a
// crash and not a clean exit.
[[noreturn]] void endBySignal(int sig) noexcept
{
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    // Only reached when the default action does not end the process.
    _exit(128 + sig);
}

void onFatalSignal(int sig, siginfo_t* info, void*)
{
    if (!g_installed.load())
        endBySignal(sig);
    bool expected = false;
    if (!g_dumping.compare_exchange_strong(expected, true)) {
        // Another thread is writing the dump and will end the process.
        for (;;)
            pause();
    }
    writeDump(sig, info);
    endBySignal(sig);
}

} // namespace

bool formatDumpPath(CrashText& out, const char* folder, const char* programName,
                    const CivilTime& time) noexcept
{
    out.clear();
    out.append(folder).append(programName).append('_')
        .appendDec(time.year, 4, ' ').append('_')
        .appendDec(time.month, 2, '0').append('_')
        .appendDec(time.day, 2, '0').append('_')
        .appendDec(time.hour, 2, '0').append('_')
        .appendDec(time.minute, 2, '0').append('_')
        .appendDec(time.second, 2, '0').append(".dmp");
    return !out.truncated();
}

bool installCrashHandler(const char* folder, const char* programName, bool reportToStderr)
{
    if (g_installed.load())
        removeCrashHandler();
    if (!copyText(g_state.folder, sizeof(g_state.folder), folder ? folder : "")
        || !copyText(g_state.programName, sizeof(g_state.programName), programName ? programName : ""))
        return false;
    g_state.reportToStderr = reportToStderr;
    g_state.offsets.build(static_cast<long long>(std::time(nullptr)) - 60, OffsetSpanSeconds);
    // The first backtrace() loads the unwinder, which may allocate.
    backtrace(g_state.frames, 2);

    // A stack overflow leaves no room on the faulting stack for the handler.
    const std::size_t wanted = std::size_t(SIGSTKSZ) * 4;
    g_state.altStackSize = wanted > 65536 ? wanted : 65536;
    g_state.altStack = mmap(nullptr, g_state.altStackSize, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (g_state.altStack == MAP_FAILED) {
        g_state.altStack = nullptr;
        return false;
    }
    stack_t stack{};
    stack.ss_sp = g_state.altStack;
    stack.ss_size = g_state.altStackSize;
    if (sigaltstack(&stack, &g_state.previousAltStack) != 0) {
        munmap(g_state.altStack, g_state.altStackSize);
        g_state.altStack = nullptr;
        return false;
    }

    struct sigaction action{};
    action.sa_sigaction = &onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // No fatal signal interrupts the dump; a fault inside it ends the process.
    sigemptyset(&action.sa_mask);
    for (const int sig : FatalSignals)
        sigaddset(&action.sa_mask, sig);
    g_dumping.store(false);
    for (int i = 0; i < FatalSignalCount; ++i)
        sigaction(FatalSignals[i], &action, &g_state.previous[i]);
    g_installed.store(true);
    return true;
}

void removeCrashHandler()
{
    if (!g_installed.exchange(false))
        return;
    for (int i = 0; i < FatalSignalCount; ++i)
        sigaction(FatalSignals[i], &g_state.previous[i], nullptr);
    sigaltstack(&g_state.previousAltStack, nullptr);
    if (g_state.altStack) {
        munmap(g_state.altStack, g_state.altStackSize);
        g_state.altStack = nullptr;
    }
}

bool crashHandlerInstalled() noexcept
{
    return g_installed.load();
}

} // namespace crash
