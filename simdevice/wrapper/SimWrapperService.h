#pragma once
// The KtSDKWrapper road of the simulated devices: JSON multi-search and the
// activation/update jobs on UDP 9011 (group and per-device sockets), answered
// from each device's state. One event-loop thread for every device.

#include <memory>
#include <string>

#include "simdevice/SimService.h"

namespace sim {

class SimWrapperService final : public SimService {
public:
    SimWrapperService();
    ~SimWrapperService() override;
    std::string name() const override { return "wrapper"; }
    bool start(SimContext& context, std::string* error) override;
    std::string readyInfo() const override;
    void stop() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sim
