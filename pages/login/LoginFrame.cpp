/*
 * Collects address, port, user and password, opens the session with them and keeps the
 * configuration area below in step with it. A login click enters TryLogin, which for some editions
 * first asks the device over HTTP whether it still waits for its first password. If so, the page
 * prompts for one, sends it through the library and logs in only once the device has accepted it.
 * Results come back as posted events in customEvent, and single-shot timers cover a silent device,
 * a delayed new login and a temporary lock of the button. SetDevice fills the fields from a found
 * device and ends a session that belongs to another address.
 */
#include "pages/login/LoginFrame.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "device/DeviceInfo.h"
#include "discovery/PortValidator.h"
#include "pages/login/DeviceConfig.h"
#include "pages/login/InitPwdBox.h"
#include "pages/login/User.h"
#include "shell/BaseDialog.h"
#include "shell/LineEdit.h"
#include "shell/MainFrame.h"
#include "shell/MainPage.h"
#include "shell/ToolBarEditions.h"
#include "shell/VdMessageBox.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <cstring>
#include <iterator>
#include <mutex>

// Both limits are read when a login or probe starts, so a change affects the next one and not one
// already running.
std::atomic<int> LoginFrame::loginTimeoutMs{20000};
std::atomic<int> LoginFrame::probeTimeoutMs{5000};

