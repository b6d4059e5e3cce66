// The simulator's ONVIF road: WS-Discovery on the standard multicast group
// (joined on loopback, or the interfaces --multicast-if names) and on the
// simulator's group address, and each device's device service on its own
// address, plain HTTP or TLS, served from one event loop. What a device
// answers is in SimOnvifDevice.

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
#include "simdevice/ktnet/SimLibRoad.h"
#include "simdevice/ktnet/SimRoadService.h"
#include "simdevice/onvif/SimOnvifDevice.h"
#include "simdevice/web/SimTls.h"

namespace sim {
namespace {

constexpr int kPort = 3702;
constexpr int kSpreadMs = 300;
constexpr std::size_t kMaxRequest = 1024 * 1024;

struct HttpConnection {
    std::size_t device = 0;
    std::string in;
    std::string out;
    bool answered = false;
    SSL* ssl = nullptr;      // set on a device whose service is TLS only
    bool handshaken = false;
};

std::string percent(const std::string& text)
{
    return QByteArray::fromStdString(text).toPercentEncoding().toStdString();
}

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
    std::map<int, HttpConnection> connections;
    SimTlsIdentity identity;
    SSL_CTX* tls = nullptr;

    ~Impl()
    {
        road.stop();
        for (auto& entry : connections)
            SSL_free(entry.second.ssl);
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

    void answerProbe(std::size_t device, const std::string& messageId, const sockaddr_in& from, int delayMs)
    {
        road.loop().after(delayMs, [this, device, messageId, from] {
            SimDeviceState& d = road.registry().at(device);
            onvif::ProbeMatch match;
            {
                std::lock_guard<std::mutex> lock(d.mutex);
                if (!libAwake(d))
                    return;
                match.address = endpointOf(d);
                match.types = "dn:NetworkVideoTransmitter tds:Device";
                match.scopes = "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/" + percent(d.name)
                    + " onvif://www.onvif.org/hardware/" + percent(d.model) + " onvif://www.onvif.org/MAC/" + d.mac
                    + " onvif://www.onvif.org/manufacturer/" + percent(d.makerCode);
                match.xaddrs = onvifServiceAddress(d);
            }
            const std::string bytes = onvif::probeMatches(messageId, match);
            road.sendFrom(device, bytes, from);
        });
    }

    void onDatagram(const char* data, std::size_t size, const sockaddr_in& from, int onlyDevice)
    {
        std::string messageId;
        if (!onvif::parseProbe(std::string(data, size), &messageId))
            return;
        road.fanOut(onlyDevice, kSpreadMs,
                    [&](std::size_t device, int delayMs) { answerProbe(device, messageId, from, delayMs); });
    }

    // ---- device service ------------------------------------------------------

    void accept(std::size_t device, int fd)
    {
        HttpConnection c;
        c.device = device;
        {
            SimDeviceState& d = road.registry().at(device);
            std::lock_guard<std::mutex> lock(d.mutex);
            if (d.lib.onvifHttpsOnly && tls) {
                c.ssl = SSL_new(tls);
                SSL_set_fd(c.ssl, fd);
                SSL_set_accept_state(c.ssl);
            }
        }
        connections[fd] = c;
        road.loop().watch(fd, EPOLLIN, [this, fd](std::uint32_t events) { onConnection(fd, events); });
    }

    void drop(int fd)
    {
        auto it = connections.find(fd);
        if (it != connections.end())
            SSL_free(it->second.ssl);
        connections.erase(fd);
        road.loop().unwatch(fd);
    }

    void onConnection(int fd, std::uint32_t events)
    {
        auto it = connections.find(fd);
        if (it == connections.end())
            return;
        HttpConnection& c = it->second;
        if (c.ssl && !c.handshaken) {
            const int r = SSL_do_handshake(c.ssl);
            if (r != 1) {
                const int e = SSL_get_error(c.ssl, r);
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
                    road.loop().modify(fd, e == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT);
                else
                    drop(fd);   // plain HTTP to a TLS-only service, or a failed handshake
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
                    drop(fd);
                    return;
                }
                if (n < 0)
                    break;
                c.in.append(buffer, std::size_t(n));
                if (c.in.size() > kMaxRequest) {
                    drop(fd);
                    return;
                }
            }
            const std::size_t headEnd = c.in.find("\r\n\r\n");
            if (headEnd == std::string::npos)
                return;
            const std::string head = c.in.substr(0, headEnd);
            std::size_t length = 0;
            std::string lower = head;
            for (auto& ch : lower)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            const std::size_t cl = lower.find("content-length:");
            if (cl != std::string::npos)
                length = std::size_t(std::strtoul(lower.c_str() + cl + 15, nullptr, 10));
            if (length > kMaxRequest) {
                drop(fd);
                return;
            }
            if (c.in.size() < headEnd + 4 + length)
                return;
            const std::string body = c.in.substr(headEnd + 4, length);
            const std::size_t pathEnd = head.compare(0, 5, "POST ") == 0 ? head.find(' ', 5) : std::string::npos;
            const std::string path = pathEnd == std::string::npos ? std::string() : head.substr(5, pathEnd - 5);
            // The device service, and the media service a generic client asks for its profile.
            SimOnvifReply reply;
            if (path == onvif::kDeviceServicePath || path == "/onvif/media_service")
                reply = answerOnvif(road.registry(), c.device, path, body, headerValue(head, lower, "authorization:"));
            else
                reply.status = 404;
            const int status = reply.status;
            c.out = "HTTP/1.1 " + std::to_string(status)
                + (status == 200 ? " OK" : status == 404 ? " Not Found" : status == 401 ? " Unauthorized" : " Bad Request")
                + "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " + std::to_string(reply.body.size())
                + (reply.wwwAuthenticate.empty() ? "" : "\r\nWWW-Authenticate: " + reply.wwwAuthenticate)
                + "\r\nConnection: close\r\n\r\n" + reply.body;
            c.answered = true;
        }
        while (!c.out.empty()) {
            const ssize_t n = c.ssl ? SSL_write(c.ssl, c.out.data(), int(c.out.size()))
                                    : ::send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            c.out.erase(0, std::size_t(n));
        }
        if (c.answered && c.out.empty()) {
            drop(fd);
            return;
        }
        road.loop().modify(fd, c.out.empty() ? EPOLLIN : EPOLLOUT);
    }

    // The value of one header (`name` lower-case, with its colon) from the request head.
    static std::string headerValue(const std::string& head, const std::string& lower, const std::string& name)
    {
        std::size_t at = lower.find("\r\n" + name);
        if (at == std::string::npos)
            return std::string();
        at += 2 + name.size();
        const std::size_t end = std::min(head.find("\r\n", at), head.size());
        const std::size_t begin = head.find_first_not_of(" \t", at);
        return begin == std::string::npos || begin >= end ? std::string() : head.substr(begin, end - begin);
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
