// The KtOnvifs stand-in against the simulated devices: WS-Discovery beyond
// 128 answers, UsernameToken sessions, and network parameters read and written.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <thread>

#include "platform/devicelibs/DeviceLibsTestHooks.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "platform/devicelibs/OnvifSoap.h"
#include "support/LibCallbacks.h"
#include "support/LibSim.h"

using testutil::LibSim;
using testutil::SearchCollector;
using testutil::StatusCollector;

namespace {

// Runs one search and keys its records by MAC, which stays the same when a test moves a device to
// another address. A later record with a MAC already present replaces the earlier one, so the size
// of the map counts distinct devices and not answers.
std::map<std::string, SearchDevRsp> discover()
{
    std::map<std::string, SearchDevRsp> byMac;
    for (const auto& r : testutil::searchOnvifRecords())
        byMac[SearchDevRsp::fieldBytes(r.mac).toStdString()] = r;
    return byMac;
}

// The connect record is a local that ends with this call, while the collector is passed by pointer
// and has to stay in scope as long as the session can report to it. The caller reads the outcome
// with status->wait() and stops the handle itself, even after a refused login.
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

// One simulator serves the whole suite, and what a test patches or writes stays in its device for
// the tests after it. A test that changes a device therefore takes an index of its own: 2 is moved
// to a new address, 10 to 15 are patched or have their tokens used up. A new test should pick an
// unused index.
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
        // The client library is released while the devices still run, so nothing of it is left
        // talking to a simulator that has been deleted.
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
    // The size check above covers all 150 devices; the fields are compared for a sample, 0, 7, 14
    // up to 147, which makes 22. Index 2, which another test moves to a new address, is not among
    // them.
    for (std::size_t i = 0; i < sim->count(); i += 7) {
        // Expected values come from the device as it is now and not from constants: index 14, for
        // one, listens on 8443 once the HTTPS test has run.
        const Json::Value s = sim->sim().device(sim->address(i));
        ASSERT_TRUE(found.count(s["mac"].asString()));
        const SearchDevRsp& r = found.at(s["mac"].asString());
        EXPECT_EQ(SearchDevRsp::fieldBytes(r.ip).toStdString(), s["ip"].asString());
        EXPECT_EQ(SearchDevRsp::fieldText(r.devName).toStdString(), s["name"].asString());
        EXPECT_EQ(r.webPort, s["lib"]["onvifPort"].asInt());
    }
}

// Another test process whose simulator picked the same block must not take
// our probes: its binds fail and it says so, and every answer still comes.
TEST_F(OnvifRoad, SecondSimulatorOnTheBlockTakesNoDatagrams)
{
    // Lies in the same 127.x block as the suite's simulator, which is what makes the two compete
    // for the same groups.
    const std::string first = "127." + std::to_string(sim->addressBlock()) + ".1.2";
    testutil::SimDevice other({"--count", "4", "--first-address", QString::fromStdString(first)});
    // Losing the groups does not keep the second simulator from starting: it still gets ready and
    // tells of the failed binds in its ready values.
    ASSERT_TRUE(other.start(60000));
    for (const char* road : {"ktnet", "wrapper", "onvif"}) {
        const std::string group = other.readyValue(std::string(road) + "_group");
        EXPECT_NE(group.find("(unbound)"), std::string::npos) << road << "_group=" << group;
    }
    // `other` lives to the end of the test, so this search runs with both simulators up. A probe
    // lost to the second one would leave the map smaller than the count.
    EXPECT_EQ(discover().size(), sim->count());
}

TEST_F(OnvifRoad, SessionChecksTheDigest)
{
    // A wrong password and an unknown user both end in 104, so the status does not tell which of
    // the two was wrong. The last two rows have the right password and fail for another reason: a
    // different port gives 106, an empty user 103.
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
        // Stopping twice is deliberate: the call takes the handle by address, and a handle that
        // was already stopped must be accepted and read 0 afterwards.
        KtOnvifConnectionStop(&handle);
        EXPECT_EQ(handle, 0u);
    }
}

