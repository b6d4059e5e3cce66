#pragma once
// The KtNet road of the simulated devices: the UDP search and network change
// (port 9010, group and per-device sockets) and the TCP sessions on each
// device's media port. One event-loop thread for every device.

#include <memory>
#include <string>

#include "simdevice/SimService.h"

namespace sim {

class SimKtNetService final : public SimService {
public:
    SimKtNetService();
    ~SimKtNetService() override;
    std::string name() const override { return "ktnet"; }
    bool start(SimContext& context, std::string* error) override;
    std::string readyInfo() const override;
    void stop() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sim
