// KtOnvifs stand-in: WS-Discovery over UDP 3702 on every multicast interface
// and the ONVIF device service (OnvifDeviceClient) for network parameters.
// This file runs the jobs and keeps the handles; the protocol lives in
// OnvifSoap, SoapDocument and OnvifDeviceClient.

#include "platform/devicelibs/KtOnvifs.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <cstring>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <vector>
#include <thread>

#include "device/IPv4Text.h"
#include "discovery/SearchDevRsp.h"
#include "platform/devicelibs/AsyncJobs.h"
#include "platform/devicelibs/HttpPost.h"
#include "platform/devicelibs/JobGate.h"
#include "platform/devicelibs/LibLifecycle.h"
#include "platform/devicelibs/LoopBatch.h"
#include "platform/devicelibs/LoopHttp.h"
#include "platform/devicelibs/LibEventLoop.h"
#include "platform/devicelibs/OnvifDeviceClient.h"
#include "platform/devicelibs/OnvifSoap.h"
#include "platform/devicelibs/SearchDestinations.h"
#include "platform/devicelibs/SearchRoundKeys.h"
#include "platform/devicelibs/UdpRound.h"

using namespace devicelibs;

namespace {


struct OnvifSession {
    OnvifSession(std::string url, std::string user, std::string password)
        : client(std::move(url), std::move(user), std::move(password), onvifRequestSeconds())
    {
    }
    OnvifDeviceClient client;
    bool open = false;
    std::mutex mutex;
    JobGate gate;   // the start's status callback

    bool isOpen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return open;
    }
};

class OnvifLibrary final {
public:
    OnvifLibrary()
    {
        // One lane per loop; the loops live as long as the process.
        for (int i = 0; i < LoopHttp::kLoops; ++i) {
            LoopHttp& http = LoopHttp::instance();
            m_lanes.push_back(Lane{&http, &LoopBatch::lasting(http.loop())});
        }
    }
    // At exit without KtOnvifRelease: threads end before the members they use.
    ~OnvifLibrary()
    {
        searches.stopAll();
        for (auto& entry : sessions)
            entry.second->gate.close();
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

    // A loop's HTTP and the batch that hands session starts to it.
    struct Lane {
        LoopHttp* http;
        LoopBatch* starts;
    };
    Lane nextLane() { return m_lanes[m_nextLane.fetch_add(1) % m_lanes.size()]; }

private:
    std::vector<Lane> m_lanes;
    std::atomic<unsigned> m_nextLane{0};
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
        entry.second->gate.close();
}

struct ReleaseRegistration {
    ReleaseRegistration() { registerReleaseHook(kLibOnvif, &releaseOnvif); }
} g_registration;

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
    // The first http(s) address with a dotted-quad host. XAddrs is a list
    // separated by any XML whitespace (tabs and line breaks too).
    static const char kXmlSpace[] = " \t\r\n";
    std::string host;
    std::string serviceUrl;
    int port = 80;
    const std::string& x = match.xaddrs;
    std::size_t pos = x.find_first_not_of(kXmlSpace);
    while (pos < x.size() && host.empty()) {
        const std::size_t end = std::min(x.find_first_of(kXmlSpace, pos), x.size());
        const std::string url = x.substr(pos, end - pos);
        pos = x.find_first_not_of(kXmlSpace, end);
        const std::size_t scheme = url.find("://");
        if (scheme == std::string::npos)
            continue;
        const std::size_t hostBegin = scheme + 3;
        const std::size_t hostEnd = url.find_first_of(":/", hostBegin);
        const std::string h = url.substr(hostBegin, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostBegin);
        in_addr address{};
        if (!parseDottedQuad(h, &address))
            continue;
        int p = url.compare(0, 8, "https://") == 0 ? 443 : url.compare(0, 7, "http://") == 0 ? 80 : 0;
        if (hostEnd != std::string::npos && url[hostEnd] == ':') {
            // Digits only, up to the path: "8080abc", "+80" or "99999999999" is no port.
            const std::size_t portEnd = std::min(url.find('/', hostEnd + 1), url.size());
            p = parsePortText(url.data() + hostEnd + 1, portEnd - hostEnd - 1);
        }
        if (p == 0)
            continue;   // not http(s), or a port out of range
        host = h;
        port = p;
        serviceUrl = url;
    }
    if (host.empty())
        return false;
    rememberOnvifServiceAddress(host, port, serviceUrl);
    SearchDevRsp::setField(record->ip, QByteArray::fromStdString(host));
    record->webPort = port;
    record->netMode = NetModeOther;
    SearchDevRsp::setField(record->devName, QByteArray::fromStdString(scopeValue(match.scopes, "name")));
    SearchDevRsp::setField(record->devType, QByteArray::fromStdString(scopeValue(match.scopes, "hardware")));
    SearchDevRsp::setField(record->mac, QByteArray::fromStdString(scopeValue(match.scopes, "MAC")));
    SearchDevRsp::setField(record->manufacture, QByteArray::fromStdString(scopeValue(match.scopes, "manufacturer")));
    // No serial number: discovery does not give one (the endpoint reference is
    // no serial, and cut to the field it is the same on many devices).
    return true;
}

