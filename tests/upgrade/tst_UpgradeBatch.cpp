// Manual upgrade batches end to end against the simulated devices: the task
// on both roads, the upgrade manager with a scaled clock (one manager second
// is a few milliseconds), its re-discovery, the verdicts and the report.
#include "support/TsanDefaults.h"
#include "UpgradeTestKit.h"
#include "operations/OperationSimFixture.h"
#include "support/NumberedLanguage.h"

#include "app/VdAppSetting.h"
#include "device/EventTables.h"
#include "table/DeviceTableKind.h"
#include "upgrade/UpgradeDeviceInfo.h"
#include "upgrade/UpgradeManager.h"
#include "upgrade/UpgradeResultChecker.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace optest;
using namespace upgradetest;

namespace {

constexpr int kDevices = 50;
constexpr int kPackageSize = 64 * 1024;

// The upgrade page as a task sees it: every report with the device's status
// and upload percent at that moment.
class UpgradeListener final : public DeviceTaskListener
{
public:
    struct Call
    {
        DeviceInfo* device;
        bool finished;
        int status;
        int percent;
    };
    void OnDeviceTaskDone(DeviceInfo* device, bool finished) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({device, finished, device->familyStatusAt(DeviceStatusTable::SlotUpgrade),
                           device->uploadPercent.load()});
    }
    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

struct Scale
{
    Scale()
    {
        UpgradeManager::msPerSecond.store(10);
        UpgradeManager::rebootWaitSeconds.store(120); // 1.2 s
        UpgradeManager::searchLimitSeconds.store(800); // 8 s: two search rounds
        UpgradeManager::searchIntervalMs.store(3300);  // the multi-search round lasts 3 s
        UpgradeManager::holdLimitSeconds.store(10);
        UpgradeManager::uploadLimitSeconds.store(2); // real seconds: the stalled upload

    }
    ~Scale()
    {
        UpgradeManager::msPerSecond.store(1000);
        UpgradeManager::rebootWaitSeconds.store(120);
        UpgradeManager::searchLimitSeconds.store(300);
        UpgradeManager::searchIntervalMs.store(5000);
        UpgradeManager::holdLimitSeconds.store(180);
        UpgradeManager::uploadLimitSeconds.store(120);
    }
};

Json::Value parsed(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

} // namespace

class UpgradeBatch : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sim = new OperationSim(kDevices);
        ASSERT_TRUE(sim->start());
        // Texts the report takes from the language name their numbers.
        ASSERT_TRUE(testutil::loadNumberedLanguage({}, 800));
        ASSERT_TRUE(dir.isValid());
        packagePath = dir.filePath(QStringLiteral("fw.sw"));
        ASSERT_TRUE(writeFile(packagePath, packageBytes("V9.9.9", kPackageSize)));
        package = FirmwarePackage::fromFile(packagePath);
        ASSERT_TRUE(package);
    }
    static void TearDownTestSuite()
    {
        package.reset();
        sim->stop();
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        UpgradeResultChecker::today = [] { return QDate(2026, 5, 1); };
        QFile::remove(UpgradeResultChecker::reportPath(QDate(2026, 5, 1)));
    }
    void TearDown() override { UpgradeResultChecker::today = [] { return QDate::currentDate(); }; }

    // Devices as the page starts them: credentials, package, page slot, starter.
    void start(UpgradeManager& manager, const std::vector<DeviceHandle>& devices, UpgradeListener& page)
    {
        QList<DeviceInfo*> list;
        for (const DeviceHandle& d : devices) {
            d->setFamilyStatus(DeviceStatusTable::SlotUpgrade, 4);
            d->registerPage(UpgradeTable, &page);
            d->firmwarePath = packagePath;
            d->setFirmwarePackage(package);
            list << d.get();
        }
        QObject::connect(&manager, &UpgradeManager::phaseChanged, &manager, &UpgradeManager::postPhaseEvent);
        ASSERT_TRUE(manager.startBatch(list, nullptr, package->size()));
        for (DeviceInfo* d : list)
            ASSERT_TRUE(DeviceInfo::addTask(&DeviceInfo::doUpgradeWork, d, 0));
    }
    static int phaseOf(const UpgradeTask* task) { return task ? task->phase : -1; }

    static OperationSim* sim;
    static QTemporaryDir dir;
    static QString packagePath;
    static FirmwarePackagePtr package;
};

