#include "platform/devicelibs/LoopUdpRound.h"

#include "platform/devicelibs/AsyncJobs.h"
#include "platform/devicelibs/LibEventLoop.h"
#include "platform/devicelibs/NetClientSocket.h"
#include "platform/devicelibs/WrapperWire.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace devicelibs {
namespace {

// How often the socket looks whether a round's job was stopped, so a stopped
// round ends (and reports) well before its deadline.
constexpr int kStopCheckMs = 50;
// Datagrams read per system call, and the largest reply taken (a job reply is
// a few hundred bytes; a bigger datagram is cut short and dropped).
constexpr int kReadBatch = 32;
constexpr std::size_t kMaxReply = 4096;

std::atomic<std::size_t> g_openRounds{0};

bool openDestination(const sockaddr_in& to)
{
    const std::uint32_t address = ntohl(to.sin_addr.s_addr);
    return address == INADDR_BROADCAST || IN_MULTICAST(address) || (address & 0xffu) == 0xffu;
}

struct Round {
    Round(std::shared_ptr<AsyncJob> job, UdpRoundSpec spec, std::uint32_t id,
          std::function<bool(const Json::Value&, const sockaddr_in&)> onReply, std::function<void(bool)> onEnd)
        : job(std::move(job)), spec(std::move(spec)), id(id), onReply(std::move(onReply)), onEnd(std::move(onEnd))
    {
    }

    const std::shared_ptr<AsyncJob> job;
    const UdpRoundSpec spec;
    const std::uint32_t id;
    // Loop thread only.
    std::function<bool(const Json::Value&, const sockaddr_in&)> onReply;
    std::function<void(bool)> onEnd;
    // Under the socket's mutex.
    int sent = 0;
    int sendsDone = 0;
    bool ended = false;
};

// One per loop, never freed (the loop's timers may still name it at exit).
// Rounds begin on any thread; replies, repeats, deadlines and ends run on the
// loop's thread.
class SharedSocket final {
public:
    static SharedSocket& of(LibEventLoop& loop)
    {
        Sockets& all = sockets();
        std::lock_guard<std::mutex> lock(all.mutex);
        SharedSocket*& socket = all.byLoop[&loop];
        if (!socket)
            socket = new SharedSocket(loop);
        return *socket;
    }

    // Round ids reserved or open on every socket.
    static std::size_t heldIds()
    {
        Sockets& all = sockets();
        std::lock_guard<std::mutex> lock(all.mutex);
        std::size_t held = 0;
        for (const auto& entry : all.byLoop) {
            std::lock_guard<std::mutex> socketLock(entry.second->m_mutex);
            held += entry.second->m_rounds.size();
        }
        return held;
    }

    std::uint32_t reserveId()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (;;) {
            const std::uint32_t id = randomU32() & 0x7fffffff;
            if (id != 0 && m_rounds.emplace(id, nullptr).second)
                return id;
        }
    }

    void begin(const std::shared_ptr<Round>& round)
    {
        const bool usable = !round->spec.destinations.empty() && !round->job->stopping() && open();
        bool sweep = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_rounds.find(round->id);
            if (usable && it != m_rounds.end() && !it->second) {
                it->second = round;
                ++g_openRounds;
                sweep = !m_sweeping;
                m_sweeping = true;
            } else {
                round->ended = true;   // never registered: only its end is left
            }
        }
        if (round->ended) {
            endOnLoop(round, false);
            return;
        }
        if (sweep)
            m_loop.after(kStopCheckMs, [this] { sweepStopped(); });
        std::weak_ptr<Round> weak = round;
        m_loop.after(int(round->spec.duration.count()), [this, weak] {
            if (auto r = weak.lock())
                end(r);
        });
        sendAll(round);
    }

