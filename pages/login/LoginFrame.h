#pragma once
// The login page: one device by address, port, user and password, and the
// configuration window (DeviceConfig) working on the session (VdDevice).
// A factory-new device found by the first-login probe gets its first password
// (InitPwdBox, KtNetStartSavePassword) before the login. The probe runs before
// every login, not once per run: the next device may be factory-new, or the
// same one may have been reset since.
//
// Nothing here waits for the network on the GUI thread: the probe is an
// asynchronous request with a time limit, the login reports through events,
// and a login that is never answered ends after loginTimeoutMs with a message.
#include "shell/MainPage.h"
#include "pages/login/VdDevice.h"

#include <QFrame>
#include <QNetworkReply>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

class DeviceConfig;
class LineEdit;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QPushButton;
class QTimer;
class User;

class LoginFrame final : public QFrame, public LoginPageInterface
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginFrame)

public:
    // The first password the user gave (empty: cancelled); a dialog unless a test replaces it.
    using FirstPasswordPrompt = std::function<QString(QWidget* parent)>;
    using MessageSink = std::function<void(const QString& text, const QString& title)>;

    explicit LoginFrame(QWidget* parent = nullptr);
    ~LoginFrame() override;

    QWidget* Widget() override { return this; }
    void SetToolBar(ToolBarFrame* toolBar) override;
    void SetDevice(DeviceInfo* device) override;
    void SetUserPassword(const QString& user, const QString& password) override;
    void Retranslate();

    static void OnSavePasswordStatus(std::int32_t code, void* user);

    // A login never answered ends after this long (20 s; tests lower it).
    static std::atomic<int> loginTimeoutMs;
    // Time limit of the first-login probe (5 s).
    static std::atomic<int> probeTimeoutMs;

    void SetFirstPasswordPrompt(FirstPasswordPrompt prompt) { m_prompt = std::move(prompt); }
    void SetMessageSink(MessageSink sink) { m_messageSink = std::move(sink); }
    // The first-password dialog as the page shows it.
    static QString AskFirstPassword(QWidget* parent);

    VdDevice& Session() { return session; }
    const VdDevice& Session() const { return session; }
    DeviceConfig* Config() const { return m_pConfig; }
    QLineEdit* IpEdit() const { return m_pEdtIP; }
    QLineEdit* PortEdit() const { return m_pEdtPort; }
    QLineEdit* UserEdit() const { return m_pEdtUsr; }
    QLineEdit* PasswordEdit() const;
    QPushButton* LoginButton() const { return m_pBtnLogin; }
    bool ProbeRunning() const { return m_probe != nullptr; }
    bool SavingPassword() const { return m_savingPassword; }

public Q_SLOTS:
    void TryLogin();
    void ReceiveNewPwd(QString newpwd);
    void FirstLoginDevice();
    void reply_cgi(QNetworkReply* reply);
    void ClearUserPassword();
    void StartTimer();
    void StopTimer();
    void Relogin();

protected:
    void customEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct PageGate;
    void OnSavePasswordResult(int code);
    void LoginAfterProbe();
    void OnLoginTimeout();
    void EndSession();
    void Message(int textNumber, int titleNumber);
    static bool HttpRoad();

    User* userPage = nullptr;
    QFrame* line = nullptr;
    QLabel* m_pLabIP = nullptr;
    QLineEdit* m_pEdtIP = nullptr;
    QLabel* m_pLabPort = nullptr;
    QLineEdit* m_pEdtPort = nullptr;
    QLabel* m_pLabUser = nullptr;
    QLineEdit* m_pEdtUsr = nullptr;
    QLabel* m_pLabPwd = nullptr;
    LineEdit* m_pEdtPwd = nullptr;
    QPushButton* m_pBtnLogin = nullptr;
    QFrame* line_2 = nullptr;
    DeviceConfig* m_pConfig = nullptr;
    VdDevice session;
    QString lastIp;
    QTimer* reloginTimer = nullptr;
    QTimer* lockTimer = nullptr;
    QTimer* m_loginWatch = nullptr;
    int knownWebPort = 0;
    // knownWebPort, or the search page's port for the address; -1 when none is known.
    int KnownWebPort(const QString& ip) const;
    quint64 m_watchGeneration = 0;
    QNetworkAccessManager* m_network = nullptr;
    QPointer<QNetworkReply> m_probe;
    bool m_savingPassword = false;
    // Every login click probes first; set once this click's probe has answered (or is not needed).
    bool m_probeAnswered = false;
    std::shared_ptr<PageGate> m_gate;
    FirstPasswordPrompt m_prompt;
    MessageSink m_messageSink;
};