OperationSim* UpgradeBatch::sim = nullptr;
QTemporaryDir UpgradeBatch::dir;
QString UpgradeBatch::packagePath;
FirmwarePackagePtr UpgradeBatch::package;

struct Expect
{
    const char* name;
    const char* lib;  // patch of the device's "lib" switches, or null
    int phase;
    const char* result;
    const char* reason;
    int status;       // the device's upgrade status in the end
};

// Devices 0..5 on the web road, 6..9 on the library road. The row's status
// names the reason the report gives.
const Expect kWeb[] = {
    {"upgraded", nullptr, PhaseSucceeded, "Succeed", "", 16},
    {"same version", R"({"upgradeFault":"oldVersion"})", PhaseFailed, "Failed",
     "Unexpected device version (version not changed).", EventTables::VersionUnchangedStatus},
    {"never back", R"({"rebootMs":600000})", PhaseTimedOut, "Failed", "Search failed after 800 seconds.", 19},
    {"cut off during the upload", R"({"upgradeFault":"stall","upgradeStallMs":4000})", PhaseFailed, "Failed",
     "Upload failed.", EventTables::UploadUnfinishedStatus},
    {"refuses the package", R"({"upgradeFault":"fail"})", PhaseFailed, "Failed",
     "Upload disconnected, maybe file is incompatible to the device.", EventTables::UploadCutStatus},
    {"package for another model", R"({"upgradeFault":""})", PhaseFailed, "Failed",
     "Upgrade file does not match the device.", 13},
};
const Expect kLibrary[] = {
    {"upgraded", nullptr, PhaseSucceeded, "Succeed", "", 16},
    {"package for another model", R"({"upgradeFault":"","model":"x"})", PhaseFailed, "Failed",
     "Upgrade file does not match the device.", 13},
    {"same version", R"({"upgradeFault":"oldVersion"})", PhaseFailed, "Failed",
     "Unexpected device version (version not changed).", EventTables::VersionUnchangedStatus},
};

