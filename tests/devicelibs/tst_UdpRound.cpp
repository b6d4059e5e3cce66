// A UDP round's reader against a host that floods it while the answers are
// handed over slowly: what the reader holds unhanded is bounded, and the rest
// is dropped and counted, never queued without end.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/devicelibs/AsyncJobs.h"
#include "platform/devicelibs/UdpRound.h"

namespace {

// Answers the first datagram it gets with `count` datagrams of `size` bytes.
class FloodingHost {
public:
    FloodingHost(int count, std::size_t size)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        socklen_t length = sizeof at;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &length);
        m_address = at;
        m_thread = std::thread([this, count, size] {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                return;
            char probe[2048];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            if (::recvfrom(m_fd, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&from), &fromLength) < 0)
                return;
            const std::string answer(size, 'a');
            for (int i = 0; i < count; ++i)
                ::sendto(m_fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
            sent = true;
        });
    }
    ~FloodingHost()
    {
        m_thread.join();
        ::close(m_fd);
    }
    sockaddr_in address() const { return m_address; }
    std::atomic<bool> sent{false};

private:
    int m_fd = -1;
    sockaddr_in m_address{};
    std::thread m_thread;
};

TEST(UdpRound, ReaderQueueIsBoundedUnderAFlood)
{
    // Twice the bound, in datagrams the kernel queue holds only a little of.
    constexpr std::size_t kSize = 1400;
    const int count = int(2 * devicelibs::kMaxQueuedDatagramBytes / kSize);
    FloodingHost host(count, kSize);
    devicelibs::UdpRoundSpec spec;
    spec.destinations = {host.address()};
    spec.requests = {"probe"};
    spec.duration = std::chrono::milliseconds(3000);
    devicelibs::AsyncJob job;
    std::size_t handed = 0;
    std::size_t dropped = 0;
    // The first answer is held until the host has sent everything: all the
    // rest piles up in the reader meanwhile.
    ASSERT_TRUE(devicelibs::runUdpRound(
        job, spec,
        [&](const char*, std::size_t, const sockaddr_in&) {
            if (handed++ == 0) {
                while (!host.sent.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        },
        &dropped));
    EXPECT_GT(dropped, 0u);
    EXPECT_LE(handed * kSize, devicelibs::kMaxQueuedDatagramBytes + kSize);
    EXPECT_LE(handed + dropped, std::size_t(count));
}

} // namespace
