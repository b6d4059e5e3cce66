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
#include <QTest>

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
        ASSERT_TRUE(testutil::loadNumberedLanguage({}, 800));
        sim = new OperationSim(14);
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
    // Set, then the data of the reset request the device received (web road).
    Json::Value resetOver(LoginKit& kit, std::size_t i)
    {
        kit.page.Config()->SetButton()->click();
        EXPECT_TRUE(kit.waitIdle());
        const Json::Value sent = sim->lastReceived(sim->address(i), "/API/Maintenance/Reset/Set");
        Json::Value body;
        Json::Reader().parse(sent["body"].asString(), body);
        Json::Value data = body["data"];
        EXPECT_TRUE(data.isMember("base_secondary_authentication"));
        data.removeMember("base_secondary_authentication");
        return data;
    }
    Json::Value state(std::size_t i) { return sim->sim().device(sim->address(i)); }
    // The reset request's text as the device received it.
    std::string lastResetText(std::size_t i)
    {
        return sim->lastReceived(sim->address(i), "/API/Maintenance/Reset/Set")["body"].asString();
    }
    QCheckBox* box(const char* name) const { return page->Box(name); }

    std::unique_ptr<testutil::SettingsOverride> settings;
    DeviceHandle device;
    Default* page = nullptr;
};

struct KindCase
{
    const char* name;
    bool recorder;          // recorders list their own kinds
    int entry;              // -1: the entry made current after the connect
    const char* sent;
    std::vector<int> labels;
    bool factoryNew;        // the device wants a first password afterwards
    std::size_t device;     // each case its own device
};

const std::vector<KindCase>& kindCases()
{
    static const std::vector<KindCase> cases = {
        {"FactoryCurrentAfterConnect", false, -1, "factory_defaults", {302, 301, 300}, true, 0},
        {"FirstEntry", false, 0, "restore_to_inactive", {302, 301, 300}, true, 1},
        {"SecondEntry", false, 1, "restore_defaults", {302, 301, 300}, false, 2},
        // A recorder's first entry is not "inactive": its own kind goes, never the one its position names.
        {"RecorderFirstEntry", true, 0, "restore_defaults", {301, 301, 300}, false, 3},
        {"RecorderSecondEntry", true, 1, "restore_defaults_keep_network", {301, 301, 300}, false, 4},
    };
    return cases;
}

class DefaultKinds : public DefaultPage, public ::testing::WithParamInterface<KindCase>
{};