TEST_F(UpgradeBatch, VerdictsOnBothRoadsAndTheReport)
{
    Scale scale;
    struct Road
    {
        int protocol;
        const Expect* cases;
        int count;
        std::size_t first;
    } roads[] = {{0, kWeb, int(std::size(kWeb)), 0}, {1, kLibrary, int(std::size(kLibrary)), 6}};
    // A package made for the simulated devices' own model.
    const QString modelPackagePath = dir.filePath(QStringLiteral("model.sw"));
    ASSERT_TRUE(writeFile(modelPackagePath, packageBytes("V9.9.9", kPackageSize, "SIM-IPC-2M")));
    int reportRows = 0;
    const QString logPath = VdAppSetting::GetInstance()->logFilePath();
    const qint64 logged = QFileInfo(logPath).size();
    std::map<QString, int> macRoads; // MAC text, protocol
    for (const Road& road : roads) {
        SCOPED_TRACE(road.protocol == 0 ? "web road" : "library road");
        testutil::SettingsOverride settings(0, road.protocol);
        std::vector<DeviceHandle> devices;
        for (int i = 0; i < road.count; ++i) {
            const Expect& c = road.cases[i];
            const std::string ip = sim->address(road.first + std::size_t(i));
            if (c.lib)
                ASSERT_TRUE(sim->sim().patch(ip, "{\"lib\":" + std::string(c.lib) + "}"));
            // The model switch stands for a package made for another model.
            if (std::string(c.name) == "package for another model")
                ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"model":"SIM-OTHER"})")));
            devices.push_back(sim->device(road.first + std::size_t(i)));
            if (std::string(c.name) == "package for another model" && road.protocol == 0)
                devices.back()->setFirmwarePackage(FirmwarePackage::fromFile(modelPackagePath));
            macRoads[devices.back()->mac()] = road.protocol;
        }
        // The library road's package names its model; the web road's none.
        if (road.protocol == 1) {
            ASSERT_TRUE(writeFile(packagePath, packageBytes("V9.9.9", kPackageSize, "SIM-IPC-2M")));
            for (DeviceHandle& d : devices)
                d->setFirmwarePackage(FirmwarePackage::fromFile(packagePath));
        }
        UpgradeManager manager;
        QSignalSpy finished(&manager, &UpgradeManager::batchFinished);
        UpgradeListener page;
        QList<DeviceInfo*> list;
        for (const DeviceHandle& d : devices) {
            d->setFamilyStatus(DeviceStatusTable::SlotUpgrade, 4);
            d->registerPage(UpgradeTable, &page);
            d->firmwarePath = packagePath;
            if (!d->firmwarePackage())
                d->setFirmwarePackage(package);
            list << d.get();
        }
        QObject::connect(&manager, &UpgradeManager::phaseChanged, &manager, &UpgradeManager::postPhaseEvent);
        int maxRunning = 0;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout,
                         [&] { maxRunning = qMax(maxRunning, DeviceInfo::upgradeAdmission().running); });
        sampler.start(2);
        ASSERT_TRUE(manager.startBatch(list, nullptr, kPackageSize));
        EXPECT_FALSE(manager.startBatch(list, nullptr, kPackageSize)) << "one batch at a time";
        std::map<DeviceInfo*, std::shared_ptr<UpgradeDeviceInfo>> records;
        for (UpgradeTask* t : manager.tasks())
            records[t->device.get()] = t->record;
        for (DeviceInfo* d : list)
            ASSERT_TRUE(DeviceInfo::addTask(&DeviceInfo::doUpgradeWork, d, 0));
        ASSERT_TRUE(testutil::waitFor([&] { return finished.count() == 1; }, 30000));
        EXPECT_FALSE(manager.hasSearcher());
        EXPECT_EQ(maxRunning, road.protocol == 0 ? road.count : 1) << "admission limit of the protocol";
        EXPECT_EQ(DeviceInfo::upgradeAdmission().running, 0) << "every place went back once";
        for (int i = 0; i < road.count; ++i) {
            const Expect& c = road.cases[i];
            SCOPED_TRACE(c.name);
            const UpgradeDeviceInfo& r = *records.at(devices[std::size_t(i)].get());
            EXPECT_EQ(r.result, QString::fromLatin1(c.result));
            EXPECT_EQ(r.reason, QString::fromLatin1(c.reason));
            EXPECT_TRUE(testutil::waitFor([&] {
                return devices[std::size_t(i)]->familyStatusAt(DeviceStatusTable::SlotUpgrade) == c.status;
            }, 3000)) << devices[std::size_t(i)]->familyStatusAt(DeviceStatusTable::SlotUpgrade);
            if (c.phase == PhaseSucceeded) {
                EXPECT_EQ(r.newVersion, "V9.9.9");
                EXPECT_EQ(devices[std::size_t(i)]->softwareVersionText(), "V9.9.9") << "the row shows the new version";
            }
        }
        reportRows += road.count;
        testutil::waitFor([&] { return !std::any_of(devices.begin(), devices.end(),
                                                     [](const DeviceHandle& d) { return d->isBusy(); }); },
                          5000);
        for (int i = 0; i < road.count; ++i)
            sim->sim().patch(sim->address(road.first + std::size_t(i)),
                             std::string(R"({"lib":{"upgradeFault":"","rebootMs":400}})"));
    }

    // The run log: each web-road device's request start, by its MAC.
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    log.seek(logged);
    const QString added = QString::fromUtf8(log.readAll());
    for (const auto& mac : macRoads)
        EXPECT_EQ(added.contains(mac.first + QStringLiteral(" sending http request")), mac.second == 0)
            << mac.first.toStdString();

    // The web road's token request: proof, announced size, name and head.
    const Json::Value token = sim->lastReceived(sim->address(0), "/API/Maintenance/SystemUpgrade/Token");
    ASSERT_FALSE(token.isNull());
    EXPECT_EQ(token["httpStatus"].asInt(), 200);
    EXPECT_EQ(token["result"].asString(), "success") << "the device accepted the proof";
    const Json::Value body = parsed(token["body"].asString());
    EXPECT_EQ(body["version"].asString(), "1.0");
    EXPECT_EQ(body["data"]["file_name"].asString(), "fw.sw");
    EXPECT_EQ(body["data"]["file_size"].asInt(), kPackageSize);
    EXPECT_FALSE(body["data"]["base_secondary_authentication"]["cipher"].asString().empty());
    EXPECT_TRUE(body["data"]["base_secondary_authentication"]["seq"].isInt());
    const QByteArray head = packageBytes("V9.9.9", 1024);
    ASSERT_EQ(body["data"]["upgrade_head"].size(), 1024u);
    for (Json::ArrayIndex i = 0; i < 1024; ++i)
        ASSERT_EQ(body["data"]["upgrade_head"][i].asInt(), int(static_cast<unsigned char>(head[int(i)]))) << i;
    const Json::Value upgrades = sim->sim().device(sim->address(0))["upgrades"];
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_TRUE(upgrades[0]["accepted"].asBool());

    // The library road announced the package as file type 7 (the device has
    // capability 40) under its file name.
    Json::Value begin;
    for (const Json::Value& r : sim->sim().received(sim->address(6)))
        if (r["path"].asString() == "upgrade-begin")
            begin = parsed(r["body"].asString());
    EXPECT_EQ(begin["fileType"].asInt(), 7);
    EXPECT_EQ(begin["size"].asInt(), kPackageSize);
    EXPECT_EQ(begin["fileName"].asString(), "fw.sw");

    // Both batches of the day in one workbook, read by an independent reader.
    QString error;
    const QJsonArray rows = readWithOpenpyxl(UpgradeResultChecker::reportPath(QDate(2026, 5, 1)), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(rows.size(), 1 + reportRows);
    EXPECT_EQ(rows[0].toArray()[0].toArray()[0].toString(), "Mac");
    EXPECT_EQ(rows[1].toArray()[9].toArray()[0].toString(), "Succeed");
    EXPECT_EQ(rows[1].toArray()[6].toArray()[0].toString(), "V9.9.9");
}

