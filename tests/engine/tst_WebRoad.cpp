// The Qt network road against the simulated devices: the key exchange
// feeding the upgrade's authenticated token request, the upload with its
// progress and result, failure continuations, time-outs, Digest answers, the
// TLS probe, and answers handed to the GUI thread in paced turns.
#include "support/TsanDefaults.h"
#include "engine/EngineTestKit.h"
#include "support/SettingsOverride.h"
#include "support/SimDevice.h"
#include "support/LoopbackListener.h"
#include "support/TestWait.h"

#include "app/LanguageTable.h"
#include "device/DeviceEvents.h"
#include "device/upload/httpRequest.h"
#include "device/web/DeviceNetworkAccess.h"
#include "platform/devicelibs/KtSDKWrapper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <poll.h>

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

// Watches the upload progress events of a device without taking them.
class ProgressWatch final : public QObject
{
public:
    QVector<int> percents;
    bool eventFilter(QObject*, QEvent* event) override
    {
        acceptDeviceEvent(event); // read before the device takes it
        if (event->type() == DeviceEventType::Upgrade) {
            auto* e = static_cast<QUpgradeEvent*>(event);
            if (e->code == 394)
                percents.push_back(e->progress);
        }
        return false;
    }
};

class WebRoad : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Eight: more replies in flight at once than one GUI turn answers.
        sim = new testutil::SimDevice({"--count", "8"});
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        m_timeout = DeviceInfo::webTransferTimeoutMs.load();
        m_deadline = DeviceInfo::webRequestDeadlineMs.load();
    }
    void TearDown() override
    {
        DeviceInfo::webTransferTimeoutMs.store(m_timeout);
        DeviceInfo::webRequestDeadlineMs.store(m_deadline);
        for (const std::string& ip : sim->addresses())
            sim->clearFaults(ip);
    }

    // A device logged in to the simulator's web interface.
    DeviceHandle device(std::size_t i, const char* password = "admin123")
    {
        DeviceHandle d(new DeviceInfo);
        const std::string ip = sim->address(i);
        const Json::Value state = sim->device(ip);
        setRecord(*d, ip.c_str(), sim->webPort(ip), 0, state["mac"].asCString());
        d->https.store(state["https"].asBool());
        d->user = QStringLiteral("admin");
        d->password = QString::fromLatin1(password);
        const auto session = sim->openSession(ip);
        d->cookie = QByteArray::fromStdString(session.first);
        d->csrfToken = QByteArray::fromStdString(session.second);
        return d;
    }

    static FirmwarePackagePtr package(int size)
    {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = char(i * 7 + 3);
        return FirmwarePackage::fromBytes(bytes, QStringLiteral("fw.bin"));
    }

    // Starts the manual upgrade as the handler does once its session is open.
    static void startUpgrade(DeviceInfo* d, FirmwarePackagePtr pkg)
    {
        d->operation.store(OperationManualUpgrade);
        d->setFirmwarePackage(std::move(pkg));
        d->wrapperHandle.store(std::int32_t(kt_create_device()));
        d->setBusy(true);
        QConnectEvent connected(DeviceEventType::Connect, 101);
        QCoreApplication::sendEvent(d, &connected);
    }

    static testutil::SimDevice* sim;
    testutil::SettingsOverride m_settings{0, 0}; // web road
    int m_timeout = 0;
    int m_deadline = 0;
};

testutil::SimDevice* WebRoad::sim = nullptr;

