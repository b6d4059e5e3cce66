// KtOnvifs stand-in: WS-Discovery over UDP 3702 and the ONVIF device service
// (SOAP 1.2 over HTTP, WS-Security UsernameToken digest) for network parameters.

#include "platform/devicelibs/KtOnvifs.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "device/IPv4Text.h"
#include "discovery/SearchDevRsp.h"
#include "platform/devicelibs/AsyncJobs.h"
#include "platform/devicelibs/HttpPost.h"
#include "platform/devicelibs/LibLifecycle.h"
#include "platform/devicelibs/OnvifSoap.h"
#include "platform/devicelibs/SearchDestinations.h"
#include "platform/devicelibs/UdpRound.h"

using namespace devicelibs;

namespace {

std::string onvifTrimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

struct OnvifSession {
    std::string url;
    std::string user;
    std::string password;
    bool open = false;
    std::mutex mutex;
    std::shared_ptr<AsyncJob> starter;
    ~OnvifSession() { OPENSSL_cleanse(&password[0], password.size()); }
};

class OnvifLibrary final {
public:
    // At exit without KtOnvifRelease: threads end before the members they use.
    ~OnvifLibrary()
    {
        searches.stopAll();
        for (auto& entry : sessions)
            if (entry.second->starter)
                entry.second->starter->stop();
    }

    AsyncJobTable searches;
    std::mutex mutex;
    std::map<KtOnvifHandle, std::shared_ptr<OnvifSession>> sessions;
    KtOnvifHandle next = 0x20000;

    std::shared_ptr<OnvifSession> session(KtOnvifHandle handle)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = sessions.find(handle);
        return it == sessions.end() ? nullptr : it->second;
    }
};

OnvifLibrary& lib()
{
    static OnvifLibrary instance;
    return instance;
}

void releaseOnvif()
{
    lib().searches.stopAll();
    std::map<KtOnvifHandle, std::shared_ptr<OnvifSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(lib().mutex);
        sessions.swap(lib().sessions);
    }
    for (auto& entry : sessions)
        if (entry.second->starter)
            entry.second->starter->stop();
}

struct ReleaseRegistration {
    ReleaseRegistration() { registerReleaseHook(kLibOnvif, &releaseOnvif); }
} g_registration;

long soapPost(const std::string& url, const std::string& envelope, std::string* reply)
{
    return httpPost(url, envelope, "application/soap+xml; charset=utf-8", reply, long(onvifRequestSeconds()) * 1000L,
                    long(onvifRequestSeconds()) * 5000L);
}

