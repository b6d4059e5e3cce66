#pragma once
// What the device-library services share: the device's library-side defaults,
// its search record in each road's form, reboot handling, and the per-device
// sockets that follow the device's address when a network change moves it.

#include <json/json.h>
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "discovery/SearchDevRsp.h"
#include "simdevice/SimDeviceState.h"
#include "simdevice/SimRegistry.h"
#include "simdevice/ktnet/SimEventLoop.h"

namespace sim {

std::int64_t steadyMs();

// The calls below expect the device's mutex to be held.
void ensureLibState(SimDeviceState& d);
// False while rebooting; applies the pending firmware once the reboot is over.
bool libAwake(SimDeviceState& d);
void startReboot(SimDeviceState& d, const std::string& firmwareAfter);
SearchDevRsp searchRecord(const SimDeviceState& d);

// A firmware package is text-tagged: "VERSION=<v>" (the version it installs)
// and optionally "TYPE=<model>" (the only model it is for), in its first 4 KiB.
std::string packageTag(const std::string& package, const std::string& tag);
// Judges a whole received package; 0 when the device takes it (version set),
// else the library result code: 393 no version, 395 not for this model,
// 390 the device was told to fail.
int judgePackage(const SimDeviceState& d, const std::string& package, std::string* version);
// After an accepted package: reboots into its version (or, told to, the old one).
void rebootIntoPackage(SimDeviceState& d, const std::string& version);
Json::Value multiSearchResult(const SimDeviceState& d);

// The most search answers one probe may make a flooding device send (lib.searchFlood).
constexpr int kMaxSearchFlood = 1000000;
// The MAC of the n-th device a flooding device makes up: locally administered,
// never one of the simulator's own.
std::string floodMac(int n);
std::string devId(const SimDeviceState& d);
std::string devEnc(const SimDeviceState& d);
int recordMode(const std::string& word);   // "dhcp" word -> SearchNetMode

// Where a probe to "every device" arrives: the .0.1 address of the first
// device's /16 (127.0.0.1 for the default first address).
std::uint32_t searchGroupAddress(const SimRegistry& registry);

// A UDP or TCP socket bound to one device's address, re-bound when the
// device's address or port changes. Loop thread only.
class DeviceSockets final {
public:
    using PortOf = std::function<int(const SimDeviceState&)>;
    using Attach = std::function<void(std::size_t device, int fd)>;

    DeviceSockets(SimEventLoop& loop, SimRegistry& registry, int type, PortOf portOf, Attach attach);
    // Binds what is not bound yet; false when nothing could be bound at all.
    bool refresh();
    int fd(std::size_t device) const { return bound_[device].fd; }
    void closeAll();

private:
    struct Bound {
        std::string ip;
        int port = 0;
        int fd = -1;
    };
    SimEventLoop& loop_;
    SimRegistry& registry_;
    int type_;
    PortOf portOf_;
    Attach attach_;
    std::vector<Bound> bound_;
};

int bindSocket(int type, std::uint32_t addressHostOrder, int port);
int receiveBufferSize();

} // namespace sim