TEST_F(UpgradeBatch, ParallelAdmissionOfThirtyWithProgressThatDoesNotFlood)
{
    Scale scale;
    UpgradeManager::rebootWaitSeconds.store(100000); // the verdicts are not this test's
    testutil::SettingsOverride settings(0, 0);
    const std::size_t first = 10;
    const int count = 32;
    std::vector<DeviceHandle> devices;
    for (int i = 0; i < count; ++i) {
        const std::string ip = sim->address(first + std::size_t(i));
        // Slow flash: every upload lasts about half a second, so they overlap.
        ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"lib":{"upgradeIngestBytesPerSec":131072}})")));
        devices.push_back(sim->device(first + std::size_t(i)));
    }
    UpgradeManager manager;
    UpgradeListener page;
    int maxRunning = 0;
    int maxWaiting = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const DeviceInfo::UpgradeAdmission a = DeviceInfo::upgradeAdmission();
        maxRunning = qMax(maxRunning, a.running);
        maxWaiting = qMax(maxWaiting, a.waiting);
    });
    sampler.start(2);
    start(manager, devices, page);
    EXPECT_EQ(DeviceInfo::upgradeAdmission().limit, 30);
    ASSERT_TRUE(testutil::waitFor([&] {
        return std::all_of(manager.tasks().begin(), manager.tasks().end(),
                           [](const UpgradeTask* t) { return t->phase == PhaseRebooting; });
    }, 20000));
    EXPECT_EQ(maxRunning, 30);
    EXPECT_EQ(maxWaiting, 2);

    // Per device: the percent only rises, ends at 100, and a report goes to
    // the page per percent at most (not per chunk).
    for (const DeviceHandle& d : devices) {
        int last = -1;
        int progressCalls = 0;
        bool waited = false;
        for (const UpgradeListener::Call& c : page.calls()) {
            if (c.device != d.get())
                continue;
            waited = waited || (c.status == 4 && !c.finished);
            if (c.status != 12)
                continue;
            ++progressCalls;
            EXPECT_GE(c.percent, last);
            last = c.percent;
        }
        EXPECT_EQ(last, 100);
        EXPECT_LE(progressCalls, 101);
        EXPECT_GE(progressCalls, 2);
        Q_UNUSED(waited)
    }
    for (int i = 0; i < count; ++i)
        sim->sim().patch(sim->address(first + std::size_t(i)),
                         std::string(R"({"lib":{"upgradeIngestBytesPerSec":33554432}})"));
}

