// KtNet stand-in: search over UDP, sessions and parameter commands over TCP.
// Wire format: NetWire.h / WIRE.md.

#include "platform/devicelibs/KtNet.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>

#include <thread>
#include <vector>

#include "platform/devicelibs/AsyncJobs.h"
#include "platform/devicelibs/LibEventLoop.h"
#include "platform/devicelibs/LibLifecycle.h"
#include "platform/devicelibs/LoopBatch.h"
#include "platform/devicelibs/LoopHttp.h"
#include "platform/devicelibs/NetClientSocket.h"
#include "platform/devicelibs/NetWire.h"
#include "platform/devicelibs/SearchDestinations.h"
#include "platform/devicelibs/SearchRoundKeys.h"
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
    ~NetSession()
    {
        OPENSSL_cleanse(&key[0], key.size());
        OPENSSL_cleanse(&password[0], password.size());
    }
    // The start and the idle watch run on the library's event loop.
    enum class Phase { Queued, Connecting, Hello, Login, Open, Closed };
    Phase phase = Phase::Queued;
    // Set with phase Open, cleared by the drop: read without `io`, so the loop
    // never waits for a request that holds it (up to its whole time-out).
    std::atomic<bool> idle{false};
    LibEventLoop* loop = nullptr;   // one of the library's loops, for the session's life
    LoopBatch* lane = nullptr;      // hands the start to that loop
    LibEventLoop::WatchId watch = 0;
    int step = 0;               // bumps with every phase, so a stale time-out does nothing
    std::string in;
    std::string out;
    std::string user;
    std::string password;       // wiped once the login is sent
    bool encrypt = false;
    // Closed by a stop: no status or message callback after it returns.
    JobGate gate;
    KtNetStatusCallback statusCallback = nullptr;
    KtNetMessageCallback messageCallback = nullptr;
    void* userData = nullptr;
};

// Closes the socket and forgets its watch; `io` held.
void dropSocket(NetSession& s)
{
    if (s.watch)
        s.loop->unwatch(s.watch);
    s.watch = 0;
    s.open = false;
    s.idle.store(false);
    s.phase = NetSession::Phase::Closed;
    closeSocket(s.fd);
    s.in.clear();
    s.out.clear();
    OPENSSL_cleanse(&s.password[0], s.password.size());
    s.password.clear();
}

class NetLibrary final {
public:
    // The loops start first, so they still run while this goes away.
    NetLibrary()
    {
        // One lane per loop; the loops live as long as the process.
        for (int i = 0; i < LoopHttp::kLoops; ++i)
            m_lanes.push_back(&LoopBatch::lasting(LoopHttp::instance().loop()));
    }
    // At exit without KtNetRelease: no callback into a tool that is going away.
    ~NetLibrary()
    {
        jobs.stopAll();
        for (Shard& shard : m_shards)
            for (auto& entry : shard.sessions)
                entry.second->gate.close();
    }

    AsyncJobTable jobs;

    KtNetHandle addSession(std::shared_ptr<NetSession> session)
    {
        KtNetHandle handle = 0;
        while (handle == 0)
            handle = m_next.fetch_add(1);
        Shard& shard = shardOf(handle);
        std::lock_guard<std::mutex> lock(shard.mutex);
        shard.sessions[handle] = std::move(session);
        return handle;
    }

    std::shared_ptr<NetSession> session(KtNetHandle handle)
    {
        Shard& shard = shardOf(handle);
        std::lock_guard<std::mutex> lock(shard.mutex);
        auto it = shard.sessions.find(handle);
        return it == shard.sessions.end() ? nullptr : it->second;
    }

    std::shared_ptr<NetSession> takeSession(KtNetHandle handle)
    {
        Shard& shard = shardOf(handle);
        std::lock_guard<std::mutex> lock(shard.mutex);
        auto it = shard.sessions.find(handle);
        if (it == shard.sessions.end())
            return nullptr;
        auto session = it->second;
        shard.sessions.erase(it);
        return session;
    }

    // The lane of a new session: the loops in turn.
    LoopBatch& nextLane() { return *m_lanes[m_nextLane.fetch_add(1) % m_lanes.size()]; }

