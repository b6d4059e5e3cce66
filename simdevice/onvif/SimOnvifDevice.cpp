/*
 * Answers the SOAP calls that arrive at a simulated camera's device and media services.
 * answerOnvif() locks the device, checks in turn the path, the envelope, the header blocks and the
 * namespace of the call, then the login where one is needed, and hands the call to answerCall() or
 * answerMediaCall(). Helpers that refuse a call return the fault body and set status and content
 * type in the reply, so a body that is still empty means that nothing has refused yet. Setters
 * change the device state under the same lock, and later answers are built from that state. Each
 * request is recorded with its outcome before the reply goes back.
 */
#include "simdevice/onvif/SimOnvifDevice.h"

#include <QDateTime>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/devicelibs/OnvifSoap.h"
#include "simdevice/SimCrypto.h"
#include "simdevice/ktnet/SimLibDevice.h"
#include "simdevice/onvif/SimSoapEnvelope.h"
#include "simdevice/onvif/SimSoapFault.h"
#include "simdevice/web/SimDigest.h"

namespace sim {
namespace {

// Upper bound of the used-token list of one device; checkLogin() drops the older half when it is
// reached.
constexpr std::size_t kRememberedNonces = 512;
constexpr const char* kDeviceNamespace = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* kMediaNamespace = "http://www.onvif.org/ver10/media/wsdl";
constexpr const char* kMediaServicePath = "/onvif/media_service";

// Calls a camera answers before any login (ONVIF Core, access class PRE_AUTH).
const std::set<std::string>& preAuthCalls(bool media)
{
    static const std::set<std::string> device{"GetSystemDateAndTime", "GetCapabilities", "GetServices",
                                              "GetServiceCapabilities", "GetWsdlUrl", "GetEndpointReference"};
    static const std::set<std::string> mediaCalls{"GetServiceCapabilities"};
    return media ? mediaCalls : device;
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
    // The two ends are handled apart because shifting a 32-bit value by 32 is undefined. For 24
    // the shift gives 256, less one is 255, and its complement 0xffffff00 is 255.255.255.0.
    const uint32_t m = prefix >= 32 ? 0xffffffffu : ~((1u << (32 - prefix)) - 1);
    return formatAddress(m);
}

std::string baseAddress(const SimDeviceState& d)
{
    // Built from the current state on each call, so a changed address or port shows up in the next
    // service address a client asks for.
    return std::string(d.lib.onvifHttpsOnly ? "https://" : "http://") + d.ip + ":" + std::to_string(d.lib.onvifPort);
}

// Splits a fault between the two ways out: status and content type go into the reply, the body is
// returned. Callers can thus end with one return statement, and answerOnvif() stores the body.
std::string answerFault(SimOnvifReply* reply, const SimSoapFault& fault)
{
    reply->status = fault.status;
    reply->contentType = fault.contentType;
    return fault.body;
}

// An env:Sender fault: the request was wrong (HTTP 400).
std::string refuse(SimOnvifReply* reply, const std::string& subcode, const std::string& reason)
{
    return answerFault(reply, senderFault({subcode}, reason));
}

// Header blocks this device processes: the WS-Security header and WS-Addressing's.
bool understands(const SimSoapEnvelope::HeaderBlock& block)
{
    static const std::set<std::string> namespaces{
        "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd",
        "http://schemas.xmlsoap.org/ws/2004/08/addressing", "http://www.w3.org/2005/08/addressing"};
    // Blocks are matched by namespace alone. WS-Addressing is listed in its 2004 and its 2005
    // form, because clients use either.
    return namespaces.count(block.ns) > 0;
}

// HTTP 401 with a Digest challenge (every device takes Digest), and a fault a
// SOAP client can read.
std::string challenge(SimDeviceState& d, SimOnvifReply* reply)
{
    const std::string body = refuse(reply, "ter:NotAuthorized", "Sender not authorized");
    // Must follow refuse(), which has just put the status of the Sender fault there; the 401
    // replaces it and makes an HTTP client look at the challenge.
    reply->status = 401;
    reply->wwwAuthenticate = digestChallenge(d);
    return body;
}

std::string dateTime(std::int64_t seconds)
{
    // Read as UTC, so the host's time zone has no effect on the fields. Time stands before Date
    // because the ONVIF schema orders them so.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    const auto part = [](const char* name, int value) {
        return std::string("<tt:") + name + ">" + std::to_string(value) + "</tt:" + name + ">";
    };
    return "<tt:Time>" + part("Hour", when.time().hour()) + part("Minute", when.time().minute())
        + part("Second", when.time().second()) + "</tt:Time><tt:Date>" + part("Year", when.date().year())
        + part("Month", when.date().month()) + part("Day", when.date().day()) + "</tt:Date>";
}

// What a device takes: HTTP Digest always, a UsernameToken unless it is
// Digest-only, TLS only where its service speaks it. The capabilities say
// exactly this.
bool takesToken(const SimDeviceState& d)
{
    return !d.lib.onvifDigestOnly;
}

const char* flag(bool value)
{
    return value ? "true" : "false";
}

// The media service holds one profile and nothing to stream: no video
// source, no transport, no snapshot. Generic clients read the profile token
// before their device calls; the capabilities claim no more than that.
std::string mediaCapabilities()
{
    return "<trt:Capabilities xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" SnapshotUri=\"false\" Rotation=\"false\""
           " VideoSourceMode=\"false\" OSD=\"false\"><trt:ProfileCapabilities MaximumNumberOfProfiles=\"1\"/>"
           "<trt:StreamingCapabilities RTPMulticast=\"false\" RTP_TCP=\"false\" RTP_RTSP_TCP=\"false\""
           " NonAggregateControl=\"false\" NoRTSPStreaming=\"true\"/></trt:Capabilities>";
}

// The attribute form of the capabilities, used by GetServices and GetServiceCapabilities;
// GetCapabilities has its own element form below. A change to what the device supports has to be
// made in both. The UsernameToken flag comes from takesToken(), the same test that checkLogin()
// uses, so claim and behaviour stay together.
std::string deviceCapabilities(const SimDeviceState& d)
{
    return std::string("<tds:Capabilities><tds:Network IPFilter=\"false\" ZeroConfiguration=\"false\" IPVersion6=\"false\""
                       " DynDNS=\"false\" Dot11Configuration=\"false\" HostnameFromDHCP=\"false\"/>"
                       "<tds:Security TLS1.2=\"") + flag(d.lib.onvifHttpsOnly) + "\" HttpDigest=\"true\" UsernameToken=\""
        + flag(takesToken(d)) + "\" MaxUsers=\"8\"/>"
           "<tds:System DiscoveryResolve=\"false\" DiscoveryBye=\"false\" RemoteDiscovery=\"false\""
           " SystemBackup=\"false\" SystemLogging=\"false\" FirmwareUpgrade=\"false\"/></tds:Capabilities>";
}

// The tt:Device part of GetCapabilities.
std::string deviceCapabilitiesElement(const SimDeviceState& d)
{
    return "<tt:Device><tt:XAddr>" + onvifServiceAddress(d)
        + "</tt:XAddr><tt:Network><tt:IPFilter>false</tt:IPFilter><tt:ZeroConfiguration>false"
          "</tt:ZeroConfiguration><tt:IPVersion6>false</tt:IPVersion6><tt:DynDNS>false</tt:DynDNS>"
          "</tt:Network><tt:System><tt:DiscoveryResolve>false</tt:DiscoveryResolve>"
          "<tt:DiscoveryBye>false</tt:DiscoveryBye><tt:RemoteDiscovery>false</tt:RemoteDiscovery>"
          "<tt:SystemBackup>false</tt:SystemBackup><tt:SystemLogging>false</tt:SystemLogging>"
          "<tt:FirmwareUpgrade>false</tt:FirmwareUpgrade><tt:SupportedVersions><tt:Major>2</tt:Major>"
          "<tt:Minor>5</tt:Minor></tt:SupportedVersions></tt:System><tt:Security>"
          "<tt:TLS1.1>false</tt:TLS1.1><tt:TLS1.2>" + flag(d.lib.onvifHttpsOnly)
        + "</tt:TLS1.2><tt:OnboardKeyGeneration>false</tt:OnboardKeyGeneration>"
          "<tt:AccessPolicyConfig>false</tt:AccessPolicyConfig><tt:X.509Token>false</tt:X.509Token>"
          "<tt:SAMLToken>false</tt:SAMLToken><tt:KerberosToken>false</tt:KerberosToken>"
          "<tt:RELToken>false</tt:RELToken></tt:Security></tt:Device>";
}

// Checks the login of a call that needs one; empty when it passes, else the
// reply body (and status) to send instead. Either way of logging in the
// device takes will do. Caller holds d.mutex.
std::string checkLogin(SimDeviceState& d, const onvif::SoapDocument& doc, const std::string& path,
                       const std::string& authorization, SimOnvifReply* reply, std::string* note)
{
    // Comes before any look at the credentials: a device that is not activated refuses even a
    // right password, and with a plain fault instead of a challenge, since logging in again would
    // not help.
    if (!d.activated) {
        *note = "not activated";
        return refuse(reply, "ter:NotAuthorized", "Sender not authorized");
    }
    // An accepted Digest settles the login at once. A refused one is not final yet, because the
    // same request may also carry a UsernameToken that the device takes.
    if (!authorization.empty() && checkDigest(d, "POST", path, authorization))
        return std::string();
    if (!takesToken(d) || doc.indexOf("Security/UsernameToken") < 0) {
        // No credentials this device takes, or a Digest it refused.
        *note = authorization.empty() ? "digest required" : "wrong digest";
        // Only this way out sends a challenge. The token failures below answer with the Sender
        // fault alone, so they carry no WWW-Authenticate value.
        return challenge(d, reply);
    }
    onvif::UsernameToken token;
    if (!onvif::readUsernameToken(doc, &token) || token.user != d.user) {
        *note = "no token or unknown user";
        return refuse(reply, "ter:NotAuthorized", "Sender not authorized");
    }
    // The password itself is not in the token: the digest is computed again from the token's nonce
    // and Created with the device's password, then compared. A changed nonce or Created therefore
    // fails here, before the time and replay checks rely on them.
    const std::string expected = onvif::passwordDigest(token.nonceRaw, token.created, d.password);
    if (!constantTimeEquals(expected, token.digest)) {
        *note = "wrong digest";
        return refuse(reply, "ter:NotAuthorized", "Sender not authorized");
    }
    std::int64_t created = 0;
    // The token's age is measured on the device's own clock, the one GetSystemDateAndTime reports.
    // With an offset of 3600 a client has to send a Created one hour ahead of the host's time; one
    // that uses the host's time is 3600 seconds off and passes only if the window is that wide.
    const std::int64_t deviceNow = QDateTime::currentSecsSinceEpoch() + d.lib.onvifClockOffsetS;
    // The difference counts in both directions, so a Created in the future is limited as well. A
    // difference of exactly the window still passes.
    if (!onvif::parseDateTime(token.created, &created) || std::llabs(created - deviceNow) > kOnvifTokenWindowSeconds) {
        *note = "stale Created";
        return refuse(reply, "ter:NotAuthorized", "Sender not authorized");
    }
    // A token is good once, whatever call it comes with: a second use of its
    // nonce and Created (the digest covers both) is a replay.
    auto& used = d.lib.onvifNonces;
    const std::string seen = token.nonceRaw + '\n' + token.created;
    if (std::find(used.begin(), used.end(), seen) != used.end()) {
        *note = "nonce replayed";
        return refuse(reply, "ter:NotAuthorized", "Sender not authorized");
    }
    // Entries are appended in order of use, so the front holds the oldest. At 512 the first 256 go
    // and the new one makes 257; removing half at once means the remaining entries are not shifted
    // on every login.
    if (used.size() >= kRememberedNonces)
        used.erase(used.begin(), used.begin() + kRememberedNonces / 2);
    // Reached only after all the checks, so a refused token does not take a place in the list.
    used.push_back(seen);
    return std::string();
}

std::string networkInterfaces(const SimDeviceState& d)
{
    // Mode 0 stands for DHCP, as applyInterface() writes it; any other mode is reported as a
    // manual address. The same address and prefix are shown in either case, only the element
    // around them differs.
    const bool dhcp = d.lib.netMode == 0;
    const std::string address = "<tt:Address>" + d.ip + "</tt:Address><tt:PrefixLength>"
        + std::to_string(prefixOf(d.lib.netmask)) + "</tt:PrefixLength>";
    // Escaped because the token goes both into an attribute and into element text.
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
    // One of the two is enabled and has the configured port; the other is listed as disabled with
    // its standard port. A TLS device on port 8443 reports HTTP 80 off and HTTPS 8443 on.
    return "<tds:GetNetworkProtocolsResponse>" + protocol("HTTP", !tls, tls ? 80 : d.lib.onvifPort)
        + protocol("HTTPS", tls, tls ? d.lib.onvifPort : 443) + "</tds:GetNetworkProtocolsResponse>";
}

// The answer of the media service to a call whose login passed (or that needs none).
std::string answerMediaCall(const std::string& action, SimOnvifReply* reply)
{
    // Makes an empty response element, for answers that have nothing to list.
    const auto media = [](const std::string& body) {
        return onvif::response("<trt:" + body + " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"/>");
    };
    if (action == "GetServiceCapabilities")
        return onvif::response("<trt:GetServiceCapabilitiesResponse xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\">"
                               + mediaCapabilities() + "</trt:GetServiceCapabilitiesResponse>");
    if (action == "GetProfiles" || action == "GetProfile") {
        // The inner element is plural for GetProfiles and singular for GetProfile, as the media
        // schema names them; the outer one is the action with "Response" added.
        const std::string element = action == "GetProfiles" ? "Profiles" : "Profile";
        return onvif::response("<trt:" + action + "Response xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"><trt:"
                               + element + " token=\"profile_1\" fixed=\"true\"><tt:Name>profile_1</tt:Name></trt:"
                               + element + "></trt:" + action + "Response>");
    }
    if (action == "GetVideoSources")
        return media("GetVideoSourcesResponse");   // none
    if (action == "GetStreamUri")   // no transport is offered
        return answerFault(reply, senderFault({"ter:InvalidArgVal", "ter:InvalidStreamSetup"}, "no stream of this setup"));
    return answerFault(reply, receiverFault({"ter:ActionNotSupported"}, "not supported"));
}

// New interface settings taking effect: the device moves to a static address.
void applyInterface(SimRegistry& registry, SimDeviceState& d, const SimDeviceState::LibState::PendingInterface& change)
{
    // For DHCP only the mode changes, and the device keeps its address and mask. For a static
    // setting the address must have been checked with canServe() already, as SetNetworkInterfaces
    // does before it fills the change.
    if (!change.dhcp) {
        registry.moveDevice(d, change.address);
        d.lib.netmask = maskOf(change.prefix);
    }
    d.lib.netMode = change.dhcp ? 0 : 2;
}

// The answer to a call whose login passed (or that needs none). Caller holds d.mutex.
std::string answerCall(SimRegistry& registry, SimDeviceState& d, const std::string& action,
                       const onvif::SoapDocument& doc, const SimSoapEnvelope& call, SimOnvifReply* reply)
{
    const std::string device = onvifServiceAddress(d);
    if (action == "GetSystemDateAndTime") {
        // The offset is added here and in checkLogin() alike. A client that reads this time first
        // can therefore create tokens the device finds fresh, even when its clock is far off.
        const std::int64_t now = QDateTime::currentSecsSinceEpoch() + d.lib.onvifClockOffsetS;
        return onvif::response("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual"
                               "</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings><tt:TimeZone><tt:TZ>UTC0"
                               "</tt:TZ></tt:TimeZone><tt:UTCDateTime>" + dateTime(now) + "</tt:UTCDateTime><tt:LocalDateTime>"
                               + dateTime(now) + "</tt:LocalDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>");
    }
    if (action == "GetCapabilities") {
        // The device and media services are all it serves: another category is a service it lacks.
        bool categories = false;
        bool withDevice = false;
        bool withMedia = false;
        // Several categories add up: Device alone gives the device part, Device and Media give
        // both, and so does All. One unknown category refuses the whole call, even next to a known
        // one.
        for (const auto& child : call.callChildren()) {
            if (child.name != "Category")
                continue;
            if (child.text != "All" && child.text != "Device" && child.text != "Media")
                return answerFault(reply, receiverFault({"ter:ActionNotSupported", "ter:NoSuchService"}, "no such service"));
            categories = true;
            withDevice = withDevice || child.text != "Media";
            withMedia = withMedia || child.text != "Device";
        }
        // A request that names no category is treated like All.
        if (!categories)
            withDevice = withMedia = true;
        const std::string media = "<tt:Media><tt:XAddr>" + baseAddress(d) + kMediaServicePath
            + "</tt:XAddr><tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>false</tt:RTP_TCP>"
              "<tt:RTP_RTSP_TCP>false</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>";
        return onvif::response("<tds:GetCapabilitiesResponse><tds:Capabilities>" + (withDevice ? deviceCapabilitiesElement(d) : "")
                               + (withMedia ? media : "") + "</tds:Capabilities></tds:GetCapabilitiesResponse>");
    }
    if (action == "GetServices") {
        // Capabilities are sent only when asked for with the exact text "true"; otherwise the
        // services are listed with address and version alone.
        const bool withCapabilities = doc.find("GetServices/IncludeCapability") == "true";
        const auto service = [&](const char* ns, const std::string& address, const std::string& capabilities) {
            return std::string("<tds:Service><tds:Namespace>") + ns + "</tds:Namespace><tds:XAddr>" + address
                + "</tds:XAddr>" + (withCapabilities ? "<tds:Capabilities>" + capabilities + "</tds:Capabilities>" : "")
                + "<tds:Version><tt:Major>2</tt:Major><tt:Minor>5</tt:Minor></tds:Version></tds:Service>";
        };
        return onvif::response("<tds:GetServicesResponse>" + service(kDeviceNamespace, device, deviceCapabilities(d))
                               + service(kMediaNamespace, baseAddress(d) + kMediaServicePath, mediaCapabilities())
                               + "</tds:GetServicesResponse>");
    }
    if (action == "GetServiceCapabilities")
        return onvif::response("<tds:GetServiceCapabilitiesResponse>" + deviceCapabilities(d)
                               + "</tds:GetServiceCapabilitiesResponse>");
    if (action == "GetDeviceInformation")
        return onvif::response("<tds:GetDeviceInformationResponse><tds:Manufacturer>" + onvif::escape(d.makerCode)
                               + "</tds:Manufacturer><tds:Model>" + onvif::escape(d.model) + "</tds:Model><tds:FirmwareVersion>"
                               + onvif::escape(d.firmwareVersion) + "</tds:FirmwareVersion><tds:SerialNumber>"
                               + onvif::escape(d.serial) + "</tds:SerialNumber><tds:HardwareId>" + onvif::escape(d.deviceType)
                               + "</tds:HardwareId></tds:GetDeviceInformationResponse>");
    if (action == "GetHostname") {
        std::string name;
        // The host name is the MAC address without colons in lower case, so 00:1A:2B:3C:4D:5E
        // becomes cam-001a2b3c4d5e.
        for (char c : d.mac)
            if (c != ':')
                name += char(std::tolower(static_cast<unsigned char>(c)));
        return onvif::response("<tds:GetHostnameResponse><tds:HostnameInformation><tt:FromDHCP>false</tt:FromDHCP>"
                               "<tt:Name>cam-" + name + "</tt:Name></tds:HostnameInformation></tds:GetHostnameResponse>");
    }
    if (action == "GetScopes") {
        std::string items;
        std::size_t pos = 0;
        const std::string all = onvifScopes(d);
        while (pos < all.size()) {
            // The scopes are one text with single spaces between them. After the last one find()
            // returns npos, which min() turns into the end of the text; the position then moves
            // past the end and stops the loop.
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
    if (action == "SetNetworkDefaultGateway") {
        // Only the check matters here, the parsed number is dropped: the state keeps the address
        // as the text the client sent. A bad address leaves the old value in place.
        uint32_t unused = 0;
        const std::string gateway = doc.find("SetNetworkDefaultGateway/IPv4Address");
        if (!parseAddress(gateway, &unused))
            return refuse(reply, "ter:InvalidArgVal", "bad gateway");
        d.lib.gateway = gateway;
        return onvif::response("<tds:SetNetworkDefaultGatewayResponse/>");
    }
    if (action == "SetDNS") {
        uint32_t unused = 0;
        const std::string dns = doc.find("SetDNS/DNSManual/IPv4Address");
        if (!parseAddress(dns, &unused))
            return refuse(reply, "ter:InvalidArgVal", "bad DNS");
        d.lib.dns1 = dns;
        return onvif::response("<tds:SetDNSResponse/>");
    }
    if (action == "SetNetworkProtocols") {
        const std::string name = doc.find("NetworkProtocols/Name");
        // A missing or non-numeric port becomes 0 and is refused by the range check below.
        const long port = std::strtol(doc.find("NetworkProtocols/Port").c_str(), nullptr, 10);
        // Only the protocol the device really speaks can be given a port. HTTP on a TLS-only
        // device is refused, so this call cannot switch between the two.
        if (name != (d.lib.onvifHttpsOnly ? "HTTPS" : "HTTP") || port < 1 || port > 65535)
            return refuse(reply, "ter:InvalidArgVal", "bad port");
        d.lib.onvifPort = int(port);
        return onvif::response("<tds:SetNetworkProtocolsResponse/>");
    }
    if (action == "SetNetworkInterfaces") {
        // The client has to send back the token it got from GetNetworkInterfaces; nothing is
        // changed for another one.
        if (doc.find("SetNetworkInterfaces/InterfaceToken") != d.lib.onvifInterfaceToken)
            return refuse(reply, "ter:InvalidArgVal", "no such network interface");
        SimDeviceState::LibState::PendingInterface change;
        change.pending = true;
        change.dhcp = doc.find("IPv4/DHCP") == "true";
        if (!change.dhcp) {
            const std::string ip = doc.find("IPv4/Manual/Address");
            const long prefix = std::strtol(doc.find("IPv4/Manual/PrefixLength").c_str(), nullptr, 10);
            // The order counts: parseAddress() fills change.address, which canServe() then looks
            // at. An address the simulator cannot serve is refused here, before the device would
            // move to it. A prefix that is missing or not a number reads as 0 and is refused too.
            if (!parseAddress(ip, &change.address) || !registry.canServe(change.address) || prefix < 1 || prefix > 32)
                return refuse(reply, "ter:InvalidArgVal", "bad address");
            change.prefix = int(prefix);
        }
        // A device that applies the settings at its next start keeps them till then.
        if (d.lib.onvifRebootNeeded)
            d.lib.onvifPending = change;
        else
            applyInterface(registry, d, change);
        // RebootNeeded tells the client whether the change is in force already or waits for
        // SystemReboot. A second change made while one waits replaces it.
        return onvif::response(std::string("<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>")
                               + (d.lib.onvifRebootNeeded ? "true" : "false")
                               + "</tds:RebootNeeded></tds:SetNetworkInterfacesResponse>");
    }
    if (action == "SystemReboot") {
        startReboot(d, std::string());
        ++d.lib.rebootCount;
        // Settings kept by SetNetworkInterfaces take effect here, after the reboot has been
        // started. They are cleared only afterwards, because applyInterface() gets them by
        // reference; without the clearing the next reboot would apply them again.
        if (d.lib.onvifPending.pending)
            applyInterface(registry, d, d.lib.onvifPending);
        d.lib.onvifPending = SimDeviceState::LibState::PendingInterface();
        return onvif::response("<tds:SystemRebootResponse><tds:Message>Rebooting</tds:Message></tds:SystemRebootResponse>");
    }
    return answerFault(reply, receiverFault({"ter:ActionNotSupported"}, "not supported"));
}

} // namespace

std::string onvifServiceAddress(const SimDeviceState& d)
{
    return baseAddress(d) + onvif::kDeviceServicePath;
}

std::string onvifScopes(const SimDeviceState& d)
{
    // Percent-encoding turns a space inside a name into %20. GetScopes splits the list at spaces,
    // so a raw one in a device or model name would break one scope into two.
    const auto percent = [](const std::string& text) {
        return QByteArray::fromStdString(text).toPercentEncoding().toStdString();
    };
    return "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/" + percent(d.name)
        + " onvif://www.onvif.org/hardware/" + percent(d.model) + " onvif://www.onvif.org/MAC/" + d.mac
        + " onvif://www.onvif.org/manufacturer/" + percent(d.makerCode);
}

// Handles one POST to a device and returns what to send. The order of the checks decides which
// fault a client sees when several things are wrong, and the note in the record names the one that
// was found.
SimOnvifReply answerOnvif(SimRegistry& registry, std::size_t device, const std::string& path, const std::string& body,
                          const std::string& authorization, int onConnection)
{
    SimOnvifReply reply;
    SimDeviceState& d = registry.at(device);
    // Held until the reply is complete, since checkLogin() and answerCall() expect it. A setter
    // and its answer are thus one step for other threads that take this lock.
    std::lock_guard<std::mutex> lock(d.mutex);
    SimReceived received;
    received.service = "onvif";
    // The stored body is cut to a limit, while bodySize keeps the full length, so a reader of the
    // record can tell that something was cut.
    received.body = body.substr(0, SimReceived::kMaxStoredBody);
    received.bodySize = body.size();
    received.onConnection = onConnection;
    received.path = path;
    onvif::SoapDocument doc;
    SimSoapEnvelope envelope;
    const bool media = path == kMediaServicePath;
    if (!media && path != onvif::kDeviceServicePath) {
        reply.status = 404;
        // An unknown path gets the bare status: no fault body and no challenge.
        received.note = "no such service";
    } else if (!doc.parse(body) || !envelope.read(body)) {
        // HTTP authentication comes first: a Digest client's first request
        // carries no credentials, and often no body (curl).
        if (authorization.empty() || !checkDigest(d, "POST", path, authorization)) {
            reply.body = challenge(d, &reply);
            received.note = authorization.empty() ? "digest required" : "wrong digest";
        } else {
            reply.body = refuse(&reply, "ter:WellFormed", "not well-formed");
            received.note = "not well-formed";
        }
    } else if (!envelope.isSoap12Envelope()) {
        reply.body = answerFault(&reply, versionMismatchFault(envelope.envelopeNamespace()));
        received.note = "version mismatch";
    } else {
        // All such blocks are collected first, so that a single fault can name every one of them.
        // SOAP forbids acting on a call while a mandatory header is not understood, which is why
        // this comes before the login and the call.
        std::vector<SimSoapEnvelope::HeaderBlock> notUnderstood;
        for (const auto& block : envelope.headerBlocks())
            if (block.mustUnderstand && !understands(block))
                notUnderstood.push_back(block);
        const std::string action = envelope.call().name;
        // From here on the record shows the name of the call instead of the URL path, also when
        // the call is refused below.
        received.path = action;
        if (!notUnderstood.empty()) {
            reply.body = answerFault(&reply, mustUnderstandFault(notUnderstood));
            received.note = "header not understood";
        } else if (envelope.call().ns != (media ? kMediaNamespace : kDeviceNamespace)) {
            // Another service's call is not this one's.
            reply.body = answerFault(&reply, receiverFault({"ter:ActionNotSupported"}, "not supported"));
            received.note = "not this service's call";
        } else {
            // A failed login leaves its fault in reply.body, and the test below then skips the
            // call. A call that needs no login leaves the body empty and goes straight on, even
            // with wrong credentials attached.
            if (!preAuthCalls(media).count(action))
                reply.body = checkLogin(d, doc, path, authorization, &reply, &received.note);
            if (reply.body.empty())
                reply.body = media ? answerMediaCall(action, &reply) : answerCall(registry, d, action, doc, envelope, &reply);
        }
    }
    // Taken last, when every branch has set its status, and before the record is moved away.
    received.httpStatus = reply.status;
    d.record(std::move(received));
    return reply;
}

} // namespace sim
