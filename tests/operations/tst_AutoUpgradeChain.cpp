// The automatic upgrade chain (operations 30, 26, 27, 29) against the
// simulated devices with a scaled clock, on each road: a mixed batch
// (factory-new, already active, wrong package, and one device failing at each
// step in turn), every device's final status and its state read back from the
// simulator; the re-discovery's counting rule; the restore's block and flags.
#include "support/TsanDefaults.h"
#include "operations/OperationSimFixture.h"

#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "device/EventTables.h"
#include "operations/AutoUpgradeTask.h"
#include "operations/ResetRange.h"
#include "table/DeviceTableKind.h"
#include "upgrade/UpgradeTestKit.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace optest;
using enginetest::RecordingPage;

namespace {

OperationSim* sim = nullptr;
constexpr std::size_t kPerRoad = 10;
constexpr const char* kChainPassword = "Chain2026pw";

enum class Kind { Active, FactoryNew, WrongPackage, LoginFails, TransferFails, NeverBack, RestoreFails, Flashing, TransferStalls, SameVersion };

struct Case
{
    const char* name;
    Kind setup;
    std::set<int> library; // acceptable final statuses per road
    std::set<int> web;
    bool upgraded;         // the device runs the new firmware afterwards
    bool restored;         // the device's settings went back to the factory
};

// Final statuses: 5 restored, 6 restore refused, 1/3 login refused, 13 the
// library refused the package, 77 never seen again, 94 back with the old version.
const Case kCases[kPerRoad] = {
    {"already active", Kind::Active, {5}, {5}, true, true},
    {"factory-new", Kind::FactoryNew, {5}, {5}, true, true},
    // The library refuses another model's package (395, the chain ends); the
    // web upload is refused with a failure status (390), which still restores.
    {"wrong package", Kind::WrongPackage, {13}, {5}, false, false},
    {"login fails", Kind::LoginFails, {1, 3}, {1, 3}, false, false},
    {"transfer fails", Kind::TransferFails, {5}, {5}, false, true},
    {"never comes back", Kind::NeverBack, {77}, {77}, false, false},
    {"restore fails", Kind::RestoreFails, {6}, {6}, true, false},
    {"answers while flashing", Kind::Flashing, {5}, {5}, true, true},
    // The transfer's limit passes: a failed transfer (390), then the restore.
    {"transfer stalls", Kind::TransferStalls, {5}, {5}, false, true},
    // Back with the firmware it had: not an upgrade, as for the manual one.
    {"same version again", Kind::SameVersion, {EventTables::VersionUnchangedStatus},
     {EventTables::VersionUnchangedStatus}, false, false},
};

class AutoUpgradeChain : public ::testing::TestWithParam<Road>
{
protected:
    static void SetUpTestSuite()
    {
        sim = new OperationSim(int(2 * kPerRoad + 2)); // the last two: one per road for single cases
        ASSERT_TRUE(sim->start());
        ASSERT_TRUE(sim->addWrapperKeys());
        // The scaled clock: a short reboot wait, short rounds, few rounds.
        DeviceInfo::rediscoveryTimeoutMs.store(100);
        DeviceInfo::rebootWaitMs.store(2500);
        DeviceInfo::wrapperRediscoveryRounds.store(6);
        DeviceInfo::netRediscoveryRounds.store(4);
        AutoUpgradeTask::rediscoveryRoundMs.store(500);
        AutoUpgradeTask::transferBaseMs.store(1500);
    }
    static void TearDownTestSuite()
    {
        DeviceInfo::rediscoveryTimeoutMs.store(10000);
        DeviceInfo::rebootWaitMs.store(60000);
        DeviceInfo::wrapperRediscoveryRounds.store(60);
        DeviceInfo::netRediscoveryRounds.store(30);
        AutoUpgradeTask::rediscoveryRoundMs.store(3000);
        AutoUpgradeTask::transferBaseMs.store(120000);
        sim->stop();
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        m_settings = std::make_unique<testutil::SettingsOverride>(0, GetParam() == Road::Library ? 1 : 0);
        m_savedPassword = VdAppSetting::GetInstance()->activationPassword;
        VdAppSetting::GetInstance()->activationPassword = QString::fromLatin1(kChainPassword);
    }
    void TearDown() override { VdAppSetting::GetInstance()->activationPassword = m_savedPassword; }