// A device-service call on an open session; the parsed reply or false.
bool call(const std::shared_ptr<OnvifSession>& session, const std::string& body, std::vector<onvif::XmlItem>* items)
{
    std::string url, user, password;
    {
        std::lock_guard<std::mutex> lock(session->mutex);
        if (!session->open)
            return false;
        url = session->url;
        user = session->user;
        password = session->password;
    }
    std::string reply;
    long status = 0;
    // A device that just moved its service port re-opens it within a moment.
    for (int attempt = 0; attempt < 4 && status == 0; ++attempt) {
        if (attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        reply.clear();
        status = soapPost(url, onvif::request(user, password, body), &reply);
    }
    OPENSSL_cleanse(&password[0], password.size());
    if (status != 200)
        return false;
    items->clear();
    return onvif::flatten(reply, items) && onvif::find(*items, "Body/Fault/Code/Value").empty();
}

std::string scopeValue(const std::string& scopes, const std::string& key)
{
    const std::string prefix = "onvif://www.onvif.org/" + key + "/";
    std::size_t pos = 0;
    while ((pos = scopes.find(prefix, pos)) != std::string::npos) {
        const std::size_t begin = pos + prefix.size();
        const std::size_t end = scopes.find_first_of(" \t\r\n", begin);
        return QByteArray::fromPercentEncoding(QByteArray::fromStdString(scopes.substr(begin, end - begin))).toStdString();
    }
    return std::string();
}

// Turns one ProbeMatch into a search record; false when it names no IPv4 address.
bool toRecord(const onvif::ProbeMatch& match, SearchDevRsp* record)
{
    *record = SearchDevRsp::zeroed();
    // The first http(s) address with a dotted-quad host.
    std::string host;
    int port = 80;
    std::size_t pos = 0;
    const std::string& x = match.xaddrs;
    while (pos < x.size() && host.empty()) {
        const std::size_t end = std::min(x.find(' ', pos), x.size());
        const std::string url = x.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t scheme = url.find("://");
        if (scheme == std::string::npos)
            continue;
        const std::size_t hostBegin = scheme + 3;
        const std::size_t hostEnd = url.find_first_of(":/", hostBegin);
        const std::string h = url.substr(hostBegin, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostBegin);
        in_addr address{};
        if (!parseDottedQuad(h, &address))
            continue;
        int p = url.compare(0, 5, "https") == 0 ? 443 : 80;
        if (hostEnd != std::string::npos && url[hostEnd] == ':') {
            // Digits only, up to the path: "8080abc" or "99999999999" is no
            // port, and the address is passed over.
            const std::size_t portEnd = std::min(url.find('/', hostEnd + 1), url.size());
            p = parsePortText(url.data() + hostEnd + 1, portEnd - hostEnd - 1);
            if (p == 0)
                continue;
        }
        host = h;
        port = p;
    }
    if (host.empty())
        return false;
    SearchDevRsp::setField(record->ip, QByteArray::fromStdString(host));
    record->webPort = port;
    record->netMode = NetModeOther;
    SearchDevRsp::setField(record->devName, QByteArray::fromStdString(scopeValue(match.scopes, "name")));
    SearchDevRsp::setField(record->devType, QByteArray::fromStdString(scopeValue(match.scopes, "hardware")));
    SearchDevRsp::setField(record->mac, QByteArray::fromStdString(scopeValue(match.scopes, "MAC")));
    SearchDevRsp::setField(record->manufacture, QByteArray::fromStdString(scopeValue(match.scopes, "manufacturer")));
    SearchDevRsp::setField(record->serialNumber, QByteArray::fromStdString(match.address));
    return true;
}

void runDiscovery(AsyncJob& job, NetSearchBlock block)
{
    const std::string messageId = onvif::newUuid();
    UdpRoundSpec spec;
    spec.destinations = searchDestinations({kOnvifDiscoveryGroup}, kOnvifDiscoveryPort);
    spec.requests.push_back(onvif::probe(messageId));
    spec.repeats = onvifProbeRepeats();
    spec.duration = std::chrono::seconds(onvifRoundSeconds());
    std::set<std::string> seen;   // endpoint references: one record per device, no cap
    runUdpRound(job, spec, [&](const char* data, std::size_t size, const sockaddr_in&) {
        std::vector<onvif::ProbeMatch> matches;
        if (size > 60000 || !onvif::parseProbeMatches(std::string(data, size), messageId, &matches))
            return;
        for (const auto& match : matches) {
            SearchDevRsp record;
            if (!toRecord(match, &record) || !seen.insert(match.address.empty() ? match.xaddrs : match.address).second)
                continue;
            job.gate.invoke([&] { block.callback(&record, block.user); });
        }
    });
    job.gate.invoke([&] { block.callback(nullptr, block.user); });
}

int prefixLength(const std::uint8_t mask[4])
{
    std::uint32_t m = (std::uint32_t(mask[0]) << 24) | (std::uint32_t(mask[1]) << 16) | (std::uint32_t(mask[2]) << 8) | mask[3];
    int n = 0;
    while (m & 0x80000000u) {
        ++n;
        m <<= 1;
    }
    return n;
}

void octets(const std::string& text, std::uint8_t out[4])
{
    in_addr address{};
    if (parseDottedQuad(text, &address))
        std::memcpy(out, &address.s_addr, 4);
}

std::string dotted(const std::uint8_t in[4])
{
    return std::to_string(in[0]) + "." + std::to_string(in[1]) + "." + std::to_string(in[2]) + "." + std::to_string(in[3]);
}

} // namespace