TEST_F(OnvifRoad, NetworkBlockReadAndWritten)
{
    const std::string ip = sim->address(2);
    // Read before the write, because the address stops naming this device once it has moved; the
    // MAC finds it again in the second discovery.
    const std::string mac = sim->sim().device(ip)["mac"].asString();
    StatusCollector status;
    KtOnvifHandle handle = connect(ip, 8080, "admin", "admin123", &status);
    ASSERT_EQ(status.wait(), 101u);

    int result = 0;
    OnvifNetworkBlock block = testutil::readNetwork(handle, &result);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(dotted(block.ip), ip);
    EXPECT_EQ(dotted(block.netmask), "255.255.0.0");
    EXPECT_EQ(block.webPort, 8080u);
    EXPECT_EQ(block.netMode, 2);

    const std::string newIp = "127." + std::to_string(sim->addressBlock()) + ".202.2";
    // inet_pton writes four bytes in network order, which is the layout of the block's address
    // fields, so no conversion is needed.
    inet_pton(AF_INET, newIp.c_str(), block.ip);
    inet_pton(AF_INET, "255.255.255.0", block.netmask);
    inet_pton(AF_INET, "127.9.9.1", block.gateway);
    block.webPort = 8088;
    block.netMode = 2;
    OnvifParamWrite write;
    write.command = kCmdOnvifNetwork;
    // The write refers to the block by pointer, so the block has to outlive the KtOnvifSetParam
    // call.
    write.block = &block;
    EXPECT_EQ(KtOnvifSetParam(handle, &write), 1);
    KtOnvifConnectionStop(&handle);

    const auto found = discover();
    ASSERT_TRUE(found.count(mac));
    EXPECT_EQ(SearchDevRsp::fieldBytes(found.at(mac).ip).toStdString(), newIp);
    EXPECT_EQ(found.at(mac).webPort, 8088);
    // The web interface and the control channel moved with it.
    EXPECT_EQ(sim->movedProblems(mac, ip, newIp), "");

    // The new session gets a collector of its own, so the 101 reported for the first one cannot be
    // taken for its status.
    StatusCollector again;
    handle = connect(newIp, 8088, "admin", "admin123", &again);
    ASSERT_EQ(again.wait(), 101u);
    const OnvifNetworkBlock back = testutil::readNetwork(handle, &result);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(dotted(back.netmask), "255.255.255.0");
    EXPECT_EQ(dotted(back.gateway), "127.9.9.1");
    KtOnvifConnectionStop(&handle);
    // A stopped session refuses calls.
    testutil::readNetwork(handle, &result);
    EXPECT_EQ(result, 0);
}

// The ONVIF requests a device received, as "Action:status:note".
std::vector<std::string> onvifCalls(LibSim& sim, const std::string& ip)
{
    // A request without a note keeps its last colon, as in "GetHostname:200:", while a refused one
    // reads "GetHostname:400:nonce replayed". Callers rely on this: they compare whole entries or
    // cut the note off after the last colon.
    std::vector<std::string> calls;
    for (const auto& r : sim.sim().received(ip))
        if (r["service"].asString() == "onvif")
            calls.push_back(r["path"].asString() + ":" + std::to_string(r["httpStatus"].asInt()) + ":" + r["note"].asString());
    return calls;
}

using testutil::readNetwork;

TEST_F(OnvifRoad, DeviceClockHoursOffIsReadBeforeTheLogin)
{
    // One clock runs 18000 s ahead and the other 10800 s behind, each on its own device, so a
    // correction with the wrong sign would fail as surely as none.
    for (long long offset : {5LL * 3600, -3LL * 3600}) {
        const std::string ip = sim->address(offset > 0 ? 10 : 11);
        Json::Value patch;
        patch["lib"]["onvifClockOffsetS"] = Json::Int64(offset);
        ASSERT_TRUE(sim->sim().patch(ip, patch));
        // Empties the log so that calls[0] below is the first request of this session.
        sim->sim().clearLog(ip);
        StatusCollector status;
        KtOnvifHandle handle = connect(ip, 8080, "admin", "admin123", &status);
        EXPECT_EQ(status.wait(), 101u) << offset;
        int result = 0;
        const OnvifNetworkBlock block = readNetwork(handle, &result);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(dotted(block.ip), ip);
        KtOnvifConnectionStop(&handle);
        const auto calls = onvifCalls(*sim, ip);
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0], "GetSystemDateAndTime:200:");
        EXPECT_EQ(calls[1], "GetDeviceInformation:200:");
        // A client that sends our own clock is refused as cameras refuse it.
        std::string reply;
        // onvif::request stamps Created from this machine's clock, which is hours away from the
        // device's. The same credentials that just logged in are refused for the time alone.
        EXPECT_EQ(sim->sim().webPost(ip, 8080, onvif::kDeviceServicePath,
                                     onvif::request("admin", "admin123", "<tds:GetDeviceInformation/>"), &reply),
                  400);
        EXPECT_EQ(onvifCalls(*sim, ip).back(), "GetDeviceInformation:400:stale Created");
    }
}