    std::vector<std::shared_ptr<NetSession>> takeAllSessions()
    {
        std::vector<std::shared_ptr<NetSession>> all;
        for (Shard& shard : m_shards) {
            std::lock_guard<std::mutex> lock(shard.mutex);
            for (auto& entry : shard.sessions)
                all.push_back(entry.second);
            shard.sessions.clear();
        }
        return all;
    }

private:
    // Sessions by handle, in shards: dozens of threads start sessions at once,
    // and one lock for all of them made each start wait for the others.
    struct Shard {
        std::mutex mutex;
        std::map<KtNetHandle, std::shared_ptr<NetSession>> sessions;
    };
    static constexpr std::size_t kShards = 16;
    Shard& shardOf(KtNetHandle handle) { return m_shards[handle % kShards]; }
    Shard m_shards[kShards];
    // Session handles start high so they are never mistaken for job handles.
    std::atomic<KtNetHandle> m_next{0x10000};
    std::vector<LoopBatch*> m_lanes;
    std::atomic<unsigned> m_nextLane{0};
};

NetLibrary& lib()
{
    static NetLibrary instance;
    return instance;
}

// ---- session start and idle watch, on the event loop ------------------------

using Weak = std::weak_ptr<NetSession>;
constexpr std::uint32_t kIdleEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;

void report(const std::shared_ptr<NetSession>& s, std::uint32_t code)
{
    s->gate.invoke([&] { s->statusCallback(code, s->userData); });
}

// Ends a start that failed; `lock` holds s->io.
void failStart(const std::shared_ptr<NetSession>& s, std::unique_lock<std::mutex>& lock, std::uint32_t code)
{
    dropSocket(*s);
    lock.unlock();
    report(s, code);
}

void armStepTimeout(const std::shared_ptr<NetSession>& s, std::uint32_t code)
{
    const int step = ++s->step;
    Weak weak = s;
    s->loop->after(kConnectTimeoutMs, [weak, step, code] {
        auto s = weak.lock();
        // An open session may be in a long request: no wait for `io` then.
        if (!s || s->idle.load())
            return;
        std::unique_lock<std::mutex> lock(s->io);
        if (s->step != step || s->phase == NetSession::Phase::Open || s->phase == NetSession::Phase::Closed)
            return;
        failStart(s, lock, code);
    });
}

// Reads what the socket holds into s->in; false when the peer closed or failed.
bool readAvailable(NetSession& s)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            s.in.append(buffer, std::size_t(n));
            if (s.in.size() > sizeof(FrameHead) + 4096)
                return false;   // the start phase never needs more
            // A short read emptied the socket: bytes that come later raise
            // a new edge (the start watch is edge-triggered), so no second
            // call just to hear "nothing more".
            if (std::size_t(n) < sizeof buffer)
                return true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

