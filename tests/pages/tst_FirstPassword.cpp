// A factory-new device through the login page: the first-login probe, the
// first-password dialog (OK, Cancel, mismatch, empty), the password sent
// sealed through KtNet and the login that follows; the dialog itself; the
// session object's own rules (no owner, late answers, the web-port shortcut);
// and the page's place in the main window's catalog.
#include "support/TsanDefaults.h"
#include "pages/LoginPageKit.h"

#include "device/DeviceEvents.h"
#include "pages/PageRegistration.h"
#include "pages/login/InitPwdBox.h"
#include "shell/BaseDialog.h"
#include "shell/LineEdit.h"
#include "shell/MainFrame.h"
#include "shell/PageCatalog.h"
#include "shell/TestPages.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace optest;
using logintest::LoginKit;

namespace {

OperationSim* sim = nullptr;

class SimEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(testutil::loadNumberedLanguage({}, 520));
        sim = new OperationSim(13);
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

// Events 1000 that reach an owner.
class StateRecorder : public QObject
{
public:
    std::vector<int> codes;

protected:
    void customEvent(QEvent* event) override
    {
        if (event->type() == DeviceEventType::Connect)
            codes.push_back(static_cast<QConnectEvent*>(event)->code);
    }
};

class FirstPassword : public ::testing::Test
{
protected:
    // The library road, on which the page probes for a pending first login.
    void SetUp() override
    {
        settings = std::make_unique<testutil::SettingsOverride>(0, 1);
    }
    void makeFactoryNew(std::size_t i)
    {
        ASSERT_TRUE(sim->sim().patch(sim->address(i), std::string(R"({"activated":false})")));
    }
    Json::Value state(std::size_t i) { return sim->sim().device(sim->address(i)); }
    bool probed(std::size_t i) { return contains(sim->receivedPaths(sim->address(i)), "/new-cgi-bin/mediaport.cgi"); }
    bool onlyTheProbe(std::size_t i)
    {
        const auto paths = sim->receivedPaths(sim->address(i));
        return !paths.empty()
            && std::all_of(paths.begin(), paths.end(), [](const auto& p) { return p == "/new-cgi-bin/mediaport.cgi"; });
    }

