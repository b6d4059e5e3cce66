// The login page, its session and its configuration window against the
// simulated devices on both roads: login with right and wrong credentials,
// reboot, password change and reset read back from the device, a device that
// stops answering, switching devices while a request runs, and answers of
// every request that arrive after their session was closed.
#include "support/TsanDefaults.h"
#include "pages/LoginPageKit.h"

#include "device/DeviceEvents.h"
#include "pages/login/Default.h"
#include "pages/login/Reboot.h"
#include "pages/login/User.h"
#include "shell/LineEdit.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QTest>

using namespace optest;
using logintest::LoginKit;

namespace {

OperationSim* sim = nullptr;

class LoginRoads : public ::testing::TestWithParam<Road>
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(testutil::loadNumberedLanguage({{446, "text446 %1"}}, 800));
        sim = new OperationSim(20);
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        sim->stop();
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        m_settings = std::make_unique<testutil::SettingsOverride>(0, road() == Road::Web ? 0 : 1);
        SessionRoad::setRequestTimeoutMs(1500);
    }
    Road road() const { return GetParam(); }
    // Devices 0..9 serve the web road, 10..19 the library road; each test its own.
    std::string ip(std::size_t n) const { return sim->address(index(n)); }
    std::size_t index(std::size_t n) const { return (road() == Road::Web ? 0 : 10) + n; }
    DeviceHandle found(std::size_t n) { return sim->device(index(n)); }
    void patch(std::size_t n, const std::string& json) { ASSERT_TRUE(sim->sim().patch(ip(n), json)); }

    enum Request { RebootRequest, PasswordRequest, ResetRequest };
    // Opens the window's page for the request and fills it in, ready for Set.
    static void prepareRequest(DeviceConfig* config, Request request)
    {
        if (request == PasswordRequest) {
            config->OnUserPage();
            for (LineEdit* e : {config->UserPageWidget()->NewPasswordEdit(), config->UserPageWidget()->ConfirmPasswordEdit()})
                e->setText("Abcdef12");
        } else if (request == ResetRequest) {
            config->OnDefaultPage();
            config->DefaultPageWidget()->KindCombo()->setCurrentIndex(1); // keeps the device activated
        } else {
            config->OnRebootPage();
        }
    }

    std::unique_ptr<testutil::SettingsOverride> m_settings;
};

TEST_P(LoginRoads, RightCredentialsConnectWrongOnesAreRefused)
{
    LoginKit kit;
    DeviceHandle d = found(0);
    kit.login(d.get(), QStringLiteral("wrong-password"));
    ASSERT_TRUE(testutil::waitFor([&] { return kit.page.Session().status() == VdDevice::BadPassword; }, 8000));
    EXPECT_TRUE(kit.waitLabel(18));
    EXPECT_FALSE(kit.page.Config()->isEnabled());

    kit.login(d.get());
    ASSERT_TRUE(kit.waitConnected());
    const VdSession s = kit.page.Session().snapshot();
    EXPECT_EQ(s.webRoad, road() == Road::Web);
    if (road() == Road::Web) {
        EXPECT_FALSE(s.cookie.empty());
        EXPECT_EQ(s.port, d->webPort()); // the port of the login reply
    } else {
        EXPECT_NE(s.netHandle, 0u);
        // The device block of the session names the device.
        EXPECT_TRUE(s.deviceBlock.mid(4, 36).startsWith(sim->sim().device(ip(0))["name"].asString().c_str()));
    }
}