    static std::size_t base() { return GetParam() == Road::Library ? 0 : kPerRoad; }

    // Puts simulated device i into its case's state.
    static void prepare(std::size_t i, Kind setup)
    {
        const std::string ip = sim->address(i);
        Json::Value patch;
        patch["activated"] = true;
        patch["password"] = kPassword;
        patch["firmwareVersion"] = "1.0.0";
        for (const char* key : {"channel", "record", "network"})
            patch["settings"]["Restorable"][key] = std::string("user-") + key;
        patch["lib"]["rebootMs"] = 400;
        patch["lib"]["upgradeFlashMs"] = setup == Kind::Flashing ? 1200 : 0;
        patch["lib"]["upgradeFault"] = setup == Kind::TransferFails    ? "fail"
                                       : setup == Kind::TransferStalls ? "stall"
                                       : setup == Kind::SameVersion    ? "oldVersion"
                                                                       : "";
        patch["lib"]["upgradeStallMs"] = 3000;
        if (setup == Kind::NeverBack)
            patch["lib"]["rebootMs"] = 600000;
        if (setup == Kind::FactoryNew) {
            patch["activated"] = false;
            patch["password"] = "";
        }
        ASSERT_TRUE(sim->sim().patch(ip, patch));
        if (setup == Kind::RestoreFails) {
            if (GetParam() == Road::Web)
                ASSERT_TRUE(sim->sim().patch(
                    ip, std::string(R"({"faults":{"result":"failed","path":"/API/Maintenance/Reset/Set"}})")));
            else
                ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"lib":{"fault":{"command":521,"result":0}}})")));
        }
    }

    std::unique_ptr<testutil::SettingsOverride> m_settings;
    QString m_savedPassword;
};

