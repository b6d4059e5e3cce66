#include "platform/devicelibs/LoopUdpRound.h"

#include "platform/devicelibs/AsyncJobs.h"
#include "platform/devicelibs/LibEventLoop.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <utility>
#include <vector>

namespace devicelibs {
namespace {

// How often a round looks whether its job was stopped, so a stopped round
// lets its socket go well before the deadline.
constexpr int kStopCheckMs = 50;

class Round final : public std::enable_shared_from_this<Round> {
public:
    Round(LibEventLoop& loop, std::shared_ptr<AsyncJob> job, UdpRoundSpec spec,
          std::function<bool(const char*, std::size_t, const sockaddr_in&)> onDatagram, std::function<void(bool)> onEnd)
        : m_loop(loop), m_job(std::move(job)), m_spec(std::move(spec)), m_onDatagram(std::move(onDatagram)),
          m_onEnd(std::move(onEnd))
    {
    }

    // Loop thread from here on.
    void begin()
    {
        if (m_spec.destinations.empty() || m_job->stopping()) {
            end();
            return;
        }
        m_fd = openRoundSocket(m_spec, SOCK_NONBLOCK);
        if (m_fd < 0) {
            end();
            return;
        }
        auto self = shared_from_this();
        m_watch = m_loop.watch(m_fd, EPOLLIN, [self](std::uint32_t) { self->readable(); });
        m_loop.after(int(m_spec.duration.count()), [self] { self->end(); });
        checkStopped();
        sendAll();
    }

private:
    void sendAll()
    {
        if (m_ended)
            return;
        m_sent += sendRoundRequests(m_fd, m_spec);
        ++m_sendsDone;
        if (m_sendsDone == 1 && m_sent == 0) {
            end();
            return;
        }
        const int repeats = m_spec.repeats < 1 ? 1 : m_spec.repeats;
        if (m_sendsDone < repeats) {
            // The repeats are spread over the first 20% of the round.
            const int spacing = int(m_spec.duration.count() / (5 * repeats));
            auto self = shared_from_this();
            m_loop.after(spacing, [self] { self->sendAll(); });
        }
    }

    void checkStopped()
    {
        if (m_ended)
            return;
        if (m_job->stopping()) {
            end();
            return;
        }
        auto self = shared_from_this();
        m_loop.after(kStopCheckMs, [self] { self->checkStopped(); });
    }

    void readable()
    {
        char buffer[65536];
        while (!m_ended) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0)
                return;
            if (m_job->stopping()) {
                end();
                return;
            }
            bool over = false;
            try {
                over = m_onDatagram(buffer, std::size_t(n), from);
            } catch (const std::exception&) {
                // A malformed answer (e.g. a JSON member of an unexpected type) is dropped.
            }
            if (over)
                end();
        }
    }

    void end()
    {
        if (m_ended)
            return;
        m_ended = true;
        if (m_watch)
            m_loop.unwatch(m_watch);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        auto onEnd = std::move(m_onEnd);
        m_onDatagram = nullptr;
        if (onEnd)
            onEnd(m_sent > 0);
    }

    LibEventLoop& m_loop;
    const std::shared_ptr<AsyncJob> m_job;
    const UdpRoundSpec m_spec;
    std::function<bool(const char*, std::size_t, const sockaddr_in&)> m_onDatagram;
    std::function<void(bool)> m_onEnd;
    int m_fd = -1;
    LibEventLoop::WatchId m_watch = 0;
    int m_sent = 0;
    int m_sendsDone = 0;
    bool m_ended = false;
};

} // namespace

void startLoopUdpRound(LibEventLoop& loop, std::shared_ptr<AsyncJob> job, UdpRoundSpec spec,
                       std::function<bool(const char*, std::size_t, const sockaddr_in&)> onDatagram,
                       std::function<void(bool)> onEnd)
{
    auto round = std::make_shared<Round>(loop, std::move(job), std::move(spec), std::move(onDatagram), std::move(onEnd));
    loop.post([round] { round->begin(); });
}

} // namespace devicelibs
