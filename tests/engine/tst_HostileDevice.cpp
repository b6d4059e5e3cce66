// What a hostile device can send, on both HTTP roads: replies that inflate
// past the body cap, addresses and ports that would steer a request
// elsewhere, a key exchange whose cost is out of bounds, and ports out of
// range in login answers. Each case feeds the crafted input through the
// real client code against the simulated device.
#include "support/TsanDefaults.h"
#include "engine/EngineTestKit.h"
#include "support/SettingsOverride.h"
#include "support/SimDevice.h"
#include "support/TestWait.h"

#include "device/DeviceEvents.h"
#include "device/IPv4Text.h"
#include "device/WorkerPool.h"
#include "device/crypto/DeviceApiCrypto.h"
#include "device/http/HttpCurlClient.h"
#include "device/web/WebReplyBody.h"
#include "platform/devicelibs/KtSDKWrapper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace enginetest;

namespace {

struct DeviceDeleter
{
    void operator()(DeviceInfo* device) const
    {
        testutil::waitFor([device] { return !device->isBusy() && !device->uploadThread.load(); }, 5000);
        DeviceInfo::retire(device);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
using DeviceHandle = std::unique_ptr<DeviceInfo, DeviceDeleter>;

constexpr std::int64_t kMiB = 1024 * 1024;
const char kAccountRules[] = "/API/AccountRules/Get";

class HostileDevice : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sim = new testutil::SimDevice({"--count", "3"});
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    void TearDown() override
    {
        for (const std::string& ip : sim->addresses())
            sim->clearFaults(ip);
    }

    static void setFaults(const std::string& ip, const std::string& json)
    {
        Json::Value faults;
        Json::Reader().parse(json, faults);
        ASSERT_TRUE(sim->setFaults(ip, faults));
    }

    // A device of the Qt road, logged in to the simulator's web interface.
    DeviceHandle device(std::size_t i)
    {
        DeviceHandle d(new DeviceInfo);
        const std::string ip = sim->address(i);
        const Json::Value state = sim->device(ip);
        setRecord(*d, ip.c_str(), sim->webPort(ip), 0, state["mac"].asCString());
        d->user = QStringLiteral("admin");
        d->password = QStringLiteral("admin123");
        const auto session = sim->openSession(ip);
        d->cookie = QByteArray::fromStdString(session.first);
        d->csrfToken = QByteArray::fromStdString(session.second);
        return d;
    }

    // A libcurl client with a session on device i.
    static std::string curlDevice(std::size_t i, HttpCurlClient& client)
    {
        const std::string ip = sim->address(i);
        const auto session = sim->openSession(ip);
        client.setCookie(session.first);
        client.setCsrfToken(session.second);
        client.setHost(ip);
        return ip;
    }
    static std::string curlUrl(const std::string& ip, const char* path)
    {
        return "http://" + ip + ":" + std::to_string(sim->webPort(ip)) + path + "{}";
    }

    static testutil::SimDevice* sim;
    testutil::SettingsOverride m_settings{0, 0}; // web road
};

testutil::SimDevice* HostileDevice::sim = nullptr;

// A reply that inflates past the cap fails the request with its own status;
// one that inflates below it is read whole (the cap counts inflated bytes).
TEST_F(HostileDevice, CurlRoadCapsInflatedAndPlainReplies)
{
    const struct {
        const char* name;
        std::string faults;
        bool tooLarge;
    } cases[] = {
        {"gzip 64 MiB", R"({"gzipBytes":)" + std::to_string(64 * kMiB) + "}", true},
        {"plain 9 MiB", R"({"padBytes":)" + std::to_string(9 * kMiB) + "}", true},
        {"gzip 2 MiB", R"({"gzipBytes":)" + std::to_string(2 * kMiB) + "}", false},
    };
    for (const auto& c : cases) {
        HttpCurlClient client;
        const std::string ip = curlDevice(0, client);
        setFaults(ip, c.faults);
        QElapsedTimer clock;
        clock.start();
        const bool ok = client.postJson(curlUrl(ip, kAccountRules));
        EXPECT_LT(clock.elapsed(), 10000) << c.name;
        EXPECT_EQ(client.replyTooLarge(), c.tooLarge) << c.name;
        if (c.tooLarge) {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(client.lastResult(), 63) << c.name; // CURLE_FILESIZE_EXCEEDED
            EXPECT_EQ(client.response(), HttpCurlClient::kReplyTooLargeText) << c.name;
        } else {
            EXPECT_TRUE(ok) << c.name;
            EXPECT_EQ(client.response().size(), std::size_t(2 * kMiB)) << c.name;
            EXPECT_NE(client.response().find("\"success\""), std::string::npos) << c.name;
        }
        sim->clearFaults(ip);
    }
}

// The Qt road asks for no compression and stops reading at the cap: the
// request fails through its failure continuation.
TEST_F(HostileDevice, QtRoadCapsRepliesAndNeverInflates)
{
    const struct {
        const char* name;
        std::string faults;
        bool fails;
    } cases[] = {
        {"plain 9 MiB", R"({"padBytes":)" + std::to_string(9 * kMiB) + "}", true},
        {"plain 7 MiB", R"({"padBytes":)" + std::to_string(7 * kMiB) + "}", false},
        // Qt would inflate this to 64 MiB; asked for identity it stays
        // compressed text that is no JSON.
        {"gzip 64 MiB", R"({"gzipBytes":)" + std::to_string(64 * kMiB) + "}", true},
    };
    for (const auto& c : cases) {
        DeviceHandle d = device(1);
        const std::string ip = sim->address(1);
        sim->clearLog(ip);
        setFaults(ip, c.faults);
        d->status.store(-1);
        HttpRequestParam param;
        param.path = QStringLiteral("API/AccountRules/Get");
        param.body = "{}";
        param.failEventType = DeviceEventType::VideoFormat;
        param.failEventCode = 1034;
        param.onSuccess = &DeviceInfo::onVideoFormatQueried;
        param.onFailure = &DeviceInfo::onVideoFormatOccurredError;
        d->operation.store(OperationVideoFormatSet);
        d->videoFormatText = QStringLiteral("unchanged");
        d->sendHttpRequest(param);
        ASSERT_TRUE(testutil::waitFor([&] {
            return d->status.load() != -1 || d->videoFormatText.get() != QStringLiteral("unchanged");
        }, 10000)) << c.name;
        EXPECT_EQ(d->status.load() != -1, c.fails) << c.name;
        EXPECT_EQ(d->videoFormatText.get() == QStringLiteral("unchanged"), c.fails) << c.name;
        const Json::Value log = sim->received(ip);
        ASSERT_FALSE(log.empty());
        bool identity = false;
        for (const Json::Value& h : log[log.size() - 1]["headers"])
            identity = identity || (h[0].asString() == "Accept-Encoding" && h[1].asString() == "identity");
        EXPECT_TRUE(identity) << c.name;
        sim->clearFaults(ip);
    }
}

TEST(WebReplyBody, StopsAtTheCap)
{
    WebReplyBody body;
    EXPECT_TRUE(body.append(QByteArray(int(WebReplyBody::kMaxBytes) - 1, ' ')));
    EXPECT_TRUE(body.append("}"));
    EXPECT_FALSE(body.tooLarge());
    EXPECT_FALSE(body.append("x"));
    EXPECT_TRUE(body.tooLarge());
    EXPECT_TRUE(body.bytes().isEmpty());
    EXPECT_FALSE(body.append("y"));
    EXPECT_TRUE(WebReplyBody::parseObject("[1,2]").isEmpty());
    // Malformed nesting (Qt 5's parser leaked on this one) and too deep a nesting.
    EXPECT_TRUE(WebReplyBody::parseObject(R"({"data":{"password":{"ult":"s","data":{"p":{"m":2,"c":["a","d")")
                    .isEmpty());
    EXPECT_TRUE(WebReplyBody::parseObject("{\"a\":" + QByteArray(200, '[') + QByteArray(200, ']') + "}").isEmpty());
    const QJsonObject all = WebReplyBody::parseObject(
        R"({"n":7,"big":99999999999,"r":2.5,"t":"caf\u00e9","b":true,"z":null,"a":[1,{"x":"y"}]})");
    EXPECT_EQ(all.value("n").toInt(), 7);
    EXPECT_EQ(all.value("big").toDouble(), 99999999999.0);
    EXPECT_EQ(all.value("r").toDouble(), 2.5);
    EXPECT_EQ(all.value("t").toString(), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_TRUE(all.value("b").toBool());
    EXPECT_TRUE(all.value("z").isNull());
    EXPECT_EQ(all.value("a").toArray().at(1).toObject().value("x").toString(), "y");
    EXPECT_EQ(WebReplyBody::parseObject(R"({"result":"success"})").value("result").toString(), "success");
}

// Device addresses that would reach another port, path or host, or a name
// lookup: no road sends anything.
TEST_F(HostileDevice, AddressesThatAreNotPlainIPv4AreRefusedOnEveryRoad)
{
    const std::string ip = sim->address(2);
    const int port = sim->webPort(ip);
    const std::string portText = std::to_string(port);
    const struct {
        std::string ip;
        int port;
    } cases[] = {
        {ip + ":81/x?", port},
        {"a@" + ip, port},
        {"localhost", port},
        {ip + "/API", port},
        {ip + " ", port},
        {ip, 0},
        {ip, 65536 + port}, // masked to 16 bits it would be the device's own port
        {ip, -1},
    };
    for (const auto& c : cases) {
        const std::string label = QByteArray::fromStdString(c.ip).toPercentEncoding().toStdString() + " "
                                  + std::to_string(c.port);
        sim->clearLog(ip);
        // Qt road.
        DeviceHandle d(new DeviceInfo);
        d->record.update([&](SearchDevRsp& r) {
            std::memset(&r, 0, sizeof r);
            std::memcpy(r.ip, c.ip.data(), std::min(c.ip.size(), sizeof r.ip - 1));
            r.webPort = c.port;
        });
        d->operation.store(OperationVideoFormatSet);
        HttpRequestParam param;
        param.path = QStringLiteral("API/AccountRules/Get");
        param.body = "{}";
        param.failEventType = DeviceEventType::VideoFormat;
        param.failEventCode = 1034;
        param.onFailure = &DeviceInfo::onVideoFormatOccurredError;
        d->sendHttpRequest(param);
        EXPECT_TRUE(testutil::waitFor([&] { return d->status.load() != -1; }, 3000)) << label;
        EXPECT_TRUE(d->probeHttps().isEmpty()) << label;
        EXPECT_FALSE(d->https.load()) << label;
        // libcurl road.
        HttpCurlClient client;
        client.setHost(c.ip);
        client.setPort(c.port);
        EXPECT_FALSE(client.postJson("http://" + c.ip + ":" + std::to_string(c.port) + kAccountRules + "{}"))
            << label;
        EXPECT_EQ(client.status(), 0) << label;
        testutil::waitFor([] { return false; }, 50);
        EXPECT_EQ(sim->received(ip).size(), 0u) << label;
    }
    // A zero byte would end the address early for C string code.
    HttpCurlClient zero;
    const std::string cut = std::string(ip).append(1, '\0').append("x");
    zero.setPort(port);
    EXPECT_FALSE(zero.postJson("http://" + cut + ":" + portText + kAccountRules + "{}"));
    // A URL naming another address than the client was set up for.
    HttpCurlClient other;
    other.setHost(sim->address(1));
    EXPECT_FALSE(other.postJson(curlUrl(ip, kAccountRules)));
    testutil::waitFor([] { return false; }, 50);
    EXPECT_EQ(sim->received(ip).size(), 0u);
    // The plain address and port still go out.
    HttpCurlClient client;
    curlDevice(2, client);
    EXPECT_TRUE(client.postJson(curlUrl(ip, kAccountRules)));
}

TEST(DeviceAddress, PortsAreDigitsInRangeNeverWrapped)
{
    const struct {
        const char* text;
        int port;
    } cases[] = {{"80", 80},     {"65535", 65535}, {"1", 1},  {"0", 0},       {"65536", 0},
                 {"65616", 0},   {"8080abc", 0},   {"", 0},   {"-80", 0},     {"+80", 0},
                 {" 80", 0},     {"99999999999", 0}, {"080", 80}, {"0x50", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(parsePortText(c.text, std::strlen(c.text)), c.port) << c.text;
    EXPECT_TRUE(isDeviceAddress("10.0.0.1", 1));
    EXPECT_FALSE(isDeviceAddress("10.0.0.1", 65536));
    EXPECT_FALSE(isDeviceAddress(QStringLiteral("10.0.0.1\u00b9"), 80));
    EXPECT_FALSE(isDeviceAddress(QString::fromUtf8("10.0.0.1\0", 9), 80));
}

// The wrapper login names the web port; one out of range is not masked.
TEST(LoginAnswer, PortOutOfRangeKeepsTheRecordsPort)
{
    for (const char* port : {"65616", "0", "-1", "4294967376"}) {
        DeviceHandle d(new DeviceInfo);
        setRecord(*d, "127.0.0.9", 8080, 0, "aa:bb:cc:dd:ee:09");
        d->setBusy(true);
        const std::string json = std::string(R"({"status":"success","info":{"cookie":"c","token":"t","port":)") + port
                                 + "}}";
        d->onLoginResult(json.c_str(), d.get());
        EXPECT_EQ(d->webPort(), 8080) << port;
        EXPECT_EQ(d->newWebPort.load(), 0) << port;
        d->setBusy(false);
    }
    DeviceHandle d(new DeviceInfo);
    setRecord(*d, "127.0.0.9", 8080, 0, "aa:bb:cc:dd:ee:09");
    d->setBusy(true);
    d->onLoginResult(R"({"status":"success","info":{"cookie":"c","token":"t","port":8443}})", d.get());
    EXPECT_EQ(d->webPort(), 8443);
    d->setBusy(false);
}

// The proof is computed on the pool: the GUI thread only queues it and later
// takes the result. A salt whose cost is out of bounds is a failed exchange.
TEST(KeyExchange, ProofIsMadeOffTheGuiThread)
{
    WorkerPool pool(1);
    DeviceHandle d(new DeviceInfo);
    d->keyExchangePool = &pool;
    d->password = QStringLiteral("admin123");
    const QJsonObject reply = QJsonDocument::fromJson(R"({"result":"success","data":{"Key_lists":[
        {"type":"base_salt","key":"c2FsdHNhbHRzYWx0c2FsdA==","iter":20000,"seq":7}]}})").object();
    d->parseTransKeyReplyThen(reply, &DeviceInfo::onVideoFormatQueried);
    EXPECT_TRUE(d->saltKey.isEmpty()); // nothing computed on this thread
    ASSERT_TRUE(testutil::waitFor([&] { return !d->saltKey.isEmpty(); }, 5000));
    EXPECT_EQ(d->saltKey.value(QStringLiteral("seq")).toInt(), 7);

    // Same result as the direct computation.
    DeviceHandle direct(new DeviceInfo);
    direct->password = QStringLiteral("admin123");
    direct->parseTransKeyReply(reply);
    EXPECT_EQ(direct->saltKey, d->saltKey);
    pool.shutdown();
}

TEST(KeyExchange, CostOutOfBoundsIsRefusedAtOnce)
{
    const std::string big = QByteArray(3000, 's').toBase64().toStdString();
    const std::string max = QByteArray(64, 's').toBase64().toStdString();
    const struct {
        const char* name;
        std::string salt;
        int iterations;
        bool usable;
    } cases[] = {
        {"3 KB salt at 10 M", big, 10000000, false},
        {"3 KB salt at 1,000", big, 1000, false},
        {"65-byte salt", QByteArray(65, 's').toBase64().toStdString(), 1000, false},
        {"10 M iterations", max, 10000000, false},
        {"one past the bound", max, kMaxProofIterations + 1, false},
        {"64-byte salt at the bound", max, kMaxProofIterations, true},
    };
    for (const auto& c : cases) {
        DeviceHandle d(new DeviceInfo);
        d->password = QStringLiteral("admin123");
        d->saltKey = QJsonObject{{QStringLiteral("cipher"), QStringLiteral("stale")}};
        const QByteArray json = QByteArray(R"({"data":{"Key_lists":[{"type":"base_salt","key":")")
                                + QByteArray::fromStdString(c.salt) + R"(","iter":)"
                                + QByteArray::number(c.iterations) + R"(,"seq":1}]}})";
        QElapsedTimer clock;
        clock.start();
        d->parseTransKeyReply(QJsonDocument::fromJson(json).object());
        // A refusal costs nothing; the usable case at the bound really makes
        // its proof, whose time depends on the machine and build.
        if (!c.usable) {
            EXPECT_LT(clock.elapsed(), 2000) << c.name;
        }
        EXPECT_EQ(!d->saltKey.isEmpty(), c.usable) << c.name;
        if (c.usable) {
            EXPECT_EQ(d->saltKey.value(QStringLiteral("cipher")).toString().size(), 88) << c.name;
        }
    }
}

// The count is the device's JSON number: one that is no whole number within
// int range (1e30 among them) is refused before any conversion.
TEST(KeyExchange, CountThatIsNoWholeIntIsRefused)
{
    const struct {
        const char* iter;
        bool usable;
    } cases[] = {
        {"1e30", false}, {"-1e30", false}, {"2147483648", false}, {"-2147483649", false}, {"1e308", false},
        {"1000.5", false}, {"-1000", false}, {"\"1000\"", false}, {"true", false}, {"null", false},
        {"1000", true}, {"1e3", true}, {"1000.0", true},
    };
    for (const auto& c : cases) {
        DeviceHandle d(new DeviceInfo);
        d->password = QStringLiteral("admin123");
        const QByteArray json = QByteArray(R"({"data":{"Key_lists":[{"type":"base_salt","key":"c2FsdHNhbHRzYWx0c2FsdA==","iter":)")
                                + c.iter + R"(,"seq":1}]}})";
        const QJsonDocument doc = QJsonDocument::fromJson(json);
        ASSERT_TRUE(doc.isObject()) << c.iter;
        d->parseTransKeyReply(doc.object());
        EXPECT_EQ(!d->saltKey.isEmpty(), c.usable) << c.iter;
    }
}

// A device that asks for 10 M iterations: the upgrade ends as a failed key
// exchange, quickly, and the token request is never sent.
TEST_F(HostileDevice, UpgradeWithAnOutOfBoundsSaltFails)
{
    const std::string ip = sim->address(0);
    ASSERT_TRUE(sim->patch(ip, std::string(R"({"iterations":10000000})")));
    sim->clearLog(ip);
    DeviceHandle d = device(0);
    RecordingPage page;
    d->registerPage(1, &page);
    d->operation.store(OperationManualUpgrade);
    d->setFirmwarePackage(FirmwarePackage::fromBytes(QByteArray(4096, 'p'), QStringLiteral("fw.bin")));
    d->wrapperHandle.store(std::int32_t(kt_create_device()));
    d->setBusy(true);
    QElapsedTimer clock;
    clock.start();
    QConnectEvent connected(DeviceEventType::Connect, 101);
    QCoreApplication::sendEvent(d.get(), &connected);
    ASSERT_TRUE(testutil::waitFor([&] { return page.heardFinished(); }, 10000));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(d->status.load(), 7);
    for (const Json::Value& r : sim->received(ip))
        EXPECT_NE(r["path"].asString(), "/API/Maintenance/SystemUpgrade/Token");
    ASSERT_TRUE(sim->patch(ip, std::string(R"({"iterations":1000})")));
}

} // namespace