TEST_P(AutoUpgradeChain, MixedBatchEndsEveryDeviceWithItsState)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Pages outlive the devices that report to them.
    std::vector<std::unique_ptr<RecordingPage>> pages;
    std::vector<DeviceHandle> devices;
    for (std::size_t k = 0; k < kPerRoad; ++k) {
        const std::size_t i = base() + k;
        Case c = kCases[k];
        // The page starts a chain only under protocol 0, so the activation
        // (a wrapper job) runs on the web road's batch alone.
        if (GetParam() == Road::Library && c.setup == Kind::FactoryNew)
            c.setup = Kind::Active;
        const std::string model = sim->sim().device(sim->address(i))["model"].asString();
        prepare(i, c.setup);
        const QByteArray packageModel =
            c.setup == Kind::WrongPackage ? QByteArray("OTHER-MODEL") : QByteArray::fromStdString(model);
        const QString path = dir.filePath(QStringLiteral("pkg%1.sw").arg(k));
        ASSERT_TRUE(upgradetest::writeFile(path, upgradetest::packageBytes("2.0.0", 64 * 1024, packageModel)));

        const QString password = c.setup == Kind::LoginFails ? QStringLiteral("wrong-password") : QString::fromLatin1(kPassword);
        DeviceHandle d = sim->device(i, password);
        SearchDevRsp r = sim->record(i);
        r.notActivated = c.setup == Kind::FactoryNew ? 1 : 0;
        // The version a search reports now: the one the chain's verdict compares with.
        SearchDevRsp::setField(r.software, QByteArray::fromStdString(
                                               sim->sim().device(sim->address(i))["firmwareVersion"].asString()));
        d->origin = 1; // the wrapper's search gave the activation keys
        d->setSearchResult(&r, std::string(), false);
        d->firmwarePath = path;
        pages.push_back(std::make_unique<RecordingPage>());
        d->registerPage(AutoUpgradeTable, pages.back().get());
        devices.push_back(std::move(d));
    }
    for (DeviceHandle& d : devices)
        ASSERT_TRUE(DeviceInfo::addTask(d->isActivated() ? &DeviceInfo::doAutoUpgradeWork
                                                         : &DeviceInfo::doAutoActivateWork,
                                        d.get(), 0));

    // The window never waits on a device: the longest pause of the GUI thread's
    // event loop (a stalled transfer's stop waits up to its request's time-out).
    QElapsedTimer sinceBeat;
    sinceBeat.start();
    qint64 longestPauseMs = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { longestPauseMs = qMax(longestPauseMs, sinceBeat.restart()); });
    beat.start(20);

    // Every device reaches a final report, and none stays busy.
    EXPECT_TRUE(testutil::waitFor(
        [&] {
            for (std::size_t k = 0; k < kPerRoad; ++k)
                if (!pages[k]->heardFinished() || devices[k]->isBusy())
                    return false;
            return true;
        },
        40000));
    beat.stop();
    EXPECT_LT(longestPauseMs, 3000) << "the GUI thread waited for a device";

    // Nothing reaches a device once its chain has ended.
    std::vector<std::size_t> before;
    for (std::size_t k = 0; k < kPerRoad; ++k)
        before.push_back(sim->sim().received(sim->address(base() + k)).size());
    QTest::qWait(400);
    for (std::size_t k = 0; k < kPerRoad; ++k)
        EXPECT_EQ(sim->sim().received(sim->address(base() + k)).size(), before[k]) << kCases[k].name;

    for (std::size_t k = 0; k < kPerRoad; ++k) {
        const Case& c = kCases[k];
        SCOPED_TRACE(std::string(roadName(GetParam())) + ": " + c.name);
        const std::set<int>& want = GetParam() == Road::Library ? c.library : c.web;
        EXPECT_EQ(want.count(devices[k]->status.load()), 1u) << "status " << devices[k]->status.load();
        EXPECT_TRUE(pages[k]->heardFinished());
        const Json::Value state = sim->sim().device(sim->address(base() + k));
        if (c.setup != Kind::NeverBack)
            EXPECT_EQ(state["firmwareVersion"].asString() == "2.0.0", c.upgraded);
        // A refused web upload (390) still goes on to the restore.
        const bool restored = c.setup == Kind::WrongPackage ? GetParam() == Road::Web : c.restored;
        EXPECT_EQ(state["settings"]["Restorable"]["channel"].asString() != "user-channel", restored);
        if (c.setup == Kind::FactoryNew && GetParam() == Road::Web) {
            EXPECT_TRUE(state["activated"].asBool());
            EXPECT_EQ(state["password"].asString(), kChainPassword);
        }
    }
}

// A package under 1024 bytes is still sent; the device judges it. The web
// road announces a head of 1024 bytes that ends in zeros.
TEST_P(AutoUpgradeChain, ShortPackageIsSentWithItsHeadPadded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::size_t i = 2 * kPerRoad + (GetParam() == Road::Library ? 0 : 1);
    const std::string ip = sim->address(i);
    prepare(i, Kind::Active);
    constexpr int kShort = 600;
    const QByteArray bytes = upgradetest::packageBytes("2.0.0", kShort);
    const QString path = dir.filePath(QStringLiteral("short.sw"));
    ASSERT_TRUE(upgradetest::writeFile(path, bytes));
    sim->sim().clearLog(ip);
    RecordingPage page;
    {
        DeviceHandle d = sim->device(i, QString::fromLatin1(kPassword));
        SearchDevRsp r = sim->record(i);
        d->origin = 1;
        d->setSearchResult(&r, std::string(), false);
        d->firmwarePath = path;
        d->registerPage(AutoUpgradeTable, &page);
        ASSERT_TRUE(DeviceInfo::addTask(&DeviceInfo::doAutoUpgradeWork, d.get(), 0));
        EXPECT_TRUE(testutil::waitFor([&] { return page.heardFinished() && !d->isBusy(); }, 40000));
    }
    if (GetParam() == Road::Library) {
        const Json::Value begin = sim->lastReceived(ip, "upgrade-begin");
        ASSERT_FALSE(begin.isNull()) << "the package never reached the device";
        Json::Value detail;
        Json::Reader().parse(begin["body"].asString(), detail);
        EXPECT_EQ(detail["size"].asInt(), kShort);
        return;
    }
    const Json::Value token = sim->lastReceived(ip, "/API/Maintenance/SystemUpgrade/Token");
    ASSERT_FALSE(token.isNull()) << "the package never reached the device";
    Json::Value body;
    ASSERT_TRUE(Json::Reader().parse(token["body"].asString(), body));
    EXPECT_EQ(body["data"]["file_size"].asInt(), kShort);
    const Json::Value& head = body["data"]["upgrade_head"];
    ASSERT_EQ(head.size(), 1024u);
    for (Json::ArrayIndex k = 0; k < head.size(); ++k) {
        const int want = int(k) < kShort ? int(static_cast<unsigned char>(bytes[int(k)])) : 0;
        ASSERT_EQ(head[k].asInt(), want) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, AutoUpgradeChain, ::testing::Values(Road::Library, Road::Web),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(roadName(info.param)); });

