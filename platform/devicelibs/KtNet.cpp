// KtNet stand-in: search over UDP, sessions and parameter commands over TCP.
// Wire format: NetWire.h / WIRE.md.

#include "platform/devicelibs/KtNet.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/devicelibs/AsyncJobs.h"
#include "platform/devicelibs/LibLifecycle.h"
#include "platform/devicelibs/NetClientSocket.h"
#include "platform/devicelibs/NetWire.h"
#include "platform/devicelibs/SearchDestinations.h"
#include "platform/devicelibs/UdpRound.h"
#include "platform/devicelibs/WrapperSeal.h"

using namespace devicelibs;
using namespace netwire;

namespace {

constexpr int kConnectTimeoutMs = 3000;
constexpr auto kSearchRound = std::chrono::milliseconds(1500);

struct NetSession {
    std::string ip;
    int port = 0;
    int fd = -1;
    bool open = false;
    std::mutex io;              // one request at a time; guards everything below
    bool encrypted = false;
    std::string key;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    ~NetSession() { OPENSSL_cleanse(&key[0], key.size()); }
    std::shared_ptr<AsyncJob> starter;   // its gate also guards the message callback
    KtNetMessageCallback messageCallback = nullptr;
    void* userData = nullptr;
};

class NetLibrary final {
public:
    // At exit without KtNetRelease: threads end before the members they use.
    ~NetLibrary()
    {
        stopMonitor();
        jobs.stopAll();
        for (auto& entry : m_sessions)
            if (entry.second->starter)
                entry.second->starter->stop();
    }

    AsyncJobTable jobs;

    KtNetHandle addSession(std::shared_ptr<NetSession> session)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_monitor) {
            // One thread watches idle sessions for the device's own notices.
            m_monitor = std::make_shared<AsyncJob>();
            m_monitor->start([this](AsyncJob& job) { monitor(job); });
        }
        KtNetHandle handle = m_next++;
        if (m_next == 0)
            m_next = 1;
        m_sessions[handle] = std::move(session);
        return handle;
    }

    std::shared_ptr<NetSession> session(KtNetHandle handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_sessions.find(handle);
        return it == m_sessions.end() ? nullptr : it->second;
    }

    std::shared_ptr<NetSession> takeSession(KtNetHandle handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_sessions.find(handle);
        if (it == m_sessions.end())
            return nullptr;
        auto session = it->second;
        m_sessions.erase(it);
        return session;
    }

    void stopMonitor()
    {
        std::shared_ptr<AsyncJob> monitor;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            monitor.swap(m_monitor);
        }
        if (monitor)
            monitor->stop();
    }

    std::vector<std::shared_ptr<NetSession>> takeAllSessions()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::shared_ptr<NetSession>> all;
        for (auto& entry : m_sessions)
            all.push_back(entry.second);
        m_sessions.clear();
        return all;
    }

private:
    // Between requests a session's socket is quiet; anything readable then is
    // a notice (or the close) of the device.
    void monitor(AsyncJob& job)
    {
        while (!job.stopping()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::vector<std::shared_ptr<NetSession>> sessions;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (auto& entry : m_sessions)
                    sessions.push_back(entry.second);
            }
            for (auto& session : sessions)
                checkIdle(session);
        }
    }

    static void checkIdle(const std::shared_ptr<NetSession>& session)
    {
        std::unique_lock<std::mutex> lock(session->io, std::try_to_lock);
        if (!lock.owns_lock() || !session->open || session->fd < 0)
            return;   // a request is running: its own reply reading sees the close
        pollfd pfd{session->fd, POLLIN, 0};
        if (::poll(&pfd, 1, 0) <= 0)
            return;
        FrameHead head{};
        std::string payload;
        const bool notice = readFrame(session->fd, &head, &payload, 500) && head.type == kNotice;
        session->open = false;
        closeSocket(session->fd);
        lock.unlock();
        if (notice && session->messageCallback && session->starter)
            session->starter->gate.invoke([&] {
                session->messageCallback(std::uint16_t(head.op), 0, 0, session->userData);
            });
    }

    std::mutex m_mutex;
    std::shared_ptr<AsyncJob> m_monitor;
    std::map<KtNetHandle, std::shared_ptr<NetSession>> m_sessions;
    // Session handles start high so they are never mistaken for job handles.
    KtNetHandle m_next = 0x10000;
};

