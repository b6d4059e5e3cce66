#include "platform/devicelibs/UdpRound.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "platform/devicelibs/AsyncJobs.h"

namespace devicelibs {
namespace {

// Datagrams read but not handled yet. The round's thread only reads, so the
// socket is emptied as fast as answers come (ten thousand devices answer
// within a few hundred ms); a job of the pool hands them over one at a time.
struct Intake {
    struct Datagram {
        std::string bytes;
        sockaddr_in from;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Datagram> queue;
    std::size_t queuedBytes = 0;
    std::size_t dropped = 0;
    bool done = false;

    static std::size_t cost(std::size_t size) { return size + sizeof(Datagram) + 32; }

    // False (and counted) when the queue is full.
    bool put(const char* data, std::size_t size, const sockaddr_in& from)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (queuedBytes + cost(size) > kMaxQueuedDatagramBytes) {
            ++dropped;
            return false;
        }
        queuedBytes += cost(size);
        queue.push_back(Datagram{std::string(data, size), from});
        return true;
    }
    bool take(Datagram* out)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.empty())
            return false;
        *out = std::move(queue.front());
        queue.pop_front();
        queuedBytes -= cost(out->bytes.size());
        return true;
    }
};

} // namespace

int openRoundSocket(const UdpRoundSpec& spec, int extraTypeFlags)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | extraTypeFlags, 0);
    if (fd < 0)
        return -1;
    int size = kSearchReceiveBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (spec.broadcast) {
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    int ttl = 4;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    return fd;
}

int sendRoundRequests(int fd, const UdpRoundSpec& spec)
{
    int sent = 0;
    const auto sendAll = [&](const sockaddr_in& to) {
        for (const auto& request : spec.requests)
            if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0)
                ++sent;
    };
    for (const auto& to : spec.destinations) {
        if (!IN_MULTICAST(ntohl(to.sin_addr.s_addr)) || spec.multicastInterfaces.empty()) {
            sendAll(to);
            continue;
        }
        for (const in_addr& through : spec.multicastInterfaces)
            if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &through, sizeof through) == 0)
                sendAll(to);
    }
    return sent;
}

bool runUdpRound(AsyncJob& job, const UdpRoundSpec& spec,
                 const std::function<void(const char*, std::size_t, const sockaddr_in&)>& onDatagram,
                 std::size_t* dropped)
{
    using Clock = std::chrono::steady_clock;
    if (spec.destinations.empty())
        return false;
    const int fd = openRoundSocket(spec);
    if (fd < 0)
        return false;

    const auto start = Clock::now();
    const auto deadline = start + spec.duration;
    const int repeats = spec.repeats < 1 ? 1 : spec.repeats;
    const auto sendSpacing = spec.duration / (5 * repeats);
    int sent = 0;
    int sendsDone = 0;
    auto nextSend = start;
    std::vector<char> buffer(65536);
    auto intake = std::make_shared<Intake>();
    std::mutex handling;   // one datagram at a time, whichever thread hands it over
    const auto handle = [&](const Intake::Datagram& d) {
        std::lock_guard<std::mutex> lock(handling);
        if (job.stopping())
            return;
        try {
            onDatagram(d.bytes.data(), d.bytes.size(), d.from);
        } catch (const std::exception&) {
            // A malformed answer (e.g. a JSON member of an unexpected type) is dropped.
        }
    };
    auto consumer = std::make_shared<AsyncJob>();
    consumer->start([intake, &handle](AsyncJob& self) {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(intake->mutex);
                intake->changed.wait(lock, [&] { return intake->done || !intake->queue.empty() || self.stopping(); });
                if (self.stopping() || intake->queue.empty())
                    return;
            }
            Intake::Datagram d;
            while (!self.stopping() && intake->take(&d))
                handle(d);
        }
    });
    while (!job.stopping()) {
        auto now = Clock::now();
        if (now >= deadline)
            break;
        if (sendsDone < repeats && now >= nextSend) {
            sent += sendRoundRequests(fd, spec);
            ++sendsDone;
            nextSend = now + sendSpacing;
            if (sendsDone == 1 && sent == 0)
                break;
        }
        auto wakeAt = deadline;
        if (sendsDone < repeats && nextSend < wakeAt)
            wakeAt = nextSend;
        // Short slices so a stop is noticed quickly.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count();
        if (wait > 50)
            wait = 50;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, int(wait < 0 ? 0 : wait));
        if (ready <= 0)
            continue;
        // Drain everything queued before polling again (a host that never
        // stops sending does not hold the round past its deadline).
        for (unsigned read = 1;; ++read) {
            if (read % 256 == 0 && Clock::now() >= deadline)
                break;
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0)
                break;
            if (job.stopping())
                break;
            if (intake->put(buffer.data(), std::size_t(n), from))
                intake->changed.notify_one();
        }
    }
    ::close(fd);
    {
        std::lock_guard<std::mutex> lock(intake->mutex);
        intake->done = true;
    }
    intake->changed.notify_all();
    // What is still queued is handed over before the round ends (here too, in
    // case the pool has not run the consumer yet); a stopped round drops it.
    Intake::Datagram d;
    while (!job.stopping() && intake->take(&d))
        handle(d);
    consumer->stop();
    if (dropped) {
        std::lock_guard<std::mutex> lock(intake->mutex);
        *dropped = intake->dropped;
    }
    return sent > 0;
}

} // namespace devicelibs
