#pragma once
// The test control channel: a small JSON-over-HTTP server on 127.0.0.1.
//   GET  /info                  count, ports of every service
//   GET  /devices               summary of every device
//   GET  /device/<ip>           full state of one device, with what it received
//   POST /device/<ip>           patch: password, user, activated, https, settings,
//                               faults {...}, clearLog, closeSessions, ...
//   POST /device/<ip>/session   opens a web session: {"cookie","token"}
#include "simdevice/SimRegistry.h"

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace sim {

class SimControlServer final {
public:
    SimControlServer(SimRegistry& registry, std::string readyInfo);
    ~SimControlServer();
    SimControlServer(const SimControlServer&) = delete;
    SimControlServer& operator=(const SimControlServer&) = delete;

    // Binds 127.0.0.1:port (0: any free port); the port taken, or -1.
    int start(int port);
    void setReadyInfo(std::string info) { readyInfo_ = std::move(info); }
    void stop();

private:
    SimRegistry& registry_;
    std::string readyInfo_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
};

} // namespace sim