TEST_F(WebRoad, KeyExchangeFeedsTheTokenRequestAndTheUploadReportsProgress)
{
    DeviceHandle d = device(0);
    RecordingPage page;
    d->registerPage(1, &page);
    ProgressWatch watch;
    d->installEventFilter(&watch);
    const FirmwarePackagePtr pkg = package(3 * 1024 * 1024);
    startUpgrade(d.get(), pkg);
    ASSERT_TRUE(testutil::waitFor([&] { return page.heardFinished(); }, 60000));
    d->removeEventFilter(&watch);

    EXPECT_EQ(d->status.load(), 8);
    EXPECT_FALSE(d->isBusy());
    EXPECT_EQ(d->wrapperHandle.load(), 0);
    // Progress only when the percentage changes, ending at 100.
    ASSERT_FALSE(watch.percents.isEmpty());
    for (int i = 1; i < watch.percents.size(); ++i)
        EXPECT_GT(watch.percents[i], watch.percents[i - 1]);
    EXPECT_EQ(watch.percents.last(), 100);
    // The device checked the proof made from its salt, then took the package.
    const Json::Value state = sim->device(sim->address(0));
    ASSERT_GE(state["upgrades"].size(), 1u);
    const Json::Value& upgrade = state["upgrades"][state["upgrades"].size() - 1];
    EXPECT_TRUE(upgrade["accepted"].asBool());
    EXPECT_EQ(upgrade["fileName"].asString(), "fw.bin");
    EXPECT_EQ(upgrade["receivedSize"].asInt64(), pkg->size());
    EXPECT_EQ(upgrade["headSize"].asInt(), 1024);
}

TEST_F(WebRoad, SmallestPackageIsAnnouncedWhole)
{
    DeviceHandle d = device(1);
    RecordingPage page;
    d->registerPage(1, &page);
    startUpgrade(d.get(), package(1024));
    ASSERT_TRUE(testutil::waitFor([&] { return page.heardFinished(); }, 30000));
    EXPECT_EQ(d->status.load(), 8);
    const Json::Value state = sim->device(sim->address(1));
    const Json::Value& upgrade = state["upgrades"][state["upgrades"].size() - 1];
    EXPECT_EQ(upgrade["fileSize"].asInt(), 1024);
    EXPECT_EQ(upgrade["receivedSize"].asInt(), 1024);
}

struct FailureCase
{
    const char* name;
    const char* faultsJson;
    int expectStatus;
};

TEST_F(WebRoad, FailuresEndTheUpgrade)
{
    const FailureCase cases[] = {
        {"salt refused", R"({"result":"failed","path":"/API/Maintenance/TransKey/Get"})", 7},
        {"token reply not JSON", R"({"badJson":true,"path":"/API/Maintenance/SystemUpgrade/Token"})", 7},
        {"connection dropped", R"({"drop":true,"path":"/API/Maintenance/SystemUpgrade/Token"})", 7},
        // The device stops answering in the middle: the transfer time-out ends it.
        {"no answer", R"({"delayMs":15000,"path":"/API/Maintenance/SystemUpgrade/Token"})", 7},
        // The key exchange's answer comes a byte at a time, each in time for
        // the transfer time-out: the whole-request deadline ends it.
        {"answer trickles", R"({"trickleMs":400,"path":"/API/Maintenance/TransKey/Get"})", 7},
    };
    DeviceInfo::webTransferTimeoutMs.store(1500);
    DeviceInfo::webRequestDeadlineMs.store(3000);
    for (const FailureCase& c : cases) {
        const std::string ip = sim->address(2);
        Json::Value faults;
        Json::Reader().parse(c.faultsJson, faults);
        ASSERT_TRUE(sim->setFaults(ip, faults));
        DeviceHandle d = device(2);
        RecordingPage page;
        d->registerPage(1, &page);
        QElapsedTimer clock;
        clock.start();
        startUpgrade(d.get(), package(4096));
        ASSERT_TRUE(testutil::waitFor([&] { return page.heardFinished(); }, 10000)) << c.name;
        EXPECT_LT(clock.elapsed(), 8000) << c.name;
        EXPECT_EQ(d->status.load(), c.expectStatus) << c.name;
        EXPECT_FALSE(d->isBusy()) << c.name;
        sim->clearFaults(ip);
    }
}