TEST_F(UpgradeBatch, DestroyingTheManagerEndsTheBatchAndWritesItsReport)
{
    testutil::SettingsOverride settings(0, 0);
    RecordFields f;
    Device a = makeDevice(f);
    std::shared_ptr<UpgradeDeviceInfo> record;
    {
        UpgradeManager manager;
        QSignalSpy finished(&manager, &UpgradeManager::batchFinished);
        ASSERT_TRUE(manager.startBatch({a.get()}, nullptr, 0));
        record = manager.tasks().first()->record;
        EXPECT_EQ(a->upgradeManager.load(), &manager);
        EXPECT_EQ(manager.findTask(a.get())->phase, PhaseHolding);
    }
    EXPECT_EQ(a->upgradeManager.load(), nullptr) << "the device no longer reports to a manager that is gone";
    EXPECT_TRUE(record->finished);
    // Its row says that the batch was cut short, with the time it ended.
    QString error;
    const QJsonArray rows = readWithOpenpyxl(UpgradeResultChecker::reportPath(QDate(2026, 5, 1)), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(rows.size(), 2);
    const QJsonArray row = rows[1].toArray();
    EXPECT_FALSE(row[8].toArray()[0].toString().isEmpty()) << "Finished Time";
    EXPECT_EQ(row[9].toArray()[0].toString(), testutil::numberedText(669));
    EXPECT_EQ(row[10].toArray()[0].toString(), testutil::numberedText(670));
}

// A device whose record says it is not activated is not logged in to: its
// row says "not activated" to the end and the report names the reason.
TEST_F(UpgradeBatch, NotActivatedDeviceFailsWithItsOwnReason)
{
    Scale scale;
    testutil::SettingsOverride settings(0, 0);
    const std::string ip = sim->address(5); // a web-road device the verdict cases leave alone
    std::vector<DeviceHandle> devices;
    devices.push_back(sim->device(5));
    devices.front()->record.update([](SearchDevRsp& r) { r.notActivated = 1; });
    sim->sim().clearLog(ip);
    UpgradeManager manager;
    QSignalSpy finished(&manager, &UpgradeManager::batchFinished);
    UpgradeListener page;
    start(manager, devices, page);
    const std::shared_ptr<UpgradeDeviceInfo> record = manager.tasks().first()->record;
    ASSERT_TRUE(testutil::waitFor([&] { return finished.count() == 1; }, 10000));
    DeviceInfo* d = devices.front().get();
    EXPECT_TRUE(testutil::waitFor([&] {
        return d->familyStatusAt(DeviceStatusTable::SlotUpgrade) == EventTables::NotActivatedStatus;
    }, 3000)) << d->familyStatusAt(DeviceStatusTable::SlotUpgrade);
    EXPECT_EQ(record->result, "Failed");
    EXPECT_EQ(record->reason, testutil::numberedText(427)) << "the page's own words for it";
    EXPECT_EQ(DeviceInfo::upgradeAdmission().running, 0);
    EXPECT_EQ(sim->sim().received(ip).size(), 0u) << "the device was spoken to";
}

TEST_F(UpgradeBatch, ReportsOfFinalOrUnknownDevicesAreIgnored)
{
    testutil::SettingsOverride settings(0, 1);
    Device a = makeDevice(RecordFields());
    RecordFields other;
    other.mac = "AA:BB:CC:DD:EE:FF";
    Device stranger = makeDevice(other);
    UpgradeManager manager;
    QSignalSpy phases(&manager, &UpgradeManager::phaseChanged);
    QSignalSpy finished(&manager, &UpgradeManager::batchFinished);
    ASSERT_TRUE(manager.startBatch({a.get()}, nullptr, 0));
    EXPECT_EQ(DeviceInfo::upgradeAdmission().limit, 1) << "protocol 1 admits one device at a time";
    manager.onDeviceUploadFinished(stranger.get());
    manager.onDeviceUpgradeFailed(stranger.get(), 9);
    EXPECT_EQ(phases.count(), 0);
    manager.onDeviceUpgradeFailed(a.get(), 15);
    ASSERT_EQ(phases.count(), 1);
    EXPECT_EQ(UpgradeManager::deviceEventCode(manager.findTask(a.get())), 104);
    manager.onDeviceUpgradeFailed(a.get(), 8);
    manager.onDeviceUploadStarted(a.get());
    EXPECT_EQ(phases.count(), 1) << "a final task stays as it is";
    EXPECT_EQ(manager.findTask(a.get())->record->reason, "Username or password error.");
    // All final: the batch ends on the next tick, without a searcher.
    ASSERT_TRUE(testutil::waitFor([&] { return finished.count() == 1; }, 5000));
    EXPECT_FALSE(manager.hasSearcher());
    EXPECT_TRUE(manager.tasks().isEmpty());
}

TEST(UpgradeToken, EmptyMissingOrUnsafeTokenStopsTheUpload)
{
    testutil::SettingsOverride settings(0, 0);
    struct Case
    {
        const char* name;
        QJsonObject reply;
    } cases[] = {
        {"missing", QJsonObject{{QStringLiteral("data"), QJsonObject{}}}},
        {"empty", QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("upgrade_token"), QString()}}}}},
        {"not text", QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("upgrade_token"), 5}}}}},
        {"header injection",
         QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("upgrade_token"), QStringLiteral("a\r\nX: y")}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device d = makeDevice(RecordFields());
        d->operation.store(OperationManualUpgrade);
        d->setFirmwarePackage(FirmwarePackage::fromBytes(packageBytes("V2", 2048), QStringLiteral("fw.sw")));
        d->startHttpUpload(c.reply);
        QCoreApplication::sendPostedEvents(d.get());
        QCoreApplication::sendPostedEvents(d.get());
        EXPECT_EQ(d->uploadThread.load(), nullptr) << "nothing is uploaded";
        EXPECT_EQ(d->familyStatusAt(DeviceStatusTable::SlotUpgrade), 7) << "ends as a failed upload (390)";
    }
}

