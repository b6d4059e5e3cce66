// The simulator's ONVIF road: WS-Discovery on the standard multicast group
// (joined on loopback, or the interfaces --multicast-if names) and on the
// simulator's group address, and each device's device service on its own
// address, plain HTTP or TLS. Each connection is served on one of the road's
// worker loops (thousands of logins at once are CPU work: SOAP and digests),
// its answer held for the added latency. What a device answers is in
// SimOnvifDevice.

#include <QByteArray>
#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "platform/devicelibs/OnvifSoap.h"
#include "platform/devicelibs/SearchDestinations.h"
#include "simdevice/SimService.h"
#include "simdevice/ktnet/SimFloodSender.h"
#include "simdevice/ktnet/SimLibRoad.h"
#include "simdevice/ktnet/SimRoadService.h"
#include "simdevice/onvif/SimHttpRequest.h"
#include "simdevice/onvif/SimOnvifDevice.h"
#include "simdevice/onvif/SimProbeScopes.h"
#include "simdevice/onvif/SimSoapEnvelope.h"
#include "simdevice/web/SimTls.h"

namespace sim {
namespace {

constexpr int kPort = 3702;
constexpr int kSpreadMs = 300;
constexpr std::size_t kMaxRequest = 1024 * 1024;
// A connection that brings no whole request this long after it was accepted
// or last answered is closed (nothing sent, half a head or half a body alike).
constexpr int kIdleMs = 10000;

struct HttpConnection {
    ~HttpConnection() { SSL_free(ssl); }
    SimEventLoop* loop = nullptr;   // serves it from accept to close
    int fd = -1;
    bool closed = false;
    bool holding = false;           // answered; the answer waits out the latency
    std::size_t device = 0;
    std::string in;
    std::string out;
    bool answered = false;
    bool keepAlive = false;          // the answer leaves the connection open
    std::uint64_t served = 0;        // answers sent; an idle timer checks it
    SSL* ssl = nullptr;      // set on a device whose service is TLS only
    bool handshaken = false;
    bool continued = false;          // "100 Continue" sent for the request being read
};

std::string endpointOf(const SimDeviceState& d)
{
    std::string hex;
    for (char c : d.mac)
        if (c != ':')
            hex += char(std::tolower(static_cast<unsigned char>(c)));
    hex.resize(12, '0');
    return "urn:uuid:5f1d0000-0000-4000-8000-" + hex;
}

struct Impl {
    SimLibRoad road{"onvif", kPort};
    SimTlsIdentity identity;
    SSL_CTX* tls = nullptr;
    int latencyMs = 0;   // --latency-ms: held before every answer
    SimFloodSender floods;   // a flooding device's made-up answers

    ~Impl()
    {
        road.stop();   // the loops drop their handlers, and with them the connections
        SSL_CTX_free(tls);
    }

    bool makeTls(SimRegistry& registry, std::string* error)
    {
        std::vector<uint32_t> addresses;
        for (std::size_t i = 0; i < registry.size(); ++i)
            addresses.push_back(registry.at(i).address);
        if (!makeSelfSignedIdentity(addresses, &identity, error))
            return false;
        tls = SSL_CTX_new(TLS_server_method());
        return tls && SSL_CTX_use_certificate(tls, identity.certificate) == 1
            && SSL_CTX_use_PrivateKey(tls, identity.key) == 1;
    }

    // The scopes a probe asks for, and by which rule.
    struct ProbeScopes {
        std::string scopes;
        std::string matchBy;
    };

    void answerProbe(std::size_t device, const std::string& messageId, const ProbeScopes& wanted,
                     const sockaddr_in& from, int delayMs)
    {
        road.loop().after(delayMs, [this, device, messageId, wanted, from] {
            SimDeviceState& d = road.registry().at(device);
            onvif::ProbeMatch match;
            int flood = 0;
            {
                std::lock_guard<std::mutex> lock(d.mutex);
                match.scopes = onvifScopes(d);
                if (!libAwake(d) || !probeScopesMatch(wanted.scopes, wanted.matchBy, match.scopes))
                    return;
                match.address = endpointOf(d);
                match.types = "dn:NetworkVideoTransmitter tds:Device";
                match.xaddrs = onvifServiceAddress(d);
                flood = d.lib.searchFlood;
            }
            const std::string bytes = onvif::probeMatches(messageId, match);
            road.sendFrom(device, bytes, from);
            // Made-up devices: another endpoint reference and MAC each.
            floods.start(flood, [this, device, messageId, match, from](int n) {
                const std::size_t macAt = match.scopes.find("/MAC/") + 5;
                const std::size_t macEnd = match.scopes.find(' ', macAt);
                const std::string mac = floodMac(n);
                onvif::ProbeMatch other = match;
                other.address = match.address + "-" + mac;
                other.scopes = match.scopes.substr(0, macAt) + mac + match.scopes.substr(macEnd);
                road.sendFrom(device, onvif::probeMatches(messageId, other), from);
            });
        });
    }

