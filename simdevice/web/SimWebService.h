#pragma once
// The devices' web interface: one plain and one TLS listener for all devices.
// Both listen on the wildcard address but are tied to the loopback interface
// (SO_BINDTODEVICE "lo"), so only 127.0.0.0/8 traffic reaches them; the local
// address of each connection tells which device it is for. Requests run on a
// fixed pool of threads per listener, so a thousand devices cost no more
// threads than ten. A device whose web port a network change moved is served
// by a small listener on that port, opened when the change is seen.
#include "simdevice/SimService.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace httplib {
class Server;
class SSLServer;
struct Request;
struct Response;
class ContentReader;
}

namespace sim {

struct SimTlsIdentity;

class SimWebService final : public SimService {
public:
    SimWebService();
    ~SimWebService() override;

    std::string name() const override { return "web"; }
    bool start(SimContext& context, std::string* error) override;
    std::string readyInfo() const override;
    void stop() override;

private:
    void handle(const httplib::Request& req, httplib::Response& res, bool tls);
    // The firmware upload: the body is taken at the device's ingest bound
    // (and, told to stall, not past half), then handled like any request.
    void handleUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                      bool tls);
    // Registers the paths on one listener.
    void addRoutes(httplib::Server& server, bool tls);
    // GET of the first-login probe ("MediaPort=..", "FirstLoginFlag=0|1").
    void handleCgi(const httplib::Request& req, httplib::Response& res, bool tls);
    // The device that answers this connection, or null (none, moved, other scheme, rebooting).
    SimDeviceState* servingDevice(const httplib::Request& req, bool tls) const;
    // Waits up to ms; returns early when the service stops.
    void pause(int ms);
    // Opens listeners on the web ports devices moved to (runs until stop).
    void followPorts();

    struct MovedPortListener {
        std::unique_ptr<httplib::Server> server;
        std::thread thread;
    };

    SimRegistry* registry_ = nullptr;
    int latencyMs_ = 0;
    std::unique_ptr<SimTlsIdentity> identity_;
    std::unique_ptr<httplib::Server> http_;
    std::unique_ptr<httplib::SSLServer> https_;
    std::thread httpThread_;
    std::thread httpsThread_;
    int httpPort_ = 0;
    int httpsPort_ = 0;
    std::thread portThread_;
    std::map<std::pair<int, bool>, MovedPortListener> movedPorts_; // {port, tls}; only portThread_ adds
    std::mutex stopMutex_;
    std::condition_variable stopCondition_;
    bool stopping_ = false;
};

} // namespace sim