    std::unique_ptr<testutil::SettingsOverride> settings;
};

TEST_F(FirstPassword, AcceptedPasswordIsStoredSealedThenTheLoginUsesIt)
{
    LoginKit kit;
    makeFactoryNew(0);
    DeviceHandle d = sim->device(0, QString());
    kit.firstPassword = QStringLiteral("First1234");
    kit.login(d.get(), QString());
    ASSERT_TRUE(kit.waitConnected());
    EXPECT_EQ(kit.prompts, 1);
    EXPECT_TRUE(probed(0));
    EXPECT_TRUE(state(0)["activated"].asBool());
    EXPECT_EQ(state(0)["password"].asString(), "First1234");
    EXPECT_EQ(kit.page.PasswordEdit()->text(), QStringLiteral("First1234"));
    // No request carried the password in clear.
    for (const Json::Value& r : sim->sim().received(sim->address(0)))
        EXPECT_EQ(r["body"].asString().find("First1234"), std::string::npos) << r["path"].asString();
}

TEST_F(FirstPassword, CancelledDialogSendsNothingAndProbesAgain)
{
    LoginKit kit;
    makeFactoryNew(1);
    DeviceHandle d = sim->device(1, QString());
    kit.firstPassword = QString(); // Cancel, Esc or an empty result
    kit.login(d.get(), QString());
    ASSERT_TRUE(testutil::waitFor([&] { return kit.prompts == 1 && !kit.page.ProbeRunning(); }, 5000));
    QTest::qWait(200);
    EXPECT_FALSE(kit.page.SavingPassword());
    EXPECT_FALSE(kit.page.Session().isOpen());
    EXPECT_FALSE(state(1)["activated"].asBool());

    kit.page.TryLogin();
    EXPECT_TRUE(testutil::waitFor([&] { return kit.prompts == 2; }, 5000));
}

TEST_F(FirstPassword, PasswordTheDeviceRefusesIsReportedAndKeepsTheProbe)
{
    LoginKit kit;
    makeFactoryNew(2);
    DeviceHandle d = sim->device(2, QString());
    kit.firstPassword = QStringLiteral("short"); // the device wants 8 characters at least
    kit.login(d.get(), QString());
    ASSERT_TRUE(testutil::waitFor([&] { return kit.told(449); }, 8000));
    EXPECT_FALSE(kit.page.Session().isOpen());
    EXPECT_FALSE(state(2)["activated"].asBool());
    // The next login click probes again and asks again.
    kit.page.TryLogin();
    EXPECT_TRUE(testutil::waitFor([&] { return kit.prompts == 2; }, 5000));
}

TEST_F(FirstPassword, ActivatedDeviceLogsInAtOnce)
{
    LoginKit kit;
    DeviceHandle d = sim->device(3);
    kit.login(d.get());
    ASSERT_TRUE(kit.waitConnected());
    EXPECT_EQ(kit.prompts, 0);
    EXPECT_TRUE(probed(3));
}

// The probe runs before every login: an activated device answered first does
// not hide the next device's pending first password.
TEST_F(FirstPassword, EveryLoginProbesAfterAnActivatedDevice)
{
    LoginKit kit;
    DeviceHandle activated = sim->device(7);
    kit.login(activated.get());
    ASSERT_TRUE(kit.waitConnected());
    EXPECT_EQ(kit.prompts, 0);

    makeFactoryNew(8);
    DeviceHandle fresh = sim->device(8, QString());
    kit.firstPassword = QStringLiteral("Second1234");
    kit.login(fresh.get(), QString());
    ASSERT_TRUE(kit.waitConnected());
    EXPECT_EQ(kit.prompts, 1);
    EXPECT_TRUE(probed(8));
    EXPECT_EQ(state(8)["password"].asString(), "Second1234");
    EXPECT_FALSE(kit.told(445));
}

// Editions and roads without the probe log in straight away: a factory-new
// device says so at once instead of leaving the login to its time-out, on
// the library road and on the web road alike.
struct NoProbeCase
{
    int edition;
    int protocol; // 0: the web road
    std::size_t device;
};

class NotActivatedWithoutProbe : public FirstPassword, public ::testing::WithParamInterface<NoProbeCase>
{};

TEST_P(NotActivatedWithoutProbe, LoginSaysTheDeviceIsNotActivated)
{
    const NoProbeCase c = GetParam();
    settings.reset(); // restores the settings before the edition's own override
    settings = std::make_unique<testutil::SettingsOverride>(c.edition, c.protocol);
    LoginFrame::loginTimeoutMs = 6000;
    LoginKit kit;
    makeFactoryNew(c.device);
    DeviceHandle d = sim->device(c.device, QString());
    sim->sim().clearLog(sim->address(c.device));
    kit.login(d.get(), QStringLiteral("anything1"));
    const bool shown = kit.waitLabel(427, 4000);
    LoginFrame::loginTimeoutMs = 20000;
    EXPECT_TRUE(shown) << kit.label().toStdString();
    EXPECT_EQ(kit.page.Session().status(), VdDevice::NotActivated);
    EXPECT_FALSE(kit.page.Config()->isEnabled());
    EXPECT_FALSE(probed(c.device));
    EXPECT_EQ(kit.prompts, 0);
    EXPECT_FALSE(kit.told(445));
    EXPECT_FALSE(state(c.device)["activated"].asBool());
}

INSTANTIATE_TEST_SUITE_P(Editions, NotActivatedWithoutProbe,
                         ::testing::Values(NoProbeCase{1, 1, 9}, NoProbeCase{2, 1, 10}, NoProbeCase{0, 0, 11},
                                           NoProbeCase{43, 0, 12}),
                         [](const ::testing::TestParamInfo<NoProbeCase>& info) {
                             return "Edition" + std::to_string(info.param.edition)
                                 + (info.param.protocol == 0 ? "Web" : "Library");
                         });

TEST_F(FirstPassword, WebPortOnTheLibraryRoadMakesNoLogin)
{
    LoginKit kit;
    DeviceHandle d = sim->device(4);
    kit.page.SetDevice(d.get());
    kit.page.SetUserPassword(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    kit.page.PortEdit()->setText(QString::number(d->webPort()));
    sim->sim().clearLog(sim->address(4));
    kit.page.TryLogin();
    EXPECT_TRUE(kit.waitLabel(16));
    EXPECT_EQ(kit.page.Session().status(), VdDevice::Disconnected);
    EXPECT_FALSE(kit.page.Session().isOpen());
    // The first-login probe is all the device received.
    EXPECT_TRUE(onlyTheProbe(4));
}

// An address typed by hand: the search page still knows the device's web port.
TEST_F(FirstPassword, TypedAddressTakesTheWebPortFromTheSearchPage)
{
    shelltest::RecordingCatalog rec;
    MainFrame window(nullptr, rec.catalog);
    ASSERT_EQ(MainFrame::GetInstance(), &window);
    LoginKit kit;
    DeviceHandle d = sim->device(6);
    const QString ip = QString::fromStdString(sim->address(6));
    rec.search->webPorts[ip] = d->webPort();
    kit.page.IpEdit()->setText(ip);
    kit.page.PortEdit()->setText(QString::number(d->webPort()));
    kit.page.SetUserPassword(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    sim->sim().clearLog(sim->address(6));
    kit.page.TryLogin();
    EXPECT_TRUE(kit.waitLabel(16));
    EXPECT_EQ(kit.page.Session().status(), VdDevice::Disconnected);
    EXPECT_TRUE(onlyTheProbe(6));
}

TEST_F(FirstPassword, IncompleteInputIsRefusedWithAMessage)
{
    LoginKit kit;
    DeviceHandle d = sim->device(5);
    kit.page.SetDevice(d.get());
    kit.page.SetUserPassword(QString::fromLatin1(kUser), QString());
    kit.page.TryLogin();
    // After the probe has answered.
    EXPECT_TRUE(testutil::waitFor([&] { return kit.told(221); }, 5000));
    EXPECT_FALSE(kit.page.Session().isOpen());
}

// ---- the session object ----

TEST_F(FirstPassword, SessionClosedBeforeItsAnswerReportsNothing)
{
    StateRecorder owner;
    VdDevice session;
    session.owner = &owner;
    const std::string ip = sim->address(6);
    session.Login(QString::fromStdString(ip), sim->device(6)->mediaPort(), kUser, kPassword);
    session.Logout();
    QTest::qWait(800);
    EXPECT_TRUE(owner.codes.empty());
    EXPECT_EQ(session.status(), VdDevice::Closed);

    // A login while one is open replaces it; only the new one reports.
    session.Login(QString::fromStdString(ip), sim->device(6)->mediaPort(), kUser, "wrong-password");
    session.Login(QString::fromStdString(ip), sim->device(6)->mediaPort(), kUser, kPassword);
    ASSERT_TRUE(testutil::waitFor([&] { return !owner.codes.empty(); }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(owner.codes, std::vector<int>{VdDevice::Connected});

    session.owner = nullptr;
    session.Logout();
}

// ---- the dialog ----

// Runs the first-password dialog as the page does, acting on it once it is shown.
QString runDialog(const std::function<void(InitPwdBox*)>& act)
{
    QTimer::singleShot(0, [act] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = w->findChild<InitPwdBox*>()) {
                act(box);
                return;
            }
        }
    });
    return LoginFrame::AskFirstPassword(nullptr);
}

TEST(InitPwdBoxDialog, OkReportsConfirmedOnlyForAMatchingPassword)
{
    ASSERT_TRUE(testutil::loadNumberedLanguage({}, 520));
    std::vector<QString> errors;
    const QString password = runDialog([&](InitPwdBox* box) {
        box->OkButton()->click(); // empty
        errors.push_back(box->ErrorLabel()->isHidden() ? QString() : box->ErrorLabel()->text());
        box->PasswordEdit()->setText("Secret123");
        box->ConfirmEdit()->setText("Secret124");
        box->OkButton()->click(); // mismatch
        errors.push_back(box->ErrorLabel()->isHidden() ? QString() : box->ErrorLabel()->text());
        box->ConfirmEdit()->setText("Secret123");
        box->OkButton()->click();
    });
    EXPECT_EQ(errors, (std::vector<QString>{testutil::numberedText(447), testutil::numberedText(81)}));
    EXPECT_EQ(password, QStringLiteral("Secret123"));
}

TEST(InitPwdBoxDialog, EscapeAndCloseGiveNoPassword)
{
    ASSERT_TRUE(testutil::loadNumberedLanguage({}, 520));
    EXPECT_TRUE(runDialog([](InitPwdBox* box) {
                    box->PasswordEdit()->setText("Secret123");
                    box->ConfirmEdit()->setText("Secret123");
                    QTest::keyClick(box->window(), Qt::Key_Escape);
                }).isEmpty());
    EXPECT_TRUE(runDialog([](InitPwdBox* box) { box->window()->close(); }).isEmpty());
}

// The first-password block carries 255 bytes of text: a password up to that
// is kept whole, a longer paste is cut to it with a notice.
TEST(InitPwdBoxDialog, PasswordIsLimitedToTheDeviceField)
{
    struct Case
    {
        int pasted;
        int kept;
        bool notice;
    };
    for (const Case& c : {Case{64, 64, false}, Case{255, 255, false}, Case{300, 255, true}}) {
        SCOPED_TRACE(c.pasted);
        InitPwdBox box;
        QSignalSpy lost(box.PasswordEdit(), &LineEdit::inputLost);
        QApplication::clipboard()->setText(QString(c.pasted, QLatin1Char('x')));
        box.PasswordEdit()->paste();
        EXPECT_EQ(box.PasswordEdit()->text().size(), c.kept);
        EXPECT_EQ(lost.count(), c.notice ? 1 : 0);
        EXPECT_EQ(box.PasswordEdit()->echoMode(), QLineEdit::Password);
    }
}

// The device closed the session by force: the login is locked until the
// 30 s pass or the language changes.
TEST(LoginPageStates, ForcedCloseLocksTheLoginButton)
{
    ASSERT_TRUE(testutil::loadNumberedLanguage({}, 520));
    LoginFrame page;
    bool forced = false;
    QObject::connect(page.Config(), &DeviceConfig::ForceCloseDevice, [&] { forced = true; });
    page.Config()->SetSession(&page.Session());
    page.Session().setStatus(VdDevice::ForcedClose);
    page.Config()->OnSessionStateChanged();
    EXPECT_TRUE(forced);
    EXPECT_EQ(page.Config()->InfoLabel()->text(), testutil::numberedText(188));
    EXPECT_FALSE(page.LoginButton()->isEnabled());
    EXPECT_FALSE(page.Config()->isEnabled());

    QEvent languageChanged(SettingsEvent::LanguageChanged);
    QCoreApplication::sendEvent(&page, &languageChanged);
    EXPECT_TRUE(page.LoginButton()->isEnabled());
    EXPECT_TRUE(page.Config()->InfoLabel()->text().isEmpty());
}

TEST(LoginPageCatalog, TheMainWindowGetsTheLoginPage)
{
    PageCatalog catalog;
    RegisterPages(catalog);
    ASSERT_TRUE(catalog.Has(PageLogin));
    std::unique_ptr<MainPage> page(catalog.Create(PageLogin, nullptr));
    EXPECT_NE(dynamic_cast<LoginPageInterface*>(page.get()), nullptr);
    EXPECT_NE(dynamic_cast<LoginFrame*>(page.get()), nullptr);
}

} // namespace