// The reboot itself leaves the session alone: the session's next state event
// decides what the panel shows.
TEST_P(LoginRoads, RebootFromTheWindowReachesTheDeviceAndLeavesTheSessionToItsStateEvents)
{
    LoginKit kit;
    DeviceHandle d = found(1);
    const int before = sim->sim().device(ip(1))["lib"]["rebootCount"].asInt();
    kit.login(d.get());
    ASSERT_TRUE(kit.waitConnected());
    const quint64 generation = kit.page.Session().generation();
    kit.page.Config()->RebootPageWidget()->RebootButton()->click();
    EXPECT_TRUE(kit.page.Config()->IsBusy());
    EXPECT_EQ(kit.label(), testutil::numberedText(19));
    ASSERT_TRUE(kit.waitIdle());
    EXPECT_EQ(kit.label(), testutil::numberedText(75));
    EXPECT_TRUE(kit.told(75));
    EXPECT_EQ(sim->sim().device(ip(1))["lib"]["rebootCount"].asInt(), before + 1);
    QTest::qWait(100);
    EXPECT_TRUE(kit.page.Session().isOpen());
    EXPECT_EQ(kit.page.Session().status(), VdDevice::Connected);
    EXPECT_EQ(kit.page.Session().generation(), generation);
    EXPECT_TRUE(kit.page.Config()->isEnabled());
    EXPECT_EQ(kit.label(), testutil::numberedText(75));

    // The session's next state event (here the device ending it) is what the panel shows.
    kit.page.Session().setStatus(VdDevice::ForcedClose);
    QCoreApplication::postEvent(&kit.page.Session(), new QConnectEvent(DeviceEventType::Connect, VdDevice::ForcedClose));
    EXPECT_TRUE(kit.waitLabel(188));
    EXPECT_FALSE(kit.page.Config()->isEnabled());
    testutil::waitFor([&] { return !sim->sim().device(ip(1))["lib"]["offline"].asBool(); }, 5000);
    kit.page.Session().Logout();
}

// The web road sends no state event when the device restarts: the first
// request after the reboot meets a device that no longer knows the session,
// and that ends the session with a message instead of a bare failure.
TEST_P(LoginRoads, RequestAfterTheDeviceRestartedEndsTheSessionWithAMessage)
{
    if (road() == Road::Library)
        GTEST_SKIP() << "the library road reports the restart as a state event";
    const struct Case
    {
        const char* name;
        Request request;
        int edition; // 43 reads the device's password rules first
    } cases[] = {
        {"reboot again", RebootRequest, 0},
        {"password", PasswordRequest, 0},
        {"password, rules read first", PasswordRequest, 43},
        {"reset", ResetRequest, 0},
    };
    DeviceHandle d = found(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_settings.reset();
        m_settings = std::make_unique<testutil::SettingsOverride>(c.edition, 0);
        LoginKit kit;
        patch(1, R"({"lib":{"rebootMs":200}})");
        testutil::waitFor([&] { return !sim->sim().device(ip(1))["lib"]["offline"].asBool(); }, 5000);
        kit.login(d.get());
        ASSERT_TRUE(kit.waitConnected());
        DeviceConfig* config = kit.page.Config();
        config->OnRebootPage();
        config->OnSet();
        ASSERT_TRUE(kit.waitIdle());
        ASSERT_EQ(kit.label(), testutil::numberedText(75));
        ASSERT_TRUE(kit.page.Session().isOpen()); // the reboot itself keeps the session
        ASSERT_TRUE(testutil::waitFor([&] { return !sim->sim().device(ip(1))["lib"]["offline"].asBool(); }, 5000));
        const int reboots = sim->sim().device(ip(1))["lib"]["rebootCount"].asInt();
        kit.messages.clear();

        prepareRequest(config, c.request);
        config->OnSet();
        ASSERT_TRUE(kit.waitIdle());
        EXPECT_TRUE(kit.told(791));
        EXPECT_EQ(kit.label(), testutil::numberedText(16));
        EXPECT_FALSE(kit.page.Session().isOpen());
        EXPECT_FALSE(config->isEnabled());
        EXPECT_TRUE(kit.page.LoginButton()->isEnabled());
        // The device refused the request: nothing was changed.
        EXPECT_EQ(sim->sim().device(ip(1))["password"].asString(), kPassword);
        EXPECT_EQ(sim->sim().device(ip(1))["lib"]["rebootCount"].asInt(), reboots);
        EXPECT_FALSE(sim->sim().device(ip(1))["lib"]["offline"].asBool());
    }
}

