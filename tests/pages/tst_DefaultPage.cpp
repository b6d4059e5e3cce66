// The Default page of the configuration window against the simulated devices:
// reset kinds (the chosen entry's own kind is sent, whatever the device's
// order), offered items (only those boxes shown, only those keys sent), an
// unreadable range, and the device-library restore block.
#include "support/TsanDefaults.h"
#include "pages/LoginPageKit.h"

#include "pages/login/Default.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

using namespace optest;
using logintest::LoginKit;

namespace {

OperationSim* sim = nullptr;

// One simulator for both suites of this file.
class SimEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(testutil::loadNumberedLanguage({}, 520));
        sim = new OperationSim(12);
        ASSERT_TRUE(sim->start());
    }
    void TearDown() override
    {
        sim->stop();
        delete sim;
        sim = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SimEnvironment);

class DefaultPage : public ::testing::Test
{
protected:
    void SetUp() override { SessionRoad::setRequestTimeoutMs(1500); }

    // Logs in to device i on a road and opens the Default page.
    void open(LoginKit& kit, std::size_t i, int protocol, const char* range = nullptr)
    {
        settings = std::make_unique<testutil::SettingsOverride>(0, protocol);
        if (range)
            ASSERT_TRUE(sim->sim().patch(sim->address(i), std::string(R"({"settings":{"ResetRange":)") + range + "}}"));
        device = sim->device(i);
        kit.login(device.get());
        ASSERT_TRUE(kit.waitConnected());
        kit.page.Config()->TabButton(DeviceConfig::DefaultPage)->click();
        page = kit.page.Config()->DefaultPageWidget();
    }
    // Set, then what the device was asked to reset (web road).
    Json::Value resetOver(LoginKit& kit, std::size_t i)
    {
        kit.page.Config()->SetButton()->click();
        EXPECT_TRUE(kit.waitIdle());
        return sim->sim().device(sim->address(i))["settings"]["Reset"]["last"];
    }
    QCheckBox* box(const char* name) const { return page->Box(name); }

    std::unique_ptr<testutil::SettingsOverride> settings;
    DeviceHandle device;
    Default* page = nullptr;
};

struct KindCase
{
    const char* name;
    const char* items;
    int entry;              // -1: the entry made current after the connect
    const char* sent;
    std::vector<int> labels;
    std::size_t device;     // each case its own device
};

const std::vector<KindCase>& kindCases()
{
    static const std::vector<KindCase> cases = {
        {"FactoryCurrentAfterConnect", R"(["restore_to_inactive","restore_defaults","factory_defaults"])", -1,
         "factory_defaults", {302, 301, 300}, 0},
        {"FirstEntry", R"(["restore_to_inactive","restore_defaults","factory_defaults"])", 0, "restore_to_inactive",
         {302, 301, 300}, 1},
        {"SecondEntry", R"(["restore_to_inactive","restore_defaults","factory_defaults"])", 1, "restore_defaults",
         {302, 301, 300}, 2},
        // Another order: the entry's own kind, never its position.
        {"OtherOrder", R"(["factory_defaults","restore_to_inactive"])", 1, "restore_to_inactive", {300, 302}, 3},
        {"UnknownKindHasNoEntry", R"(["wipe_everything","restore_defaults"])", -1, "restore_defaults", {301}, 4},
    };
    return cases;
}

class DefaultKinds : public DefaultPage, public ::testing::WithParamInterface<KindCase>
{};