TEST_F(OnvifRoad, DeviceRefusesStaleAndReplayedTokens)
{
    const std::string ip = sim->address(12);
    // Built once and sent by the first two rows, so both carry the same nonce. The order of those
    // rows matters: the first use is accepted and makes the second a replay.
    const std::string fresh = onvif::request("admin", "admin123", "<tds:GetHostname/>");
    // The offsets in seconds show a tolerance on the device's side: 120 ahead is accepted, 600 in
    // either direction is stale. A bad token gives 400, a missing one 401.
    struct Case {
        std::string request;
        int status;
        const char* note;
    } cases[] = {
        {fresh, 200, ""},
        {fresh, 400, "nonce replayed"},
        {onvif::request("admin", "admin123", "<tds:GetHostname/>", -600), 400, "stale Created"},
        {onvif::request("admin", "admin123", "<tds:GetHostname/>", 600), 400, "stale Created"},
        {onvif::request("admin", "admin123", "<tds:GetHostname/>", 120), 200, ""},
        {onvif::request("admin", "nope", "<tds:GetHostname/>"), 400, "wrong digest"},
        // Pre-authentication calls need no token at all.
        {onvif::plainRequest("<tds:GetSystemDateAndTime/>"), 200, ""},
        {onvif::plainRequest("<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>"), 200, ""},
        // A call that needs a login and brings no credentials is challenged.
        {onvif::plainRequest("<tds:GetScopes/>"), 401, "digest required"},
    };
    for (const auto& c : cases) {
        std::string reply;
        EXPECT_EQ(sim->sim().webPost(ip, 8080, onvif::kDeviceServicePath, c.request, &reply), c.status) << reply;
        const std::string last = onvifCalls(*sim, ip).back();
        // With an empty note the last colon ends the entry and the cut gives "", which matches the
        // accepted rows.
        EXPECT_EQ(last.substr(last.rfind(':') + 1), c.note);
    }
}

TEST_F(OnvifRoad, InterfaceWrittenByTheTokenTheDeviceReported)
{
    const std::string ip = sim->address(13);
    // Gives the device a token of the test's choosing, so a client that writes with a fixed token
    // instead of the reported one is found out.
    ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"lib":{"onvifInterfaceToken":"NetworkInterfaceToken_1"}})")));
    StatusCollector status;
    KtOnvifHandle handle = connect(ip, 8080, "admin", "admin123", &status);
    ASSERT_EQ(status.wait(), 101u);
    int result = 0;
    OnvifNetworkBlock block = readNetwork(handle, &result);
    ASSERT_EQ(result, 1);
    EXPECT_STREQ(block.mac, sim->sim().device(ip)["mac"].asString().c_str());
    EXPECT_EQ(dotted(block.dns), sim->sim().device(ip)["lib"]["dns1"].asString());
    inet_pton(AF_INET, "255.255.255.128", block.netmask);
    block.webPort = 0;
    OnvifParamWrite write;
    write.command = kCmdOnvifNetwork;
    write.block = &block;
    EXPECT_EQ(KtOnvifSetParam(handle, &write), 1);
    KtOnvifConnectionStop(&handle);
    EXPECT_EQ(sim->sim().device(ip)["lib"]["netmask"].asString(), "255.255.255.128");
    const Json::Value log = sim->sim().received(ip);
    bool written = false;
    // One matching request is enough. The angle brackets around the token make it the whole text
    // of an element, so "NetworkInterfaceToken_10" would not match, and the 200 shows that the
    // device accepted it.
    for (const auto& r : log)
        written = written
            || (r["path"].asString() == "SetNetworkInterfaces"
                && r["body"].asString().find(">NetworkInterfaceToken_1</") != std::string::npos && r["httpStatus"].asInt() == 200);
    EXPECT_TRUE(written);
}