TEST_P(LoginRoads, PasswordChangeIsStoredAndTheNewPasswordLogsIn)
{
    LoginKit kit;
    DeviceHandle d = found(2);
    QString sent;
    QObject::connect(kit.page.Config(), &DeviceConfig::SendNewPwd, [&](const QString& p) { sent = p; });
    kit.login(d.get());
    ASSERT_TRUE(kit.waitConnected());
    kit.page.Config()->TabButton(DeviceConfig::UserPage)->click();
    User* user = kit.page.Config()->UserPageWidget();

    // The check comes before anything is sent.
    user->NewPasswordEdit()->setText("Abcdef12");
    user->ConfirmPasswordEdit()->setText("Abcdef13");
    kit.page.Config()->SetButton()->click();
    EXPECT_EQ(kit.label(), testutil::numberedText(81));
    EXPECT_FALSE(kit.page.Config()->IsBusy());

    user->ConfirmPasswordEdit()->setText("Abcdef12");
    kit.page.Config()->SetButton()->click();
    ASSERT_TRUE(kit.waitIdle());
    EXPECT_EQ(kit.label(), testutil::numberedText(155)); // the password's own text, not the reset's
    EXPECT_EQ(sim->sim().device(ip(2))["password"].asString(), "Abcdef12");
    EXPECT_EQ(sent, QStringLiteral("Abcdef12"));
    EXPECT_EQ(user->NewPassword(), QStringLiteral("Abcdef12"));
    EXPECT_FALSE(kit.page.Session().isOpen());
    EXPECT_EQ(kit.page.PasswordEdit()->text(), QStringLiteral("Abcdef12"));
    EXPECT_FALSE(kit.page.LoginButton()->isEnabled()); // the relogin wait

    kit.page.Relogin();
    EXPECT_TRUE(kit.waitConnected());
}

// The library road's account record carries the session's user name beside
// the new password in both layouts: at 112 in the long one, at 16 in the short.
TEST_P(LoginRoads, UserPageRecordNamesTheSessionUserInEitherLayout)
{
    if (road() == Road::Web)
        GTEST_SKIP() << "the account record is the library road's";
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "long layout" : "short layout");
        patch(9, wide ? R"({"password":"admin123","lib":{"longAccountLayout":true}})"
                      : R"({"password":"admin123","lib":{"longAccountLayout":false}})");
        LoginKit kit;
        DeviceHandle d = found(9);
        kit.login(d.get());
        ASSERT_TRUE(kit.waitConnected());
        sim->sim().clearLog(ip(9));
        kit.page.Config()->TabButton(DeviceConfig::UserPage)->click();
        User* user = kit.page.Config()->UserPageWidget();
        user->NewPasswordEdit()->setText("Abcdef12");
        user->ConfirmPasswordEdit()->setText("Abcdef12");
        kit.page.Config()->SetButton()->click();
        ASSERT_TRUE(kit.waitIdle());
        EXPECT_EQ(kit.label(), testutil::numberedText(155)); // the password's own text, not the reset's
        EXPECT_EQ(sim->sim().device(ip(9))["password"].asString(), "Abcdef12");
        const Json::Value set = sim->lastReceived(ip(9), "set-records");
        ASSERT_FALSE(set.isNull());
        Json::Value detail;
        ASSERT_TRUE(Json::Reader().parse(set["body"].asString(), detail));
        EXPECT_EQ(detail["layout"].asString(), wide ? "long" : "short");
        EXPECT_EQ(detail["name"].asString(), kUser);
    }
    patch(9, R"({"password":"admin123","lib":{"longAccountLayout":true}})");
}

TEST_P(LoginRoads, PasswordLongerThanTheRoadCarriesIsRefusedNeverCut)
{
    LoginKit kit;
    DeviceHandle d = found(3);
    kit.login(d.get());
    ASSERT_TRUE(kit.waitConnected());
    sim->sim().clearLog(ip(3));
    kit.page.Config()->OnUserPage();
    User* user = kit.page.Config()->UserPageWidget();
    // The web road seals up to 127 bytes; the library road's field is 8 or 32 bytes by the device's layout.
    const bool wide = sim->sim().device(ip(3))["lib"]["longAccountLayout"].asBool();
    const int max = road() == Road::Web ? 127 : wide ? 32 : 8;
    const QString tooLong(max + 1, QLatin1Char('a'));
    user->NewPasswordEdit()->setText(tooLong);
    user->ConfirmPasswordEdit()->setText(tooLong);
    kit.page.Config()->OnSet();
    EXPECT_FALSE(kit.page.Config()->IsBusy());
    EXPECT_EQ(kit.label(), QStringLiteral("text446 %1").arg(max));
    EXPECT_TRUE(sim->sim().received(ip(3)).empty());
    EXPECT_EQ(sim->sim().device(ip(3))["password"].asString(), kPassword);
}

