#include "simdevice/SimOptions.h"

#include "app/BuildDefaults.h"

#include "simdevice/SimDeviceState.h"

#include <cstdlib>

namespace sim {
namespace {

bool toInt(const std::string& text, int low, int high, int* out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < low || v > high)
        return false;
    *out = int(v);
    return true;
}

} // namespace

std::string SimOptions::usage()
{
    return "usage: simdevice [--count N | --demo] [--latency-ms MS] [--first-address 127.0.x.y]\n"
           "                 [--threads N] [--http-port P] [--https-port P] [--control-port P]\n"
           "                 [--user NAME] [--password TEXT] [--iterations N] [--no-service NAME]\n"
           "                 [--multicast-if ADDR]... [--factory-new] [--shared-sockets]\n";
}

bool SimOptions::parse(int argc, char** argv, std::string* error)
{
    bool userGiven = false, passwordGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--demo") {
            demo = true;
        } else if (arg == "--factory-new") {
            factoryNew = true;
        } else if (arg == "--shared-sockets") {
            sharedSockets = true;
        } else if (arg == "--count") {
            if (!value(&v) || !toInt(v, 1, 60000, &count))
                return *error = "--count needs 1..60000", false;
        } else if (arg == "--latency-ms") {
            if (!value(&v) || !toInt(v, 0, 600000, &latencyMs))
                return *error = "--latency-ms needs 0..600000", false;
        } else if (arg == "--threads") {
            if (!value(&v) || !toInt(v, 1, 1024, &threads))
                return *error = "--threads needs 1..1024", false;
        } else if (arg == "--http-port") {
            if (!value(&v) || !toInt(v, 0, 65535, &httpPort))
                return *error = "--http-port needs 0..65535", false;
        } else if (arg == "--https-port") {
            if (!value(&v) || !toInt(v, 0, 65535, &httpsPort))
                return *error = "--https-port needs 0..65535", false;
        } else if (arg == "--control-port") {
            if (!value(&v) || !toInt(v, 0, 65535, &controlPort))
                return *error = "--control-port needs 0..65535", false;
        } else if (arg == "--iterations") {
            if (!value(&v) || !toInt(v, 1, 10000000, &iterations))
                return *error = "--iterations needs 1..10000000", false;
        } else if (arg == "--first-address") {
            uint32_t a = 0;
            if (!value(&v) || !parseAddress(v, &a) || (a >> 24) != 127 || a == 0x7F000001)
                return *error = "--first-address needs a loopback address other than 127.0.0.1", false;
            firstAddress = a;
        } else if (arg == "--multicast-if") {
            uint32_t a = 0;
            if (!value(&v) || !parseAddress(v, &a))
                return *error = "--multicast-if needs an interface address", false;
            if (!multicastInterfacesGiven)
                multicastInterfaces.clear();
            multicastInterfacesGiven = true;
            multicastInterfaces.push_back(a);
        } else if (arg == "--user") {
            if (!value(&user))
                return false;
            userGiven = true;
        } else if (arg == "--password") {
            if (!value(&password))
                return false;
            passwordGiven = true;
        } else if (arg == "--no-service") {
            if (!value(&v))
                return false;
            disabledServices.push_back(v);
        } else {
            *error = "unknown argument " + arg;
            return false;
        }
    }
    if (demo && !userGiven)
        user = KT_DEFAULT_USER;
    if (demo && !passwordGiven)
        password = KT_DEFAULT_PASSWORD;
    return true;
}

} // namespace sim