TEST_F(WebRoad, WithoutAWrapperSessionTheUpgradeFailsOnce)
{
    DeviceHandle d = device(3);
    RecordingPage page;
    d->registerPage(1, &page);
    d->operation.store(OperationManualUpgrade);
    d->setFirmwarePackage(package(2048));
    d->startWebUpgrade();
    ASSERT_TRUE(testutil::waitFor([&] { return page.heardFinished(); }, 5000));
    testutil::waitFor([] { return false; }, 300);
    EXPECT_EQ(d->status.load(), 7);
    EXPECT_EQ(page.count(), 1);
}

TEST_F(WebRoad, DigestChallengeIsAnsweredWithTheDevicesOwnCredentials)
{
    DeviceHandle first = device(0);
    DeviceHandle second = device(1, "wrong-password");
    first->operation.store(OperationVideoFormatSet);
    second->operation.store(OperationVideoFormatSet);
    // The device restarts into a new standard: briefly here.
    ASSERT_TRUE(sim->patch(sim->address(0), std::string(R"({"lib":{"rebootMs":100}})")));
    HttpRequestParam set;
    set.path = QStringLiteral("API/Maintenance/Customfactory/Set");
    set.body = R"({"data":{"video_format":"NTSC"}})";
    set.failEventType = DeviceEventType::VideoFormat;
    set.failEventCode = 1040;
    set.onSuccess = &DeviceInfo::sendUpgradeTokenRequest; // never reached for the wrong password
    set.onFailure = &DeviceInfo::onVideoFormatOccurredError;
    // The right password sets the format; the wrong one fails through its continuation.
    HttpRequestParam setFirst = set;
    setFirst.onSuccess = &DeviceInfo::onVideoFormatQueried;
    first->sendHttpRequest(setFirst);
    second->sendHttpRequest(set);
    ASSERT_TRUE(testutil::waitFor([&] { return second->status.load() == 86; }, 10000));
    // The two requests run side by side: the first may still be on its way.
    EXPECT_TRUE(testutil::waitFor([&] {
        return sim->device(sim->address(0))["settings"]["Customfactory"]["video_format"].asString() == "NTSC";
    }, 10000));

    HttpRequestParam get;
    get.path = QStringLiteral("API/Maintenance/Customfactory/Get");
    get.body = "{}";
    get.onSuccess = &DeviceInfo::onVideoFormatQueried;
    first->videoFormatText = QString();
    testutil::waitFor([] { return false; }, 300); // back from the restart, which ended its sessions
    const auto session = sim->openSession(sim->address(0));
    first->cookie = QByteArray::fromStdString(session.first);
    first->csrfToken = QByteArray::fromStdString(session.second);
    first->sendHttpRequest(get);
    ASSERT_TRUE(testutil::waitFor([&] { return first->videoFormatText.get() == QStringLiteral("NTSC"); }, 10000));

    // The first device's digest request was answered, and never with Basic.
    bool sawDigest = false;
    for (const Json::Value& r : sim->received(sim->address(0))) {
        for (const Json::Value& h : r["headers"]) {
            const std::string text = h.toStyledString();
            EXPECT_EQ(text.find("Basic "), std::string::npos);
            sawDigest = sawDigest || text.find("Digest username=") != std::string::npos;
        }
    }
    EXPECT_TRUE(sawDigest);
}

