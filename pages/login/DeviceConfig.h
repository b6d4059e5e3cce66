#pragma once
// The configuration window in the lower part of the login page: the session's
// state in a status label, three pages (Reboot, User, Default) chosen by tab
// buttons, and Set. It is enabled only while the session is connected.
//
// Every request runs on a worker (SessionJobs); while one runs the window is
// disabled and shows text 19 with a busy cursor. An answer is taken only when
// the session is still the one it was asked for; when the session closes or
// changes, the busy state ends at once and the late answer is dropped. A device
// that does not answer at all, or that no longer knows the session (it
// restarted), ends the session with a message.
#include <QWidget>

#include <functional>

class Default;
class QButtonGroup;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class Reboot;
class SessionJobs;
class ToolBarFrame;
class User;
class VdDevice;
enum class SessionReply;

class DeviceConfig final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceConfig)

public:
    enum PageIndex { RebootPage = 0, UserPage = 1, DefaultPage = 2 };
    // Shows a message (text, VdMessageBox icon); a box in a BaseDialog unless a test replaces it.
    using MessageSink = std::function<void(const QString& text, int icon)>;
    // Asks a yes/no question (text); true only for OK. A box unless a test replaces it.
    using QuestionSink = std::function<bool(const QString& text)>;

    explicit DeviceConfig(QWidget* parent = nullptr);
    ~DeviceConfig() override;

    void Retranslate();
    void OnSessionStateChanged();
    void ClearInfo();
    // A text of the language table in the status label (the login page's busy and error states).
    void ShowText(int textNumber) { SetInfo(textNumber); }
    // The session was closed or replaced by the login page: a running request's answer is dropped.
    void SessionClosed();
    bool IsBusy() const { return m_busy; }
    // Requests whose answer has not yet been handed to this window (dropped or shown).
    int RequestsRunning() const;
    void SetMessageSink(MessageSink sink) { m_messageSink = std::move(sink); }
    void SetQuestionSink(QuestionSink sink) { m_questionSink = std::move(sink); }

    Reboot* RebootPageWidget() const { return m_pReboot; }
    User* UserPageWidget() const { return m_pUser; }
    Default* DefaultPageWidget() const { return m_pDefault; }
    QLabel* InfoLabel() const { return m_pLabInfo; }
    QPushButton* SetButton() const { return m_pBtnSet; }
    QPushButton* TabButton(int page) const;
    int CurrentPage() const { return currentPage; }

    ToolBarFrame* toolBar = nullptr;
    VdDevice* session = nullptr;
    // Points the three pages at the session too.
    void SetSession(VdDevice* device);

Q_SIGNALS:
    void SendNewPwd(QString password);
    void ForceCloseDevice();

public Q_SLOTS:
    void OnRebootPage();
    void OnUserPage();
    void OnDefaultPage();
    void OnSet();

protected:
    void customEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void InitPages();
    void ShowPage(int page);
    void SetInfo(int textNumber);
    void SetInfoText(const QString& text);
    void BeginBusy();
    // False when the answer belongs to a session that is no longer open.
    bool EndBusy(quint64 generation);
    // Closes the session and says why (a text number).
    void EndSession(int reason);
    // Ends the session when the reply says it is over on the device; true then.
    bool SessionLost(SessionReply reply);
    void Notify(int textNumber, int icon);
    bool Ask(int textNumber);
    void FinishConnect();

    QPushButton* m_pBtnReboot = nullptr;
    QPushButton* m_pBtnModifyUser = nullptr;
    QPushButton* m_pBtnDefault = nullptr;
    QButtonGroup* buttonGroup = nullptr;
    QFrame* line = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    QFrame* line_2 = nullptr;
    QLabel* m_pLabInfo = nullptr;
    QPushButton* m_pBtnSet = nullptr;
    int currentPage = RebootPage;
    Default* m_pDefault = nullptr;
    User* m_pUser = nullptr;
    Reboot* m_pReboot = nullptr;
    QString newPassword;
    SessionJobs* m_jobs = nullptr;
    bool m_busy = false;
    quint64 m_busyGeneration = 0;
    MessageSink m_messageSink;
    QuestionSink m_questionSink;
};