bool flushOut(NetSession& s)
{
    while (!s.out.empty()) {
        const ssize_t n = ::send(s.fd, s.out.data(), s.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            s.out.erase(0, std::size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return true;
        return false;
    }
    return true;
}

void onIdleEvent(const Weak& weak);

void onStartEvent(const Weak& weak, std::uint32_t events)
{
    auto s = weak.lock();
    if (!s)
        return;
    // An open session's socket is read by its requests on other threads;
    // between them it is idle, and the idle handler never waits for `io`.
    if (s->idle.load()) {
        onIdleEvent(weak);
        return;
    }
    std::unique_lock<std::mutex> lock(s->io);
    using Phase = NetSession::Phase;
    if (s->phase == Phase::Open) {
        lock.unlock();
        onIdleEvent(weak);
        return;
    }
    if (s->phase == Phase::Closed || s->fd < 0)
        return;
    if (!s->gate.isOpen()) {
        dropSocket(*s);
        return;
    }
    auto& loop = *s->loop;
    if (s->phase == Phase::Connecting) {
        // A refused or failed connect raises an error or hang-up; writable
        // without either is connected (no system call to ask).
        if (events & (EPOLLERR | EPOLLHUP)) {
            failStart(s, lock, kNetStatusNoAnswer);
            return;
        }
        if (!(events & EPOLLOUT))
            return;
        s->phase = Phase::Hello;
        armStepTimeout(s, kNetStatusNoAnswer);
        // The hello may have come with the connect's edge: read on.
    }
    // Hello and Login: a failure before the hello is "no answer", after it "protocol".
    const std::uint32_t failure = s->phase == Phase::Hello ? kNetStatusNoAnswer : kNetStatusProtocol;
    if ((events & EPOLLOUT) && !flushOut(*s)) {
        failStart(s, lock, failure);
        return;
    }
    if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)))
        return;
    // Bytes and the peer's close may come in one edge: the close counts
    // once the bytes are read.
    const bool alive = readAvailable(*s) && !(events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP));
    FrameHead head{};
    std::string payload;
    bool malformed = false;
    const bool frame = takeFrame(s->in, &head, &payload, &malformed);
    if (!frame) {
        if (malformed || !alive)
            failStart(s, lock, failure);
        return;   // more bytes to come
    }
    if (s->phase == Phase::Hello) {
        if (head.type != kHello || payload.size() < 16) {
            failStart(s, lock, kNetStatusNoAnswer);
            return;
        }
        const std::string nonce = payload.substr(0, 16);
        std::string login(64, '\0');
        std::memcpy(&login[0], s->user.data(), std::min<std::size_t>(s->user.size(), 63));
        login += loginProof(nonce, s->user, s->password);
        login += char(s->encrypt ? 1 : 0);
        s->key = sessionKey(nonce, s->user, s->password);
        OPENSSL_cleanse(&s->password[0], s->password.size());
        s->password.clear();
        s->out = makeFrame(kLogin, 0, login);
        OPENSSL_cleanse(&login[0], login.size());
        s->phase = Phase::Login;
        armStepTimeout(s, kNetStatusProtocol);
        // What the socket does not take now goes on the next writable edge.
        // A device that closed right after its hello never answers the login,
        // and its close raises no further edge: that ends the start now.
        if (!flushOut(*s) || !alive) {
            failStart(s, lock, kNetStatusProtocol);
            return;
        }
        return;
    }
    // Login reply.
    std::uint32_t code = kNetStatusProtocol;
    if (head.type == kLoginReply && payload.size() >= 4) {
        std::int32_t status = 0;
        std::memcpy(&status, payload.data(), 4);
        code = std::uint32_t(status);
    }
    if (code != kNetStatusConnected) {
        OPENSSL_cleanse(&s->key[0], s->key.size());
        s->key.clear();
        failStart(s, lock, code);
        return;
    }
    s->phase = Phase::Open;
    s->idle.store(true);
    s->open = true;
    s->encrypted = s->encrypt;
    s->in.clear();
    ++s->step;
    // Between requests the socket is quiet; anything readable then is a
    // notice (or the close) of the device.
    loop.modify(s->watch, kIdleEvents);
    lock.unlock();
    report(s, kNetStatusConnected);
}

void rearmIdle(NetSession& s)
{
    if (s.open && s.watch)
        s.loop->modify(s.watch, kIdleEvents);
}

void onIdleEvent(const Weak& weak)
{
    auto s = weak.lock();
    if (!s)
        return;
    std::unique_lock<std::mutex> lock(s->io, std::try_to_lock);
    if (!lock.owns_lock()) {
        // A request is running and reads its own reply; look again later.
        // Never a blocking lock here: a request to a device that stopped
        // answering holds `io` until its time-out, and every session of
        // this loop (starts, their time-outs) would wait with it. A request
        // still running then re-arms the watch itself when it ends.
        s->loop->after(50, [weak] {
            if (auto s = weak.lock()) {
                std::unique_lock<std::mutex> lock(s->io, std::try_to_lock);
                if (lock.owns_lock())
                    rearmIdle(*s);
            }
        });
        return;
    }
    if (!s->open || s->fd < 0)
        return;
    char buffer[64];
    const ssize_t n = ::recv(s->fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_PEEK);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        rearmIdle(*s);
        return;
    }
    bool notice = false;
    FrameHead head{};
    if (n >= ssize_t(sizeof head)) {
        std::memcpy(&head, buffer, sizeof head);
        notice = std::memcmp(head.magic, "KTNF", 4) == 0 && head.type == kNotice;
    }
    dropSocket(*s);
    lock.unlock();
    if (notice && s->messageCallback)
        s->gate.invoke([&] { s->messageCallback(std::uint16_t(head.op), 0, 0, s->userData); });
}