NetLibrary& lib()
{
    static NetLibrary instance;
    return instance;
}

void closeSession(const std::shared_ptr<NetSession>& session)
{
    if (!session)
        return;
    if (session->starter)
        session->starter->stop();
    std::lock_guard<std::mutex> lock(session->io);
    if (session->fd >= 0 && session->open) {
        const std::string bye = makeFrame(kRequest, kOpLogout, std::string());
        writeAll(session->fd, bye, 200);
    }
    session->open = false;
    closeSocket(session->fd);
}

void releaseNet()
{
    lib().stopMonitor();
    lib().jobs.stopAll();
    for (auto& session : lib().takeAllSessions())
        closeSession(session);
}

struct ReleaseRegistration {
    ReleaseRegistration() { registerReleaseHook(kLibNet, &releaseNet); }
} g_registration;

std::string safeText(const char* text)
{
    return text ? std::string(text) : std::string();
}

// One request on an open session. False when the session is gone or broken.
bool sessionRequest(KtNetHandle handle, Op op, const std::string& payload, std::int32_t* result, std::string* data,
                    int timeoutMs = kRequestTimeoutMs)
{
    auto session = lib().session(handle);
    if (!session)
        return false;
    std::lock_guard<std::mutex> lock(session->io);
    if (!session->open || session->fd < 0)
        return false;
    FrameHead head{};
    std::string reply;
    const std::string out = session->encrypted ? sealPayload(session->key, 0, session->sent++, kRequest, op, payload) : payload;
    bool ok = writeAll(session->fd, makeFrame(kRequest, op, out), timeoutMs)
        && readFrame(session->fd, &head, &reply, timeoutMs) && head.type == kReply && head.op == op;
    if (ok && session->encrypted) {
        std::string plain;
        ok = openPayload(session->key, 1, session->received++, kReply, op, reply, &plain);
        reply.swap(plain);
    }
    if (!ok || reply.size() < 4) {
        // A lost answer leaves the stream out of step: the session is over.
        session->open = false;
        closeSocket(session->fd);
        return false;
    }
    std::memcpy(result, reply.data(), 4);
    if (data)
        data->assign(reply, 4, std::string::npos);
    return true;
}

void runSearch(AsyncJob& job, const NetSearchBlock block, std::vector<sockaddr_in> destinations, bool restrictToRange,
               std::uint32_t rangeLow, std::uint32_t rangeHigh)
{
    const std::uint32_t nonce = randomU32();
    const DatagramHead probe = makeHead(kProbe, nonce, block.deviceKind);
    UdpRoundSpec spec;
    spec.destinations = std::move(destinations);
    spec.requests.emplace_back(reinterpret_cast<const char*>(&probe), sizeof probe);
    spec.repeats = restrictToRange ? 1 : 2;
    spec.duration = kSearchRound;
    spec.broadcast = true;
    std::set<std::string> seen;
    runUdpRound(job, spec, [&](const char* data, std::size_t size, const sockaddr_in& from) {
        if (size != sizeof(SearchAnswer))
            return;   // not ours, or truncated
        SearchAnswer answer;
        std::memcpy(&answer, data, sizeof answer);
        if (!checkHead(answer.head, kAnswer) || answer.head.nonce != nonce)
            return;
        if (restrictToRange) {
            const std::uint32_t address = ntohl(from.sin_addr.s_addr);
            if (address < rangeLow || address > rangeHigh)
                return;
        }
        // Answers to repeated probes arrive twice; one record per device.
        const std::string key = SearchDevRsp::fieldBytes(answer.record.mac).toStdString() + "|"
            + SearchDevRsp::fieldBytes(answer.record.ip).toStdString();
        if (!seen.insert(key).second)
            return;
        job.gate.invoke([&] { block.callback(&answer.record, block.user); });
    });
    job.gate.invoke([&] { block.callback(nullptr, block.user); });
}

} // namespace

int KtNetSearchDev(const NetSearchBlock* block)
{
    if (!block || !block->callback)
        return 0;
    auto destinations = searchDestinations({"255.255.255.255", kNetSearchGroup}, kNetSearchPort);
    const bool any = !destinations.empty();
    const NetSearchBlock copy = *block;
    lib().jobs.start([copy, destinations](AsyncJob& job) { runSearch(job, copy, destinations, false, 0, 0); });
    return any ? 1 : 0;
}