// Replies that arrive together, here while the GUI thread is busy, are read
// on the network threads meanwhile and answered over several GUI turns, never
// more than kFinishesPerTurn in one.
TEST_F(WebRoad, RepliesArrivingTogetherAreAnsweredInPacedTurns)
{
    constexpr int kPerDevice = 6; // Qt's connections per host: all in flight at once
    const std::vector<std::string> ips = sim->addresses();
    const int total = int(ips.size()) * kPerDevice;
    ASSERT_GT(total, DeviceNetworkAccess::kFinishesPerTurn);
    // Shared with the answers: a failed assertion leaves them nothing dangling.
    struct Count
    {
        int answered = 0, good = 0, sinceTurn = 0, longestTurn = 0;
        bool offGuiThread = false;
    };
    const auto count = std::make_shared<Count>();
    Json::Value delay;
    Json::Reader().parse(R"({"delayMs":400,"path":"/API/AccountRules/Get"})", delay);
    for (const std::string& ip : ips) {
        sim->clearLog(ip);
        ASSERT_TRUE(sim->setFaults(ip, delay));
        const auto session = sim->openSession(ip);
        QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2/API/AccountRules/Get")
                                         .arg(QString::fromStdString(ip))
                                         .arg(sim->webPort(ip))));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Cookie", QByteArray::fromStdString(session.first));
        request.setRawHeader("X-csrftoken", QByteArray::fromStdString(session.second));
        for (int i = 0; i < kPerDevice; ++i)
            DeviceNetworkAccess::post(request, "{}", [count](const WebReply& reply) {
                count->offGuiThread = count->offGuiThread || QThread::currentThread() != qApp->thread();
                ++count->answered;
                count->longestTurn = std::max(count->longestTurn, ++count->sinceTurn);
                if (reply.error == QNetworkReply::NoError
                    && reply.object.value(QStringLiteral("result")).toString() == QStringLiteral("success"))
                    ++count->good;
            });
    }
    // Every request reached its device; the answers wait there.
    ASSERT_TRUE(testutil::waitFor([&] {
        std::size_t seen = 0;
        for (const std::string& ip : ips)
            seen += sim->received(ip).size();
        return int(seen) == total;
    }, 5000));
    EXPECT_EQ(count->answered, 0);
    // Busy while they all come in.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    QTimer turn; // zero interval: fires once in every pass of the event loop
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [count] { count->sinceTurn = 0; });
    turn.start();
    ASSERT_TRUE(testutil::waitFor([&] { return count->answered == total; }, 10000));
    EXPECT_EQ(count->good, total);
    EXPECT_FALSE(count->offGuiThread);
    EXPECT_EQ(count->longestTurn, DeviceNetworkAccess::kFinishesPerTurn);
}

// A request still open when the process ends: the network threads end with
// the application, without a hang or a crash (the test's exit shows it).
TEST(WebRoadExit, ARequestStillOpenAtExitEndsWithTheProcess)
{
    int port = 0;
    const int silent = testutil::listenOnLoopback(&port); // never answers; closed by the exit
    ASSERT_GE(silent, 0);
    const auto called = std::make_shared<bool>(false);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/API/AccountRules/Get").arg(port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(60000);
    DeviceNetworkAccess::post(request, "{}", [called](const WebReply&) { *called = true; });
    ASSERT_TRUE(testutil::waitFor([&] {
        pollfd p{silent, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }));
    EXPECT_FALSE(*called);
}

TEST_F(WebRoad, ProbeHttps)
{
    const std::string tlsIp = sim->address(3);
    ASSERT_TRUE(sim->patch(tlsIp, std::string(R"({"https":true})")));
    DeviceHandle tls = device(3);
    tls->https.store(false);
    const QUrl secure = tls->probeHttps();
    EXPECT_EQ(secure.scheme(), QStringLiteral("https"));
    EXPECT_TRUE(tls->https.load());
    // The road's TLS settings travel with the request to its network thread:
    // the device's self-signed certificate is taken and it answers over https.
    sim->clearLog(tlsIp);
    HttpRequestParam get;
    get.path = QStringLiteral("API/Maintenance/Customfactory/Get");
    get.body = "{}";
    get.onSuccess = &DeviceInfo::onVideoFormatQueried;
    tls->videoFormatText = QStringLiteral("unanswered");
    tls->sendHttpRequest(get);
    EXPECT_TRUE(testutil::waitFor([&] { return tls->videoFormatText.get() != QStringLiteral("unanswered"); }, 10000));
    const Json::Value log = sim->received(tlsIp);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[log.size() - 1]["service"].asString(), "https");
    ASSERT_TRUE(sim->patch(tlsIp, std::string(R"({"https":false})")));

    // A port that accepts but never speaks TLS: back within the probe's bound.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    DeviceHandle plain(new DeviceInfo);
    setRecord(*plain, "127.0.0.1", silent.serverPort(), 0, "aa:bb:cc:dd:ee:01");
    QElapsedTimer clock;
    clock.start();
    const QUrl url = plain->probeHttps();
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_EQ(url.toString(), QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
    EXPECT_FALSE(plain->https.load());
}

TEST(TransKeyReply, OnlyTheFirstEntryCounts)
{
    DeviceHandle d(new DeviceInfo);
    d->password = QStringLiteral("admin123");
    const QJsonObject reply = QJsonDocument::fromJson(R"({"result":"success","data":{"Key_lists":[
        {"type":"base_salt","key":"c2FsdHNhbHRzYWx0c2FsdA==","iter":10,"seq":7},
        {"type":"base_salt","key":"b3RoZXJvdGhlcm90aGVyIQ==","iter":10,"seq":8}]}})").object();
    d->parseTransKeyReply(reply);
    EXPECT_EQ(d->saltKey.value(QStringLiteral("seq")).toInt(), 7);
    EXPECT_FALSE(d->saltKey.value(QStringLiteral("cipher")).toString().isEmpty());

    // A public key of one character leaves nothing to encrypt with.
    const QJsonObject shortKey = QJsonDocument::fromJson(
        R"({"data":{"Key_lists":[{"type":"base_x_public","key":"A","seq":3}]}})").object();
    d->parseTransKeyReply(shortKey);
    EXPECT_TRUE(d->publicKey.isEmpty());
    // A missing entry changes nothing.
    const QJsonObject before = d->saltKey;
    d->parseTransKeyReply(QJsonObject());
    EXPECT_EQ(d->saltKey, before);
}

