#pragma once
// Command line of the simulator.
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct SimOptions {
    int count = 1;                   // --count N
    bool demo = false;               // --demo: a mixed set of ~20 devices
    bool factoryNew = false;         // --factory-new: every device starts without a password
    int latencyMs = 0;               // --latency-ms: added to every reply
    uint32_t firstAddress = 0x7F000102; // --first-address (127.0.1.2)
    int threads = 64;                // --threads: request threads per web server
    int httpPort = 0;                // --http-port (0: any free port)
    int httpsPort = 0;               // --https-port
    int controlPort = 0;             // --control-port
    std::string user = "admin";      // --user: user of activated devices
    std::string password = "admin123"; // --password: their password
    // With --demo and no --user/--password the activated devices take the
    // tool's own default credentials (app/BuildDefaults.h), so that a batch
    // started with the tool's pre-filled fields works out of the box.
    int iterations = 1000;           // --iterations: PBKDF2 count the devices issue
    std::vector<std::string> disabledServices; // --no-service NAME
    // --multicast-if ADDR: interfaces (by address) on which the standard
    // discovery group is joined; loopback only unless a test names more.
    std::vector<uint32_t> multicastInterfaces{0x7F000001};
    bool multicastInterfacesGiven = false;
    // --shared-sockets: one socket per road for all devices (wildcard address on
    // lo, the device chosen by the local address) instead of one per device.
    // Needs the road ports to itself: one such simulator per network namespace.
    bool sharedSockets = false;
    bool help = false;               // --help, -h: print the usage and exit 0

    // Parses argv; false with a message in *error for a bad command line.
    bool parse(int argc, char** argv, std::string* error);
    // Every option and the fault switches a test sets through the control channel.
    static std::string usage();
};

} // namespace sim