int KtNetSearchDevPoint2Point(const NetP2PSearchBlock* block)
{
    if (!block || !block->callback)
        return 0;
    in_addr low{}, high{};
    std::vector<sockaddr_in> destinations;
    std::uint32_t first = 0, last = 0;
    const std::string startText(block->startIp, strnlen(block->startIp, sizeof block->startIp));
    const std::string endText(block->endIp, strnlen(block->endIp, sizeof block->endIp));
    if (parseDottedQuad(startText, &low) && parseDottedQuad(endText, &high)) {
        first = ntohl(low.s_addr);
        last = ntohl(high.s_addr);
        destinations = rangeSearchDestinations(first, last, kNetSearchPort);
    }
    const bool any = !destinations.empty();
    NetSearchBlock copy;
    copy.callback = block->callback;
    copy.user = block->user;
    copy.deviceKind = block->deviceKind;
    lib().jobs.start([copy, destinations, first, last](AsyncJob& job) {
        runSearch(job, copy, destinations, true, first, last);
    });
    return any ? 1 : 0;
}

KtNetHandle KtNetConnectionStartEx(const NetConnectRecord* record)
{
    if (!record || !record->statusCallback)
        return 0;
    auto session = std::make_shared<NetSession>();
    session->ip = safeText(record->ip);
    session->port = record->port;
    // The texts live only for this call; copies go to the starting thread.
    std::string user = safeText(record->user);
    std::string password = safeText(record->password);
    const KtNetStatusCallback callback = record->statusCallback;
    void* userData = record->userData;
    session->messageCallback = record->messageCallback;
    session->userData = userData;
    session->starter = std::make_shared<AsyncJob>();   // before the monitor can see the session
    const KtNetHandle handle = lib().addSession(session);
    std::weak_ptr<NetSession> weak = session;
    const bool encrypt = netEncryptionEnabled();
    session->starter->start([weak, user, password, callback, userData, encrypt](AsyncJob& job) mutable {
        std::string key;
        auto report = [&](std::uint32_t code) { job.gate.invoke([&] { callback(code, userData); }); };
        auto s = weak.lock();
        in_addr unused{};
        if (!s || user.empty() || s->port <= 0 || s->port > 65535 || !parseDottedQuad(s->ip, &unused)) {
            OPENSSL_cleanse(&password[0], password.size());
            report(kNetStatusBadInput);
            return;
        }
        int fd = connectTcp(s->ip, s->port, kConnectTimeoutMs);
        std::uint32_t code = kNetStatusNoAnswer;
        FrameHead head{};
        std::string payload;
        if (fd >= 0 && readFrame(fd, &head, &payload, kConnectTimeoutMs) && head.type == kHello && payload.size() >= 16) {
            std::string login(64, '\0');
            std::memcpy(&login[0], user.data(), std::min<std::size_t>(user.size(), 63));
            login += loginProof(payload.substr(0, 16), user, password);
            login += char(encrypt ? 1 : 0);
            key = sessionKey(payload.substr(0, 16), user, password);
            if (writeAll(fd, makeFrame(kLogin, 0, login), kConnectTimeoutMs)
                && readFrame(fd, &head, &payload, kConnectTimeoutMs) && head.type == kLoginReply && payload.size() >= 4) {
                std::int32_t status = 0;
                std::memcpy(&status, payload.data(), 4);
                code = std::uint32_t(status);
            } else {
                code = kNetStatusProtocol;
            }
        }
        OPENSSL_cleanse(&password[0], password.size());
        if (code != kNetStatusConnected)
            OPENSSL_cleanse(&key[0], key.size());
        if (code == kNetStatusConnected) {
            std::lock_guard<std::mutex> lock(s->io);
            if (job.stopping()) {
                closeSocket(fd);
                return;
            }
            s->fd = fd;
            s->open = true;
            s->encrypted = encrypt;
            s->key.swap(key);
        } else {
            closeSocket(fd);
        }
        s.reset();
        report(code);
    });
    return handle;
}

void KtNetConnectionStop(KtNetHandle* handle)
{
    if (!handle || *handle == 0)
        return;
    closeSession(lib().takeSession(*handle));
    *handle = 0;
}