    void onDatagram(const char* data, std::size_t size, const sockaddr_in& from, int onlyDevice)
    {
        std::string messageId;
        const std::string xml(data, size);
        SimSoapEnvelope envelope;
        if (!onvif::parseProbe(xml, &messageId) || !envelope.read(xml))
            return;
        ProbeScopes wanted;
        for (const auto& child : envelope.callChildren()) {
            if (child.name == "Scopes") {
                wanted.scopes = child.text;
                const auto rule = child.attributes.find("MatchBy");
                wanted.matchBy = rule == child.attributes.end() ? std::string() : rule->second;
            }
        }
        road.fanOut(onlyDevice, kSpreadMs,
                    [&](std::size_t device, int delayMs) { answerProbe(device, messageId, wanted, from, delayMs); });
    }

    // ---- device service ------------------------------------------------------

    // Any thread (the road's loop, or a worker that accepted on a shared port).
    void accept(std::size_t device, int fd)
    {
        auto c = std::make_shared<HttpConnection>();
        c->device = device;
        c->fd = fd;
        {
            SimDeviceState& d = road.registry().at(device);
            std::lock_guard<std::mutex> lock(d.mutex);
            if (d.lib.onvifHttpsOnly && tls) {
                c->ssl = SSL_new(tls);
                SSL_set_fd(c->ssl, fd);
                SSL_set_accept_state(c->ssl);
            }
        }
        // Served where it was accepted when that is a worker (no hand-off to
        // another thread), else on the next worker.
        SimEventLoop* here = road.currentWorker();
        c->loop = here ? here : &road.worker();
        auto watch = [this, c] {
            c->loop->watch(c->fd, EPOLLIN, [this, c](std::uint32_t events) { onConnection(c, events); });
        };
        if (here)
            watch();
        else
            c->loop->after(0, watch);
        armReadDeadline(c);
    }

    // Closes the connection unless a request has been answered by then.
    static void armReadDeadline(const std::shared_ptr<HttpConnection>& connection)
    {
        const std::uint64_t served = connection->served;
        std::weak_ptr<HttpConnection> weak = connection;
        connection->loop->after(kIdleMs, [weak, served] {
            if (auto idle = weak.lock())
                if (idle->served == served && !idle->answered && !idle->holding)
                    drop(*idle);
        });
    }

    static void drop(HttpConnection& c)
    {
        if (c.closed)
            return;
        c.closed = true;
        c.loop->unwatch(c.fd);   // closes it; the handler and its connection go with it
    }

    void onConnection(const std::shared_ptr<HttpConnection>& connection, std::uint32_t events)
    {
        HttpConnection& c = *connection;
        const int fd = c.fd;
        if (c.closed || c.holding)
            return;
        if (c.ssl && !c.handshaken) {
            const int r = SSL_do_handshake(c.ssl);
            if (r != 1) {
                const int e = SSL_get_error(c.ssl, r);
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
                    c.loop->modify(fd, e == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT);
                else
                    drop(c);   // plain HTTP to a TLS-only service, or a failed handshake
                return;
            }
            c.handshaken = true;
            events |= EPOLLIN;
        }
        if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !c.answered) {
            char buffer[16384];
            for (;;) {
                ssize_t n = 0;
                if (c.ssl) {
                    const int r = SSL_read(c.ssl, buffer, int(sizeof buffer));
                    const int e = r > 0 ? SSL_ERROR_NONE : SSL_get_error(c.ssl, r);
                    n = r > 0 ? r : e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? -1 : 0;
                    if (n < 0)
                        errno = EAGAIN;
                } else {
                    n = ::recv(fd, buffer, sizeof buffer, 0);
                }
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    drop(c);
                    return;
                }
                if (n < 0)
                    break;
                c.in.append(buffer, std::size_t(n));
                if (c.in.size() > kMaxRequest) {
                    drop(c);
                    return;
                }
            }
            if (!serveRequest(connection))
                return;
        }
        send(connection);
    }

