/*
 * Turns the simulator's command line into option fields and holds the help text for it. parse()
 * walks argv once from left to right, writes each accepted value over the default in the object,
 * and stops at the first bad word with a message in *error. Numbers pass through toInt(), which
 * checks the whole word and its range. Credentials that depend on --demo are settled after the
 * walk. usage() reads no fields: it repeats the ranges and defaults as plain text, so a change to
 * one of them has to be made there too.
 */
#include "simdevice/SimOptions.h"

#include "app/BuildDefaults.h"

#include "simdevice/SimDeviceState.h"

#include <cstdlib>

namespace sim {
namespace {

// Converts a whole word to a number from low to high, both included, and leaves *out untouched
// when it refuses. For --http-port, "8080" gives 8080, while "80a" stops at the "a" and "70000" is
// over 65535.
bool toInt(const std::string& text, int low, int high, int* out)
{
    // strtol() would read an empty word as 0 with `end` on the terminator, so the ports and
    // --latency-ms, whose ranges start at 0, would accept it.
    if (text.empty())
        return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // A number too big for long comes back as LONG_MAX or LONG_MIN, which lies outside the ranges
    // used here, so errno need not be read. The range check also keeps the cast to int from losing
    // digits.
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
           "                 [--multicast-if ADDR]... [--factory-new] [--shared-sockets] [--help]\n"
           "\n"
           "Simulated devices on loopback addresses only (device i at --first-address + i).\n"
           "\n"
           "Options:\n"
           "  --count N            devices, 1..60000 (default 1)\n"
           "  --demo               20 devices of several types, some factory-new, some https; the\n"
           "                       activated ones take the tool's default user and password\n"
           "  --factory-new        every device starts without a password (not activated)\n"
           "  --latency-ms MS      added before every reply, 0..600000 (default 0)\n"
           "  --first-address A    address of the first device, loopback but not 127.0.0.1\n"
           "                       (default 127.0.1.2; the search group is the .0.1 of its /16)\n"
           "  --threads N          request threads of each web listener, 1..1024 (default 64)\n"
           "  --http-port P        plain web port (default 0: any free port)\n"
           "  --https-port P       TLS web port (default 0: any free port)\n"
           "  --control-port P     control channel on 127.0.0.1 (default 0: any free port)\n"
           "  --user NAME          user of the activated devices (default admin)\n"
           "  --password TEXT      their password (default admin123)\n"
           "  --iterations N       PBKDF2 count the devices hand out, 1..10000000 (default 1000)\n"
           "  --no-service NAME    do not start that service (e.g. ktnet, wrapper, onvif)\n"
           "  --multicast-if ADDR  interface (by address) joining the ONVIF discovery group;\n"
           "                       repeatable (default 127.0.0.1 only)\n"
           "  --shared-sockets     one socket per road for all devices (one such simulator per\n"
           "                       network namespace)\n"
           "  --help, -h           this text\n"
           "\n"
           "Prints \"SIMDEVICE READY control=<port> count=<n> http=<port> https=<port> ...\" once\n"
           "every service listens, then runs until SIGINT or SIGTERM.\n"
           "\n"
           "Fault switches, per device, through the control channel\n"
           "(POST /device/<ip> with a JSON patch; GET /device/<ip> shows the state and log):\n"
           "  \"faults\": {...}      web requests; {\"faults\":{}} clears them\n"
           "    result TEXT        answer this \"result\" instead of \"success\" (the device does not act)\n"
           "    badJson true       answer a body that is not JSON\n"
           "    delayMs N          wait this long before answering\n"
           "    drop true          close the connection without a reply\n"
           "    emptyBody true     HTTP 200 with an empty body (the device still acts)\n"
           "    padBytes N         the JSON reply padded with blanks to N bytes\n"
           "    gzipBytes N        the same, sent gzip-compressed (at most 1 GiB inflated)\n"
           "    trickleMs N        the headers at once, then the body one byte every N ms\n"
           "    path TEXT          only requests to this path\n"
           "    remaining N        only the next N matching requests\n"
           "  \"lib\": {...}         device-library roads\n"
           "    fault {command, op, result, noRecords, drop}\n"
           "                       requests naming that command and op (0: any) are answered\n"
           "                       with result, an empty record list, or not at all\n"
           "    searchDelayMs N    added before every search answer\n"
           "    rebootMs N         silent this long after a reboot (default 3000)\n"
           "    upgradeFault TEXT  \"fail\", \"stall\" or \"oldVersion\"\n"
           "    upgradeStallMs N, upgradeIngestBytesPerSec N, upgradeFlashMs N\n"
           "    videoFormatFault TEXT\n"
           "    onvifDigestOnly, onvifHttpsOnly, onvifClockOffsetS, onvifPort, onvifInterfaceToken,\n"
           "    onvifRebootNeeded\n"
           "    longAccountLayout, extraAccounts, deviceKind, mediaPort, netmask, gateway, dns1,\n"
           "    ntpServer\n"
           "  also: password, user, activated, https, firmwareVersion, name, deviceType,\n"
           "  channelCount, iterations, saltLength, settings, clearLog, closeSessions\n"
           "\n"
           "A network change to an address the simulator cannot serve (outside 127.0.0.0/8,\n"
           "127.0.0.0, 127.255.255.255, 127.0.0.1, the search group's address) is refused by the device.\n";
}

// On failure the fields set by earlier words keep their new values, so only a true result means
// that the whole line was taken. A number or text option given twice keeps its last value, while
// --no-service and --multicast-if add up.
bool SimOptions::parse(int argc, char** argv, std::string* error)
{
    bool userGiven = false, passwordGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Fetches the word after the option and moves `i` past it, so that the loop does not read
        // it as an option. The word is taken whatever it looks like: "--user --demo" makes the
        // user "--demo" and leaves demo off.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after --help, so a bad word later in the line still gives false.
            help = true;
        } else if (arg == "--demo") {
            demo = true;
        } else if (arg == "--factory-new") {
            factoryNew = true;
        } else if (arg == "--shared-sockets") {
            sharedSockets = true;
        } else if (arg == "--count") {
            // value() has to run first because toInt() reads what it stored. If the word is
            // missing, the range message replaces the one from value(); the comma expression sets
            // the message and returns false in one statement.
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
    // Settled after the loop so that the order of words does not matter: "--user bob --demo" and
    // "--demo --user bob" both keep bob. User and password are decided separately, so both lines
    // still take the default password. An empty value counts as given.
    if (demo && !userGiven)
        user = KT_DEFAULT_USER;
    if (demo && !passwordGiven)
        password = KT_DEFAULT_PASSWORD;
    return true;
}

} // namespace sim