// The session's loop, from its lane: opens the connection (non-blocking)
// and watches it. Starts reach the loop in batches (LoopBatch), so a batch
// of starts costs the starting threads (30 workers at a low priority) next
// to nothing, and every epoll change of a start comes from the loop's own
// thread, so the kernel's epoll lock is not fought over.
void beginStart(const std::shared_ptr<NetSession>& s)
{
    std::unique_lock<std::mutex> lock(s->io);
    if (s->phase != NetSession::Phase::Queued || !s->gate.isOpen())
        return;   // stopped or released meanwhile
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(s->port));
    if (s->user.empty() || s->port <= 0 || s->port > 65535 || !parseDottedQuad(s->ip, &to.sin_addr)) {
        failStart(s, lock, kNetStatusBadInput);
        return;
    }
    s->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s->fd < 0) {
        failStart(s, lock, kNetStatusNoAnswer);
        return;
    }
    int on = 1;
    ::setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int rc = ::connect(s->fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (rc != 0 && errno != EINPROGRESS) {
        failStart(s, lock, kNetStatusNoAnswer);
        return;
    }
    s->phase = NetSession::Phase::Connecting;
    Weak weak = s;
    // Edge-triggered until the login is answered: one watch for the connect,
    // the hello and the login (no change per step); the handler reads each
    // edge's bytes in full.
    s->watch = s->loop->watch(s->fd, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET,
                              [weak](std::uint32_t events) { onStartEvent(weak, events); });
    if (!s->watch) {
        failStart(s, lock, kNetStatusNoAnswer);
        return;
    }
    armStepTimeout(s, kNetStatusNoAnswer);
}

// Sends the one-way logout so that the close that follows carries it: held
// back (MSG_MORE) until the close adds its FIN, it goes out as one segment
// instead of two, which the device reads in one wake. A full socket gets it
// the usual way, waited for a short while.
void sendLogout(int fd)
{
    static const std::string bye = makeFrame(kRequest, kOpLogout, std::string());
    const ssize_t n = ::send(fd, bye.data(), bye.size(), MSG_NOSIGNAL | MSG_DONTWAIT | MSG_MORE);
    if (n == ssize_t(bye.size()))
        return;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return;
    writeAll(fd, bye.substr(n > 0 ? std::size_t(n) : 0), 200);
}

// No callback of the session runs once this returns. The one-way logout
// goes out if the session is open; the socket closes here, and its watch is
// forgotten without an epoll call (closing takes it out of epoll).
void closeSession(const std::shared_ptr<NetSession>& session)
{
    if (!session)
        return;
    session->gate.close();
    std::lock_guard<std::mutex> lock(session->io);
    if (session->fd >= 0 && session->open)
        sendLogout(session->fd);
    if (session->watch)
        session->loop->forget(session->watch);
    session->watch = 0;
    if (session->fd >= 0)
        ::close(session->fd);   // the last reference: the close itself sends the FIN
    session->fd = -1;
    dropSocket(*session);
}

void releaseNet()
{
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
        dropSocket(*session);
        return false;
    }
    rearmIdle(*session);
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
    SearchRoundKeys seen(restrictToRange ? "KtNet range" : "KtNet");
    std::size_t unread = 0;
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
        if (!seen.admit(key))
            return;
        job.gate.invoke([&] { block.callback(&answer.record, block.user); });
    }, &unread);
    seen.noteUnread(unread);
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
    // The texts live only for this call; the session keeps copies until the login is sent.
    session->user = safeText(record->user);
    session->password = safeText(record->password);
    session->statusCallback = record->statusCallback;
    session->messageCallback = record->messageCallback;
    session->userData = record->userData;
    session->encrypt = netEncryptionEnabled();
    session->lane = &lib().nextLane();   // sessions spread over the loops in turn
    session->loop = &session->lane->loop();
    const KtNetHandle handle = lib().addSession(session);
    session->lane->add([session] { beginStart(session); });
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