TEST_P(LoginRoads, DeviceThatStopsAnsweringEndsTheSessionWithAMessage)
{
    LoginKit kit;
    DeviceHandle d = found(4);
    kit.login(d.get());
    ASSERT_TRUE(kit.waitConnected());
    if (road() == Road::Web)
        patch(4, R"({"faults":{"drop":true}})");
    else
        patch(4, R"({"lib":{"fault":{"drop":true}}})");
    kit.page.Config()->OnRebootPage();
    kit.page.Config()->OnSet();
    ASSERT_TRUE(kit.waitIdle(10000));
    EXPECT_TRUE(kit.told(445));
    EXPECT_EQ(kit.label(), testutil::numberedText(16));
    EXPECT_FALSE(kit.page.Session().isOpen());
    EXPECT_FALSE(kit.page.Config()->isEnabled());
    EXPECT_TRUE(kit.page.LoginButton()->isEnabled()); // the window stays usable
    sim->sim().clearFaults(ip(4));
    patch(4, R"({"lib":{"fault":{}}})");
}

TEST_P(LoginRoads, SwitchingDevicesWhileARequestRunsDropsItsAnswer)
{
    LoginKit kit;
    DeviceHandle first = found(5);
    DeviceHandle second = found(6);
    kit.login(first.get());
    ASSERT_TRUE(kit.waitConnected());
    // The first device answers the reboot's first request late.
    if (road() == Road::Web)
        patch(5, R"({"faults":{"delayMs":800}})");
    else
        patch(5, R"({"lib":{"rebootMs":400}})");
    kit.page.Config()->OnRebootPage();
    kit.page.Config()->OnSet();
    ASSERT_TRUE(kit.page.Config()->IsBusy());
    kit.page.SetDevice(second.get());
    EXPECT_FALSE(kit.page.Session().isOpen());
    EXPECT_FALSE(kit.page.Config()->IsBusy());
    EXPECT_FALSE(kit.page.Config()->isEnabled());
    QTest::qWait(1500);
    EXPECT_TRUE(kit.messages.empty());
    EXPECT_NE(kit.label(), testutil::numberedText(75));
    EXPECT_NE(kit.label(), testutil::numberedText(76));
    sim->sim().clearFaults(ip(5));

    // The same address keeps the session.
    kit.login(second.get());
    ASSERT_TRUE(kit.waitConnected());
    kit.page.SetDevice(second.get());
    EXPECT_TRUE(kit.page.Session().isOpen());
    testutil::waitFor([&] { return !sim->sim().device(ip(5))["lib"]["offline"].asBool(); }, 5000);
}

