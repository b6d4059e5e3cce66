// The KtOnvifs stand-in against the simulated devices: WS-Discovery beyond
// 128 answers, UsernameToken sessions, and network parameters read and written.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <thread>

#include "platform/devicelibs/DeviceLibsTestHooks.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "support/LibCallbacks.h"
#include "support/LibSim.h"

using testutil::LibSim;
using testutil::SearchCollector;
using testutil::StatusCollector;

namespace {

std::map<std::string, SearchDevRsp> discover()
{
    SearchCollector collector;
    NetSearchBlock block;
    block.callback = &SearchCollector::callback;
    block.user = &collector;
    KtOnvifHandle handle = KtOnvifSearchDevStart(&block);
    EXPECT_NE(handle, 0u);
    EXPECT_TRUE(collector.waitEnd());
    KtOnvifSearchDevStop(&handle);
    EXPECT_EQ(handle, 0u);
    std::map<std::string, SearchDevRsp> byMac;
    std::lock_guard<std::mutex> lock(collector.mutex);
    EXPECT_EQ(collector.ends, 1);
    for (const auto& r : collector.records)
        byMac[SearchDevRsp::fieldBytes(r.mac).toStdString()] = r;
    return byMac;
}

KtOnvifHandle connect(const std::string& ip, int port, const char* user, const char* password, StatusCollector* status)
{
    OnvifConnectRecord record = testutil::connectRecord<OnvifConnectRecord>(ip, port, user, password, status);
    return KtOnvifConnectionStart(&record);
}

std::string dotted(const std::uint8_t a[4])
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return text;
}

class OnvifRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // More devices than a discovery that keeps 128 answers would report.
        sim = new LibSim(150);
        ASSERT_TRUE(sim->start());
        KtOnvifInit();
        ASSERT_TRUE(KtOnvifSetSearchTimeout(2, 2, 2));
    }
    static void TearDownTestSuite()
    {
        KtOnvifRelease();
        delete sim;
        sim = nullptr;
    }
    static LibSim* sim;
};

LibSim* OnvifRoad::sim = nullptr;

TEST_F(OnvifRoad, DiscoveryFindsEveryDevice)
{
    const auto found = discover();
    ASSERT_EQ(found.size(), sim->count());
    for (std::size_t i = 0; i < sim->count(); i += 7) {
        const Json::Value s = sim->sim().device(sim->address(i));
        ASSERT_TRUE(found.count(s["mac"].asString()));
        const SearchDevRsp& r = found.at(s["mac"].asString());
        EXPECT_EQ(SearchDevRsp::fieldBytes(r.ip).toStdString(), s["ip"].asString());
        EXPECT_EQ(SearchDevRsp::fieldText(r.devName).toStdString(), s["name"].asString());
        EXPECT_EQ(r.webPort, s["lib"]["onvifPort"].asInt());
    }
}

TEST_F(OnvifRoad, SessionChecksTheDigest)
{
    struct Case {
        const char* user;
        const char* password;
        int port;
        std::uint32_t expected;
    } cases[] = {
        {"admin", "admin123", 8080, 101},
        {"admin", "wrong", 8080, 104},
        {"guest", "admin123", 8080, 104},
        {"admin", "admin123", 8081, 106},
        {"", "admin123", 8080, 103},
    };
    for (const auto& c : cases) {
        StatusCollector status;
        KtOnvifHandle handle = connect(sim->address(1), c.port, c.user, c.password, &status);
        ASSERT_NE(handle, 0u);
        EXPECT_EQ(status.wait(), c.expected) << c.user << "/" << c.port;
        KtOnvifConnectionStop(&handle);
        KtOnvifConnectionStop(&handle);
        EXPECT_EQ(handle, 0u);
    }
}

TEST_F(OnvifRoad, NetworkBlockReadAndWritten)
{
    const std::string ip = sim->address(2);
    const std::string mac = sim->sim().device(ip)["mac"].asString();
    StatusCollector status;
    KtOnvifHandle handle = connect(ip, 8080, "admin", "admin123", &status);
    ASSERT_EQ(status.wait(), 101u);

    OnvifNetworkBlock block{};
    block.size = sizeof block;
    OnvifParamRequest query;
    query.command = kCmdOnvifNetwork;
    query.block = &block;
    query.blockSize = sizeof block;
    ASSERT_EQ(KtOnvifQueryParamEx(handle, &query), 1);
    EXPECT_EQ(dotted(block.ip), ip);
    EXPECT_EQ(dotted(block.netmask), "255.255.0.0");
    EXPECT_EQ(block.webPort, 8080u);
    EXPECT_EQ(block.netMode, 2);

    const std::string newIp = "127." + std::to_string(sim->addressBlock()) + ".202.2";
    inet_pton(AF_INET, newIp.c_str(), block.ip);
    inet_pton(AF_INET, "255.255.255.0", block.netmask);
    inet_pton(AF_INET, "127.9.9.1", block.gateway);
    block.webPort = 8088;
    block.netMode = 2;
    OnvifParamWrite write;
    write.command = kCmdOnvifNetwork;
    write.block = &block;
    EXPECT_EQ(KtOnvifSetParam(handle, &write), 1);
    KtOnvifConnectionStop(&handle);

    const auto found = discover();
    ASSERT_TRUE(found.count(mac));
    EXPECT_EQ(SearchDevRsp::fieldBytes(found.at(mac).ip).toStdString(), newIp);
    EXPECT_EQ(found.at(mac).webPort, 8088);
    // The web interface and the control channel moved with it.
    EXPECT_EQ(sim->movedProblems(mac, ip, newIp), "");

    StatusCollector again;
    handle = connect(newIp, 8088, "admin", "admin123", &again);
    ASSERT_EQ(again.wait(), 101u);
    OnvifNetworkBlock back{};
    back.size = sizeof back;
    query.block = &back;
    ASSERT_EQ(KtOnvifQueryParamEx(handle, &query), 1);
    EXPECT_EQ(dotted(back.netmask), "255.255.255.0");
    EXPECT_EQ(dotted(back.gateway), "127.9.9.1");
    KtOnvifConnectionStop(&handle);
    // A stopped session refuses calls.
    EXPECT_EQ(KtOnvifQueryParamEx(handle, &query), 0);
}

TEST_F(OnvifRoad, StopWithResultsInFlight)
{
    for (int round = 0; round < 4; ++round) {
        SearchCollector collector;
        NetSearchBlock block;
        block.callback = &SearchCollector::callback;
        block.user = &collector;
        KtOnvifHandle handle = KtOnvifSearchDevStart(&block);
        std::this_thread::sleep_for(std::chrono::milliseconds(60 * round));
        KtOnvifSearchDevStop(&handle);
        collector.stopped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(collector.callsAfterStop, 0);
    }
}

TEST(OnvifLifecycle, SearchTimeoutResultCanBeForcedForTests)
{
    devicelibs::resetLifecycleCalls();
    EXPECT_FALSE(KtOnvifSetSearchTimeout(0, 2, 2));   // out of range
    devicelibs::forceOnvifSearchTimeoutResult(false);
    EXPECT_FALSE(KtOnvifSetSearchTimeout(2, 2, 2));
    devicelibs::clearForcedOnvifSearchTimeoutResult();
    EXPECT_TRUE(KtOnvifSetSearchTimeout(2, 2, 2));
    KtNetInit();
    KtNetSetEncryption(1);
    const auto calls = devicelibs::lifecycleCalls();
    EXPECT_EQ(calls.onvifSearchTimeout, 3);
    EXPECT_EQ(calls.netInit, 1);
    EXPECT_EQ(calls.netEncryption, 1);
}

} // namespace
