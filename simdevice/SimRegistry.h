#pragma once
// The simulated devices of one process, each on its own 127.0.x.y address.
// The set is fixed at start, so lookups need no lock; each device guards its
// own state.
#include "simdevice/SimDeviceState.h"
#include "simdevice/SimOptions.h"

#include <memory>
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

    SimDeviceState* find(uint32_t address) const;
    SimDeviceState* find(const std::string& ip) const;

    // The address of device i for a first address (skips .0, .255 and 127.0.0.1).
    static std::vector<uint32_t> addresses(uint32_t first, int count);

private:
    void addDevice(uint32_t address, const SimOptions& options);
    void applyDemoProfile(SimDeviceState& d, const SimOptions& options);

    std::vector<std::unique_ptr<SimDeviceState>> devices_;
    std::unordered_map<uint32_t, SimDeviceState*> byAddress_;
};

} // namespace sim