TEST_P(LoginRoads, LoginThatIsNeverAnsweredEndsInBoundedTime)
{
    LoginKit kit;
    DeviceHandle d = found(7);
    LoginFrame::loginTimeoutMs = 700;
    QElapsedTimer clock;
    clock.start();
    if (road() == Road::Web) {
        // The device takes the login's requests and answers none in time.
        patch(7, R"({"faults":{"delayMs":3000}})");
        kit.login(d.get());
    } else {
        // Nothing answers on the port.
        kit.page.SetDevice(d.get());
        kit.page.PortEdit()->setText(QString::number(testutil::LibSim::freePort()));
        kit.page.SetUserPassword(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
        kit.page.TryLogin();
    }
    ASSERT_TRUE(testutil::waitFor([&] { return kit.label() == testutil::numberedText(16); }, 6000));
    EXPECT_LT(clock.elapsed(), 6000);
    EXPECT_NE(kit.page.Session().status(), VdDevice::Connected);
    EXPECT_FALSE(kit.page.Config()->isEnabled());
    EXPECT_TRUE(kit.page.LoginButton()->isEnabled());
    if (road() == Road::Web)
        EXPECT_TRUE(kit.told(445));
    LoginFrame::loginTimeoutMs = 20000;
    sim->sim().clearFaults(ip(7));
}

// An answer that arrives after its session was closed is dropped, whichever
// request it answers and however the session ended: no message, no outcome
// on the status line of the window that now belongs to no session.
TEST_P(LoginRoads, AnswersArrivingAfterTheSessionClosedAreDropped)
{
    if (road() == Road::Library)
        GTEST_SKIP() << "the devices delay web answers only; the window's handling is the same on both roads";
    enum Close { AnotherDevice, ProtocolChange };
    const struct Case
    {
        const char* name;
        Request request;
        Close close;
        std::vector<int> outcomes;
    } cases[] = {
        {"reboot, another device", RebootRequest, AnotherDevice, {75, 76}},
        {"reboot, protocol change", RebootRequest, ProtocolChange, {75, 76}},
        {"password, another device", PasswordRequest, AnotherDevice, {77, 78}},
        {"password, protocol change", PasswordRequest, ProtocolChange, {77, 78}},
        {"reset, another device", ResetRequest, AnotherDevice, {77, 78}},
        {"reset, protocol change", ResetRequest, ProtocolChange, {77, 78}},
    };
    DeviceHandle d = found(9);
    DeviceHandle other = found(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoginKit kit;
        kit.login(d.get());
        ASSERT_TRUE(kit.waitConnected());
        sim->sim().clearLog(ip(9));
        patch(9, R"({"faults":{"delayMs":600}})");
        DeviceConfig* config = kit.page.Config();
        prepareRequest(config, c.request);
        config->OnSet();
        ASSERT_TRUE(config->IsBusy());
        if (c.close == AnotherDevice) {
            kit.page.SetDevice(other.get());
        } else {
            // As the settings tell every listener: the page and its window.
            QEvent changed(SettingsEvent::ProtocolChanged);
            QCoreApplication::sendEvent(&kit.page, &changed);
            QCoreApplication::sendEvent(config, &changed);
        }
        EXPECT_FALSE(kit.page.Session().isOpen());
        EXPECT_FALSE(config->IsBusy());
        const QString closedLabel = kit.label();
        // The device answers the request it holds; the answer reaches the window.
        ASSERT_TRUE(testutil::waitFor([&] { return config->RequestsRunning() == 0; }, 8000));
        const std::vector<std::string> asked = sim->receivedPaths(ip(9));
        EXPECT_GT(asked.size(), std::size_t(std::count(asked.begin(), asked.end(), "/API/Web/Logout")))
            << "the request reached the device";
        EXPECT_TRUE(kit.messages.empty()) << kit.messages.front().toStdString();
        EXPECT_EQ(kit.label(), closedLabel);
        for (int outcome : c.outcomes)
            EXPECT_NE(kit.label(), testutil::numberedText(outcome)) << outcome;
        EXPECT_FALSE(config->isEnabled());
        sim->sim().clearFaults(ip(9));
        patch(9, std::string(R"({"password":")") + kPassword + "\"}");
        testutil::waitFor([&] { return !sim->sim().device(ip(9))["lib"]["offline"].asBool(); }, 5000);
    }
}

// Editions 43 and 44 check the device's rules before anything is written.
TEST_P(LoginRoads, DeviceRulesAreCheckedBeforeTheWriteInEditions43And44)
{
    if (road() == Road::Library)
        GTEST_SKIP() << "editions 43 and 44 speak the web road only";
    testutil::SettingsOverride edition(43, 0);
    patch(8, R"({"settings":{"AccountRules":{"password":{"min_length":10,"max_length":16,
        "character_combinations":["alpha","digit"],"character_combinations_num":2}}}})");
    LoginKit kit;
    DeviceHandle d = found(8);
    kit.login(d.get());
    ASSERT_TRUE(kit.waitConnected());
    kit.page.Config()->OnUserPage();
    User* user = kit.page.Config()->UserPageWidget();
    for (LineEdit* e : {user->NewPasswordEdit(), user->ConfirmPasswordEdit()})
        e->setText("abc12345"); // eight characters: below the device's minimum
    kit.page.Config()->OnSet();
    ASSERT_TRUE(kit.waitIdle());
    EXPECT_EQ(kit.label(), testutil::numberedText(250));
    EXPECT_FALSE(contains(sim->receivedPaths(ip(8)), "/API/SystemConfig/User/Set"));
    EXPECT_TRUE(kit.page.Session().isOpen());

    for (LineEdit* e : {user->NewPasswordEdit(), user->ConfirmPasswordEdit()})
        e->setText("abcde12345");
    kit.page.Config()->OnSet();
    ASSERT_TRUE(kit.waitIdle());
    EXPECT_EQ(kit.label(), testutil::numberedText(155)); // the password's own text, not the reset's
    EXPECT_EQ(sim->sim().device(ip(8))["password"].asString(), "abcde12345");
}

INSTANTIATE_TEST_SUITE_P(Roads, LoginRoads, ::testing::Values(Road::Library, Road::Web),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(roadName(info.param)); });

} // namespace