void runDiscovery(AsyncJob& job, NetSearchBlock block)
{
    const std::string messageId = onvif::newUuid();
    UdpRoundSpec spec;
    spec.destinations = searchDestinations({kOnvifDiscoveryGroup}, kOnvifDiscoveryPort);
    spec.multicastInterfaces = multicastInterfaces();
    spec.requests.push_back(onvif::probe(messageId));
    spec.repeats = onvifProbeRepeats();
    spec.duration = std::chrono::seconds(onvifRoundSeconds());
    // One record per (endpoint reference, address) over every interface:
    // cameras with cloned endpoint references exist, each at its address.
    SearchRoundKeys seen("ONVIF");
    std::size_t unread = 0;
    runUdpRound(job, spec, [&](const char* data, std::size_t size, const sockaddr_in&) {
        std::vector<onvif::ProbeMatch> matches;
        if (size > onvif::kMaxProbeMatchesSize
            || !onvif::parseProbeMatches(std::string(data, size), messageId, &matches))
            return;
        for (const auto& match : matches) {
            SearchDevRsp record;
            if (!toRecord(match, &record)
                || !seen.admit(match.address + '\n' + SearchDevRsp::fieldBytes(record.ip).toStdString()))
                continue;
            job.gate.invoke([&] { block.callback(&record, block.user); });
        }
    }, &unread);
    seen.noteUnread(unread);
    job.gate.invoke([&] { block.callback(nullptr, block.user); });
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
    const std::string ip = record->ip ? record->ip : "";
    const int port = record->port;
    const std::string user = record->user ? record->user : "";
    // The address the device announced, else its plain-http default.
    std::string url = onvifServiceAddress(ip, port);
    if (url.empty())
        url = "http://" + ip + ":" + std::to_string(port) + onvif::kDeviceServicePath;
    auto session = std::make_shared<OnvifSession>(url, user, record->password ? record->password : "");
    const auto callback = record->statusCallback;
    void* userData = record->userData;
    KtOnvifHandle handle = 0;
    {
        std::lock_guard<std::mutex> lock(lib().mutex);
        handle = lib().next++;
        lib().sessions[handle] = session;
    }
    // Step by step on a library loop: a thousand starts hold no thread each.
    // Starts reach the loop in batches, a slice at a time between its socket
    // events, so answers to earlier starts are not kept waiting behind them.
    const OnvifLibrary::Lane lane = lib().nextLane();
    LoopHttp& http = *lane.http;
    lane.starts->add([session, &http, ip, port, user, callback, userData] {
        in_addr unused{};
        if (user.empty() || port < 1 || port > 65535 || !parseDottedQuad(ip, &unused)) {
            session->gate.invoke([&] { callback(kNetStatusBadInput, userData); });
            return;
        }
        OnvifSession* s = session.get();
        s->client.connectOnLoop(
            http, session, [s] { return s->gate.isOpen(); },
            [s, callback, userData](std::uint32_t code) {
                if (code == kNetStatusConnected) {
                    std::lock_guard<std::mutex> lock(s->mutex);
                    s->open = s->gate.isOpen();
                }
                s->gate.invoke([&] { callback(code, userData); });
            });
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
        session->gate.close();
        std::lock_guard<std::mutex> lock(session->mutex);
        session->open = false;
    }
    *handle = 0;
}

int KtOnvifQueryParamEx(KtOnvifHandle handle, const OnvifParamRequest* request)
{
    auto session = lib().session(handle);
    if (!session || !request || request->command != kCmdOnvifNetwork || !request->block
        || request->blockSize < sizeof(OnvifNetworkBlock) || !session->isOpen())
        return 0;
    OnvifNetworkBlock block{};
    std::memcpy(&block, request->block, sizeof block);
    block.size = sizeof block;
    if (!session->client.readNetwork(&block) || !session->isOpen())
        return 0;
    std::memcpy(request->block, &block, sizeof block);
    return 1;
}

int KtOnvifSetParam(KtOnvifHandle handle, const OnvifParamWrite* request)
{
    auto session = lib().session(handle);
    if (!session || !request || request->command != kCmdOnvifNetwork || !request->block || !session->isOpen())
        return 0;
    OnvifNetworkBlock block{};
    std::memcpy(&block, request->block, sizeof block);
    switch (session->client.writeNetwork(block)) {
    case OnvifDeviceClient::NetworkWrite::Applied: return 1;
    case OnvifDeviceClient::NetworkWrite::Restarting: return kOnvifSetRestarting;
    case OnvifDeviceClient::NetworkWrite::NeedsRestart: return kOnvifSetNeedsRestart;
    case OnvifDeviceClient::NetworkWrite::Failed: break;
    }
    return 0;
}