TEST_F(OnvifRoad, HttpsOnlyDeviceServiceFromItsXAddrs)
{
    const std::string ip = sim->address(14);
    const std::string mac = sim->sim().device(ip)["mac"].asString();
    ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"lib":{"onvifHttpsOnly":true,"onvifPort":8443}})")));
    ASSERT_TRUE(LibSim::waitListening(ip, 8443));   // the listener follows the port
    // Plain HTTP gets no answer there, though something listens.
    std::string reply;
    // 0 stands for no HTTP status at all, unlike a refusal, which would return its code.
    EXPECT_EQ(sim->sim().webPost(ip, 8443, onvif::kDeviceServicePath, onvif::plainRequest("<tds:GetSystemDateAndTime/>"), &reply), 0);
    const auto found = discover();
    ASSERT_TRUE(found.count(mac));
    EXPECT_EQ(found.at(mac).webPort, 8443);
    StatusCollector status;
    KtOnvifHandle handle = connect(ip, 8443, "admin", "admin123", &status);
    ASSERT_EQ(status.wait(), 101u);
    int result = 0;
    const OnvifNetworkBlock block = readNetwork(handle, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(block.webPort, 8443u);   // the HTTPS protocol's port
    KtOnvifConnectionStop(&handle);
    const auto calls = onvifCalls(*sim, ip);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "GetNetworkInterfaces:200:"), calls.end());
}

TEST_F(OnvifRoad, DigestOnlyDeviceAfter401)
{
    const std::string ip = sim->address(15);
    ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"lib":{"onvifDigestOnly":true}})")));
    struct Case {
        const char* password;
        std::uint32_t expected;
    } cases[] = {{"admin123", 101}, {"wrong", 104}};
    for (const auto& c : cases) {
        // Both cases use the same device, so the log is emptied to make the indexes below count
        // from this session's first request.
        sim->sim().clearLog(ip);
        StatusCollector status;
        KtOnvifHandle handle = connect(ip, 8080, "admin", c.password, &status);
        EXPECT_EQ(status.wait(), c.expected) << c.password;
        int result = 0;
        readNetwork(handle, &result);
        // A session whose login failed still has a handle, but reads through it fail with 0.
        EXPECT_EQ(result, c.expected == 101 ? 1 : 0);
        KtOnvifConnectionStop(&handle);
        const auto calls = onvifCalls(*sim, ip);
        // At least three: the clock request, the login refused with 401, and the attempt that
        // follows it. The wrong password gets that far too. The network read may add more, hence
        // no exact count.
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[1], "GetDeviceInformation:401:digest required");   // WS-Security alone is refused
    }
}

// The ONVIF requests a device received with their number on their connection.
std::vector<std::string> onvifCallsByConnection(LibSim& sim, const std::string& ip)
{
    // The number is the request's place on its own connection: "#1" then "#2" means one connection
    // was reused, "#1" twice means two were opened.
    std::vector<std::string> calls;
    for (const auto& r : sim.sim().received(ip))
        if (r["service"].asString() == "onvif")
            calls.push_back(r["path"].asString() + "#" + std::to_string(r["onConnection"].asInt()));
    return calls;
}

// What a raw HTTP client reads from one connection to the device service: the
// number of answers, and whether the device closed it afterwards.
struct RawExchange {
    // These defaults are also what a failed connect returns. `closed` is set only by an orderly
    // end of the stream; a reset leaves it false.
    int answers = 0;
    bool closed = false;
};

RawExchange postOnOneConnection(const std::string& ip, int port, const std::vector<std::string>& requests)
{
    RawExchange result;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return result;
    }
    std::string all;
    for (const auto& r : requests)
        all += r;
    ::send(fd, all.data(), all.size(), MSG_NOSIGNAL);   // pipelined: the device answers them in turn
    std::string in;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Half a second of silence counts as a connection kept open, so each such case takes that
        // long, and an answer slower than this would not be counted.
        if (::poll(&p, 1, 500) <= 0)
            break;   // still open, nothing more to read
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            result.closed = n == 0;
            break;
        }
        in.append(buffer, std::size_t(n));
    }
    ::close(fd);
    // Counts status lines, so only answers with 200 are included. The text looked for says
    // HTTP/1.1 even where the request was HTTP/1.0.
    for (std::size_t at = in.find("HTTP/1.1 200"); at != std::string::npos; at = in.find("HTTP/1.1 200", at + 1))
        ++result.answers;
    return result;
}