// Two admitted devices whose sessions never open each fail at the hold limit
// and hand their place on; the device behind them waits out both limits
// (twice the hold limit, whatever the timer's jitter) and is never failed for
// it: the limit counts from admission, not from the start of the batch.
TEST_F(UpgradeBatch, AdmittedDeviceWhoseSessionNeverOpensFailsAtTheHoldLimitAndFreesItsPlace)
{
    testutil::SettingsOverride settings(0, 1); // the library road: a KtNet session
    const int sessionLimit = DeviceInfo::sessionStartTimeoutMs.load();
    DeviceInfo::sessionStartTimeoutMs.store(60000); // the session's own bound is not what ends it here
    const int holdLimit = UpgradeManager::holdLimitSeconds.load();
    UpgradeManager::holdLimitSeconds.store(1);
    QTcpServer silent; // accepts the sessions and never says a word
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    std::vector<DeviceHandle> devices;
    for (std::size_t i : {42, 49}) {
        devices.push_back(sim->device(i));
        devices.back()->record.update([&](SearchDevRsp& r) {
            SearchDevRsp::setField(r.ip, QByteArrayLiteral("127.0.0.1"));
            r.mediaPort = silent.serverPort();
        });
    }
    devices.push_back(sim->device(43));
    sim->sim().patch(sim->address(43), std::string(R"({"lib":{"rebootMs":600000}})"));
    DeviceInfo* last = devices.back().get();
    UpgradeManager manager;
    UpgradeListener page;
    bool lastFailed = false;
    QObject::connect(&manager, &UpgradeManager::phaseChanged, [&](UpgradeTask* t) {
        lastFailed = lastFailed || (t->device.get() == last && t->phase == PhaseFailed);
    });
    start(manager, devices, page);
    EXPECT_TRUE(testutil::waitFor([] { return DeviceInfo::upgradeAdmission().waiting == 2; }, 2000))
        << "serial admission: the others wait";
    EXPECT_FALSE(manager.findTask(last)->isFinal()) << "waiting is not final";
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(testutil::waitFor([&] { return phaseOf(manager.findTask(devices[i].get())) == PhaseFailed; }, 5000));
        EXPECT_EQ(manager.findTask(devices[i].get())->record->reason, "Login failed.");
    }
    // The last place went to the waiting device, which then uploads.
    EXPECT_TRUE(testutil::waitFor([&] { return phaseOf(manager.findTask(last)) == PhaseRebooting; }, 10000));
    EXPECT_FALSE(lastFailed) << "failed by the hold limit while it waited";
    DeviceInfo::sessionStartTimeoutMs.store(sessionLimit);
    UpgradeManager::holdLimitSeconds.store(holdLimit);
}