TEST_P(DefaultKinds, TheChosenEntrySendsItsOwnKind)
{
    const KindCase& c = GetParam();
    LoginKit kit;
    const std::size_t i = c.device;
    open(kit, i, 0, (std::string(R"({"factory_type":{"items":)") + c.items + "}}").c_str());
    QComboBox* combo = page->KindCombo();
    ASSERT_FALSE(combo->isHidden());
    ASSERT_EQ(combo->count(), int(c.labels.size()));
    for (int k = 0; k < combo->count(); ++k)
        EXPECT_EQ(combo->itemText(k), testutil::numberedText(c.labels[std::size_t(k)]));
    for (const char* name : {"m_pChkDisplay", "m_pChkRecord", "m_pChkNetWork", "m_pChkDevice", "m_pChkSystem"})
        EXPECT_TRUE(box(name)->isHidden()) << name;
    if (c.entry >= 0)
        combo->setCurrentIndex(c.entry);
    const Json::Value asked = resetOver(kit, i);
    EXPECT_EQ(kit.label(), testutil::numberedText(77));
    EXPECT_EQ(asked["factory_type"].asString(), c.sent);
    EXPECT_EQ(asked.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DefaultKinds, ::testing::ValuesIn(kindCases()),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST_F(DefaultPage, OfferedItemsOnlyAreShownAndSent)
{
    LoginKit kit;
    open(kit, 5, 0, R"({"channel":true,"network":true,"storage":true})");
    EXPECT_TRUE(page->KindCombo()->isHidden());
    for (const char* name : {"m_pChkDisplay", "m_pChkNetWork", "m_pChkDevice"})
        EXPECT_FALSE(box(name)->isHidden()) << name;
    for (const char* name : {"m_pChkRecord", "m_pChkAdvanced", "m_pChkIntel", "m_pChkAlarm", "m_pChkSystem", "m_pChkPTZ"})
        EXPECT_TRUE(box(name)->isHidden()) << name;
    EXPECT_EQ(box("m_pChkDevice")->text(), testutil::numberedText(330));

    // Nothing chosen: nothing sent.
    kit.page.Config()->SetButton()->click();
    EXPECT_EQ(kit.label(), testutil::numberedText(448));
    EXPECT_FALSE(kit.page.Config()->IsBusy());

    box("m_pChkDisplay")->setChecked(true);
    box("m_pChkNetWork")->click();
    const Json::Value asked = resetOver(kit, 5);
    EXPECT_EQ(kit.label(), testutil::numberedText(77));
    EXPECT_TRUE(asked["channel"].asBool());
    EXPECT_TRUE(asked["network"].asBool());
    EXPECT_FALSE(asked["storage"].asBool());
    EXPECT_EQ(asked.getMemberNames(), (std::vector<std::string>{"channel", "network", "storage"}));
}

TEST_F(DefaultPage, UnreadableRangeOffersEveryGroup)
{
    LoginKit kit;
    ASSERT_TRUE(sim->sim().setFaults(sim->address(6), Json::Value(Json::objectValue)));
    Json::Value fault;
    fault["path"] = "/API/Maintenance/Reset/Range";
    fault["badJson"] = true;
    ASSERT_TRUE(sim->sim().setFaults(sim->address(6), fault));
    open(kit, 6, 0);
    box("m_pChkSystem")->setChecked(true);
    const Json::Value asked = resetOver(kit, 6);
    EXPECT_EQ(asked.getMemberNames(),
              (std::vector<std::string>{"ai", "alarm", "channel", "device", "event", "except_network_param", "network",
                                        "ptz", "record", "system"}));
    EXPECT_TRUE(asked["system"].asBool());
    EXPECT_FALSE(asked["channel"].asBool());
    sim->sim().clearFaults(sim->address(6));
}

TEST_F(DefaultPage, RefusedResetIsReportedAsFailure)
{
    LoginKit kit;
    open(kit, 7, 0);
    Json::Value fault;
    fault["path"] = "/API/Maintenance/Reset/Set";
    fault["result"] = "failed";
    ASSERT_TRUE(sim->sim().setFaults(sim->address(7), fault));
    box("m_pChkDisplay")->setChecked(true);
    kit.page.Config()->SetButton()->click();
    ASSERT_TRUE(kit.waitIdle());
    EXPECT_EQ(kit.label(), testutil::numberedText(78));
    EXPECT_TRUE(kit.messages.empty());
    EXPECT_TRUE(kit.page.Session().isOpen());
    sim->sim().clearFaults(sim->address(7));
}

TEST_F(DefaultPage, LibraryRoadSendsTheRestoreBlock)
{
    LoginKit kit;
    open(kit, 8, 1);
    // The library road has no PTZ group; its groups come back after every connect.
    EXPECT_TRUE(box("m_pChkPTZ")->isHidden());
    EXPECT_FALSE(box("m_pChkDisplay")->isHidden());
    box("m_pChkDisplay")->setChecked(true);
    box("m_pChkSystem")->setChecked(true);
    box("m_pChkNetWork")->click();
    sim->sim().clearLog(sim->address(8));
    kit.page.Config()->SetButton()->click();
    ASSERT_TRUE(kit.waitIdle());
    EXPECT_EQ(kit.label(), testutil::numberedText(77));
    const Json::Value restore = sim->lastReceived(sim->address(8), "restore");
    ASSERT_FALSE(restore.isNull());
    Json::Value block;
    ASSERT_TRUE(Json::Reader().parse(restore["body"].asString(), block));
    EXPECT_EQ(block["display"].asInt(), 1);
    EXPECT_EQ(block["system"].asInt(), 1);
    EXPECT_EQ(block["networkMode"].asInt(), 1); // the pair is hidden for this device kind
    EXPECT_EQ(block["record"].asInt(), 0);
    EXPECT_EQ(block["alarm"].asInt(), 0);
}

TEST_F(DefaultPage, GroupsComeBackOnALibraryConnectAfterKinds)
{
    LoginKit kit;
    open(kit, 9, 0, R"({"factory_type":{"items":["factory_defaults"]}})");
    EXPECT_TRUE(box("m_pChkDisplay")->isHidden());
    settings.reset();
    open(kit, 10, 1);
    EXPECT_TRUE(page->KindCombo()->isHidden());
    EXPECT_TRUE(page->ResetKinds().isEmpty());
    for (const char* name : {"m_pChkDisplay", "m_pChkRecord", "m_pChkNetWork", "m_pChkDevice", "m_pChkSystem"})
        EXPECT_FALSE(box(name)->isHidden()) << name;
}

} // namespace