TEST_P(DefaultKinds, TheChosenEntrySendsItsOwnKind)
{
    const KindCase& c = GetParam();
    LoginKit kit;
    if (c.recorder)
        ASSERT_TRUE(sim->sim().patch(sim->address(c.device), std::string(R"({"deviceType":"NVR"})")));
    open(kit, c.device, 0);
    QComboBox* combo = page->KindCombo();
    ASSERT_FALSE(combo->isHidden());
    ASSERT_EQ(combo->count(), int(c.labels.size()));
    for (int k = 0; k < combo->count(); ++k)
        EXPECT_EQ(combo->itemText(k), testutil::numberedText(c.labels[std::size_t(k)]));
    for (const char* name : {"m_pChkDisplay", "m_pChkRecord", "m_pChkNetWork", "m_pChkDevice", "m_pChkSystem"})
        EXPECT_TRUE(box(name)->isHidden()) << name;
    if (c.entry >= 0)
        combo->setCurrentIndex(c.entry);
    const Json::Value asked = resetOver(kit, c.device);
    EXPECT_EQ(kit.label(), testutil::numberedText(77));
    EXPECT_EQ(asked["factory_type"].asString(), c.sent);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(state(c.device)["activated"].asBool(), !c.factoryNew);
    // A reset of the whole device is asked first, about this one device (the factory-restore
    // page's question speaks of every checked device, and this window checks none).
    EXPECT_EQ(kit.questions, std::vector<QString>{testutil::numberedText(790)});
    // A device that came back factory-new has ended the session: Set is no longer offered.
    EXPECT_EQ(kit.page.Session().isOpen(), !c.factoryNew);
    EXPECT_EQ(kit.page.Config()->SetButton()->isEnabled(), !c.factoryNew);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DefaultKinds, ::testing::ValuesIn(kindCases()),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// Cancel, Esc and the close button answer no: nothing goes out and the session stays.
TEST_F(DefaultPage, FactoryResetAnsweredNoSendsNothing)
{
    LoginKit kit;
    open(kit, 11, 0);
    ASSERT_FALSE(page->KindCombo()->isHidden());
    ASSERT_EQ(page->KindCombo()->currentText(), testutil::numberedText(300));
    sim->sim().clearLog(sim->address(11));
    kit.answerYes = false;
    kit.page.Config()->SetButton()->click();
    QTest::qWait(300);
    EXPECT_EQ(kit.questions, std::vector<QString>{testutil::numberedText(790)});
    EXPECT_FALSE(kit.page.Config()->IsBusy());
    EXPECT_TRUE(sim->lastReceived(sim->address(11), "/API/Maintenance/Reset/Set").isNull());
    EXPECT_TRUE(state(11)["activated"].asBool());
    EXPECT_TRUE(kit.page.Session().isOpen());
    EXPECT_TRUE(kit.page.Config()->SetButton()->isEnabled());
    EXPECT_EQ(kit.label(), testutil::numberedText(15));
}

TEST_F(DefaultPage, OfferedItemsOnlyAreShownAndSent)
{
    LoginKit kit;
    // A recorder that answers categories only (no reset kinds), as older firmware does.
    ASSERT_TRUE(sim->sim().patch(sim->address(5), std::string(R"({"deviceType":"NVR",
        "settings":{"Restorable":{"channel":"custom","network":"custom","storage":"custom"}}})")));
    open(kit, 5, 0, R"({"channel":{"type":"bool"},"network":{"type":"bool"},"storage":{"type":"bool"}})");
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
    // What the device put back: the chosen groups, not the others.
    const Json::Value restorable = state(5)["settings"]["Restorable"];
    EXPECT_EQ(restorable["channel"].asString(), "factory-channel");
    EXPECT_EQ(restorable["network"].asString(), "factory-network");
    EXPECT_EQ(restorable["storage"].asString(), "custom");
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
    // The text: version, then data with the proof first and the items in the
    // device's order, without white space.
    const std::string text = lastResetText(6);
    const std::string head = R"({"version":"1.0","data":{"base_secondary_authentication":{"cipher":")";
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
    std::string items;
    for (const char* key : {"channel", "record", "event", "alarm", "ai", "network", "except_network_param", "device",
                            "system", "ptz"})
        items += std::string(items.empty() ? "" : ",") + "\"" + key + "\":" + (asked[key].asBool() ? "true" : "false");
    const std::string tail = "}," + items + "}}";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    EXPECT_NE(text.find(R"(,"seq":)"), std::string::npos) << "the proof's cipher, then its seq";
    // This camera has no PTZ group and refuses the request: reported as a failure.
    EXPECT_EQ(kit.label(), testutil::numberedText(78));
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
    kit.page.Config()->SetButton()->click();
    ASSERT_TRUE(kit.waitIdle());
    EXPECT_EQ(kit.label(), testutil::numberedText(78));
    EXPECT_TRUE(kit.messages.empty());
    EXPECT_TRUE(kit.page.Config()->SetButton()->isEnabled());
    EXPECT_TRUE(kit.page.Session().isOpen());
    EXPECT_TRUE(state(7)["activated"].asBool());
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
    // A reset by groups is not asked about.
    EXPECT_TRUE(kit.questions.empty());
}

TEST_F(DefaultPage, GroupsComeBackOnALibraryConnectAfterKinds)
{
    LoginKit kit;
    open(kit, 9, 0);
    EXPECT_TRUE(box("m_pChkDisplay")->isHidden());
    settings.reset();
    open(kit, 10, 1);
    EXPECT_TRUE(page->KindCombo()->isHidden());
    EXPECT_TRUE(page->ResetKinds().isEmpty());
    for (const char* name : {"m_pChkDisplay", "m_pChkRecord", "m_pChkNetWork", "m_pChkDevice", "m_pChkSystem"})
        EXPECT_FALSE(box(name)->isHidden()) << name;
}

} // namespace
