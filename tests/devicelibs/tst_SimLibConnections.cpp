// The simulated devices' library-road connections while an answer is held
// for the added latency: what reaches a device meanwhile (a request, the
// client's close) is still read once the answer is out; and a device's KtNet
// sessions accepted on different loops (shared sockets) all hear the forced
// logout.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/KtNetAccounts.h"
#include "support/LibCallbacks.h"
#include "support/LibSim.h"
#include "support/LoopbackNamespace.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/NetWire.h"
#include "platform/devicelibs/OnvifSoap.h"

using testutil::LibSim;
using testutil::StatusCollector;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLatencyMs = 150;
constexpr int kOnvifPort = 8080;
constexpr const char* kUser = "admin";
constexpr const char* kPassword = "admin123";

int connectTo(const std::string& ip, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

bool sendAll(int fd, const std::string& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

std::string clockRequest()
{
    const std::string body = onvif::plainRequest("<tds:GetSystemDateAndTime/>");
    return std::string("POST ") + onvif::kDeviceServicePath + " HTTP/1.1\r\nHost: device\r\n"
        + "Content-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " + std::to_string(body.size())
        + "\r\n\r\n" + body;
}

// What the device sends within timeoutMs, and when each "HTTP/1.1 200" began
// to arrive (ms from `since`); *closed: the device closed the connection.
struct Received {
    std::string bytes;
    std::vector<double> answersAtMs;
    bool closed = false;
};
Received readFor(int fd, int timeoutMs, Clock::time_point since, std::size_t stopAfterAnswers = 0)
{
    Received r;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end && (stopAfterAnswers == 0 || r.answersAtMs.size() < stopAfterAnswers)) {
        pollfd p{fd, POLLIN, 0};
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (::poll(&p, 1, std::max(left, 1)) <= 0)
            continue;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            r.closed = true;
            break;
        }
        r.bytes.append(buffer, std::size_t(n));
        std::size_t at = 0;
        std::size_t count = 0;
        while ((at = r.bytes.find("HTTP/1.1 200", at)) != std::string::npos) {
            ++count;
            ++at;
        }
        while (r.answersAtMs.size() < count)
            r.answersAtMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - since).count());
    }
    return r;
}

class SimOnvifConnections : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new LibSim(2, {QStringLiteral("--latency-ms"), QString::number(kLatencyMs)});
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    static LibSim* sim;
};

LibSim* SimOnvifConnections::sim = nullptr;

// A request that reaches the device while its previous answer is held comes
// with no later edge of its own: it is read once that answer is out, and
// answered after its own latency.
TEST_F(SimOnvifConnections, RequestSentDuringTheHeldAnswerIsAnswered)
{
    const int fd = connectTo(sim->address(0), kOnvifPort);
    ASSERT_GE(fd, 0);
    const auto start = Clock::now();
    ASSERT_TRUE(sendAll(fd, clockRequest()));
    std::this_thread::sleep_for(std::chrono::milliseconds(kLatencyMs / 3));
    ASSERT_TRUE(sendAll(fd, clockRequest()));
    const Received r = readFor(fd, 4 * kLatencyMs + 2000, start, 2);
    ::close(fd);
    ASSERT_EQ(r.answersAtMs.size(), 2u) << r.bytes.substr(0, 300);
    EXPECT_FALSE(r.closed);
    EXPECT_GE(r.answersAtMs[0], kLatencyMs - 5);
    // Each answer is held for the latency: the second one only after the first.
    EXPECT_GE(r.answersAtMs[1] - r.answersAtMs[0], kLatencyMs - 5);
}

// The client's close while its answer is held: the answer still goes out,
// and the device then sees the close and closes too (not after its idle
// time of ten seconds).
TEST_F(SimOnvifConnections, CloseDuringTheHeldAnswerEndsTheConnectionAfterIt)
{
    const int fd = connectTo(sim->address(1), kOnvifPort);
    ASSERT_GE(fd, 0);
    const auto start = Clock::now();
    ASSERT_TRUE(sendAll(fd, clockRequest()));
    std::this_thread::sleep_for(std::chrono::milliseconds(kLatencyMs / 3));
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    const Received r = readFor(fd, kLatencyMs + 2000, start);
    ::close(fd);
    ASSERT_EQ(r.answersAtMs.size(), 1u) << r.bytes.substr(0, 300);
    EXPECT_TRUE(r.closed);
}

// ---- shared sockets: sessions of one device on several loops --------------------

std::string g_skipReason;

class SimSharedSockets : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Shared sockets bind the wildcard address: in a namespace of this test's own.
        g_skipReason = testutil::enterLoopbackNamespace();
        if (!g_skipReason.empty())
            return;
        sim = new LibSim(2, {QStringLiteral("--shared-sockets")});
        ASSERT_TRUE(sim->start());
        KtNetInit();
        KtNetSetEncryption(1);
    }
    static void TearDownTestSuite()
    {
        if (sim)
            KtNetRelease();
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        if (!g_skipReason.empty())
            GTEST_SKIP() << g_skipReason;
        ASSERT_NE(sim, nullptr);
    }
    static LibSim* sim;
};

LibSim* SimSharedSockets::sim = nullptr;

// The kernel spreads a device's connections over the simulator's listeners,
// one per loop, and each loop serves what it accepted: a password change
// through one session still ends every other session of the device, whichever
// loop holds it (eight watchers: all on one loop is a chance of 8^-8).
TEST_F(SimSharedSockets, PasswordChangeForcesOffSessionsOnEveryLoop)
{
    const std::string ip = sim->address(0);
    const int port = sim->sim().device(ip)["lib"]["mediaPort"].asInt();
    ASSERT_GT(port, 0);
    struct Watcher {
        StatusCollector status;
        std::atomic<int> forced{0};
    };
    std::vector<std::unique_ptr<Watcher>> watchers;
    std::vector<KtNetHandle> handles;
    for (int i = 0; i < 8; ++i) {
        watchers.push_back(std::make_unique<Watcher>());
        NetConnectRecord record;
        record.ip = ip.c_str();
        record.port = port;
        record.user = kUser;
        record.password = kPassword;
        record.userData = watchers.back().get();
        record.statusCallback = [](std::uint32_t code, void* user) {
            StatusCollector::callback(code, &static_cast<Watcher*>(user)->status);
        };
        record.messageCallback = [](std::uint16_t type, std::uint32_t, std::uint32_t, void* user) {
            if (type == kNetMessageForcedLogout)
                ++static_cast<Watcher*>(user)->forced;
        };
        handles.push_back(KtNetConnectionStartEx(&record));
        ASSERT_EQ(watchers.back()->status.wait(), 101u);
    }

    StatusCollector changerStatus;
    NetConnectRecord changerRecord =
        testutil::connectRecord<NetConnectRecord>(ip, port, kUser, kPassword, &changerStatus);
    KtNetHandle changer = KtNetConnectionStartEx(&changerRecord);
    ASSERT_EQ(changerStatus.wait(), 101u);
    ASSERT_EQ(testutil::setAccountPassword(changer, kUser, "Forced-Pass-2"), 1);
    KtNetConnectionStop(&changer);

    const auto allForced = [&] {
        for (const auto& w : watchers)
            if (w->forced.load() == 0)
                return false;
        return true;
    };
    for (int i = 0; i < 100 && !allForced(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (std::size_t i = 0; i < watchers.size(); ++i)
        EXPECT_EQ(watchers[i]->forced.load(), 1) << "watcher " << i;
    for (KtNetHandle& h : handles)
        KtNetConnectionStop(&h);
    sim->sim().patch(ip, std::string(R"({"password":"admin123"})"));
}

} // namespace
