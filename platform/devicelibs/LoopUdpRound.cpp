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

class SharedSocket;

class Round final {
public:
    Round(std::shared_ptr<AsyncJob> job, UdpRoundSpec spec, std::uint32_t id,
          std::function<bool(const Json::Value&, const sockaddr_in&)> onReply, std::function<void(bool)> onEnd)
        : job(std::move(job)), spec(std::move(spec)), id(id), onReply(std::move(onReply)), onEnd(std::move(onEnd))
    {
        ++g_openRounds;
    }

    const std::shared_ptr<AsyncJob> job;
    const UdpRoundSpec spec;
    const std::uint32_t id;
    std::function<bool(const Json::Value&, const sockaddr_in&)> onReply;
    std::function<void(bool)> onEnd;
    int sent = 0;
    int sendsDone = 0;
    bool ended = false;
};

// One per loop, made on first use on the loop's thread and used only there.
class SharedSocket final {
public:
    explicit SharedSocket(LibEventLoop& loop) : m_loop(loop) {}
    ~SharedSocket()
    {
        if (m_watch)
            m_loop.unwatch(m_watch);
        if (m_fd >= 0)
            ::close(m_fd);
    }

    static SharedSocket& of(LibEventLoop& loop)
    {
        // Each loop has a thread of its own: the socket lives in it.
        thread_local std::unique_ptr<SharedSocket> socket;
        if (!socket)
            socket.reset(new SharedSocket(loop));
        return *socket;
    }

    bool idFree(std::uint32_t id) const { return id != 0 && m_rounds.find(id) == m_rounds.end(); }