// `connectionHeader` is either empty or a full header line with its own CR LF, since the blank
// line that ends the headers follows directly. Content-Length lets the device find where the first
// of two pipelined requests ends.
std::string clockRequest(const char* version, const char* connectionHeader)
{
    const std::string body = onvif::plainRequest("<tds:GetSystemDateAndTime/>");
    return std::string("POST ") + onvif::kDeviceServicePath + " " + version + "\r\nHost: device\r\n"
        + "Content-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"
        + connectionHeader + "\r\n" + body;
}

// A session start takes one connection: the clock request's is kept for the login.
TEST_F(OnvifRoad, SessionStartKeepsTheClockConnectionForTheLogin)
{
    const std::string ip = sim->address(16);
    sim->sim().clearLog(ip);
    StatusCollector status;
    KtOnvifHandle handle = connect(ip, 8080, "admin", "admin123", &status);
    EXPECT_EQ(status.wait(), 101u);
    KtOnvifConnectionStop(&handle);
    const auto calls = onvifCallsByConnection(*sim, ip);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "GetSystemDateAndTime#1");
    // A login on a new connection would read "#1" here.
    EXPECT_EQ(calls[1], "GetDeviceInformation#2");
}

// The device service keeps a connection as HTTP/1.1 says: open unless the
// client closes it; HTTP/1.0 only when asked.
TEST_F(OnvifRoad, DeviceServiceKeepsConnectionsAsHttpSays)
{
    const std::string ip = sim->address(17);
    struct Case {
        const char* version;
        const char* header;
        bool closed;
    } cases[] = {
        {"HTTP/1.1", "", false},
        {"HTTP/1.1", "Connection: close\r\n", true},
        {"HTTP/1.0", "", true},
        {"HTTP/1.0", "Connection: keep-alive\r\n", false},
    };
    for (const auto& c : cases) {
        sim->sim().clearLog(ip);
        const std::string request = clockRequest(c.version, c.header);
        // Two requests at once: a kept connection answers both, a closed one the first only.
        const RawExchange exchange = postOnOneConnection(ip, 8080, {request, request});
        EXPECT_EQ(exchange.answers, c.closed ? 1 : 2) << c.version << " " << c.header;
        EXPECT_EQ(exchange.closed, c.closed) << c.version << " " << c.header;
        const auto calls = onvifCallsByConnection(*sim, ip);
        EXPECT_EQ(calls.size(), c.closed ? 1u : 2u);
        // The size check above does not end the test when it fails, so it is repeated before
        // indexing.
        if (!c.closed && calls.size() == 2) {
            EXPECT_EQ(calls[1], "GetSystemDateAndTime#2");
        }
    }
}

TEST_F(OnvifRoad, StopWithResultsInFlight)
{
    // Stops after 0, 60, 120 and 180 ms, to meet the search at different stages of its answers.
    for (int round = 0; round < 4; ++round) {
        SearchCollector collector;
        NetSearchBlock block;
        block.callback = &SearchCollector::callback;
        block.user = &collector;
        KtOnvifHandle handle = KtOnvifSearchDevStart(&block);
        std::this_thread::sleep_for(std::chrono::milliseconds(60 * round));
        KtOnvifSearchDevStop(&handle);
        // Set only once the stop has returned: callbacks during the stop are allowed, later ones
        // are not. The wait that follows gives a late callback time to show while the collector
        // still exists.
        collector.stopped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(collector.callsAfterStop, 0);
    }
}

TEST(OnvifLifecycle, SearchTimeoutResultCanBeForcedForTests)
{
    // The counters are shared by the whole process, so they start from zero here, whatever ran
    // before.
    devicelibs::resetLifecycleCalls();
    EXPECT_FALSE(KtOnvifSetSearchTimeout(0, 2, 2));   // out of range
    devicelibs::forceOnvifSearchTimeoutResult(false);
    EXPECT_FALSE(KtOnvifSetSearchTimeout(2, 2, 2));
    // The forced result holds until it is cleared; left in place, it would make later calls with
    // valid values fail as well.
    devicelibs::clearForcedOnvifSearchTimeoutResult();
    EXPECT_TRUE(KtOnvifSetSearchTimeout(2, 2, 2));
    KtNetInit();
    KtNetSetEncryption(1);
    const auto calls = devicelibs::lifecycleCalls();
    // Every call counts, whatever its result: the one out of range, the one forced to fail and the
    // one that succeeded.
    EXPECT_EQ(calls.onvifSearchTimeout, 3);
    EXPECT_EQ(calls.netInit, 1);
    EXPECT_EQ(calls.netEncryption, 1);
}

} // namespace