private:
    struct Sockets {
        std::mutex mutex;
        std::map<LibEventLoop*, SharedSocket*> byLoop;
    };
    // Never destroyed: the sockets stay reachable through it to the end.
    static Sockets& sockets()
    {
        static auto* const all = new Sockets;
        return *all;
    }

    explicit SharedSocket(LibEventLoop& loop) : m_loop(loop) {}

    bool open()
    {
        std::call_once(m_opened, [this] {
            UdpRoundSpec options;
            options.broadcast = true;   // rounds to the broadcast address share it
            const int fd = openRoundSocket(options, SOCK_NONBLOCK);
            if (fd < 0)
                return;
            m_watch = m_loop.watch(fd, EPOLLIN, [this](std::uint32_t events) { ready(events); });
            if (!m_watch) {
                ::close(fd);
                return;
            }
            m_fd = fd;
        });
        return m_fd >= 0;
    }

    // Any thread: one send of the round's requests; the repeats follow on the loop.
    void sendAll(const std::shared_ptr<Round>& round)
    {
        const UdpRoundSpec& spec = round->spec;
        int sent = 0;
        for (const auto& to : spec.destinations) {
            const bool viaEach = IN_MULTICAST(ntohl(to.sin_addr.s_addr)) && !spec.multicastInterfaces.empty();
            if (!viaEach) {
                for (const auto& request : spec.requests)
                    sent += send(Outgoing{request, to, false, in_addr{}}) ? 1 : 0;
                continue;
            }
            for (const in_addr& through : spec.multicastInterfaces)
                for (const auto& request : spec.requests)
                    sent += send(Outgoing{request, to, true, through}) ? 1 : 0;
        }
        bool failed = false;
        bool again = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (round->ended)
                return;
            round->sent += sent;
            ++round->sendsDone;
            failed = round->sendsDone == 1 && round->sent == 0;
            again = round->sendsDone < (spec.repeats < 1 ? 1 : spec.repeats);
        }
        if (failed) {
            endOnLoop(round, true);
            return;
        }
        if (again) {
            // The repeats are spread over the first 20% of the round.
            const int spacing = int(spec.duration.count() / (5 * (spec.repeats < 1 ? 1 : spec.repeats)));
            std::weak_ptr<Round> weak = round;
            m_loop.after(spacing, [this, weak] {
                if (auto r = weak.lock())
                    sendAll(r);
            });
        }
    }

    struct Outgoing {
        std::string bytes;
        sockaddr_in to{};
        bool viaInterface = false;
        in_addr through{};
    };

    // True when the datagram went out or waits for room in the send buffer.
    bool send(Outgoing out)
    {
        const int result = sendOne(out);
        if (result != 0)
            return result > 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(out));
        if (m_queue.size() == 1)
            m_loop.modify(m_watch, EPOLLIN | EPOLLOUT);
        return true;
    }

    // 1 sent, 0 no room now, -1 failed.
    int sendOne(const Outgoing& out)
    {
        auto sendTo = [&] {
            return ::sendto(m_fd, out.bytes.data(), out.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&out.to),
                            sizeof out.to);
        };
        ssize_t n = 0;
        if (out.viaInterface) {
            // The outgoing interface is the socket's: one such send at a time.
            std::lock_guard<std::mutex> lock(m_interfaceMutex);
            if (::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &out.through, sizeof out.through) != 0)
                return -1;
            n = sendTo();
        } else {
            n = sendTo();
        }
        if (n >= 0)
            return 1;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? 0 : -1;
    }

    // Loop thread.
    void flush()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (!m_queue.empty()) {
            if (sendOne(m_queue.front()) == 0)
                return;
            m_queue.pop_front();
        }
        m_loop.modify(m_watch, EPOLLIN);
    }

    void ready(std::uint32_t events)
    {
        if (events & EPOLLOUT)
            flush();
        if (events & (EPOLLIN | EPOLLERR))
            readAll();
    }

    void readAll()
    {
        static thread_local std::vector<char> buffers(std::size_t(kReadBatch) * kMaxReply);
        mmsghdr messages[kReadBatch];
        iovec parts[kReadBatch];
        sockaddr_in senders[kReadBatch];
        for (;;) {
            for (int i = 0; i < kReadBatch; ++i) {
                parts[i].iov_base = &buffers[std::size_t(i) * kMaxReply];
                parts[i].iov_len = kMaxReply;
                messages[i] = mmsghdr{};
                messages[i].msg_hdr.msg_iov = &parts[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_hdr.msg_name = &senders[i];
                messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            }
            const int n = ::recvmmsg(m_fd, messages, kReadBatch, MSG_DONTWAIT, nullptr);
            if (n <= 0)
                return;
            for (int i = 0; i < n; ++i) {
                if ((messages[i].msg_hdr.msg_flags & MSG_TRUNC) || messages[i].msg_hdr.msg_namelen != sizeof(sockaddr_in))
                    continue;
                deliver(static_cast<const char*>(parts[i].iov_base), messages[i].msg_len, senders[i]);
            }
            if (n < kReadBatch)
                return;
        }
    }

    // Loop thread.
    void deliver(const char* data, std::size_t size, const sockaddr_in& from)
    {
        Json::Value reply;
        if (!wrapperwire::parseDatagram(data, size, &reply))
            return;
        const Json::Value& seq = reply["seq"];
        if (!seq.isUInt())
            return;
        std::shared_ptr<Round> round;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_rounds.find(seq.asUInt());
            if (it != m_rounds.end())
                round = it->second;
        }
        if (!round)
            return;   // an answer to no round of ours, or to one that ended
        if (!loopUdpRoundAccepts(round->spec.destinations, from))
            return;
        if (round->job->stopping()) {
            end(round);
            return;
        }
        bool over = false;
        try {
            over = round->onReply && round->onReply(reply, from);
        } catch (const std::exception&) {
            // A malformed answer (e.g. a JSON member of an unexpected type) is dropped.
        }
        if (over)
            end(round);
    }

    // Loop thread: one look for every round while any is open, not a timer each.
    void sweepStopped()
    {
        std::vector<std::shared_ptr<Round>> stopped;
        bool more = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& entry : m_rounds)
                if (entry.second && entry.second->job->stopping())
                    stopped.push_back(entry.second);
            more = m_rounds.size() > stopped.size();
            m_sweeping = more;
        }
        for (const auto& round : stopped)
            end(round);
        if (more)
            m_loop.after(kStopCheckMs, [this] { sweepStopped(); });
    }

    // Loop thread.
    void end(const std::shared_ptr<Round>& round)
    {
        bool sentAny = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (round->ended)
                return;
            round->ended = true;
            sentAny = round->sent > 0;
            const auto it = m_rounds.find(round->id);
            if (it != m_rounds.end() && it->second == round)
                m_rounds.erase(it);
        }
        --g_openRounds;
        finish(round, sentAny);
    }

    // A round that ended off the loop (never registered, or nothing sent).
    void endOnLoop(const std::shared_ptr<Round>& round, bool registered)
    {
        if (registered) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (round->ended)
                return;
            round->ended = true;
            m_rounds.erase(round->id);
        } else {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_rounds.find(round->id);
            if (it != m_rounds.end() && !it->second)
                m_rounds.erase(it);   // the reserved id is free again
        }
        if (registered)
            --g_openRounds;
        m_loop.post([round] { finish(round, false); });
    }

    static void finish(const std::shared_ptr<Round>& round, bool sentAny)
    {
        auto onEnd = std::move(round->onEnd);
        round->onReply = nullptr;
        if (onEnd)
            onEnd(sentAny);
    }

    LibEventLoop& m_loop;
    std::once_flag m_opened;
    int m_fd = -1;
    LibEventLoop::WatchId m_watch = 0;
    std::mutex m_mutex;            // guards what follows and every round's counters
    std::unordered_map<std::uint32_t, std::shared_ptr<Round>> m_rounds;   // null: an id reserved
    std::deque<Outgoing> m_queue;  // datagrams waiting for room in the send buffer
    bool m_sweeping = false;
    std::mutex m_interfaceMutex;
};

} // namespace

bool loopUdpRoundAccepts(const std::vector<sockaddr_in>& destinations, const sockaddr_in& from)
{
    if (from.sin_family != AF_INET)
        return false;
    for (const auto& to : destinations) {
        if (from.sin_port != to.sin_port)
            continue;
        if (openDestination(to) || from.sin_addr.s_addr == to.sin_addr.s_addr)
            return true;
    }
    return false;
}

std::uint32_t reserveLoopUdpRoundId(LibEventLoop& loop)
{
    return SharedSocket::of(loop).reserveId();
}

void startLoopUdpRound(LibEventLoop& loop, std::shared_ptr<AsyncJob> job, UdpRoundSpec spec, std::uint32_t requestId,
                       std::function<bool(const Json::Value&, const sockaddr_in&)> onReply,
                       std::function<void(bool)> onEnd)
{
    SharedSocket::of(loop).begin(
        std::make_shared<Round>(std::move(job), std::move(spec), requestId, std::move(onReply), std::move(onEnd)));
}

std::size_t loopUdpRoundIdsHeld()
{
    return SharedSocket::heldIds();
}

std::size_t openLoopUdpRounds()
{
    return g_openRounds.load();
}

} // namespace devicelibs
