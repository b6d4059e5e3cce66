#include "simdevice/onvif/SimOnvifDevice.h"

#include <QDateTime>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/devicelibs/OnvifSoap.h"
#include "simdevice/SimCrypto.h"
#include "simdevice/ktnet/SimLibDevice.h"
#include "simdevice/web/SimDigest.h"

namespace sim {
namespace {

constexpr std::size_t kRememberedNonces = 512;
constexpr const char* kMediaServicePath = "/onvif/media_service";

// Calls a camera answers before any login (ONVIF Core, access class PRE_AUTH).
const std::set<std::string>& preAuthCalls()
{
    static const std::set<std::string> calls{"GetSystemDateAndTime", "GetCapabilities", "GetServices",
                                             "GetServiceCapabilities", "GetWsdlUrl", "GetEndpointReference"};
    return calls;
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

std::string baseAddress(const SimDeviceState& d)
{
    return std::string(d.lib.onvifHttpsOnly ? "https://" : "http://") + d.ip + ":" + std::to_string(d.lib.onvifPort);
}

std::string fault(SimOnvifReply* reply, int status, const std::string& subcode, const std::string& reason)
{
    reply->status = status;
    return onvif::fault(subcode, reason);
}

std::string dateTime(std::int64_t seconds)
{
    const QDateTime when = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    const auto part = [](const char* name, int value) {
        return std::string("<tt:") + name + ">" + std::to_string(value) + "</tt:" + name + ">";
    };
    return "<tt:Time>" + part("Hour", when.time().hour()) + part("Minute", when.time().minute())
        + part("Second", when.time().second()) + "</tt:Time><tt:Date>" + part("Year", when.date().year())
        + part("Month", when.date().month()) + part("Day", when.date().day()) + "</tt:Date>";
}

std::string scopes(const SimDeviceState& d)
{
    const auto percent = [](const std::string& text) {
        return QByteArray::fromStdString(text).toPercentEncoding().toStdString();
    };
    return "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/Profile/Streaming "
           "onvif://www.onvif.org/name/" + percent(d.name) + " onvif://www.onvif.org/hardware/" + percent(d.model)
        + " onvif://www.onvif.org/MAC/" + d.mac + " onvif://www.onvif.org/manufacturer/" + percent(d.makerCode);
}

std::string deviceCapabilities()
{
    return "<tds:Capabilities><tds:Network IPFilter=\"false\" ZeroConfiguration=\"false\" IPVersion6=\"false\""
           " DynDNS=\"false\" Dot11Configuration=\"false\" HostnameFromDHCP=\"false\" NTP=\"1\"/>"
           "<tds:Security TLS1.2=\"true\" HttpDigest=\"true\" UsernameToken=\"true\" MaxUsers=\"8\"/>"
           "<tds:System DiscoveryResolve=\"false\" DiscoveryBye=\"false\" RemoteDiscovery=\"false\""
           " SystemBackup=\"false\" SystemLogging=\"false\" FirmwareUpgrade=\"false\"/></tds:Capabilities>";
}

// Checks the login of a call that needs one; empty when it passes, else the
// reply body (and status) to send instead. Caller holds d.mutex.
std::string checkLogin(SimDeviceState& d, const onvif::SoapDocument& doc, const std::string& path,
                       const std::string& authorization, SimOnvifReply* reply, std::string* note)
{
    if (!d.activated) {
        *note = "not activated";
        return fault(reply, 400, "ter:NotAuthorized", "Sender not authorized");
    }
    if (d.lib.onvifDigestOnly) {
        if (checkDigest(d, "POST", path, authorization))
            return std::string();
        *note = authorization.empty() ? "digest required" : "wrong digest";
        reply->status = 401;
        reply->wwwAuthenticate = digestChallenge(d);
        return std::string("<html><body>401 Unauthorized</body></html>");
    }
    onvif::UsernameToken token;
    if (!onvif::readUsernameToken(doc, &token) || token.user != d.user) {
        *note = "no token or unknown user";
        return fault(reply, 400, "ter:NotAuthorized", "Sender not authorized");
    }
    const std::string expected = onvif::passwordDigest(token.nonceRaw, token.created, d.password);
    if (!constantTimeEquals(expected, token.digest)) {
        *note = "wrong digest";
        return fault(reply, 400, "ter:NotAuthorized", "Sender not authorized");
    }
    std::int64_t created = 0;
    const std::int64_t deviceNow = QDateTime::currentSecsSinceEpoch() + d.lib.onvifClockOffsetS;
    if (!onvif::parseDateTime(token.created, &created) || std::llabs(created - deviceNow) > kOnvifTokenWindowSeconds) {
        *note = "stale Created";
        return fault(reply, 400, "ter:NotAuthorized", "Sender not authorized");
    }
    // A replay repeats nonce and Created (the digest covers both) for a call.
    // Some clients draw the nonce from rand() seeded with the second and send
    // back-to-back calls within one millisecond, so the same token can come
    // with the next, different call: it is good once per call.
    auto& used = d.lib.onvifNonces;
    const std::string seen = token.nonceRaw + '\n' + token.created + '\n' + doc.bodyAction();
    if (std::find(used.begin(), used.end(), seen) != used.end()) {
        *note = "nonce replayed";
        return fault(reply, 400, "ter:NotAuthorized", "Sender not authorized");
    }
    if (used.size() >= kRememberedNonces)
        used.erase(used.begin(), used.begin() + kRememberedNonces / 2);
    used.push_back(seen);
    return std::string();
}

std::string networkInterfaces(const SimDeviceState& d)
{
    const bool dhcp = d.lib.netMode == 0;
    const std::string address = "<tt:Address>" + d.ip + "</tt:Address><tt:PrefixLength>"
        + std::to_string(prefixOf(d.lib.netmask)) + "</tt:PrefixLength>";
    const std::string token = onvif::escape(d.lib.onvifInterfaceToken);
    return "<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"" + token
        + "\"><tt:Enabled>true</tt:Enabled><tt:Info><tt:Name>" + token + "</tt:Name><tt:HwAddress>" + d.mac
        + "</tt:HwAddress><tt:MTU>1500</tt:MTU></tt:Info><tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config>"
        + (dhcp ? "<tt:FromDHCP>" + address + "</tt:FromDHCP>" : "<tt:Manual>" + address + "</tt:Manual>")
        + "<tt:DHCP>" + (dhcp ? "true" : "false")
        + "</tt:DHCP></tt:Config></tt:IPv4></tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>";
}

std::string networkProtocols(const SimDeviceState& d)
{
    const auto protocol = [](const char* name, bool enabled, int port) {
        return std::string("<tds:NetworkProtocols><tt:Name>") + name + "</tt:Name><tt:Enabled>"
            + (enabled ? "true" : "false") + "</tt:Enabled><tt:Port>" + std::to_string(port) + "</tt:Port></tds:NetworkProtocols>";
    };
    const bool tls = d.lib.onvifHttpsOnly;
    return "<tds:GetNetworkProtocolsResponse>" + protocol("HTTP", !tls, tls ? 80 : d.lib.onvifPort)
        + protocol("HTTPS", tls, tls ? d.lib.onvifPort : 443) + protocol("RTSP", true, 554)
        + "</tds:GetNetworkProtocolsResponse>";
}

// The answer to a call whose login passed (or that needs none). Caller holds d.mutex.
std::string answerCall(SimRegistry& registry, SimDeviceState& d, const std::string& action,
                       const onvif::SoapDocument& doc, SimOnvifReply* reply)
{
    const std::string device = onvifServiceAddress(d);
    const std::string media = baseAddress(d) + kMediaServicePath;
    if (action == "GetSystemDateAndTime") {
        const std::int64_t now = QDateTime::currentSecsSinceEpoch() + d.lib.onvifClockOffsetS;
        return onvif::response("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual"
                               "</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings><tt:TimeZone><tt:TZ>UTC0"
                               "</tt:TZ></tt:TimeZone><tt:UTCDateTime>" + dateTime(now) + "</tt:UTCDateTime><tt:LocalDateTime>"
                               + dateTime(now) + "</tt:LocalDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>");
    }
    if (action == "GetCapabilities")
        return onvif::response("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>" + device
                               + "</tt:XAddr><tt:Network><tt:IPFilter>false</tt:IPFilter><tt:ZeroConfiguration>false"
                                 "</tt:ZeroConfiguration><tt:IPVersion6>false</tt:IPVersion6><tt:DynDNS>false</tt:DynDNS>"
                                 "</tt:Network><tt:System><tt:DiscoveryResolve>false</tt:DiscoveryResolve>"
                                 "<tt:DiscoveryBye>false</tt:DiscoveryBye><tt:RemoteDiscovery>false</tt:RemoteDiscovery>"
                                 "<tt:SystemBackup>false</tt:SystemBackup><tt:SystemLogging>false</tt:SystemLogging>"
                                 "<tt:FirmwareUpgrade>false</tt:FirmwareUpgrade><tt:SupportedVersions><tt:Major>2</tt:Major>"
                                 "<tt:Minor>5</tt:Minor></tt:SupportedVersions></tt:System><tt:Security>"
                                 "<tt:TLS1.2>true</tt:TLS1.2><tt:UsernameToken>true</tt:UsernameToken></tt:Security>"
                                 "</tt:Device><tt:Media><tt:XAddr>" + media
                               + "</tt:XAddr><tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast>"
                                 "<tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP>"
                                 "</tt:StreamingCapabilities></tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>");
    if (action == "GetServices") {
        const bool withCapabilities = doc.find("GetServices/IncludeCapability") == "true";
        const auto service = [&](const char* ns, const std::string& address, const std::string& capabilities) {
            return std::string("<tds:Service><tds:Namespace>") + ns + "</tds:Namespace><tds:XAddr>" + address
                + "</tds:XAddr>" + (withCapabilities ? "<tds:Capabilities>" + capabilities + "</tds:Capabilities>" : "")
                + "<tds:Version><tt:Major>2</tt:Major><tt:Minor>5</tt:Minor></tds:Version></tds:Service>";
        };
        return onvif::response("<tds:GetServicesResponse>"
                               + service("http://www.onvif.org/ver10/device/wsdl", device, deviceCapabilities())
                               + service("http://www.onvif.org/ver10/media/wsdl", media, "")
                               + "</tds:GetServicesResponse>");
    }
    if (action == "GetServiceCapabilities")
        return onvif::response("<tds:GetServiceCapabilitiesResponse>" + deviceCapabilities()
                               + "</tds:GetServiceCapabilitiesResponse>");
    if (action == "GetDeviceInformation")
        return onvif::response("<tds:GetDeviceInformationResponse><tds:Manufacturer>" + onvif::escape(d.makerCode)
                               + "</tds:Manufacturer><tds:Model>" + onvif::escape(d.model) + "</tds:Model><tds:FirmwareVersion>"
                               + onvif::escape(d.firmwareVersion) + "</tds:FirmwareVersion><tds:SerialNumber>"
                               + onvif::escape(d.serial) + "</tds:SerialNumber><tds:HardwareId>" + onvif::escape(d.deviceType)
                               + "</tds:HardwareId></tds:GetDeviceInformationResponse>");
    if (action == "GetHostname") {
        std::string name;
        for (char c : d.mac)
            if (c != ':')
                name += char(std::tolower(static_cast<unsigned char>(c)));
        return onvif::response("<tds:GetHostnameResponse><tds:HostnameInformation><tt:FromDHCP>false</tt:FromDHCP>"
                               "<tt:Name>cam-" + name + "</tt:Name></tds:HostnameInformation></tds:GetHostnameResponse>");
    }
    if (action == "GetScopes") {
        std::string items;
        std::size_t pos = 0;
        const std::string all = scopes(d);
        while (pos < all.size()) {
            const std::size_t end = std::min(all.find(' ', pos), all.size());
            items += "<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef><tt:ScopeItem>" + onvif::escape(all.substr(pos, end - pos))
                + "</tt:ScopeItem></tds:Scopes>";
            pos = end + 1;
        }
        return onvif::response("<tds:GetScopesResponse>" + items + "</tds:GetScopesResponse>");
    }
    if (action == "GetDNS")
        return onvif::response("<tds:GetDNSResponse><tds:DNSInformation><tt:FromDHCP>false</tt:FromDHCP><tt:DNSManual>"
                               "<tt:Type>IPv4</tt:Type><tt:IPv4Address>" + d.lib.dns1
                               + "</tt:IPv4Address></tt:DNSManual></tds:DNSInformation></tds:GetDNSResponse>");
    if (action == "GetNTP")
        return onvif::response("<tds:GetNTPResponse><tds:NTPInformation><tt:FromDHCP>false</tt:FromDHCP><tt:NTPManual>"
                               "<tt:Type>IPv4</tt:Type><tt:IPv4Address>" + d.lib.ntpServer
                               + "</tt:IPv4Address></tt:NTPManual></tds:NTPInformation></tds:GetNTPResponse>");
    if (action == "GetNetworkInterfaces")
        return onvif::response(networkInterfaces(d));
    if (action == "GetNetworkDefaultGateway")
        return onvif::response("<tds:GetNetworkDefaultGatewayResponse><tds:NetworkGateway><tt:IPv4Address>" + d.lib.gateway
                               + "</tt:IPv4Address></tds:NetworkGateway></tds:GetNetworkDefaultGatewayResponse>");
    if (action == "GetNetworkProtocols")
        return onvif::response(networkProtocols(d));
    // A generic client asks for a media profile before anything else; one is enough.
    if (action == "GetProfiles" || action == "GetProfile")
        return onvif::response("<trt:" + action + "Response xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"><trt:Profile"
                               + (action == "GetProfiles" ? "s" : "") + " token=\"profile_1\" fixed=\"true\"><tt:Name>"
                                 "profile_1</tt:Name></trt:Profile" + (action == "GetProfiles" ? "s" : "") + "></trt:"
                               + action + "Response>");
    if (action == "SetNetworkDefaultGateway") {
        uint32_t unused = 0;
        const std::string gateway = doc.find("SetNetworkDefaultGateway/IPv4Address");
        if (!parseAddress(gateway, &unused))
            return fault(reply, 400, "ter:InvalidArgVal", "bad gateway");
        d.lib.gateway = gateway;
        return onvif::response("<tds:SetNetworkDefaultGatewayResponse/>");
    }
    if (action == "SetDNS") {
        uint32_t unused = 0;
        const std::string dns = doc.find("SetDNS/DNSManual/IPv4Address");
        if (!parseAddress(dns, &unused))
            return fault(reply, 400, "ter:InvalidArgVal", "bad DNS");
        d.lib.dns1 = dns;
        return onvif::response("<tds:SetDNSResponse/>");
    }
    if (action == "SetNetworkProtocols") {
        const std::string name = doc.find("NetworkProtocols/Name");
        const long port = std::strtol(doc.find("NetworkProtocols/Port").c_str(), nullptr, 10);
        if (name != (d.lib.onvifHttpsOnly ? "HTTPS" : "HTTP") || port < 1 || port > 65535)
            return fault(reply, 400, "ter:InvalidArgVal", "bad port");
        d.lib.onvifPort = int(port);
        return onvif::response("<tds:SetNetworkProtocolsResponse/>");
    }
    if (action == "SetNetworkInterfaces") {
        if (doc.find("SetNetworkInterfaces/InterfaceToken") != d.lib.onvifInterfaceToken)
            return fault(reply, 400, "ter:InvalidArgVal", "no such network interface");
        const bool dhcp = doc.find("IPv4/DHCP") == "true";
        if (!dhcp) {
            uint32_t address = 0;
            const std::string ip = doc.find("IPv4/Manual/Address");
            const long prefix = std::strtol(doc.find("IPv4/Manual/PrefixLength").c_str(), nullptr, 10);
            if (!parseAddress(ip, &address) || !registry.canServe(address) || prefix < 1 || prefix > 32)
                return fault(reply, 400, "ter:InvalidArgVal", "bad address");
            registry.moveDevice(d, address);
            d.lib.netmask = maskOf(int(prefix));
        }
        d.lib.netMode = dhcp ? 0 : 2;
        return onvif::response("<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>false</tds:RebootNeeded>"
                               "</tds:SetNetworkInterfacesResponse>");
    }
    return fault(reply, 400, "ter:ActionNotSupported", "not supported");
}

} // namespace

std::string onvifServiceAddress(const SimDeviceState& d)
{
    return baseAddress(d) + onvif::kDeviceServicePath;
}

SimOnvifReply answerOnvif(SimRegistry& registry, std::size_t device, const std::string& path, const std::string& body,
                          const std::string& authorization, int onConnection)
{
    SimOnvifReply reply;
    onvif::SoapDocument doc;
    SimDeviceState& d = registry.at(device);
    std::lock_guard<std::mutex> lock(d.mutex);
    SimReceived received;
    received.service = "onvif";
    received.body = body.substr(0, SimReceived::kMaxStoredBody);
    received.bodySize = body.size();
    received.onConnection = onConnection;
    if (!doc.parse(body)) {
        // HTTP authentication comes first: clients send the body only after the challenge.
        received.path = path;
        if (d.lib.onvifDigestOnly && !checkDigest(d, "POST", path, authorization)) {
            reply.status = 401;
            reply.wwwAuthenticate = digestChallenge(d);
            received.note = "digest required";
        } else {
            reply.body = fault(&reply, 400, "ter:WellFormed", "not well-formed");
            received.note = "not well-formed";
        }
    } else {
        const std::string action = doc.bodyAction();
        received.path = action;
        if (!preAuthCalls().count(action))
            reply.body = checkLogin(d, doc, path, authorization, &reply, &received.note);
        if (reply.body.empty())
            reply.body = answerCall(registry, d, action, doc, &reply);
    }
    received.httpStatus = reply.status;
    d.record(std::move(received));
    return reply;
}

} // namespace sim
