#pragma once
// The simulated devices of one process, each on its own 127.0.x.y address.
// The set of devices is fixed at start; their addresses move with network
// changes, so the address index has its own lock. That lock is innermost:
// nothing waits for a device's mutex while holding it. Each device guards its
// own state.
#include "simdevice/SimDeviceState.h"
#include "simdevice/SimOptions.h"

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

class SimRegistry final {
public:
    explicit SimRegistry(const SimOptions& options);
    SimRegistry(const SimRegistry&) = delete;
    SimRegistry& operator=(const SimRegistry&) = delete;

    size_t size() const { return devices_.size(); }
    SimDeviceState& at(size_t i) { return *devices_[i]; }
    const std::vector<std::unique_ptr<SimDeviceState>>& devices() const { return devices_; }

    // The device answering at an address now. It may move before the caller
    // locks it: check `address` again under the device's mutex.
    SimDeviceState* find(uint32_t address) const;
    SimDeviceState* find(const std::string& ip) const;
    // The current address of device i (host order).
    uint32_t addressOf(size_t i) const;

    // Whether a device can answer at the address: a loopback address (not
    // 127.0.0.0 or 127.255.255.255, not the client's 127.0.0.1, not the search
    // group's address). Anywhere else it could no longer be reached, nor moved back.
    bool canServe(uint32_t address) const;
    // Moves a device to a new address (a network change); the caller holds
    // d.mutex. Two devices on one address: the one that moved there last answers.
    // False, and nothing changes, for an address the simulator cannot serve.
    bool moveDevice(SimDeviceState& d, uint32_t address);

    // The address of device i for a first address (skips .0, .255 and 127.0.0.1).
    static std::vector<uint32_t> addresses(uint32_t first, int count);

private:
    void addDevice(uint32_t address, const SimOptions& options);
    void applyDemoProfile(SimDeviceState& d, const SimOptions& options);

    std::vector<std::unique_ptr<SimDeviceState>> devices_;
    mutable std::shared_mutex addressMutex_;
    std::unordered_map<uint32_t, SimDeviceState*> byAddress_; // guarded by addressMutex_
    std::vector<uint32_t> addressOf_;                          // by device index; guarded by addressMutex_
    uint32_t groupAddress_ = 0; // the .0.1 address of the first device's /16
};

} // namespace sim