int KtNetGetDevInfo(KtNetHandle handle, void* buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    std::int32_t result = 0;
    std::string data;
    if (!sessionRequest(handle, kOpGetDevInfo, std::string(), &result, &data) || result == 0)
        return 0;
    std::memcpy(buffer, data.data(), std::min<std::size_t>(data.size(), std::size_t(size)));
    return 1;
}

int KtNetQueryParam(KtNetHandle handle, const NetQueryParamRequest* request)
{
    if (!request)
        return 0;
    std::string payload;
    putU32(payload, request->command);
    const std::uint32_t selectionSize = request->selection ? sizeof(ChannelSelection) : 0;
    putU32(payload, selectionSize);
    if (selectionSize)
        payload.append(static_cast<const char*>(request->selection), selectionSize);
    std::int32_t result = 0;
    std::string data;
    if (!sessionRequest(handle, kOpQueryParam, payload, &result, &data) || result == 0)
        return 0;
    // Reply: u32 header size, header, u32 record size, u32 count, records.
    std::size_t pos = 0;
    std::uint32_t headerSize = 0, recordSize = 0, count = 0;
    if (!getU32(data, &pos, &headerSize) || pos + headerSize > data.size())
        return 0;
    const std::string header = data.substr(pos, headerSize);
    pos += headerSize;
    if (!getU32(data, &pos, &recordSize) || !getU32(data, &pos, &count) || recordSize == 0
        || std::uint64_t(recordSize) * count != data.size() - pos)
        return 0;
    if (request->recordSize && request->recordSize != recordSize)
        return 0;   // the caller's layout does not match the device's
    if (request->headerCallback && headerSize) {
        std::string padded = header;
        padded.resize(std::max<std::size_t>(request->headerSize, headerSize), '\0');
        request->headerCallback(padded.data(), request->user);
    }
    if (request->recordCallback)
        for (std::uint32_t i = 0; i < count; ++i)
            request->recordCallback(data.data() + pos + std::size_t(i) * recordSize, request->user);
    return 1;
}

int KtNetQueryParamEx(KtNetHandle handle, const NetQueryParamExRequest* request)
{
    if (!request || !request->block || request->blockSize == 0)
        return 0;
    std::string payload;
    putU32(payload, request->command);
    putU32(payload, request->subCommand);
    putU32(payload, request->blockSize);
    std::int32_t result = 0;
    std::string data;
    if (!sessionRequest(handle, kOpQueryParamEx, payload, &result, &data) || result == 0)
        return 0;
    std::memcpy(request->block, data.data(), std::min<std::size_t>(data.size(), request->blockSize));
    return result;
}

int KtNetSetParam(KtNetHandle handle, const NetSetParamRequest* request)
{
    if (!request)
        return 0;
    std::string payload;
    putU32(payload, request->command);
    const std::uint32_t recordSize = recordSizeOf(request->command);
    if (request->records && recordSize) {
        putU32(payload, recordSize);
        putU32(payload, request->recordCount);
        payload.append(static_cast<const char*>(request->records), std::size_t(recordSize) * request->recordCount);
    } else if (request->block) {
        std::uint32_t size = 0;
        std::memcpy(&size, request->block, 4);   // a block starts with its own size
        if (size < 4 || size > 1024 * 1024)
            return 0;
        putU32(payload, 0);
        putU32(payload, size);
        payload.append(static_cast<const char*>(request->block), size);
    } else {
        return 0;
    }
    std::int32_t result = 0;
    return sessionRequest(handle, kOpSetParam, payload, &result, nullptr) ? result : 0;
}

int KtNetSetParamEx(KtNetHandle handle, const NetSetParamExRequest* request)
{
    if (!request || !request->block || request->blockSize == 0 || request->blockSize > 1024 * 1024)
        return 0;
    std::string payload;
    putU32(payload, request->command);
    putU32(payload, request->subCommand);
    putU32(payload, request->blockSize);
    payload.append(static_cast<const char*>(request->block), request->blockSize);
    std::int32_t result = 0;
    return sessionRequest(handle, kOpSetParamEx, payload, &result, nullptr) ? result : 0;
}

