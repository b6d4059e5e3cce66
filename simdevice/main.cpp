// simdevice: many simulated devices in one process, on loopback addresses only.
// Prints one line "SIMDEVICE READY control=<port> count=<n> ..." once every
// service listens, then runs until SIGINT or SIGTERM.
#include "simdevice/SimOptions.h"
#include "simdevice/SimRegistry.h"
#include "simdevice/SimService.h"
#include "simdevice/control/SimControlServer.h"
#include "platform/os/DescriptorTable.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace {

// Every device keeps sockets open; take every descriptor the system allows.
void raiseDescriptorLimit()
{
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // A simulator whose starter is gone (a test or benchmark killed at its
    // time limit) must not keep holding the loopback addresses and ports.
    const pid_t starter = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != starter)
        return 1;

    sim::SimOptions options;
    std::string error;
    if (!options.parse(argc, argv, &error)) {
        std::cerr << "simdevice: " << error << "\n" << sim::SimOptions::usage();
        return 2;
    }
    if (options.help) {
        std::cout << sim::SimOptions::usage();
        return 0;
    }

    // Signals are taken by sigwait below; every thread started later inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();
    os::reserveDescriptorTable();   // while this is the only thread

    sim::SimRegistry registry(options);
    sim::SimContext context{registry, options};

    std::vector<std::unique_ptr<sim::SimService>> running;
    std::string info;
    for (const auto& entry : sim::registeredSimServices()) {
        auto service = entry.factory();
        const auto& off = options.disabledServices;
        if (std::find(off.begin(), off.end(), service->name()) != off.end())
            continue;
        if (!service->start(context, &error)) {
            std::cerr << "simdevice: service " << service->name() << " failed: " << error << std::endl;
            for (auto it = running.rbegin(); it != running.rend(); ++it)
                (*it)->stop();
            return 1;
        }
        info += service->readyInfo();
        running.push_back(std::move(service));
    }

    sim::SimControlServer control(registry, info);
    const int controlPort = control.start(options.controlPort);
    if (controlPort <= 0) {
        std::cerr << "simdevice: control channel could not bind" << std::endl;
        for (auto it = running.rbegin(); it != running.rend(); ++it)
            (*it)->stop();
        return 1;
    }
    std::cout << "SIMDEVICE READY control=" << controlPort << " count=" << registry.size() << info << std::endl;

    int sig = 0;
    sigwait(&signals, &sig);

    control.stop();
    for (auto it = running.rbegin(); it != running.rend(); ++it)
        (*it)->stop();
    return 0;
}
