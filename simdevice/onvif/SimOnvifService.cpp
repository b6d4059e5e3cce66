
#include <QByteArray>
#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "platform/devicelibs/OnvifSoap.h"
#include "simdevice/SimCrypto.h"
#include "simdevice/SimService.h"
#include "simdevice/ktnet/SimLibRoad.h"
#include "simdevice/ktnet/SimRoadService.h"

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

int prefixOf(const std::string& mask)
{
    uint32_t m = 0;
    if (!parseAddress(mask, &m))
        return 24;
    int n = 0;
    while (m & 0x80000000u) {
        ++n;
        m <<= 1;
    }
    return n;
}

std::string maskOf(int prefix)
{
    if (prefix <= 0)
        return "0.0.0.0";
    const uint32_t m = prefix >= 32 ? 0xffffffffu : ~((1u << (32 - prefix)) - 1);
    return formatAddress(m);
}

struct Impl {
    SimLibRoad road{"onvif", kPort};
    std::map<int, HttpConnection> connections;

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
                match.xaddrs = "http://" + d.ip + ":" + std::to_string(d.lib.onvifPort) + onvif::kDeviceServicePath;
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
        connections[fd] = c;
        road.loop().watch(fd, EPOLLIN, [this, fd](std::uint32_t events) { onConnection(fd, events); });
    }

    void drop(int fd)
    {
        connections.erase(fd);
        road.loop().unwatch(fd);
    }

    void onConnection(int fd, std::uint32_t events)
    {
        auto it = connections.find(fd);
        if (it == connections.end())
            return;
        HttpConnection& c = it->second;
        if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !c.answered) {
            char buffer[16384];
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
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
            const bool post = head.compare(0, 5, "POST ") == 0
                && head.find(std::string(" ") + onvif::kDeviceServicePath + " ") != std::string::npos;
            int status = 200;
            const std::string reply = post ? handle(c.device, body, &status) : std::string();
            if (!post)
                status = 404;
            c.out = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : status == 404 ? " Not Found" : " Bad Request")
                + "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " + std::to_string(reply.size())
                + "\r\nConnection: close\r\n\r\n" + reply;
            c.answered = true;
        }
        while (!c.out.empty()) {
            const ssize_t n = ::send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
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

    std::string handle(std::size_t device, const std::string& body, int* status)
    {
        std::vector<onvif::XmlItem> items;
        if (!onvif::flatten(body, &items)) {
            *status = 400;
            return onvif::fault("ter:WellFormed", "not well-formed");
        }
        std::string action;
        for (const auto& item : items)
            if (item.start && item.path.rfind("Envelope/Body/", 0) == 0 && item.path.find('/', 14) == std::string::npos) {
                action = item.path.substr(14);
                break;
            }
        SimDeviceState& d = road.registry().at(device);
        std::lock_guard<std::mutex> lock(d.mutex);
        onvif::UsernameToken token;
        const bool tokenRead = onvif::readUsernameToken(items, &token);
        const std::string expected = tokenRead ? onvif::passwordDigest(token.nonceRaw, token.created, d.password) : std::string();
        if (!tokenRead || !d.activated || token.user != d.user || !constantTimeEquals(expected, token.digest)) {
            *status = 400;
            return onvif::fault("ter:NotAuthorized", "Sender not authorized");
        }
        if (action == "GetDeviceInformation")
            return onvif::response("<tds:GetDeviceInformationResponse><tds:Manufacturer>" + d.makerCode
                                   + "</tds:Manufacturer><tds:Model>" + d.model + "</tds:Model><tds:FirmwareVersion>"
                                   + d.firmwareVersion + "</tds:FirmwareVersion><tds:SerialNumber>" + d.serial
                                   + "</tds:SerialNumber><tds:HardwareId>" + d.deviceType
                                   + "</tds:HardwareId></tds:GetDeviceInformationResponse>");
        if (action == "GetNetworkInterfaces") {
            const bool dhcp = d.lib.netMode == 0;
            const std::string address = "<tt:Address>" + d.ip + "</tt:Address><tt:PrefixLength>"
                + std::to_string(prefixOf(d.lib.netmask)) + "</tt:PrefixLength>";
            return onvif::response(
                "<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\"><tt:Enabled>true</tt:Enabled>"
                "<tt:Info><tt:HwAddress>" + d.mac + "</tt:HwAddress></tt:Info><tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config>"
                + (dhcp ? "<tt:FromDHCP>" + address + "</tt:FromDHCP>" : "<tt:Manual>" + address + "</tt:Manual>")
                + "<tt:DHCP>" + (dhcp ? "true" : "false")
                + "</tt:DHCP></tt:Config></tt:IPv4></tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>");
        }
        if (action == "GetNetworkDefaultGateway")
            return onvif::response("<tds:GetNetworkDefaultGatewayResponse><tds:NetworkGateway><tt:IPv4Address>" + d.lib.gateway
                                   + "</tt:IPv4Address></tds:NetworkGateway></tds:GetNetworkDefaultGatewayResponse>");
        if (action == "GetNetworkProtocols")
            return onvif::response("<tds:GetNetworkProtocolsResponse><tds:NetworkProtocols><tt:Name>HTTP</tt:Name>"
                                   "<tt:Enabled>true</tt:Enabled><tt:Port>" + std::to_string(d.lib.onvifPort)
                                   + "</tt:Port></tds:NetworkProtocols></tds:GetNetworkProtocolsResponse>");
        if (action == "SetNetworkDefaultGateway") {
            uint32_t unused = 0;
            const std::string gateway = onvif::find(items, "SetNetworkDefaultGateway/IPv4Address");
            if (!parseAddress(gateway, &unused)) {
                *status = 400;
                return onvif::fault("ter:InvalidArgVal", "bad gateway");
            }
            d.lib.gateway = gateway;
            return onvif::response("<tds:SetNetworkDefaultGatewayResponse/>");
        }
        if (action == "SetNetworkProtocols") {
            const int port = std::atoi(onvif::find(items, "NetworkProtocols/Port").c_str());
            if (onvif::find(items, "NetworkProtocols/Name") != "HTTP" || port < 1 || port > 65535) {
                *status = 400;
                return onvif::fault("ter:InvalidArgVal", "bad port");
            }
            d.lib.onvifPort = port;
            return onvif::response("<tds:SetNetworkProtocolsResponse/>");
        }
        if (action == "SetNetworkInterfaces") {
            const bool dhcp = onvif::find(items, "IPv4/DHCP") == "true";
            if (!dhcp) {
                uint32_t address = 0;
                const std::string ip = onvif::find(items, "IPv4/Manual/Address");
                const int prefix = std::atoi(onvif::find(items, "IPv4/Manual/PrefixLength").c_str());
                if (!parseAddress(ip, &address) || prefix < 1 || prefix > 32) {
                    *status = 400;
                    return onvif::fault("ter:InvalidArgVal", "bad address");
                }
                road.registry().moveDevice(d, address);
                d.lib.netmask = maskOf(prefix);
            }
            d.lib.netMode = dhcp ? 0 : 2;
            return onvif::response("<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>false</tds:RebootNeeded>"
                                   "</tds:SetNetworkInterfacesResponse>");
        }
        *status = 400;
        return onvif::fault("ter:ActionNotSupported", "not supported");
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
