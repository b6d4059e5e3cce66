/*
 * Moves the calling process into its own network namespace and configures it by running the ip
 * tool as a child process. Forked children inherit the namespace, so the same helper keeps working
 * there after the switch.
 */
#include "LoopbackNamespace.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace testutil {

bool runIp(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::vector<std::string> all{"ip"};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer into the strings, so they are taken only once the list is complete; a
    // later insertion could move the strings.
    for (auto& a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::execvp("ip", argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool setNetSysctl(const std::string& key, const std::string& value)
{
    std::ofstream file("/proc/sys/net/" + key);
    file << value;
    return bool(file);
}

std::string enterLoopbackNamespace()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("cannot make a network namespace (") + std::strerror(errno) + "); run as root";
    // A new namespace starts with lo down, and the route needs the link up first.
    if (!runIp({"link", "set", "lo", "up"}) || !runIp({"route", "add", "239.0.0.0/8", "dev", "lo", "src", "127.0.0.1"}))
        return "cannot set up loopback in the namespace (is iproute2 installed?)";
    return std::string();
}

} // namespace testutil