int KtNetPTZControl(KtNetHandle handle, std::uint32_t command, const NetPtzBlock* block)
{
    std::string payload;
    putU32(payload, command);
    NetPtzBlock zero{};
    const NetPtzBlock& b = block ? *block : zero;
    payload.append(reinterpret_cast<const char*>(&b), sizeof b);
    std::int32_t result = 0;
    return sessionRequest(handle, kOpPtz, payload, &result, nullptr) ? result : 0;
}

int KtNetRemoteTest(KtNetHandle handle, const NetRemoteTestRequest* request)
{
    if (!request)
        return 0;
    std::string payload;
    putU32(payload, request->command);
    std::int32_t result = 0;
    // The tool's remote-test callback does nothing, and calling it later could
    // outlive its user data, so the library does not call it.
    return sessionRequest(handle, kOpRemoteTest, payload, &result, nullptr) ? result : 0;
}

int KtNetExportBackupNew(KtNetHandle handle, const NetExportHeader* header)
{
    if (!header || !header->callback)
        return 0;
    std::int32_t result = 0;
    std::string data;
    if (!sessionRequest(handle, kOpExport, std::string(), &result, &data) || result == 0)
        return 0;
    std::string block(kNetExportHeadSize, '\0');
    std::uint32_t words[2] = {kNetExportHeadSize, std::uint32_t(data.size())};
    std::memcpy(&block[0], words, sizeof words);
    block += data;
    header->callback(block.data(), std::uint32_t(data.size()), header->user);
    return 1;
}

int KtNetRemoteParamImportNew(KtNetHandle handle, const NetImportBlock* block)
{
    if (!block || block->length > kNetImportDataSize)
        return 0;
    std::string payload(reinterpret_cast<const char*>(block), 40 + std::size_t(block->length));
    std::int32_t result = 0;
    return sessionRequest(handle, kOpImport, payload, &result, nullptr) ? result : 0;
}