// The re-discovery's counting rule, one device's flags through its rounds.
TEST(Rediscovery, CountsTheMacOnlyAfterTheDeviceWentAwayOrTheRebootWait)
{
    struct Step
    {
        const char* name;
        qint64 armedAgoMs;       // time since the transfer finished
        std::vector<bool> rounds; // per round: the MAC was seen in it
        std::vector<int> codes;   // the round ends reported
    };
    const Step steps[] = {
        {"seen at once while flashing", 0, {true, true}, {11020, 11020}},
        {"gone, then back", 0, {false, true}, {11020, 11018}},
        {"never gone, reboot wait over", 100000, {true}, {11018}},
        {"never seen", 0, {false, false, false}, {11020, 11020, 11019}},
    };
    DeviceInfo::rebootWaitMs.store(60000);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        DeviceHandle handle(new DeviceInfo);
        DeviceInfo& device = *handle;
        device.rediscoveryFound.store(false);
        device.rediscoveryAway.store(false);
        device.rediscoveryArmedMs.store(QDateTime::currentMSecsSinceEpoch() - s.armedAgoMs);
        device.searchRound.store(0);
        std::vector<int> codes;
        for (bool seen : s.rounds) {
            device.rediscoverySeenThisRound.store(false);
            if (seen)
                device.noteRediscoveredMac();
            const int code = device.rediscoveryRoundEnd(2);
            codes.push_back(code);
            if (code == 11020)
                device.searchRound.fetch_add(1);
        }
        EXPECT_EQ(codes, s.codes);
    }
}

TEST(AutoUpgradeRestore, BlockAndFlagsRestoreEverythingNetworkIncluded)
{
    const RestoreParamBlock block = AutoUpgradeTask::restoreAllBlock();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&block);
    EXPECT_EQ(block.size, 24u);
    for (int i = 4; i <= 12; ++i)
        EXPECT_EQ(bytes[i], 1) << "byte " << i;
    for (int i = 13; i < 24; ++i)
        EXPECT_EQ(bytes[i], 0) << "byte " << i;

    std::array<bool, 12> offered{};
    offered[ResetRange::Network] = offered[ResetRange::ExceptNetworkParam] = true;
    offered[ResetRange::SecondaryAuthentication] = true;
    const Json::Value flags = AutoUpgradeTask::restoreAllFlags(offered);
    EXPECT_EQ(flags.getMemberNames(), (std::vector<std::string>{"except_network_param", "network"}));
    EXPECT_TRUE(flags["network"].asBool());
    EXPECT_FALSE(flags["except_network_param"].asBool());
}

TEST(AutoUpgradeRediscoveryRequest, FiltersByMakerOnlyInItsEditions)
{
    const auto parse = [](const std::string& text) {
        Json::Value v;
        Json::Reader().parse(text, v);
        return v;
    };
    const Json::Value plain = parse(AutoUpgradeTask::rediscoveryRequest(42));
    EXPECT_FALSE(plain.isMember("manufactures"));
    EXPECT_EQ(plain["delay"].asInt(), 200);
    const Json::Value filtered = parse(AutoUpgradeTask::rediscoveryRequest(43));
    EXPECT_TRUE(filtered["must understand"].asBool());
    EXPECT_EQ(filtered["manufactures"].size(), 3u);
}

} // namespace