TEST_F(UpgradeBatch, DeviceTakesThePackageAtItsIngestBoundOnEachRoad)
{
    Scale scale;
    UpgradeManager::rebootWaitSeconds.store(100000); // only the transfer counts here
    UpgradeManager::uploadLimitSeconds.store(30);
    struct Case
    {
        const char* road;
        int protocol;
        std::size_t device;
    } cases[] = {{"web", 0, 40}, {"library", 1, 41}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road);
        testutil::SettingsOverride settings(0, c.protocol);
        // 64 KiB at 128 KiB/s: at least half a second however fast the sender.
        ASSERT_TRUE(sim->sim().patch(sim->address(c.device), std::string(R"({"lib":{"upgradeIngestBytesPerSec":131072}})")));
        std::vector<DeviceHandle> devices;
        devices.push_back(sim->device(c.device));
        UpgradeManager manager;
        UpgradeListener page;
        QElapsedTimer clock;
        qint64 uploadStarted = -1;
        qint64 uploadEnded = -1;
        QObject::connect(&manager, &UpgradeManager::phaseChanged, [&](UpgradeTask* t) {
            if (t->phase == PhaseUploading)
                uploadStarted = clock.elapsed();
            if (t->phase == PhaseRebooting)
                uploadEnded = clock.elapsed();
        });
        clock.start();
        start(manager, devices, page);
        ASSERT_TRUE(testutil::waitFor([&] { return uploadEnded >= 0; }, 10000));
        ASSERT_GE(uploadStarted, 0);
        EXPECT_GE(uploadEnded - uploadStarted, 450);
        EXPECT_LT(uploadEnded - uploadStarted, 5000);
        sim->sim().patch(sim->address(c.device), std::string(R"({"lib":{"upgradeIngestBytesPerSec":33554432}})"));
    }
}

