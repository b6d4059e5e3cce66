/*
 * Serves device state as JSON over loopback HTTP. Routes for one device go through lockDeviceAt,
 * which turns the address in the path into a device with its mutex held, and they build the reply
 * under that lock. start() installs the routes, binds, then hands the listening loop to a thread;
 * stop(), also run by the destructor, ends that loop and joins.
 */
#include "simdevice/control/SimControlServer.h"

#include "simdevice/SimJson.h"

#include <httplib.h>

#include <mutex>

namespace sim {
namespace {

void reply(httplib::Response& res, int status, const Json::Value& v)
{
    res.status = status;
    res.set_content(jsonText(v), "application/json");
}

Json::Value error(const std::string& text)
{
    Json::Value v(Json::objectValue);
    v["error"] = text;
    return v;
}

// The device at an address, locked; empty when none is there (or it just moved).
std::unique_lock<std::mutex> lockDeviceAt(const SimRegistry& registry, const std::string& ip, SimDeviceState** device)
{
    uint32_t address = 0;
    *device = parseAddress(ip, &address) ? registry.find(address) : nullptr;
    if (!*device)
        return {};
    std::unique_lock<std::mutex> lock((*device)->mutex);
    // The device can change address between the lookup and the lock, so the address is compared
    // again under the mutex; a mismatch counts as not found.
    if ((*device)->address != address) {
        *device = nullptr;
        return {};
    }
    return lock;
}

} // namespace

SimControlServer::SimControlServer(SimRegistry& registry, std::string readyInfo)
    : registry_(registry), readyInfo_(std::move(readyInfo)), server_(std::make_unique<httplib::Server>())
{
}

SimControlServer::~SimControlServer() { stop(); }

int SimControlServer::start(int port)
{
    auto& s = *server_;
    s.new_task_queue = [] { return new httplib::ThreadPool(4); };
    s.Get("/info", [this](const httplib::Request&, httplib::Response& res) {
        Json::Value v(Json::objectValue);
        v["count"] = Json::UInt64(registry_.size());
        v["ready"] = readyInfo_;
        reply(res, 200, v);
    });
    s.Get("/devices", [this](const httplib::Request&, httplib::Response& res) {
        Json::Value list(Json::arrayValue);
        for (const auto& d : registry_.devices()) {
            // Each device is locked only while its summary is made, so the list is not one
            // snapshot of the whole registry.
            std::lock_guard<std::mutex> lock(d->mutex);
            list.append(d->toJson(false));
        }
        reply(res, 200, list);
    });
    s.Get(R"(/device/([0-9.]+))", [this](const httplib::Request& req, httplib::Response& res) {
        SimDeviceState* d = nullptr;
        const auto lock = lockDeviceAt(registry_, req.matches[1].str(), &d);
        if (!d)
            return reply(res, 404, error("no such device"));
        reply(res, 200, d->toJson(true));
    });
    s.Post(R"(/device/([0-9.]+))", [this](const httplib::Request& req, httplib::Response& res) {
        Json::Value patch;
        // Parsed before locking, so a large body does not hold up other users of the device. The
        // result is looked at after the lookup, so an unknown address gives 404 even with a bad
        // body.
        const bool parsed = parseJson(req.body, &patch);
        SimDeviceState* d = nullptr;
        const auto lock = lockDeviceAt(registry_, req.matches[1].str(), &d);
        if (!d)
            return reply(res, 404, error("no such device"));
        if (!parsed)
            return reply(res, 400, error("body is not JSON"));
        const std::string e = d->applyJson(patch);
        if (!e.empty())
            return reply(res, 400, error(e));
        reply(res, 200, d->toJson(false));
    });
    s.Post(R"(/device/([0-9.]+)/session)", [this](const httplib::Request& req, httplib::Response& res) {
        SimDeviceState* d = nullptr;
        const auto lock = lockDeviceAt(registry_, req.matches[1].str(), &d);
        if (!d)
            return reply(res, 404, error("no such device"));
        const auto session = d->openSession();
        Json::Value v(Json::objectValue);
        v["cookie"] = session.first;
        v["token"] = session.second;
        reply(res, 200, v);
    });
    // Port 0 yields the port the system chose; a fixed port yields itself or -1. Binding here,
    // before the thread exists, lets the caller learn of a failure from the return value.
    const int bound = port == 0 ? s.bind_to_any_port("127.0.0.1") : (s.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        return -1;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return bound;
}

void SimControlServer::stop()
{
    // A second call, or one after a failed start, finds no thread to join and does nothing.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

} // namespace sim