    void begin(const std::shared_ptr<Round>& round)
    {
        if (round->spec.destinations.empty() || round->job->stopping() || !idFree(round->id) || !open()) {
            end(round);
            return;
        }
        m_rounds.emplace(round->id, round);
        std::weak_ptr<Round> weak = round;
        m_loop.after(int(round->spec.duration.count()), [this, weak] {
            if (auto r = weak.lock())
                end(r);
        });
        sweepSoon();
        sendAll(round);
    }

private:
    bool open()
    {
        if (m_fd >= 0)
            return true;
        UdpRoundSpec options;
        options.broadcast = true;   // rounds to the broadcast address share it
        m_fd = openRoundSocket(options, SOCK_NONBLOCK);
        if (m_fd < 0)
            return false;
        m_watch = m_loop.watch(m_fd, EPOLLIN, [this](std::uint32_t events) { ready(events); });
        if (!m_watch) {
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
        return true;
    }

    void sendAll(const std::shared_ptr<Round>& round)
    {
        if (round->ended)
            return;
        const UdpRoundSpec& spec = round->spec;
        int sent = 0;
        for (const auto& to : spec.destinations) {
            const bool viaEach = IN_MULTICAST(ntohl(to.sin_addr.s_addr)) && !spec.multicastInterfaces.empty();
            if (!viaEach) {
                for (const auto& request : spec.requests)
                    sent += send(request, to, nullptr) ? 1 : 0;
                continue;
            }
            for (const in_addr& through : spec.multicastInterfaces)
                for (const auto& request : spec.requests)
                    sent += send(request, to, &through) ? 1 : 0;
        }
        round->sent += sent;
        ++round->sendsDone;
        if (round->sendsDone == 1 && round->sent == 0) {
            end(round);
            return;
        }
        const int repeats = spec.repeats < 1 ? 1 : spec.repeats;
        if (round->sendsDone < repeats) {
            // The repeats are spread over the first 20% of the round.
            const int spacing = int(spec.duration.count() / (5 * repeats));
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
    bool send(const std::string& bytes, const sockaddr_in& to, const in_addr* through)
    {
        Outgoing out{bytes, to, through != nullptr, through ? *through : in_addr{}};
        if (!m_queue.empty()) {
            m_queue.push_back(std::move(out));
            return true;
        }
        const int result = sendOne(out);
        if (result == 0) {
            m_queue.push_back(std::move(out));
            m_loop.modify(m_watch, EPOLLIN | EPOLLOUT);
        }
        return result >= 0;
    }

    // 1 sent, 0 no room now, -1 failed.
    int sendOne(const Outgoing& out)
    {
        if (out.viaInterface && ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &out.through, sizeof out.through) != 0)
            return -1;
        if (::sendto(m_fd, out.bytes.data(), out.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&out.to), sizeof out.to) >= 0)
            return 1;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? 0 : -1;
    }

    void flush()
    {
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
        thread_local std::vector<char> buffers(std::size_t(kReadBatch) * kMaxReply);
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

    void deliver(const char* data, std::size_t size, const sockaddr_in& from)
    {
        Json::Value reply;
        if (!wrapperwire::parseDatagram(data, size, &reply))
            return;
        const Json::Value& seq = reply["seq"];
        if (!seq.isUInt())
            return;
        const auto it = m_rounds.find(seq.asUInt());
        if (it == m_rounds.end())
            return;   // an answer to no round of ours, or to one that ended
        const std::shared_ptr<Round> round = it->second;
        if (!loopUdpRoundAccepts(round->spec.destinations, from))
            return;
        if (round->job->stopping()) {
            end(round);
            return;
        }
        bool over = false;
        try {
            over = round->onReply(reply, from);
        } catch (const std::exception&) {
            // A malformed answer (e.g. a JSON member of an unexpected type) is dropped.
        }
        if (over)
            end(round);
    }

    // One check for every round while any is open, not a timer each.
    void sweepSoon()
    {
        if (m_sweeping)
            return;
        m_sweeping = true;
        m_loop.after(kStopCheckMs, [this] {
            m_sweeping = false;
            std::vector<std::shared_ptr<Round>> stopped;
            for (const auto& entry : m_rounds)
                if (entry.second->job->stopping())
                    stopped.push_back(entry.second);
            for (const auto& round : stopped)
                end(round);
            if (!m_rounds.empty())
                sweepSoon();
        });
    }

    void end(const std::shared_ptr<Round>& round)
    {
        if (round->ended)
            return;
        round->ended = true;
        const auto it = m_rounds.find(round->id);
        if (it != m_rounds.end() && it->second == round)
            m_rounds.erase(it);
        --g_openRounds;
        auto onEnd = std::move(round->onEnd);
        round->onReply = nullptr;
        if (onEnd)
            onEnd(round->sent > 0);
    }

    LibEventLoop& m_loop;
    int m_fd = -1;
    LibEventLoop::WatchId m_watch = 0;
    std::unordered_map<std::uint32_t, std::shared_ptr<Round>> m_rounds;
    std::deque<Outgoing> m_queue;   // datagrams waiting for room in the send buffer
    bool m_sweeping = false;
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

std::uint32_t freeLoopUdpRoundId(LibEventLoop& loop)
{
    SharedSocket& socket = SharedSocket::of(loop);
    for (;;) {
        const std::uint32_t id = randomU32() & 0x7fffffff;
        if (socket.idFree(id))
            return id;
    }
}

void startLoopUdpRound(LibEventLoop& loop, std::shared_ptr<AsyncJob> job, UdpRoundSpec spec, std::uint32_t requestId,
                       std::function<bool(const Json::Value&, const sockaddr_in&)> onReply,
                       std::function<void(bool)> onEnd)
{
    auto round = std::make_shared<Round>(std::move(job), std::move(spec), requestId, std::move(onReply), std::move(onEnd));
    if (loop.inLoop())
        SharedSocket::of(loop).begin(round);
    else
        loop.post([&loop, round] { SharedSocket::of(loop).begin(round); });
}

std::size_t openLoopUdpRounds()
{
    return g_openRounds.load();
}

} // namespace devicelibs