// In a one-at-a-time batch the search for the devices back from their reboot
// judges those alone: a device waiting its turn, one uploading and one whose
// search timed out stay as they are, though each answers with a version other
// than the one it had. A device back without a version has not been upgraded.
TEST_F(UpgradeBatch, SearchJudgesOnlyDevicesInTheirSearchPhase)
{
    Scale scale;
    UpgradeManager::rebootWaitSeconds.store(0);    // searched from the next tick on
    UpgradeManager::uploadLimitSeconds.store(120); // the uploading device stays uploading
    testutil::SettingsOverride settings(0, 1);
    enum Step { Waits, Uploads, BackFromReboot, SearchTimesOut };
    const struct Case
    {
        const char* name;
        Step step;
        const char* firmware; // what the device reports when found (null: its own)
        int phase;
        const char* result;   // the report's
        const char* reason;
    } cases[] = {
        {"back with a new version", BackFromReboot, nullptr, PhaseSucceeded, "Succeed", ""},
        {"back without a version", BackFromReboot, "", PhaseFailed, "Failed",
         "Unexpected device version (version not changed)."},
        {"waiting its turn", Waits, nullptr, PhaseHolding, "", ""},
        {"uploading", Uploads, nullptr, PhaseUploading, "", ""},
        {"search timed out", SearchTimesOut, nullptr, PhaseTimedOut, "Failed", "Search failed after 800 seconds."},
    };
    const std::size_t first = 44;
    std::vector<DeviceHandle> devices;
    QList<DeviceInfo*> list;
    std::vector<std::string> ownFirmware;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ownFirmware.push_back(sim->sim().device(sim->address(first + i))["firmwareVersion"].asString());
        if (cases[i].firmware) {
            ASSERT_TRUE(sim->sim().patch(sim->address(first + i),
                                         "{\"firmwareVersion\":\"" + std::string(cases[i].firmware) + "\"}"));
        }
        devices.push_back(sim->device(first + i));
        // The version before the batch differs from what every device reports.
        devices.back()->record.update([](SearchDevRsp& r) { SearchDevRsp::setField(r.software, "V0.old"); });
        list << devices.back().get();
    }
    UpgradeManager manager;
    ASSERT_TRUE(manager.startBatch(list, nullptr, kPackageSize));
    const auto taskOf = [&](std::size_t i) { return manager.findTask(devices[i].get()); };
    const auto reachUploadEnd = [&](std::size_t i) {
        manager.onDeviceUploadStarted(devices[i].get());
        manager.onDeviceUploadFinished(devices[i].get());
    };
    // First the device whose search runs out of time (its clock set back by
    // the whole limit), then the others take their places.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].step != SearchTimesOut)
            continue;
        reachUploadEnd(i);
        ASSERT_TRUE(testutil::waitFor([&] { return phaseOf(taskOf(i)) == PhaseSearching; }, 3000));
        taskOf(i)->phaseStartMs -= qint64(manager.searchLimit()) * UpgradeManager::msPerSecond.load();
        ASSERT_TRUE(testutil::waitFor([&] { return phaseOf(taskOf(i)) == PhaseTimedOut; }, 3000));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].step == Uploads)
            manager.onDeviceUploadStarted(devices[i].get());
        else if (cases[i].step == BackFromReboot)
            reachUploadEnd(i);
    }
    // One search round finds every device; the devices back from their reboot get their verdicts.
    ASSERT_TRUE(testutil::waitFor([&] {
        for (std::size_t i = 0; i < std::size(cases); ++i)
            if (cases[i].step == BackFromReboot && !taskOf(i)->isFinal())
                return false;
        return true;
    }, 15000));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(phaseOf(taskOf(i)), cases[i].phase);
        EXPECT_EQ(taskOf(i)->record->result.toStdString(), cases[i].result);
        EXPECT_EQ(taskOf(i)->record->reason.toStdString(), cases[i].reason);
        // Only the upgraded device's row takes the record it was found with.
        EXPECT_EQ(devices[i]->softwareVersionText().toStdString(),
                  cases[i].phase == PhaseSucceeded ? ownFirmware[i] : "V0.old");
        sim->sim().patch(sim->address(first + i), "{\"firmwareVersion\":\"" + ownFirmware[i] + "\"}");
    }
}