KtOnvifHandle KtOnvifSearchDevStart(const NetSearchBlock* block)
{
    if (!block || !block->callback)
        return 0;
    const NetSearchBlock copy = *block;
    return lib().searches.start([copy](AsyncJob& job) { runDiscovery(job, copy); });
}

void KtOnvifSearchDevStop(KtOnvifHandle* handle)
{
    if (!handle || *handle == 0)
        return;
    lib().searches.stop(*handle);
    *handle = 0;
}

KtOnvifHandle KtOnvifConnectionStart(const OnvifConnectRecord* record)
{
    if (!record || !record->statusCallback)
        return 0;
    auto session = std::make_shared<OnvifSession>();
    const std::string ip = record->ip ? record->ip : "";
    const int port = record->port;
    session->url = "http://" + ip + ":" + std::to_string(port) + onvif::kDeviceServicePath;
    session->user = record->user ? record->user : "";
    session->password = record->password ? record->password : "";
    const auto callback = record->statusCallback;
    void* userData = record->userData;
    KtOnvifHandle handle = 0;
    {
        std::lock_guard<std::mutex> lock(lib().mutex);
        handle = lib().next++;
        lib().sessions[handle] = session;
    }
    std::weak_ptr<OnvifSession> weak = session;
    session->starter = std::make_shared<AsyncJob>();
    session->starter->start([weak, ip, port, callback, userData](AsyncJob& job) {
        std::uint32_t code = kNetStatusNoAnswer;
        in_addr unused{};
        auto s = weak.lock();
        if (!s || s->user.empty() || port < 1 || port > 65535 || !parseDottedQuad(ip, &unused)) {
            code = kNetStatusBadInput;
        } else {
            std::string reply;
            std::string password = s->password;
            const long status = soapPost(s->url, onvif::request(s->user, password, "<tds:GetDeviceInformation/>"), &reply);
            OPENSSL_cleanse(&password[0], password.size());
            std::vector<onvif::XmlItem> items;
            const bool parsed = status != 0 && onvif::flatten(reply, &items);
            if (status == 200 && parsed && onvif::find(items, "Body/Fault/Code/Value").empty()) {
                code = kNetStatusConnected;
                std::lock_guard<std::mutex> lock(s->mutex);
                s->open = !job.stopping();
            } else if (parsed && onvif::find(items, "Subcode/Value").find("NotAuthorized") != std::string::npos) {
                code = kNetStatusBadPassword;
            } else if (status != 0) {
                code = kNetStatusProtocol;
            }
        }
        s.reset();
        job.gate.invoke([&] { callback(code, userData); });
    });
    return handle;
}

void KtOnvifConnectionStop(KtOnvifHandle* handle)
{
    if (!handle || *handle == 0)
        return;
    std::shared_ptr<OnvifSession> session;
    {
        std::lock_guard<std::mutex> lock(lib().mutex);
        auto it = lib().sessions.find(*handle);
        if (it != lib().sessions.end()) {
            session = it->second;
            lib().sessions.erase(it);
        }
    }
    if (session) {
        session->starter->stop();
        std::lock_guard<std::mutex> lock(session->mutex);
        session->open = false;
    }
    *handle = 0;
}

