#pragma once
// The plug-in point of the simulator: every protocol a simulated device speaks
// (the web interface, the device-library protocols, ONVIF) is one SimService,
// started once for the whole registry. Register a service with
// KT_SIM_SERVICE(order, ClassName) in its .cpp; services start in ascending
// order and stop in reverse.
#include "simdevice/SimOptions.h"
#include "simdevice/SimRegistry.h"

#include <memory>
#include <string>
#include <vector>

namespace sim {

struct SimContext {
    SimRegistry& registry;
    const SimOptions& options;
};

class SimService {
public:
    virtual ~SimService() = default;
    // Short name, used by --no-service and in the ready line.
    virtual std::string name() const = 0;
    // Binds and starts serving; false with a reason in *error when it cannot.
    virtual bool start(SimContext& context, std::string* error) = 0;
    // " key=value" pairs appended to the ready line (e.g. the ports it took).
    virtual std::string readyInfo() const { return {}; }
    // Stops serving and joins its threads.
    virtual void stop() = 0;
};

using SimServiceFactory = std::unique_ptr<SimService> (*)();

struct SimServiceEntry {
    int order;
    const char* name;
    SimServiceFactory factory;
};

bool registerSimService(int order, const char* name, SimServiceFactory factory);
std::vector<SimServiceEntry> registeredSimServices(); // sorted by order

} // namespace sim

#define KT_SIM_SERVICE(order, Class)                                                                   \
    namespace {                                                                                         \
    [[maybe_unused]] const bool kt_sim_registered_##Class = ::sim::registerSimService(                  \
        order, #Class, []() -> std::unique_ptr<::sim::SimService> { return std::make_unique<Class>(); }); \
    }