namespace {

constexpr int kPasswordLatin1Limit = 1000;
constexpr int kReloginMs = 5000;
constexpr int kLoginLockMs = 30000;
constexpr int kProcessing = 19;
constexpr int kIncompleteInput = 221;
constexpr int kWarningTitle = 110;
constexpr int kFirstPasswordTitle = 153;
constexpr int kDeviceSilent = 445;
constexpr int kFirstPasswordRefused = 449;
constexpr int kWebPort = 80;

constexpr int kProbeEditions[] = {0, 8, 28, 30, 37, 38, 39, 40, 45, 60, 61, 62, 67, 68};
// Consulted only after kProbeEditions let the click through, and only when the protocol is not 1.
// Edition 8 is in the first list but not in this one: with protocol 2 it skips the HTTP request
// and logs in directly, with protocol 1 it is probed.
constexpr int kFirstLoginEditions[] = {0, 28, 30, 37, 38, 39, 40, 45, 60, 61, 62, 63, 64, 65, 66, 67, 68};
constexpr std::int32_t kSavePasswordCodes[] = {2, 101, 103, 104, 105, 106, 107, 108, 109, 125};

template <std::size_t N>
bool listed(const int (&list)[N], int value)
{
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// The first-password result, posted by the library callback to the page.
class SavePasswordEvent final : public QEvent
{
public:
    // Shares its event type with the session's connect events, so the receiver has to tell them
    // apart by class.
    explicit SavePasswordEvent(int c) : QEvent(DeviceEventType::Connect), code(c) {}
    int code;
};

// "FirstLoginFlag" then one separator then the digit; anything else reads 0.
int firstLoginFlag(const QByteArray& body)
{
    // The name has 14 characters, so the separator is at offset 14 and the digit at 15.
    // "FirstLoginFlag=1" found at 0 has 16 bytes, 15 is still inside, and the result is 1. A body
    // cut off after the separator reads as 0.
    const int at = body.indexOf("FirstLoginFlag");
    if (at < 0 || at + 15 >= body.size())
        return 0;
    const char c = body.at(at + 15);
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

} // namespace

// The page as the first-password callback may reach it: null once the page is gone.
struct LoginFrame::PageGate
{
    // Guards the pointer below, which the page clears in its destructor while a library callback
    // may be reading it.
    std::mutex mutex;
    LoginFrame* page = nullptr;
};

LoginFrame::LoginFrame(QWidget* parent) : QFrame(parent), m_gate(std::make_shared<PageGate>())
{
    m_gate->page = this;
    setObjectName("LoginFrame");
    resize(796, 516);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    auto* column = new QVBoxLayout(this);
    line = new QFrame(this);
    line->setObjectName("line");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    column->addWidget(line);

    auto* row = new QHBoxLayout;
    const auto label = [this, row](QLabel*& l, const char* name) {
        l = new QLabel(this);
        l->setObjectName(name);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(l);
    };
    const auto edit = [this, row](QLineEdit* e, const char* name) {
        e->setObjectName(name);
        e->setFixedSize(100, 25);
        row->addWidget(e);
    };
    label(m_pLabIP, "m_pLabIP");
    m_pEdtIP = new QLineEdit(this);
    edit(m_pEdtIP, "m_pEdtIP");
    label(m_pLabPort, "m_pLabPort");
    m_pEdtPort = new QLineEdit(this);
    edit(m_pEdtPort, "m_pEdtPort");
    label(m_pLabUser, "m_pLabUser");
    m_pEdtUsr = new QLineEdit(this);
    edit(m_pEdtUsr, "m_pEdtUsr");
    label(m_pLabPwd, "m_pLabPwd");
    m_pEdtPwd = new LineEdit(this, kPasswordLatin1Limit);
    m_pEdtPwd->setEchoMode(QLineEdit::Password);
    edit(m_pEdtPwd, "m_pEdtPwd");
    row->addStretch(1);
    m_pBtnLogin = new QPushButton(this);
    m_pBtnLogin->setObjectName("m_pBtnLogin");
    m_pBtnLogin->setMinimumSize(80, 25);
    row->addWidget(m_pBtnLogin);
    column->addLayout(row);

    line_2 = new QFrame(this);
    line_2->setObjectName("line_2");
    line_2->setFrameShape(QFrame::HLine);
    line_2->setFrameShadow(QFrame::Sunken);
    column->addWidget(line_2);
    m_pConfig = new DeviceConfig(this);
    m_pConfig->setObjectName("widget");
    column->addWidget(m_pConfig, 1);

    m_network = new QNetworkAccessManager(this);
    m_loginWatch = new QTimer(this);
    m_loginWatch->setSingleShot(true);
    connect(m_loginWatch, &QTimer::timeout, this, &LoginFrame::OnLoginTimeout);

    // Has to run before the timer connections below, because the first call creates lockTimer and
    // reloginTimer.
    Retranslate();
    connect(m_pBtnLogin, &QPushButton::clicked, this, &LoginFrame::TryLogin);
    // Slots run in the order they were connected, so TryLogin has set userPage by the time this
    // one uses it, even on the first click.
    connect(m_pBtnLogin, &QPushButton::clicked, this, &LoginFrame::ClearUserPassword);
    connect(m_pConfig, &DeviceConfig::SendNewPwd, this, &LoginFrame::ReceiveNewPwd);
    connect(m_pConfig, &DeviceConfig::ForceCloseDevice, this, &LoginFrame::StartTimer);
    connect(lockTimer, &QTimer::timeout, this, &LoginFrame::StopTimer);
    connect(reloginTimer, &QTimer::timeout, this, &LoginFrame::Relogin);
}

LoginFrame::~LoginFrame()
{
    {
        // Once the pointer is cleared under the lock, a late callback finds no page and posts
        // nothing. An event posted just before is discarded by Qt together with the page. The gate
        // itself lives on through the callback's own shared pointer.
        std::lock_guard<std::mutex> lock(m_gate->mutex);
        m_gate->page = nullptr;
    }
    if (m_probe)
        m_probe->abort();
    VdAppSetting::GetInstance()->RemoveListener(this);
    // The session (a member) closes itself.
}

QLineEdit* LoginFrame::PasswordEdit() const
{
    return m_pEdtPwd;
}

// Decides which port the page works with: the web port for editions 43 and 44 or protocol 0,
// otherwise the media port. The port caption and the value SetDevice fills in both depend on it,
// so they stay in agreement.
bool LoginFrame::HttpRoad()
{
    const VdAppSetting* s = VdAppSetting::GetInstance();
    return s->edition == 43 || s->edition == 44 || s->protocol == 0;
}

void LoginFrame::SetToolBar(ToolBarFrame* toolBar)
{
    m_pConfig->toolBar = toolBar;
}

// Runs from the constructor and again on each language or protocol change, so it must cope with
// repeated calls: the timers are created only once. The port caption is chosen anew here because
// it depends on the protocol.
void LoginFrame::Retranslate()
{
    VdAppSetting* settings = VdAppSetting::GetInstance();
    settings->AddListener(this);
    m_pEdtPort->setValidator(new PortValidator(m_pEdtPort));
    m_pLabIP->setText(LanguageTable::text(32));
    m_pLabPort->setText(LanguageTable::text(HttpRoad() ? 42 : 33));
    m_pLabUser->setText(LanguageTable::text(12));
    m_pLabPwd->setText(LanguageTable::text(13));
    m_pBtnLogin->setText(LanguageTable::text(84));

    const int edition = settings->edition;
    const QList<QLabel*> labels = {m_pLabIP, m_pLabPort, m_pLabUser, m_pLabPwd};
    if (edition == 40) {
        m_pLabUser->setText("User Name");
        for (QLabel* l : labels)
            l->setStyleSheet("QLabel{ font: bold;}");
        m_pBtnLogin->setStyleSheet("QLabel{ font: bold;}");
    } else if (edition == 31) {
        m_pLabPort->hide();
        m_pEdtPort->hide();
    } else if (edition == 54 || edition == 57 || edition == 58 || edition == 59) {
        const QColor colour = edition == 54 ? QColor(240, 240, 240)
            : edition == 57                 ? QColor(0, 0, 0)
            : edition == 58                 ? QColor(222, 31, 38)
                                            : QColor(243, 108, 33);
        for (QLabel* l : labels) {
            QPalette p = l->palette();
            p.setColor(QPalette::WindowText, colour);
            l->setPalette(p);
        }
        if (edition == 54) {
            for (QLineEdit* e : {m_pEdtIP, m_pEdtPort, m_pEdtUsr, static_cast<QLineEdit*>(m_pEdtPwd)})
                e->setObjectName("FilterEdit");
        }
    }

    for (QTimer** timer : {&lockTimer, &reloginTimer}) {
        if (!*timer) {
            *timer = new QTimer(this);
            (*timer)->setSingleShot(true);
        } else if ((*timer)->isActive()) {
            (*timer)->stop();
            m_pBtnLogin->setEnabled(true);
            m_pConfig->ClearInfo();
        }
    }
}

// The sink, when set, replaces the message box entirely, so no modal window blocks the caller.
void LoginFrame::Message(int textNumber, int titleNumber)
{
    const QString text = LanguageTable::text(textNumber);
    const QString title = LanguageTable::text(titleNumber);
    if (m_messageSink)
        m_messageSink(text, title);
    else
        VdMessageBox::Show(nullptr, text, VdMessageBox::ButtonOk, VdMessageBox::IconWarning, title);
}

// The watch is stopped first so that it cannot report a silent device for a session ended on
// purpose. DeviceConfig is told last, which makes it drop the answer of a request still running.
void LoginFrame::EndSession()
{
    m_loginWatch->stop();
    session.Logout();
    m_pConfig->SessionClosed();
}

// May run twice for one click: the first pass starts the probe and returns, the second comes from
// LoginAfterProbe and does the login. Fields are read afresh on each pass, so a first password
// entered in between is the one used.
void LoginFrame::TryLogin()
{
    session.owner = this;
    m_pConfig->SetSession(&session);
    userPage = m_pConfig->UserPageWidget();

    const VdAppSetting* settings = VdAppSetting::GetInstance();
    // Reading the flag also resets it, so one probe answer allows one login attempt and the next
    // click probes again. Without the flag the second pass would start another probe and never
    // reach the login.
    const bool probed = std::exchange(m_probeAnswered, false);
    if (listed(kProbeEditions, settings->edition) && settings->protocol != 0 && !probed) {
        FirstLoginDevice();
        return;
    }

    const QString ip = m_pEdtIP->text();
    const QString user = m_pEdtUsr->text();
    const QString password = m_pEdtPwd->text();
    bool portOk = false;
    const int port = m_pEdtPort->text().toInt(&portOk, 10);
    // The port must be a whole decimal number from 1 to 65535: "0", "65536" and "80a" are refused
    // just like an empty field.
    if (ip.isEmpty() || user.isEmpty() || password.isEmpty() || !portOk || port < 1 || port > 65535) {
        Message(kIncompleteInput, kWarningTitle);
        return;
    }

    // On the KtNet road the web port is not a session port: nothing to log in to.
    if (settings->protocol == 1 && port == KnownWebPort(ip)) {
        EndSession();
        session.setStatus(VdDevice::Disconnected);
        // Posted rather than handled on the spot, so the disconnect is processed after this click
        // has returned, as an event like other connection results.
        QCoreApplication::postEvent(&session, new QConnectEvent(DeviceEventType::Connect, VdDevice::Disconnected));
        return;
    }

    // Drops the answer to any request of the previous session before the new login begins.
    m_pConfig->SessionClosed();
    session.Login(ip, port, user, password);
    // Taken after Login, so it names the attempt just started; OnLoginTimeout compares it to
    // recognise a session that has since been replaced.
    m_watchGeneration = session.generation();
    m_loginWatch->start(loginTimeoutMs.load());
    m_pConfig->setEnabled(false);
    m_pConfig->ShowText(kProcessing);
}

// Returns a port above 0 or -1 for unknown. As -1 equals no valid port, the comparison in TryLogin
// then lets the login proceed, and the probe falls back to port 80.
int LoginFrame::KnownWebPort(const QString& ip) const
{
    if (knownWebPort != 0)
        return knownWebPort;
    // Typed by hand: the search page may still know the device's web port.
    const MainFrame* window = MainFrame::GetInstance();
    const auto* search = window ? dynamic_cast<const SearchPageInterface*>(window->Page(PageSearch)) : nullptr;
    const int port = search ? search->GetWebPortByIp(ip) : 0;
    return port > 0 ? port : -1;
}

// Acts only if the watched session is still the current one, is open and has got no further than
// Closed or LoginPending. Any other status means an outcome is already known, and a message about
// a silent device would be false.
void LoginFrame::OnLoginTimeout()
{
    if (session.generation() != m_watchGeneration || !session.isOpen())
        return;
    const int status = session.status();
    if (status != VdDevice::Closed && status != VdDevice::LoginPending)
        return;
    EndSession();
    m_pConfig->OnSessionStateChanged();
    Message(kDeviceSilent, 6);
}

// Leads to LoginAfterProbe directly or by way of reply_cgi, unless input is missing, the prompt is
// cancelled or the password is refused. User and password are not checked here, since a device
// without a first password has none to type; TryLogin checks them on its second pass.
void LoginFrame::FirstLoginDevice()
{
    // Stopping silently here would leave the login click without any answer.
    if (m_pEdtIP->text().isEmpty() || m_pEdtPort->text().isEmpty()) {
        Message(kIncompleteInput, kWarningTitle);
        return;
    }
    const VdAppSetting* settings = VdAppSetting::GetInstance();
    if (!listed(kFirstLoginEditions, settings->edition) && settings->protocol != 1) {
        LoginAfterProbe(); // these devices have no first-login probe
        return;
    }
    if (m_probe) {
        QNetworkReply* old = m_probe;
        // Cleared before the abort because abort() emits finished at once. reply_cgi then sees a
        // reply that is not the current probe and ignores it, instead of starting a login.
        m_probe = nullptr;
        old->abort();
    }
    QUrl url;
    url.setScheme("http");
    url.setHost(m_pEdtIP->text());
    // The device's own web port where it is known: a device whose web server is
    // not on 80 would otherwise never be found waiting for its first password.
    const int webPort = KnownWebPort(m_pEdtIP->text());
    url.setPort(webPort > 0 ? webPort : kWebPort);
    url.setPath("/new-cgi-bin/mediaport.cgi");
    if (!url.isValid()) {
        LoginAfterProbe();
        return;
    }
    QNetworkRequest request(url);
    // A device that never answers makes the request fail after this time, and the failure leads on
    // to the normal login.
    request.setTransferTimeout(probeTimeoutMs.load());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_probe = m_network->get(request);
    // The lambda carries its own reply, which lets reply_cgi compare it with m_probe and recognise
    // an outdated one.
    connect(m_probe, &QNetworkReply::finished, this, [this, reply = m_probe.data()] { reply_cgi(reply); });
    m_pConfig->ShowText(kProcessing);
}

void LoginFrame::reply_cgi(QNetworkReply* reply)
{
    if (!reply)
        return;
    // Deferred, because the reply is still emitting its finished signal and is read further down.
    reply->deleteLater();
    if (reply != m_probe)
        return; // an earlier probe, replaced or aborted
    m_probe = nullptr;
    // A probe that fails reads as flag 0: the page logs in normally.
    const int flag = reply->error() == QNetworkReply::NoError ? firstLoginFlag(reply->read(4096)) : 0;
    if (flag == 0) {
        LoginAfterProbe();
        return;
    }
    m_pConfig->ClearInfo();
    const QString password = m_prompt ? m_prompt(this) : AskFirstPassword(this);
    if (password.isEmpty())
        return; // cancelled: the next login click probes again

    const QByteArray ipText = m_pEdtIP->text().toUtf8();
    NetSavePasswordBlock block{};
    block.size = sizeof block;
    const QByteArray passwordText = password.toUtf8();
    // The copy stops one byte short of the array, and the block starts zeroed, so the text always
    // ends in a zero byte. Longer text is cut.
    std::memcpy(block.password, passwordText.constData(),
                std::min<std::size_t>(std::size_t(passwordText.size()), sizeof block.password - 1));
    NetSavePasswordRequest request;
    request.ip = ipText.constData();
    request.port = m_pEdtPort->text().toUInt();
    // A heap copy of the shared pointer keeps the gate alive for the callback even if the page is
    // destroyed meanwhile.
    request.user = new std::shared_ptr<PageGate>(m_gate);
    request.callback = &LoginFrame::OnSavePasswordStatus;
    request.block = &block;
    request.blockSize = sizeof block;
    const KtNetHandle accepted = KtNetStartSavePassword(&request);
    std::memset(block.password, 0, sizeof block.password);
    if (!accepted) {
        // No callback will free the copy when the start was refused, so it is freed here. After an
        // accepted start OnSavePasswordStatus owns it, and deleting it here as well would free it
        // twice.
        delete static_cast<std::shared_ptr<PageGate>*>(request.user);
        Message(kFirstPasswordRefused, 6);
        return;
    }
    // The login waits until the device has taken the password.
    m_pEdtPwd->setText(password);
    // Set after the start without missing a quick result: the callback only posts an event, and
    // that is delivered after this function has returned to the event loop.
    m_savingPassword = true;
    m_pConfig->ShowText(kProcessing);
}

QString LoginFrame::AskFirstPassword(QWidget* parent)
{
    auto* box = new InitPwdBox;
    BaseDialog dialog(box, LanguageTable::text(kFirstPasswordTitle), parent);
    const bool confirmed = IsConfirmed(dialog.exec());
    return confirmed ? box->Password() : QString();
}

// Touches no widget and only posts an event, so the result is handled in the page's own thread
// whichever thread the library calls from. The lock is held across the post so that the page
// cannot disappear between the check and its use. It is released before the gate is deleted, as
// that may destroy the mutex.
void LoginFrame::OnSavePasswordStatus(std::int32_t code, void* user)
{
    auto* gate = static_cast<std::shared_ptr<PageGate>*>(user);
    if (!gate)
        return;
    if (std::find(std::begin(kSavePasswordCodes), std::end(kSavePasswordCodes), code) != std::end(kSavePasswordCodes)) {
        std::lock_guard<std::mutex> lock((*gate)->mutex);
        if ((*gate)->page)
            QCoreApplication::postEvent((*gate)->page, new SavePasswordEvent(code));
    }
    // The library calls back once per request.
    delete gate;
}

void LoginFrame::OnSavePasswordResult(int code)
{
    // A result counts only while one is awaited; the flag is cleared at once, so a second event
    // for the same request changes nothing.
    if (!m_savingPassword)
        return;
    m_savingPassword = false;
    if (code != VdDevice::Connected) {
        m_pConfig->ShowText(16);
        Message(kFirstPasswordRefused, 6);
        return;
    }
    // Set and shown before the login starts, because TryLogin replaces the text with the
    // processing message.
    session.setStatus(VdDevice::FirstPasswordSet);
    m_pConfig->OnSessionStateChanged();
    LoginAfterProbe();
}

void LoginFrame::LoginAfterProbe()
{
    // Must be set before the call, otherwise TryLogin would probe again instead of logging in.
    m_probeAnswered = true;
    TryLogin();
}

void LoginFrame::SetDevice(DeviceInfo* device)
{
    if (!device)
        return;
    knownWebPort = device->webPort();
    const QString ip = device->ip();
    m_pEdtIP->setText(ip);
    m_pEdtPort->setText(QString::number(HttpRoad() ? device->webPort() : device->mediaPort()));
    if (!lastIp.isEmpty() && lastIp != ip) {
        EndSession();
        m_pConfig->setEnabled(false);
    }
    lastIp = ip;
}

void LoginFrame::SetUserPassword(const QString& user, const QString& password)
{
    m_pEdtUsr->setText(user);
    m_pEdtPwd->setText(password);
}

void LoginFrame::ClearUserPassword()
{
    if (userPage)
        userPage->ClearInput();
}

// Puts the changed password into the login field and logs in with it 5 seconds later. The button
// and the configuration area stay disabled meanwhile, so that nothing else is started before
// Relogin runs.
void LoginFrame::ReceiveNewPwd(QString newpwd)
{
    m_pEdtPwd->setText(newpwd);
    m_pBtnLogin->setEnabled(false);
    m_pConfig->setEnabled(false);
    reloginTimer->start(kReloginMs);
}

void LoginFrame::Relogin()
{
    m_pBtnLogin->setEnabled(true);
    // Enabled before TryLogin, which disables the area again once a login really starts; if the
    // input is refused, the page stays usable.
    m_pConfig->setEnabled(true);
    reloginTimer->stop();
    TryLogin();
}

// Blocks the login button for 30 seconds after DeviceConfig asked for a forced close. StopTimer
// ends the lock and clears the status text.
void LoginFrame::StartTimer()
{
    m_pBtnLogin->setEnabled(false);
    lockTimer->start(kLoginLockMs);
}

void LoginFrame::StopTimer()
{
    lockTimer->stop();
    m_pBtnLogin->setEnabled(true);
    m_pConfig->ClearInfo();
}

void LoginFrame::customEvent(QEvent* event)
{
    if (event->type() == DeviceEventType::Connect) {
        // Tested before the general case, since a first-password result has the same event type.
        // Treated as a connect event it would stop the login watch and leave the pending password
        // step unfinished.
        if (auto* saved = dynamic_cast<SavePasswordEvent*>(event)) {
            OnSavePasswordResult(saved->code);
            return;
        }
        m_loginWatch->stop();
        m_pConfig->OnSessionStateChanged();
    } else if (event->type() == SettingsEvent::LanguageChanged) {
        Retranslate();
    } else if (event->type() == SettingsEvent::ProtocolChanged) {
        // Chooses the port caption for the new protocol; the session opened under the old one is
        // then ended.
        Retranslate();
        EndSession();
    }
}

// When the page is shown again, the status text stays only if all four fields still match the
// session. A port field that is not a number counts as 0 in this comparison.
void LoginFrame::showEvent(QShowEvent* event)
{
    if (m_pEdtIP->text() != session.ip() || m_pEdtPort->text().toInt() != session.port()
        || m_pEdtUsr->text() != session.user() || m_pEdtPwd->text() != session.password())
        m_pConfig->ClearInfo();
    QFrame::showEvent(event);
}
