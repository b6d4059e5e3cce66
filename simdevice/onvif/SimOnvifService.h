#pragma once
// The ONVIF side of the simulated devices: WS-Discovery on UDP 3702 (group and
// per-device sockets) and the device service (SOAP over HTTP, UsernameToken
// digest) on each device's ONVIF port, for the network parameters. One
// event-loop thread for every device.

#include <memory>
#include <string>

#include "simdevice/SimService.h"

namespace sim {

class SimOnvifService final : public SimService {
public:
    SimOnvifService();
    ~SimOnvifService() override;
    std::string name() const override { return "onvif"; }
    bool start(SimContext& context, std::string* error) override;
    std::string readyInfo() const override;
    void stop() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sim
