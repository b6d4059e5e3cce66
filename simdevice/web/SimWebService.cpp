/*
 * Serves HTTP and HTTPS for the simulated devices from two shared listeners, plus small extra ones
 * on web ports that devices were moved to. start() makes the certificate, binds, tells the devices
 * their ports and starts the threads; followPorts() then polls for moved ports until stop(). A
 * request finds its device by the connection's local address, then scheme and port; handle() takes
 * it through the route's checks under the device mutex, records it and shapes the reply by the
 * device's fault. Uploads are read at a bounded pace first and then join that path.
 */
#include "simdevice/web/SimWebService.h"

#include "simdevice/SimCrypto.h"
#include "simdevice/SimJson.h"
#include "simdevice/web/SimApi.h"
#include "simdevice/ktnet/SimLibDevice.h"
#include "simdevice/web/SimDigest.h"
#include "simdevice/web/SimTls.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>

namespace sim {
namespace {

// Wildcard listener that only sees loopback traffic.
void loopbackOnly(socket_t sock)
{
    // This callback replaces httplib's own socket options, so address reuse has to be asked for
    // here as well.
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    static const char lo[] = "lo";
    setsockopt(sock, SOL_SOCKET, SO_BINDTODEVICE, lo, sizeof lo);
}

// Compares in text form because httplib reports a connection's addresses as strings; the port in
// the socket address is in network byte order and is converted first.
bool sameEndpoint(const sockaddr_in& a, const std::string& ip, int port)
{
    char text[INET_ADDRSTRLEN] = {};
    return a.sin_family == AF_INET && inet_ntop(AF_INET, &a.sin_addr, text, sizeof text) && ip == text
           && ntohs(a.sin_port) == port;
}

// The fault "dropped connection": close the request's socket without a reply.
// httplib does not hand the socket to handlers, so find it by its two endpoints.
constexpr const char* kUploadPath = "/API/Maintenance/SystemUpgrade/Upgrade";
// An upload is collected in memory, so this bounds what one request can cost: 256 MiB.
constexpr std::size_t kMaxUploadBytes = 256u * 1024u * 1024u;

void dropConnection(const httplib::Request& req)
{
    // A TLS request carries its SSL object, which knows its socket, so no search is needed.
    if (req.ssl) {
        shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
        return;
    }
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    // Clamped before the cast: the limit may be "infinity", which does not fit an int and would
    // make the scan endless in practice.
    const int maxFd = int(std::min<rlim_t>(lim.rlim_cur, 1 << 20));
    // Descriptors 0 to 2 are the standard streams. Numbers that are not open, or are not sockets,
    // fail getsockname and are skipped.
    for (int fd = 3; fd < maxFd; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t len = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || !sameEndpoint(local, req.local_addr, req.local_port))
            continue;
        len = sizeof peer;
        // The local endpoint alone is not enough: every client of one device on one port shares
        // it, and so does no more than one of them once the remote address and port match too.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && sameEndpoint(peer, req.remote_addr, req.remote_port)) {
            // Shut down, not closed: httplib still owns the descriptor and closes it later. A
            // close here would free the number for another connection, which httplib would then
            // close by mistake.
            shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Must run before the server is bound, since httplib applies the socket options while it creates
// the listening socket.
void configure(httplib::Server& s, int threads)
{
    // httplib takes ownership of the pool returned here and deletes it when listening ends.
    s.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    s.set_socket_options(loopbackOnly);
    s.set_tcp_nodelay(true);
    // One request per connection: a pool thread waiting on an idle kept-alive
    // connection serves nobody, and a thousand clients that keep theirs open
    // would hold every thread for the keep-alive time.
    s.set_keep_alive_max_count(1);
    s.set_keep_alive_timeout(5);
    s.set_read_timeout(30);
    s.set_write_timeout(30);
}

// Returns the port really bound, or a negative number on failure. Port 0 lets the system choose a
// free one.
int bindPort(httplib::Server& s, int port)
{
    if (port == 0)
        return s.bind_to_any_port("0.0.0.0");
    return s.bind_to_port("0.0.0.0", port) ? port : -1;
}

// httplib listens with a backlog of 5; thirty clients connecting at once
// would overflow it and wait a second for their SYN to be sent again.
template <class Base>
class WideBacklog final : public Base {
public:
    using Base::Base;
    // Call after a successful bind, when the socket exists. A second listen() on a listening
    // socket just changes its backlog.
    bool widenBacklog(int backlog) { return ::listen(this->svr_sock_, backlog) == 0; }
};

// A moved web port serves the few devices moved there.
constexpr int kMovedPortThreads = 4;
// The one plain GET path: the first-login probe of the login page.
constexpr const char* kMediaPortCgi = "/new-cgi-bin/mediaport.cgi";
constexpr int kFollowPortsMs = 250;

// A JSON object text with blanks before its closing brace, `size` bytes in all.
std::string padded(const std::string& json, int64_t size)
{
    // Blanks before the closing brace are plain JSON whitespace, so the padded text parses to the
    // same object. Example: {"a":1} has 7 bytes; for size 10 the result is the first 6 bytes,
    // three blanks and the brace.
    const size_t close = json.rfind('}');
    if (close == std::string::npos || int64_t(json.size()) >= size)
        return json;
    std::string out = json.substr(0, close);
    out.append(size_t(size) - json.size(), ' ');
    out.append(json, close, std::string::npos);
    return out;
}

// The padded text gzip-compressed, made a block at a time so a reply that
// inflates to a gigabyte costs the simulator only its compressed size.
std::string gzipPadded(const std::string& json, int64_t size)
{
    const size_t close = json.rfind('}');
    std::string out;
    z_stream z{};
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of
    // its own format, which the "gzip" content encoding needs.
    if (close == std::string::npos || deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return json;
    const std::string head = json.substr(0, close);
    const std::string tail = json.substr(close);
    const std::string blanks(64 * 1024, ' ');
    // Zero when the text already has the wanted size; the reply is then compressed without
    // padding.
    int64_t left = std::max<int64_t>(0, size - int64_t(json.size()));
    char buffer[16 * 1024];
    // Compresses one piece of input and appends what comes out. A completely filled buffer may
    // mean more output is waiting, so deflate is called again until it leaves room to spare; at
    // that point the input is used up, and with Z_FINISH the stream is complete.
    auto feed = [&](const std::string& bytes, size_t count, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = uInt(count);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed(head, head.size(), Z_NO_FLUSH);
    // The same 64 KiB block of blanks is fed again and again, so a target of one gigabyte takes
    // about 16384 rounds without the whole text ever being in memory.
    while (left > 0) {
        const size_t n = size_t(std::min<int64_t>(left, int64_t(blanks.size())));
        feed(blanks, n, Z_NO_FLUSH);
        left -= int64_t(n);
    }
    feed(tail, tail.size(), Z_FINISH);
    deflateEnd(&z);
    return out;
}

} // namespace

// Constructor and destructor are defined here because the header only declares the httplib and
// identity types, and unique_ptr needs them complete to delete them.
SimWebService::SimWebService() = default;
SimWebService::~SimWebService() { stop(); }

// The listeners stay in local variables until certificate, TLS context, ports and backlog are all
// in order. The threads start last, so after a failed start() no thread exists and stop() finds
// nothing to join.
bool SimWebService::start(SimContext& context, std::string* error)
{
    registry_ = &context.registry;
    latencyMs_ = context.options.latencyMs;
    std::vector<uint32_t> addresses;
    for (const auto& d : registry_->devices())
        addresses.push_back(d->address);
    // Kept as a member because followPorts() makes its TLS servers from the same key and
    // certificate.
    identity_ = std::make_unique<SimTlsIdentity>();
    if (!makeSelfSignedIdentity(addresses, identity_.get(), error))
        return false;

    auto http = std::make_unique<WideBacklog<httplib::Server>>();
    auto https = std::make_unique<WideBacklog<httplib::SSLServer>>(identity_->certificate, identity_->key);
    if (!https->is_valid()) {
        *error = "TLS context could not be made";
        return false;
    }
    configure(*http, context.options.threads);
    configure(*https, context.options.threads);
    addRoutes(*http, false);
    addRoutes(*https, true);

    httpPort_ = bindPort(*http, context.options.httpPort);
    httpsPort_ = bindPort(*https, context.options.httpsPort);
    if (httpPort_ <= 0 || httpsPort_ <= 0 || !http->widenBacklog(1024) || !https->widenBacklog(1024)) {
        *error = "web ports could not be bound";
        return false;
    }
    http_ = std::move(http);
    https_ = std::move(https);
    // The devices get the bound ports, not the configured ones, which may be 0. This comes before
    // the threads start, because a request is refused unless the device's web port equals the port
    // it came in on.
    for (const auto& d : registry_->devices()) {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->httpPort = httpPort_;
        d->httpsPort = httpsPort_;
    }
    httpThread_ = std::thread([this] { http_->listen_after_bind(); });
    httpsThread_ = std::thread([this] { https_->listen_after_bind(); });
    portThread_ = std::thread([this] { followPorts(); });
    return true;
}

// Polls the devices rather than being told of a change, so a moved port opens after up to
// kFollowPortsMs plus the time the pass takes.
void SimWebService::followPorts()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(stopMutex_);
            // The wait returns the predicate's value: true means the service is stopping, false
            // that the interval has passed.
            if (stopCondition_.wait_for(lock, std::chrono::milliseconds(kFollowPortsMs), [this] { return stopping_; }))
                return;
        }
        // Ports are collected first, with one device locked at a time, and opened afterwards with
        // no device locked. The set folds devices that share a port and scheme into one listener.
        std::set<std::pair<int, bool>> wanted;
        for (const auto& d : registry_->devices()) {
            std::lock_guard<std::mutex> lock(d->mutex);
            if (d->webPort() != (d->https ? httpsPort_ : httpPort_))
                wanted.emplace(d->webPort(), d->https);
        }
        for (const auto& key : wanted) {
            // A listener stays open until stop(), even when its device moves on. That does no harm
            // to the port rule: requests are checked against the device's present port each time.
            if (movedPorts_.count(key))
                continue;
            const bool tls = key.second;
            std::unique_ptr<httplib::Server> server;
            if (tls) {
                auto secure = std::make_unique<httplib::SSLServer>(identity_->certificate, identity_->key);
                if (!secure->is_valid())
                    continue;
                server = std::move(secure);
            } else {
                server = std::make_unique<httplib::Server>();
            }
            configure(*server, kMovedPortThreads);
            addRoutes(*server, tls);
            // A port in use (by another listener or process) is tried again next time.
            if (!server->bind_to_port("0.0.0.0", key.first))
                continue;
            // Entered in the map after the bind succeeded, so each entry stop() finds has a server
            // and, once this pass is done, a running thread.
            MovedPortListener& listener = movedPorts_[key];
            listener.server = std::move(server);
            // The thread uses the raw pointer; the map entry keeps the server alive until stop()
            // has joined that thread.
            httplib::Server* s = listener.server.get();
            listener.thread = std::thread([s] { s->listen_after_bind(); });
            // stop() only ends a server that already runs.
            for (int i = 0; i < 2000 && !s->is_running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

std::string SimWebService::readyInfo() const
{
    return " http=" + std::to_string(httpPort_) + " https=" + std::to_string(httpsPort_);
}

// May run twice, as the destructor calls it too: joined threads are no longer joinable and the map
// is empty by then. The flag is set under the mutex so that a thread about to wait cannot miss the
// wake-up.
void SimWebService::stop()
{
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_ = true;
    }
    stopCondition_.notify_all();
    // Joined before movedPorts_ is touched: this thread adds entries, and the map has no lock of
    // its own.
    if (portThread_.joinable())
        portThread_.join();
    for (auto& entry : movedPorts_) {
        entry.second.server->stop();
        entry.second.thread.join();
    }
    movedPorts_.clear();
    if (httpThread_.joinable()) {
        http_->stop();
        httpThread_.join();
    }
    if (httpsThread_.joinable()) {
        https_->stop();
        httpsThread_.join();
    }
}

// Shares the condition with followPorts(), so stop() wakes handlers that sleep in a delay and need
// not wait them out. Once stopping_ is set, a new call returns at once.
void SimWebService::pause(int ms)
{
    std::unique_lock<std::mutex> lock(stopMutex_);
    stopCondition_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void SimWebService::addRoutes(httplib::Server& server, bool tls)
{
    // A handler with a ContentReader gets the body piece by piece as it arrives, which the ingest
    // rate and the stall depend on. For the other POST paths httplib reads the whole body before
    // calling.
    server.Post(kUploadPath, [this, tls](const httplib::Request& q, httplib::Response& r,
                                         const httplib::ContentReader& reader) { handleUpload(q, r, reader, tls); });
    server.Post(R"(/.*)", [this, tls](const httplib::Request& q, httplib::Response& r) { handle(q, r, tls); });
    server.Get(kMediaPortCgi, [this, tls](const httplib::Request& q, httplib::Response& r) { handleCgi(q, r, tls); });
}

void SimWebService::handleUpload(const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader, bool tls)
{
    uint32_t local = 0;
    SimDeviceState* device = parseAddress(req.local_addr, &local) ? registry_->find(local) : nullptr;
    std::int64_t rate = 0;
    bool stall = false;
    int stallMs = 0;
    // The upload settings are copied and the mutex released, since the transfer can take long and
    // other requests need the device meanwhile. A change made during an upload affects the next
    // one.
    if (device) {
        std::lock_guard<std::mutex> lock(device->mutex);
        rate = device->lib.upgradeIngestBytesPerSec;
        stall = device->lib.upgradeFault == "stall";
        stallMs = device->lib.upgradeStallMs;
    }
    // A missing Content-Length gives 0; with a stall set, the first block then already counts as
    // half.
    const std::size_t announced = std::size_t(std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10));
    const auto begin = std::chrono::steady_clock::now();
    std::string body;
    bool stalled = false;
    reader([&](const char* data, std::size_t length) {
        if (body.size() + length > kMaxUploadBytes)
            return false;
        body.append(data, length);
        // With 1000 bytes announced, the stall begins with the block that brings the body to 500
        // or more.
        if (stall && body.size() * 2 >= announced) {
            stalled = true;
            pause(stallMs);
            return false;
        }
        // The device takes bytes no faster than its flash allows.
        if (rate > 0) {
            // The due time is reckoned from the start of the upload, not from the last block, so
            // late or early blocks even out. At 1000000 bytes per second, 500000 bytes are due 0.5
            // s after the start.
            const auto due = begin + std::chrono::microseconds(std::int64_t(body.size()) * 1000000 / rate);
            const auto now = std::chrono::steady_clock::now();
            if (due > now)
                pause(int(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()));
        }
        return true;
    });
    if (stalled) {
        dropConnection(req);
        return;
    }
    // The request is const, so the body goes into a copy. Session, proof and route are checked by
    // handle(), that is, after the body has been taken.
    httplib::Request full = req;
    full.body = std::move(body);
    handle(full, res, tls);
}

SimDeviceState* SimWebService::servingDevice(const httplib::Request& req, bool tls) const
{
    uint32_t local = 0;
    SimDeviceState* device = parseAddress(req.local_addr, &local) ? registry_->find(local) : nullptr;
    if (!device)
        return nullptr;
    // The address is compared again under the lock, because the device may have moved between the
    // lookup and this point. The lock ends on return, so the caller has to take it again before
    // using the device.
    std::lock_guard<std::mutex> lock(device->mutex);
    const bool serves = device->https == tls && device->address == local && device->webPort() == req.local_port
        && libAwake(*device);
    return serves ? device : nullptr;
}

void SimWebService::handleCgi(const httplib::Request& req, httplib::Response& res, bool tls)
{
    SimDeviceState* device = servingDevice(req, tls);
    if (!device) {
        dropConnection(req);
        res.status = 404;
        return;
    }
    std::string body;
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        const SimFaults fault = device->takeFault(req.path);
        SimReceived rec;
        rec.service = tls ? "https" : "http";
        rec.path = req.path;
        rec.httpStatus = 200;
        // One value serves both the record and the FirstLoginFlag line: "1" while the device has
        // no password, else "0".
        rec.result = device->activated ? "0" : "1";
        if (fault.drop) {
            rec.note = "fault applied";
            device->record(std::move(rec));
            dropConnection(req);
            return;
        }
        // A factory-new device waits for its first password.
        body = "MediaPort=" + std::to_string(device->lib.mediaPort) + "\r\nFirstLoginFlag=" + rec.result + "\r\n";
        // Recorded after the body is built, because the move empties rec and the body reads
        // rec.result.
        device->record(std::move(rec));
    }
    res.status = 200;
    res.set_content(body, "text/plain;charset=UTF-8");
}

void SimWebService::handle(const httplib::Request& req, httplib::Response& res, bool tls)
{
    uint32_t local = 0;
    SimDeviceState* device = parseAddress(req.local_addr, &local) ? registry_->find(local) : nullptr;
    bool servesScheme = false;
    if (device) {
        std::lock_guard<std::mutex> lock(device->mutex);
        servesScheme = device->https == tls && device->address == local && device->webPort() == req.local_port;
    }
    // No device on this address (or it just moved away), or the device does not
    // speak this scheme on this port or no longer listens on it: behave like a
    // closed port as far as a listener allows.
    // A rebooting device answers nothing on any port.
    if (servesScheme) {
        std::lock_guard<std::mutex> lock(device->mutex);
        servesScheme = libAwake(*device);
    }
    if (!servesScheme) {
        dropConnection(req);
        res.status = 404;
        return;
    }
    // Waited before the device mutex is taken, so the latency of one request does not hold up
    // another to the same device.
    if (latencyMs_ > 0)
        pause(latencyMs_);

    const SimApiRoute* route = SimApiTable::instance().find(req.path);
    // Held from here until the request is recorded: requests to one device run one at a time, and
    // handlers can change its state without locking. A handler must not lock this mutex again.
    std::unique_lock<std::mutex> lock(device->mutex);
    const SimFaults fault = device->takeFault(req.path);
    SimApiCall call(*device, req.path, req.body);
    call.reply["result"] = "success";
    // Header names are case-insensitive in HTTP; stored in lower case, "Cookie" and "cookie" are
    // both found by the lookups below.
    for (const auto& h : req.headers)
        call.headers[lower(h.first)] = h.second;
    std::string challenge;

    // The first check that fails decides the answer: path, activation, session or digest, body,
    // then proof. The order matters, as a proof is looked for in the parsed body and should not be
    // spent on a request refused earlier.
    if (!route) {
        call.status = 404;
        call.fail("not_found", "unknown path");
    } else if (route->needsActivation && !device->activated) {
        call.fail("not_activated", "device has no password yet");
    } else if (route->auth == SimAuth::Session
               && !device->hasSession(call.header("cookie"), call.header("x-csrftoken"))) {
        call.status = 401;
        call.fail("unauthorized", "no valid session cookie and CSRF token");
    } else if (route->auth == SimAuth::Digest
               && !checkDigest(*device, "POST", req.target, call.header("authorization"))) {
        call.status = 401;
        call.fail("unauthorized", call.header("authorization").empty() ? "digest challenge" : "digest refused");
        // A fresh challenge goes with each digest refusal, so the client can try again with a
        // nonce the device remembers.
        challenge = digestChallenge(*device);
    } else if (!route->rawBody && !req.body.empty()
               && (!parseJson(req.body, &call.body) || !call.body.isObject())) {
        call.status = 400;
        // The failed parse may have left something that is not an object; later code gets an empty
        // object instead.
        call.body = Json::Value(Json::objectValue);
        call.fail("bad_request", "body is not a JSON object");
    } else if (!route->proof || call.checkProof()) {
        // A refusal switched on by a test: the device does not act on the request.
        if (!fault.result.empty())
            call.fail(fault.result, "refused by fault");
        else
            route->handler(call);
    }

    SimReceived rec;
    rec.service = tls ? "https" : "http";
    rec.path = req.path;
    for (const auto& h : req.headers) {
        // httplib adds the connection's endpoints as pseudo headers.
        if (h.first != "REMOTE_ADDR" && h.first != "REMOTE_PORT" && h.first != "LOCAL_ADDR" && h.first != "LOCAL_PORT")
            rec.headers.emplace_back(h.first, h.second);
    }
    // The stored body is cut to a limit, while bodySize keeps the full length.
    rec.body = req.body.substr(0, SimReceived::kMaxStoredBody);
    rec.bodySize = req.body.size();
    // A refusal by one of the checks keeps its own word; just "success" is replaced.
    if (!fault.result.empty() && call.reply["result"].asString() == "success")
        call.reply["result"] = fault.result;
    rec.httpStatus = call.status;
    rec.result = call.reply["result"].asString();
    rec.note = call.note;
    if (fault.any())
        rec.note += (rec.note.empty() ? "" : "; ") + std::string("fault applied");
    const std::string body = fault.emptyBody ? std::string()
        : fault.badJson                      ? std::string("<html><body>busy</body></html>")
                                             : jsonText(call.reply);
    // Recorded before the delay and before a drop, so the request is on record even when the
    // client gets no answer. The unlock must come before the waits below, or a delayed reply would
    // block the device.
    device->record(std::move(rec));
    lock.unlock();

    if (fault.delayMs > 0)
        pause(fault.delayMs);
    // The handler has already run: the client sees a lost connection although the device may have
    // acted on the request.
    if (fault.drop) {
        dropConnection(req);
        return;
    }
    res.status = call.status;
    if (!challenge.empty())
        res.set_header("WWW-Authenticate", challenge);
    // The reply shapes exclude each other, in this order: gzip, padding, trickle.
    if (fault.gzipBytes > 0) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(gzipPadded(body, fault.gzipBytes), "application/json;charset=UTF-8");
        return;
    }
    if (fault.padBytes > 0) {
        res.set_content(padded(body, fault.padBytes), "application/json;charset=UTF-8");
        return;
    }
    if (fault.trickleMs > 0) {
        // Ends when the client goes: its write fails, and so does the provider.
        auto text = std::make_shared<const std::string>(body);
        // The provider runs after handle() has returned, so it shares ownership of the text. It
        // sends one byte per gap: 200 bytes with a gap of 50 ms take about 10 s.
        res.set_content_provider(text->size(), "application/json;charset=UTF-8",
                                 [this, text, gap = fault.trickleMs](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     pause(gap);
                                     return sink.write(text->data() + offset, 1);
                                 });
        return;
    }
    // With the charset parameter httplib leaves the reply uncompressed; like
    // the devices, and without spending the simulator's CPU on brotli.
    if (fault.emptyBody) {
        res.status = 200;
        return;
    }
    res.set_content(body, fault.badJson ? "text/html;charset=UTF-8" : "application/json;charset=UTF-8");
}

KT_SIM_SERVICE(10, SimWebService)

} // namespace sim