int KtOnvifQueryParamEx(KtOnvifHandle handle, const OnvifParamRequest* request)
{
    auto session = lib().session(handle);
    if (!session || !request || request->command != kCmdOnvifNetwork || !request->block
        || request->blockSize < sizeof(OnvifNetworkBlock))
        return 0;
    std::vector<onvif::XmlItem> items;
    OnvifNetworkBlock block{};
    std::memcpy(&block, request->block, sizeof block);
    block.size = sizeof block;
    if (!call(session, "<tds:GetNetworkInterfaces/>", &items))
        return 0;
    const std::string token = [&] {
        for (const auto& item : items)
            if (item.start && onvif::endsWith(item.path, "NetworkInterfaces"))
                return std::string("eth0");
        return std::string();
    }();
    if (token.empty())
        return 0;
    const bool dhcp = onvif::find(items, "IPv4/Config/DHCP") == "true";
    std::string address = onvif::find(items, "IPv4/Config/Manual/Address");
    std::string prefix = onvif::find(items, "IPv4/Config/Manual/PrefixLength");
    if (dhcp || address.empty()) {
        address = onvif::find(items, "IPv4/Config/FromDHCP/Address");
        prefix = onvif::find(items, "IPv4/Config/FromDHCP/PrefixLength");
    }
    octets(address, block.ip);
    const int bits = std::atoi(prefix.c_str());
    const std::uint32_t mask = bits <= 0 ? 0 : bits >= 32 ? 0xffffffffu : ~((1u << (32 - bits)) - 1);
    block.netmask[0] = std::uint8_t(mask >> 24);
    block.netmask[1] = std::uint8_t(mask >> 16);
    block.netmask[2] = std::uint8_t(mask >> 8);
    block.netmask[3] = std::uint8_t(mask);
    block.netMode = dhcp ? 0 : 2;
    if (call(session, "<tds:GetNetworkDefaultGateway/>", &items))
        octets(onvif::find(items, "NetworkGateway/IPv4Address"), block.gateway);
    if (call(session, "<tds:GetNetworkProtocols/>", &items)) {
        std::string name;
        for (const auto& item : items) {
            if (item.start)
                continue;
            if (onvif::endsWith(item.path, "NetworkProtocols/Name"))
                name = item.text;
            else if (onvif::endsWith(item.path, "NetworkProtocols/Port") && name == "HTTP") {
                // Out of range or not a number: the block keeps no port.
                const std::string text = onvifTrimmed(item.text);
                block.webPort = std::uint32_t(parsePortText(text.data(), text.size()));
                break;
            }
        }
    }
    std::memcpy(request->block, &block, sizeof block);
    return 1;
}

int KtOnvifSetParam(KtOnvifHandle handle, const OnvifParamWrite* request)
{
    auto session = lib().session(handle);
    if (!session || !request || request->command != kCmdOnvifNetwork || !request->block)
        return 0;
    OnvifNetworkBlock block{};
    std::memcpy(&block, request->block, sizeof block);
    std::vector<onvif::XmlItem> items;
    const bool dhcp = block.netMode == 0;
    std::string body = "<tds:SetNetworkInterfaces><tds:InterfaceToken>eth0</tds:InterfaceToken><tds:NetworkInterface>"
                       "<tt:Enabled>true</tt:Enabled><tt:IPv4><tt:Enabled>true</tt:Enabled>";
    if (!dhcp)
        body += "<tt:Manual><tt:Address>" + dotted(block.ip) + "</tt:Address><tt:PrefixLength>"
            + std::to_string(prefixLength(block.netmask)) + "</tt:PrefixLength></tt:Manual>";
    body += std::string("<tt:DHCP>") + (dhcp ? "true" : "false") + "</tt:DHCP></tt:IPv4></tds:NetworkInterface></tds:SetNetworkInterfaces>";
    // The gateway and port first: the address change moves the device.
    if (!dhcp && !call(session,
                       "<tds:SetNetworkDefaultGateway><tds:IPv4Address>" + dotted(block.gateway)
                           + "</tds:IPv4Address></tds:SetNetworkDefaultGateway>",
                       &items))
        return 0;
    if (block.webPort > 0 && block.webPort < 65536) {
        if (!call(session,
                  "<tds:SetNetworkProtocols><tds:NetworkProtocols><tt:Name>HTTP</tt:Name><tt:Enabled>true</tt:Enabled>"
                  "<tt:Port>" + std::to_string(block.webPort) + "</tt:Port></tds:NetworkProtocols></tds:SetNetworkProtocols>",
                  &items))
            return 0;
        // The service now answers on the new port.
        std::lock_guard<std::mutex> lock(session->mutex);
        const std::size_t hostEnd = session->url.find(':', 7);
        const std::size_t pathStart = session->url.find('/', 7);
        if (hostEnd != std::string::npos && pathStart != std::string::npos)
            session->url = session->url.substr(0, hostEnd + 1) + std::to_string(block.webPort) + session->url.substr(pathStart);
    }
    return call(session, body, &items) ? 1 : 0;
}