namespace {

void runUpgrade(AsyncJob& job, KtNetHandle session, std::string fileName, std::string package, bool readFile,
                std::int32_t fileType, KtNetUpgradeCallback callback, void* user)
{
    auto report = [&](std::int32_t code, std::intptr_t percent) {
        job.gate.invoke([&] { callback(code, reinterpret_cast<const void*>(percent), user); });
    };
    if (readFile) {
        std::ifstream in(fileName, std::ios::binary);
        if (!in) {
            report(393, 0);
            return;
        }
        package.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string begin;
    putU32(begin, std::uint32_t(fileType));
    putU32(begin, std::uint32_t(package.size()));
    const auto slash = fileName.find_last_of('/');
    begin += slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    std::int32_t result = 0;
    if (!sessionRequest(session, kOpUpgradeBegin, begin, &result, nullptr)) {
        report(390, 0);
        return;
    }
    if (result != 1) {
        report(result, 0);
        return;
    }
    constexpr std::size_t kChunk = 64 * 1024;
    int lastPercent = -1;
    for (std::size_t offset = 0; offset < package.size(); offset += kChunk) {
        if (job.stopping())
            return;
        if (!sessionRequest(session, kOpUpgradeData, package.substr(offset, kChunk), &result, nullptr) || result != 1) {
            report(result > 1 ? result : 390, 0);
            return;
        }
        const int percent = int((offset + std::min(kChunk, package.size() - offset)) * 100 / package.size());
        if (percent != lastPercent) {
            lastPercent = percent;
            report(394, percent);
        }
    }
    // The device checks the package; that may take a while.
    if (!sessionRequest(session, kOpUpgradeEnd, std::string(), &result, nullptr, 30000)) {
        report(390, 0);
        return;
    }
    report(result, 100);
}

} // namespace

KtNetHandle KtNetStartRemoteUpgrade(KtNetHandle handle, const KtNetRemoteUpgradeParam* param)
{
    if (!param || !param->callback || !lib().session(handle))
        return 0;
    const std::string path = safeText(param->fileName);
    const auto callback = param->callback;
    void* user = param->user;
    const std::int32_t type = param->fileType;
    return lib().jobs.start([=](AsyncJob& job) { runUpgrade(job, handle, path, std::string(), true, type, callback, user); });
}

KtNetHandle KtNetStartRemoteUpgradeEx(KtNetHandle handle, const KtNetRemoteUpgradeParamEx* param)
{
    if (!param || !param->callback || !param->buffer || !lib().session(handle))
        return 0;
    const std::string path = safeText(param->fileName);
    // Copied: the caller's mapping may go away before the transfer ends.
    std::string package(reinterpret_cast<const char*>(param->buffer), param->bufferLength);
    const auto callback = param->callback;
    void* user = param->user;
    const std::int32_t type = param->fileType;
    return lib().jobs.start([=](AsyncJob& job) { runUpgrade(job, handle, path, package, false, type, callback, user); });
}

void KtNetStopRemoteUpgrade(KtNetHandle* upgradeHandle)
{
    if (!upgradeHandle || *upgradeHandle == 0)
        return;
    lib().jobs.stop(*upgradeHandle);
    *upgradeHandle = 0;
}

namespace {
// The reason of the calling thread's last network change (the call blocks on it).
thread_local std::uint32_t lastNetworkChangeError = 0;
}

int KtNetSetNewDevInfoEx(const NetNewDevInfoRecord* record)
{
    lastNetworkChangeError = kNetStatusBadInput;
    if (!record)
        return 0;
    const std::string password(record->password, strnlen(record->password, sizeof record->password));
    SetNetworkRequest request{};
    const std::uint32_t nonce = randomU32();
    request.head = makeHead(kSetNetwork, nonce);
    request.record = *record;
    std::memset(request.record.password, 0, sizeof request.record.password);
    networkChangeProof(request, password, request.proof);
    std::string copy = password;
    OPENSSL_cleanse(&copy[0], copy.size());

    AsyncJob job;   // runs on this thread; only used for the round's stop flag
    UdpRoundSpec spec;
    spec.destinations = searchDestinations({"255.255.255.255", kNetSearchGroup}, kNetSearchPort);
    spec.requests.emplace_back(reinterpret_cast<const char*>(&request), sizeof request);
    spec.repeats = 3;
    spec.duration = std::chrono::milliseconds(3000);
    spec.broadcast = true;
    std::int32_t result = 0;
    bool answered = false;
    // A stop flag that the datagram handler sets ends the round early.
    runUdpRound(job, spec, [&](const char* data, std::size_t size, const sockaddr_in&) {
        if (answered || size != sizeof(SetNetworkAnswer))
            return;
        SetNetworkAnswer answer;
        std::memcpy(&answer, data, sizeof answer);
        if (!checkHead(answer.head, kSetNetworkAnswer) || answer.head.nonce != nonce
            || std::memcmp(answer.mac, record->mac, sizeof answer.mac) != 0)
            return;
        answered = true;
        result = answer.result;
        job.gate.close();
    });
    lastNetworkChangeError = !answered ? kNetStatusNoAnswer
        : result == 1                  ? 0
        : result == std::int32_t(kNetStatusBadPassword) ? kNetStatusBadPassword
                                       : kNetStatusRefused;
    return answered && result == 1 ? 1 : 0;
}

std::uint32_t KtNetGetLastError()
{
    return lastNetworkChangeError;
}

KtNetHandle KtNetStartSavePassword(const NetSavePasswordRequest* request)
{
    if (!request || !request->callback || !request->block)
        return 0;
    const std::string ip = safeText(request->ip);
    const int port = int(request->port);
    std::string password(request->block->password, strnlen(request->block->password, sizeof request->block->password));
    const auto callback = request->callback;
    void* user = request->user;
    return lib().jobs.start([=](AsyncJob& job) mutable {
        std::int32_t code = kNetStatusNoAnswer;
        int fd = connectTcp(ip, port, kConnectTimeoutMs);
        FrameHead head{};
        std::string payload;
        std::string sealed;
        if (fd >= 0 && readFrame(fd, &head, &payload, kConnectTimeoutMs) && head.type == kHello) {
            // The password goes sealed to the device's own key from its hello.
            if (payload.size() >= 49 && sealToDevice(password, base64Encode(payload.substr(17, 32)), &sealed)
                && writeAll(fd, makeFrame(kRequest, kOpFirstPassword, sealed), kConnectTimeoutMs)
                && readFrame(fd, &head, &payload, kConnectTimeoutMs) && head.type == kReply && payload.size() >= 4)
                std::memcpy(&code, payload.data(), 4);
            else
                code = kNetStatusProtocol;
        }
        closeSocket(fd);
        OPENSSL_cleanse(&password[0], password.size());
        job.gate.invoke([&] { callback(code, user); });
    });
}
