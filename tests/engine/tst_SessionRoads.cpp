// Sessions against the simulated devices on the KtNet and the wrapper road:
// right and wrong credentials, logout on the road of the login, a network
// change, and devices that stop answering.
#include "support/TsanDefaults.h"
#include "engine/EngineTestKit.h"
#include "support/LibCallbacks.h"
#include "support/LibSim.h"
#include "support/SettingsOverride.h"
#include "support/TestWait.h"

#include "device/DeviceEvents.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtSDKWrapper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <set>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace enginetest;

namespace {

constexpr const char* kUser = "admin";
constexpr const char* kPassword = "admin123";

enum class Road { KtNet, Onvif, Wrapper };
constexpr int kOnvifPort = 8080;

struct DeviceDeleter
{
    void operator()(DeviceInfo* device) const
    {
        testutil::waitFor([device] { return !device->isBusy(); }, 2000);
        DeviceInfo::retire(device);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
using DeviceHandle = std::unique_ptr<DeviceInfo, DeviceDeleter>;

class SessionRoads : public ::testing::TestWithParam<Road>
{
protected:
    static void SetUpTestSuite()
    {
        sim = new testutil::LibSim(6);
        ASSERT_TRUE(sim->start());
        KtNetInit();
        KtNetSetEncryption(1);
        for (const SearchDevRsp& r : testutil::searchKtNetRecords())
            records[SearchDevRsp::fieldBytes(r.ip).toStdString()] = r;
        ASSERT_EQ(records.size(), sim->count());
    }
    static void TearDownTestSuite()
    {
        KtNetRelease();
        delete sim;
        sim = nullptr;
    }

    void SetUp() override
    {
        m_settings = std::make_unique<testutil::SettingsOverride>(0, GetParam() == Road::Wrapper ? 0 : 1);
        m_timeout = DeviceInfo::sessionStartTimeoutMs.load();
    }
    void TearDown() override
    {
        DeviceInfo::sessionStartTimeoutMs.store(m_timeout);
        for (std::size_t i = 0; i < sim->count(); ++i)
            sim->sim().clearFaults(sim->address(i));
    }

    DeviceHandle device(std::size_t i, const char* password = kPassword)
    {
        DeviceHandle d(new DeviceInfo);
        const SearchDevRsp r = records.at(sim->address(i));
        d->setSearchResult(&r, std::string(), GetParam() == Road::Onvif);
        if (GetParam() == Road::Onvif) {
            d->isOnvif = true;
            d->record.update([](SearchDevRsp& rec) { rec.webPort = kOnvifPort; });
        }
        d->user = QString::fromLatin1(kUser);
        d->password = QString::fromLatin1(password);
        return d;
    }

    // `count` devices of the simulator's, all pointed at one local port (a
    // server of the test's that never answers).
    std::vector<DeviceHandle> devicesAt(quint16 port, int count)
    {
        std::vector<DeviceHandle> devices;
        for (int i = 0; i < count; ++i) {
            devices.push_back(device(std::size_t(i) % sim->count()));
            devices.back()->record.update([port](SearchDevRsp& r) {
                SearchDevRsp::setField(r.ip, QByteArrayLiteral("127.0.0.1"));
                r.mediaPort = port;
            });
        }
        return devices;
    }

    // Runs a starter on the pool and waits until the page hears the end.
    static bool runToEnd(DeviceInfo* d, void (*starter)(DeviceInfo*), RecordingPage& page, int ms = 15000)
    {
        EXPECT_TRUE(DeviceInfo::addTask(starter, d, 0));
        return testutil::waitFor([&] { return page.heardFinished() && !d->isBusy(); }, ms);
    }

    static testutil::LibSim* sim;
    static std::map<std::string, SearchDevRsp> records;
    std::unique_ptr<testutil::SettingsOverride> m_settings;
    int m_timeout = 0;
};

testutil::LibSim* SessionRoads::sim = nullptr;

// The wrapper road addresses a device by the keys of its JSON search record.
void setWrapperKeys(DeviceInfo& d, const std::string& ip)
{
    testutil::JsonCollector collector;
    const KtJobHandle job =
        kt_start_multi_search(R"({"delay":200,"timeout":1500})", &testutil::JsonCollector::callback, &collector);
    if (job == 0)
        return;
    collector.waitFor(0, 1);
    kt_stop_multi_search(job);
    std::lock_guard<std::mutex> lock(collector.mutex);
    for (const std::string& text : collector.texts) {
        Json::Value v;
        Json::Reader().parse(text, v);
        if (v["wired ip"].asString() != ip)
            continue;
        const std::string id = v["dev id"].asString(), enc = v["dev enc"].asString();
        d.record.update([&](SearchDevRsp& r) {
            SearchDevRsp::setField(r.devId, QByteArray::fromStdString(id));
            SearchDevRsp::setField(r.devEnc, QByteArray::fromStdString(enc));
        });
    }
}
std::map<std::string, SearchDevRsp> SessionRoads::records;

TEST_P(SessionRoads, RightCredentialsOpenAndCloseTheSession)
{
    DeviceHandle d = device(0);
    RecordingPage page;
    d->registerPage(1, &page);
    int closes = 0;
    QObject::connect(d.get(), &DeviceInfo::logout, [&closes] { ++closes; });
    ASSERT_TRUE(runToEnd(d.get(), DeviceInfo::doMatchVersionWork, page));
    EXPECT_EQ(d->status.load(), 0);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(d->sessionHandle.load(), 0);
    EXPECT_EQ(d->wrapperHandle.load(), 0);
    if (GetParam() == Road::Wrapper) {
        // The wrapper login handed over the device's web session.
        EXPECT_FALSE(d->cookie.isEmpty());
        EXPECT_EQ(d->newWebPort.load(), sim->sim().webPort(sim->address(0)));
    }
}

TEST_P(SessionRoads, WrongPasswordEndsWithStatus3)
{
    DeviceHandle d = device(1, "not-the-password");
    RecordingPage page;
    d->registerPage(13, &page);
    ASSERT_TRUE(runToEnd(d.get(), DeviceInfo::doQueryDeveloperWork, page));
    EXPECT_EQ(d->status.load(), 3);
    EXPECT_EQ(page.lastFinished(), 1);
}

TEST_P(SessionRoads, LogoutUsesTheRoadOfTheLogin)
{
    TaskBodiesReset reset;
    // A task that leaves the session open, so the test closes it itself.
    static std::atomic<int> roadSeen{-1};
    roadSeen.store(-1);
    DeviceTaskBodies::install(DeviceTask::QueryStream, [](DeviceInfo* d) { roadSeen.store(d->sessionRoad()); });
    DeviceHandle d = device(2);
    ASSERT_TRUE(DeviceInfo::addTask(DeviceInfo::doQueryStreamWork, d.get(), 0));
    ASSERT_TRUE(testutil::waitFor([] { return roadSeen.load() != -1; }, 15000));
    const int road = roadSeen.load();
    const int expected = GetParam() == Road::KtNet ? DeviceInfo::RoadKtNet
        : GetParam() == Road::Onvif                ? DeviceInfo::RoadOnvif
                                                   : DeviceInfo::RoadWrapper;
    EXPECT_EQ(road, expected);
    EXPECT_TRUE(d->isBusy());
    // The settings change road before the logout; the session still closes.
    testutil::SettingsOverride switched(0, GetParam() == Road::Wrapper ? 1 : 0);
    d->logoutDevice(__LINE__);
    EXPECT_FALSE(d->isBusy());
    EXPECT_EQ(d->sessionHandle.load(), 0);
    EXPECT_EQ(d->wrapperHandle.load(), 0);
    EXPECT_EQ(d->sessionRoad(), DeviceInfo::RoadNone);
}

TEST_P(SessionRoads, UnansweredLoginEndsWithAFailureStatus)
{
    DeviceInfo::sessionStartTimeoutMs.store(2000);
    const std::string ip = sim->address(3);
    // The device takes far longer than any time-out to answer anything.
    sim->sim().setFaults(ip, Json::Value(Json::objectValue));
    Json::Value faults(Json::objectValue);
    faults["delayMs"] = 20000;
    sim->sim().setFaults(ip, faults);
    DeviceHandle d = device(3);
    QTcpServer silent; // accepts the connection and never says a word
    if (GetParam() != Road::Wrapper) {
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
        const quint16 port = silent.serverPort();
        d->record.update([port](SearchDevRsp& r) {
            SearchDevRsp::setField(r.ip, QByteArrayLiteral("127.0.0.1"));
            r.mediaPort = port;
            r.webPort = port;
        });
    }
    QElapsedTimer clock;
    clock.start();
    RecordingPage page;
    d->registerPage(11, &page);
    ASSERT_TRUE(runToEnd(d.get(), DeviceInfo::doRebootWork, page, 30000));
    // Bounded by the session watchdog (the library may give up sooner).
    EXPECT_LT(clock.elapsed(), 6000);
    const int status = d->status.load();
    EXPECT_TRUE(status == 1 || status == 2 || status == 3) << status;
    EXPECT_EQ(page.lastFinished(), 1);
}

// Many devices start at once on the pool's workers and none is answered:
// every watchdog, armed from many threads together, ends its device once.
TEST_P(SessionRoads, UnansweredLoginsOfManyDevicesEachEndOnce)
{
    if (GetParam() != Road::KtNet)
        GTEST_SKIP() << "the watchdogs are the same on every road";
    DeviceInfo::sessionStartTimeoutMs.store(400);
    QTcpServer silent; // accepts the connections and never says a word
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const quint16 port = silent.serverPort();
    constexpr int kDevices = 120;
    std::vector<DeviceHandle> devices = devicesAt(port, kDevices);
    RecordingPage page;
    for (DeviceHandle& d : devices)
        d->registerPage(11, &page);
    for (DeviceHandle& d : devices)
        ASSERT_TRUE(DeviceInfo::addTask(DeviceInfo::doRebootWork, d.get(), 0));
    const auto finishedCount = [&] {
        int n = 0;
        for (const PageCall& c : page.calls())
            n += c.finished ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(testutil::waitFor([&] { return finishedCount() == kDevices; }, 20000)) << finishedCount();
    // No second end (a watchdog armed twice, or one lost and the library's own time-out after it).
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(finishedCount(), kDevices);
    std::set<DeviceInfo*> ended;
    for (const PageCall& c : page.calls())
        if (c.finished)
            ended.insert(c.device);
    EXPECT_EQ(int(ended.size()), kDevices);
    for (DeviceHandle& d : devices)
        EXPECT_FALSE(d->isBusy());
}

// Logouts of a batch on the GUI thread: the closes are taken by a few pool
// tasks in chunks; every device's connection ends, none is left open.
TEST_P(SessionRoads, LogoutsOfManyDevicesCloseEveryConnection)
{
    if (GetParam() != Road::KtNet)
        GTEST_SKIP() << "a KtNet stop closes its connection at once (an ONVIF stop leaves a request in "
                        "flight to its time-out; the wrapper's logout is a web request)";
    DeviceInfo::sessionStartTimeoutMs.store(60000);
    QTcpServer silent; // accepts the connections and never says a word
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const quint16 port = silent.serverPort();
    // Below the listen backlog (50), so no connect waits for a SYN retry.
    constexpr int kDevices = 40;
    std::vector<DeviceHandle> devices = devicesAt(port, kDevices);
    for (DeviceHandle& d : devices)
        ASSERT_TRUE(DeviceInfo::addTask(DeviceInfo::doMatchVersionWork, d.get(), 0));
    std::vector<QTcpSocket*> accepted;
    ASSERT_TRUE(testutil::waitFor(
        [&] {
            while (QTcpSocket* s = silent.nextPendingConnection())
                accepted.push_back(s);
            return int(accepted.size()) == kDevices;
        },
        15000))
        << accepted.size();
    for (DeviceHandle& d : devices)
        ASSERT_TRUE(testutil::waitFor([&] { return d->isBusy() && d->sessionHandle.load() != 0; }, 5000));
    const auto stillOpen = [&] {
        int n = 0;
        for (QTcpSocket* s : accepted) {
            s->readAll();
            n += s->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        }
        return n;
    };
    // In waves, each closed before the next begins: a wave after the pool
    // went idle must get its own close tasks again. Each wave's wait stays
    // well below the library's own time-out of an unanswered start, which
    // would close the connections too.
    constexpr int kWave = 10;
    for (int first = 0; first < kDevices; first += kWave) {
        for (int i = first; i < first + kWave; ++i) {
            devices[std::size_t(i)]->logoutDevice(__LINE__);
            EXPECT_FALSE(devices[std::size_t(i)]->isBusy());
        }
        EXPECT_TRUE(testutil::waitFor([&] { return stillOpen() == kDevices - first - kWave; }, 1000))
            << "wave from " << first << ": " << stillOpen() << " connections open";
    }
}

TEST_P(SessionRoads, NetworkChange)
{
    if (GetParam() == Road::Onvif)
        GTEST_SKIP() << "the network change of ONVIF devices is its own operation";
    const std::string ip = sim->address(4);
    DeviceHandle d = device(4);
    if (GetParam() == Road::Wrapper) {
        setWrapperKeys(*d, ip);
        ASSERT_FALSE(d->devEnc().isEmpty());
    }
    d->setNetworkParams(QString::fromStdString(ip), d->mediaPort(), d->webPort(), QStringLiteral("127.0.0.254"),
                        QStringLiteral("255.0.0.0"), 2, QStringLiteral("127.0.0.53"), QString());
    d->httpWebPort = d->webPort();
    RecordingPage search, information;
    d->registerPage(0, &search);
    d->registerPage(2, &information);
    // The search page takes the outcome as its row flag; the information
    // page hears that the device is finished.
    ASSERT_TRUE(runToEnd(d.get(), DeviceInfo::doModifyWork, information));
    EXPECT_EQ(search.count(), 1);
    EXPECT_EQ(d->status.load(), GetParam() == Road::KtNet ? 5 : 61);
    const Json::Value state = sim->sim().device(ip);
    EXPECT_NE(state.toStyledString().find("127.0.0.254"), std::string::npos) << "gateway not changed";
    if (GetParam() == Road::KtNet) {
        EXPECT_EQ(d->gatewayText(), QStringLiteral("127.0.0.254"));
    }

    // The wrong password is refused and leaves the record alone.
    DeviceHandle wrong = device(4, "wrong");
    wrong->setNetworkParams(QString::fromStdString(ip), wrong->mediaPort(), wrong->webPort(),
                            QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0"), 2, QString(), QString());
    if (GetParam() == Road::Wrapper) {
        wrong->record.update([&](SearchDevRsp& r) { r = d->recordCopy(); });
    }
    RecordingPage wrongPage;
    wrong->registerPage(2, &wrongPage);
    ASSERT_TRUE(runToEnd(wrong.get(), DeviceInfo::doModifyWork, wrongPage));
    EXPECT_NE(wrong->status.load(), GetParam() == Road::KtNet ? 5 : 61);
}

// The ONVIF network read runs inline once the ONVIF session is open.
TEST_P(SessionRoads, OnvifNetworkReadFillsTheRecord)
{
    if (GetParam() != Road::Onvif)
        GTEST_SKIP() << "ONVIF devices only";
    const std::string ip = sim->address(5);
    DeviceHandle d = device(5);
    d->record.update([](SearchDevRsp& r) {
        SearchDevRsp::setField(r.netmask, QByteArrayLiteral("1.1.1.1"));
        r.webPort = kOnvifPort;
    });
    RecordingPage page;
    d->registerPage(0, &page);
    ASSERT_TRUE(runToEnd(d.get(), DeviceInfo::doQueryOnvifWork, page));
    EXPECT_EQ(d->status.load(), 24);
    EXPECT_EQ(d->familyStatusAt(10), 24);
    EXPECT_EQ(d->ip(), QString::fromStdString(ip));
    EXPECT_EQ(d->netmaskText(), QStringLiteral("255.255.0.0"));
    EXPECT_EQ(d->webPort(), kOnvifPort);
}

// A multi-device job that never reports about this device still ends it.
TEST_P(SessionRoads, SilentUpdateJobEndsWithNoResponse)
{
    if (GetParam() != Road::Wrapper)
        GTEST_SKIP() << "the update job belongs to the wrapper road";
    const int saved = DeviceInfo::jobTimeoutMs.load();
    DeviceInfo::jobTimeoutMs.store(800);
    const std::string ip = sim->address(5);
    DeviceHandle d = device(5);
    setWrapperKeys(*d, ip);
    ASSERT_FALSE(d->devEnc().isEmpty());
    // The device goes quiet: a reboot that lasts longer than the test.
    ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"lib":{"rebootMs":20000}})")));
    testutil::StatusCollector status;
    NetConnectRecord rec = testutil::connectRecord<NetConnectRecord>(ip, d->mediaPort(), kUser, kPassword, &status);
    KtNetHandle session = KtNetConnectionStartEx(&rec);
    ASSERT_EQ(status.wait(), 101u);
    NetRemoteTestRequest reboot;
    reboot.command = 0x12f;
    KtNetRemoteTest(session, &reboot);
    KtNetConnectionStop(&session);
    d->setNetworkParams(d->ip(), d->mediaPort(), d->webPort(), QStringLiteral("127.0.0.1"),
                        QStringLiteral("255.0.0.0"), 2, QString(), QString());
    RecordingPage information;
    d->registerPage(2, &information);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(runToEnd(d.get(), DeviceInfo::doModifyWork, information, 20000));
    EXPECT_EQ(d->status.load(), 69);
    EXPECT_EQ(d->updateJob.load(), 0);
    DeviceInfo::jobTimeoutMs.store(saved);
}

// Watches upload progress without taking the events.
class ProgressWatch final : public QObject
{
public:
    QVector<int> percents;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == DeviceEventType::Upgrade && static_cast<QUpgradeEvent*>(event)->code == 394)
            percents.push_back(static_cast<QUpgradeEvent*>(event)->progress);
        return false;
    }
};

// The manual upgrade end to end: admission, login, the upload with its
// progress, the result, the logout and the admission place given back.
TEST_P(SessionRoads, ManualUpgradeReportsProgressAndResult)
{
    if (GetParam() == Road::Onvif)
        GTEST_SKIP() << "ONVIF devices are not upgraded";
    const int limit = DeviceInfo::maxConcurrentUpgrades.load();
    DeviceInfo::useParallelUpgrade();
    // The upgrade of the road before restarts the device; a restarting device answers nothing.
    const std::string ip = sim->address(2);
    ASSERT_TRUE(testutil::waitFor([&] { return !sim->sim().device(ip)["lib"]["offline"].asBool(); }, 10000));
    DeviceHandle d = device(2);
    QByteArray bytes("VERSION=9.9.9\n");
    bytes += QByteArray(512 * 1024, 'p');
    d->setFirmwarePackage(FirmwarePackage::fromBytes(bytes, QStringLiteral("fw.bin")));
    RecordingPage page;
    d->registerPage(1, &page);
    ProgressWatch watch;
    d->installEventFilter(&watch);
    ASSERT_TRUE(runToEnd(d.get(), DeviceInfo::doUpgradeWork, page, 60000));
    d->removeEventFilter(&watch);
    EXPECT_EQ(d->status.load(), 8);
    ASSERT_FALSE(watch.percents.isEmpty());
    for (int i = 1; i < watch.percents.size(); ++i)
        EXPECT_GT(watch.percents[i], watch.percents[i - 1]);
    EXPECT_EQ(watch.percents.last(), 100);
    EXPECT_EQ(d->upgradeHandle.load(), 0);
    EXPECT_EQ(DeviceInfo::upgradeAdmission().running, 0);
    DeviceInfo::maxConcurrentUpgrades.store(limit);
}

INSTANTIATE_TEST_SUITE_P(Roads, SessionRoads, ::testing::Values(Road::KtNet, Road::Onvif, Road::Wrapper),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return info.param == Road::KtNet ? std::string("KtNet")
                                 : info.param == Road::Onvif  ? std::string("Onvif")
                                                              : std::string("Wrapper");
                         });

} // namespace
