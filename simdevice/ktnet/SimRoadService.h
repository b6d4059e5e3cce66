#pragma once
// The plug-in side shared by the services that serve one SimLibRoad (KtNet,
// the SDK wrapper, ONVIF): Impl holds the `road`, the state its handlers use
// and onDatagram(); the service itself only names the road and starts it.

#include <string>
#include <utility>

#include "simdevice/SimService.h"
#include "simdevice/ktnet/SimLibRoad.h"

namespace sim {

template <class Impl>
class SimRoadService : public SimService {
public:
    // The loop stops before the state its handlers use goes away.
    ~SimRoadService() override { impl_.road.stop(); }
    std::string readyInfo() const override { return impl_.road.readyInfo(); }
    void stop() override { impl_.road.stop(); }

protected:
    // Starts the road with Impl::onDatagram taking its datagrams.
    bool startRoad(SimContext& context, SimLibRoad::PortOf tcpPort, SimLibRoad::AcceptHandler onAccept,
                   std::string* error)
    {
        Impl& m = impl_;
        return m.road.start(
            context.registry,
            [&m](const char* data, std::size_t size, const sockaddr_in& from, int onlyDevice) {
                m.onDatagram(data, size, from, onlyDevice);
            },
            std::move(tcpPort), std::move(onAccept), error, context.options.sharedSockets);
    }

    Impl impl_;
};

} // namespace sim