    // Answers the first whole request in c.in; false while it is incomplete,
    // the connection went, or the answer is held for the latency.
    bool serveRequest(const std::shared_ptr<HttpConnection>& connection)
    {
        HttpConnection& c = *connection;
        SimHttpRequest request(kMaxRequest);
        const SimHttpRequest::State state = request.read(c.in);
        if (state == SimHttpRequest::State::Incomplete) {
            // The client waits for this before it sends the body it announced.
            if (request.expectsContinue() && !c.continued) {
                c.continued = true;
                static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                if (c.ssl)
                    SSL_write(c.ssl, kContinue.data(), int(kContinue.size()));
                else
                    ::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
            }
            return false;
        }
        c.continued = false;
        SimOnvifReply reply;
        std::string allow;
        if (state == SimHttpRequest::State::Refused) {
            // What follows cannot be framed: answered, then closed.
            reply.status = request.status();
            c.in.clear();
            c.keepAlive = false;
        } else {
            c.in.erase(0, request.consumed());   // a pipelined request stays for its turn
            // HTTP/1.1 keeps the connection unless the client closes it; 1.0 only when asked.
            const bool http11 = request.version() == "HTTP/1.1";
            const std::string connectionHeader = lower(request.header("connection"));
            c.keepAlive = http11 ? connectionHeader.find("close") == std::string::npos
                                 : connectionHeader.find("keep-alive") != std::string::npos;
            if (request.method() != "POST") {
                reply.status = 405;
                allow = "POST";
            } else {
                reply = answerOnvif(road.registry(), c.device, request.target(), request.body(),
                                    request.header("authorization"), int(c.served) + 1);
            }
        }
        c.out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status)
            + (reply.body.empty() ? std::string() : "\r\nContent-Type: " + reply.contentType)
            + "\r\nContent-Length: " + std::to_string(reply.body.size())
            + (reply.wwwAuthenticate.empty() ? "" : "\r\nWWW-Authenticate: " + reply.wwwAuthenticate)
            + (allow.empty() ? "" : "\r\nAllow: " + allow)
            + (c.keepAlive ? (request.version() == "HTTP/1.1" ? "" : "\r\nConnection: keep-alive") : "\r\nConnection: close")
            + "\r\n\r\n" + reply.body;
        c.answered = true;
        if (latencyMs > 0) {
            // Nothing is watched meanwhile: the answer leaves after the latency.
            c.loop->modify(c.fd, 0);
            c.holding = true;
            std::weak_ptr<HttpConnection> weak = connection;
            c.loop->after(latencyMs, [this, weak] {
                if (auto held = weak.lock()) {
                    held->holding = false;
                    if (!held->closed)
                        send(held);
                }
            });
            return false;
        }
        return true;
    }

    static const char* reasonPhrase(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        default: return "Error";
        }
    }

    static std::string lower(std::string text)
    {
        for (auto& ch : text)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        return text;
    }

    void send(const std::shared_ptr<HttpConnection>& connection)
    {
        HttpConnection& c = *connection;
        const int fd = c.fd;
        while (!c.out.empty()) {
            const ssize_t n = c.ssl ? SSL_write(c.ssl, c.out.data(), int(c.out.size()))
                                    : ::send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            c.out.erase(0, std::size_t(n));
        }
        if (!c.out.empty()) {
            c.loop->modify(fd, EPOLLOUT);
            return;
        }
        if (!c.answered) {
            c.loop->modify(fd, EPOLLIN);
            return;
        }
        if (!c.keepAlive) {
            drop(c);
            return;
        }
        // Kept open for the client's next request, as a device does, until it
        // sits idle too long.
        c.answered = false;
        ++c.served;
        armReadDeadline(connection);
        if (serveRequest(connection)) {   // one that came before its turn
            send(connection);
            return;
        }
        if (!c.closed && !c.holding)
            c.loop->modify(fd, EPOLLIN);
    }
};

} // namespace

// Plug-in of the simulator; nothing includes it, so it lives here.
class SimOnvifService final : public SimRoadService<Impl> {
public:
    std::string name() const override { return "onvif"; }
    bool start(SimContext& context, std::string* error) override
    {
        Impl& m = impl_;
        m.latencyMs = context.options.latencyMs;
        if (!m.makeTls(context.registry, error))
            return false;
        in_addr group{};
        devicelibs::parseDottedQuad(devicelibs::kOnvifDiscoveryGroup, &group);
        m.road.joinMulticast(ntohl(group.s_addr), context.options.multicastInterfaces);
        if (!startRoad(
                context, [](const SimDeviceState& d) { return d.lib.onvifPort; },
                [&m](std::size_t device, int fd) { m.accept(device, fd); }, error))
            return false;
        m.road.setSharedTcpPort([](SimDeviceState& d, int port) { d.lib.onvifPort = port; });
        return true;
    }
};

} // namespace sim

using sim::SimOnvifService;
KT_SIM_SERVICE(32, SimOnvifService)
