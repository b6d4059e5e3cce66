// Crashes on purpose under the crash-dump writer. Usage: crash_helper <mode>
//   segv          write to address 0x10
//   abort         abort()
//   fpe           integer division by zero
//   overflow      endless recursion on the main thread (needs the alternate stack)
//   thread        write to address 0x10 from a second thread
//   nofolder      delete the program's own folder, then segv (dump cannot be created)
//   quiet         as nofolder, with failure reporting off
//   removed       destroy the writer, then segv (no dump)
#include "app/MiniDumper.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

__attribute__((noinline)) void writeToBadAddress()
{
    *reinterpret_cast<volatile int*>(0x10) = 1;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int recurse(int depth)
{
    volatile char pad[1024];
    pad[0] = char(depth);
    return recurse(depth + 1) + pad[0];
}
#pragma GCC diagnostic pop

__attribute__((noinline)) int divide(volatile int a, volatile int b)
{
    return a / b;
}

void removeOwnFolder(const MiniDumper& dumper)
{
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n > 0)
        unlink(self);
    rmdir(dumper.programFolder());
}

} // namespace

int main(int argc, char** argv)
{
    // The test checks our dump, not the system's core file.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "removed") {
        {
            MiniDumper dumper(true);
        }
        writeToBadAddress();
        return 3;
    }

    MiniDumper dumper(mode != "quiet");
    if (!dumper.isInstalled()) {
        std::fprintf(stderr, "crash handler not installed\n");
        return 2;
    }
    if (mode == "segv") {
        writeToBadAddress();
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "fpe") {
        return divide(1, 0);
    } else if (mode == "overflow") {
        return recurse(0);
    } else if (mode == "thread") {
        std::thread worker(&writeToBadAddress);
        worker.join();
    } else if (mode == "nofolder" || mode == "quiet") {
        removeOwnFolder(dumper);
        writeToBadAddress();
    } else {
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    }
    return 4;
}