TEST(VideoFormatQuery, MissingFormatShowsTheDefaultText)
{
    DeviceHandle d(new DeviceInfo);
    d->videoFormatText = QStringLiteral("PAL");
    d->onVideoFormatQueried(QJsonDocument::fromJson(R"({"result":"success","data":{}})").object());
    EXPECT_EQ(d->videoFormatText.get(), LanguageTable::text(317));
    d->onVideoFormatQueried(QJsonDocument::fromJson(R"({"result":"failed","data":{"video_format":"NTSC"}})").object());
    EXPECT_EQ(d->videoFormatText.get(), LanguageTable::text(317));
}

} // namespace

namespace {

// The automatic road's upload thread: its own signal, progress as 1024, and
// the device's web port whatever the URL names.
TEST_F(WebRoad, AutomaticUploadThreadUsesItsOwnSignalAndTheWebPort)
{
    DeviceHandle d = device(1);
    const std::string ip = sim->address(1);
    sim->clearLog(ip);
    auto* thread = new httpRequest(d.get());
    int manual = 0, automatic = 0;
    bool result = true;
    QObject::connect(thread, &httpRequest::taskFinished, d.get(), [&](bool) { ++manual; });
    QObject::connect(thread, &httpRequest::taskAutoFinished, d.get(), [&](bool ok) { ++automatic; result = ok; });
    thread->configureClient(d->cookie.reveal(), d->csrfToken.reveal(), d->ip(), d->https.load(), d->webPort());
    thread->setUploadParams(QStringLiteral("http://%1:1/API/Maintenance/SystemUpgrade/Upgrade").arg(d->ip()),
                            "0123456789abcdef", QString(), 2048, 16);
    thread->setPackage(package(2048));
    thread->setAutoUpgrade(true);
    thread->start();
    const QPointer<httpRequest> alive(thread);
    ASSERT_TRUE(testutil::waitFor([&] { return automatic == 1; }, 20000));
    // Once ended, the thread goes by itself.
    EXPECT_TRUE(testutil::waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return alive.isNull();
    }, 5000));
    EXPECT_EQ(manual, 0);
    EXPECT_FALSE(result); // the device issued no such token
    bool reached = false;
    for (const Json::Value& r : sim->received(ip))
        reached = reached || r["path"].asString() == "/API/Maintenance/SystemUpgrade/Upgrade";
    EXPECT_TRUE(reached);
}

} // namespace
