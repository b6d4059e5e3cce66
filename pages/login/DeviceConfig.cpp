/*
 * Runs the configuration panel of one device session: three pages in a stack, a shared Set button
 * and an information line. State events of the session enable or disable the panel and, on the web
 * road, start the query for the reset range. OnSet checks the input of the current page, takes a
 * session snapshot and hands the request to SessionJobs, whose second function brings the result
 * back to the panel. BeginBusy locks the controls and notes the session's generation; each result
 * passes EndBusy first, so an answer for a session that has been replaced is dropped. SessionLost
 * then ends the session if the reply says that it is gone or silent.
 */
#include "pages/login/DeviceConfig.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "pages/login/Default.h"
#include "pages/login/Reboot.h"
#include "pages/login/SessionJobs.h"
#include "pages/login/User.h"
#include "pages/login/VdDevice.h"
#include "shell/ResultType.h"
#include "shell/VdMessageBox.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// These are text numbers for LanguageTable; the same numbers also serve as check results, so a
// failed check can be passed straight to SetInfo.
constexpr int kConnected = 15;
constexpr int kNotConnected = 16;
constexpr int kWrongPassword = 18;
constexpr int kProcessing = 19;
constexpr int kRebootDone = 75;
constexpr int kRebootFailed = 76;
constexpr int kActionDone = 77;
constexpr int kActionFailed = 78;
// Must stay equal to Default::SomethingChosen, since OnSet compares the results of the pages'
// checks with it.
constexpr int kAccepted = 79;
constexpr int kFirstPasswordSet = 155;
constexpr int kClosedByDevice = 188;
constexpr int kDeviceSilent = 445;
constexpr int kSessionGone = 791;
constexpr int kNotActivated = 427;
// The factory-restore page's question, worded for the one device of the session.
constexpr int kFactoryResetQuestion = 790;

// Carries two results from the worker: rules is kAccepted or the number of the text for the
// refusal, and reply tells how the exchange with the device went. With the rules refused, reply
// holds what the rules check left there.
struct PasswordOutcome
{
    int rules = kAccepted;
    SessionReply reply = SessionReply::Failed;
};

} // namespace

DeviceConfig::DeviceConfig(QWidget* parent) : QWidget(parent), m_jobs(new SessionJobs(this))
{
    setObjectName("DeviceConfig");
    resize(570, 370);
    auto* outer = new QHBoxLayout(this);
    auto* tabs = new QVBoxLayout;
    buttonGroup = new QButtonGroup(this);
    for (QPushButton** b : {&m_pBtnReboot, &m_pBtnModifyUser, &m_pBtnDefault}) {
        *b = new QPushButton(this);
        (*b)->setCheckable(true);
        (*b)->setAutoExclusive(true);
        (*b)->setMinimumSize(100, 25);
        buttonGroup->addButton(*b);
        tabs->addWidget(*b);
    }
    m_pBtnReboot->setObjectName("m_pBtnReboot");
    m_pBtnModifyUser->setObjectName("m_pBtnModifyUser");
    m_pBtnDefault->setObjectName("m_pBtnDefault");
    tabs->addStretch(1);
    outer->addLayout(tabs);
    line = new QFrame(this);
    line->setObjectName("line");
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(line);
    auto* right = new QVBoxLayout;
    stackedWidget = new QStackedWidget(this);
    stackedWidget->setObjectName("stackedWidget");
    right->addWidget(stackedWidget, 1);
    line_2 = new QFrame(this);
    line_2->setObjectName("line_2");
    line_2->setFrameShape(QFrame::HLine);
    line_2->setFrameShadow(QFrame::Sunken);
    right->addWidget(line_2);
    auto* bottom = new QHBoxLayout;
    m_pLabInfo = new QLabel(this);
    m_pLabInfo->setObjectName("m_pLabInfo");
    m_pLabInfo->setMinimumHeight(25);
    bottom->addWidget(m_pLabInfo);
    bottom->addStretch(1);
    m_pBtnSet = new QPushButton(this);
    m_pBtnSet->setObjectName("m_pBtnSet");
    m_pBtnSet->setMinimumSize(80, 25);
    bottom->addWidget(m_pBtnSet);
    right->addLayout(bottom);
    outer->addLayout(right, 1);

    // Stands between creating the widgets and connecting them: InitPages uses the buttons and the
    // stack, and m_pReboot, connected below, exists only after it.
    InitPages();
    connect(m_pBtnReboot, &QPushButton::clicked, this, &DeviceConfig::OnRebootPage);
    connect(m_pBtnModifyUser, &QPushButton::clicked, this, &DeviceConfig::OnUserPage);
    connect(m_pBtnDefault, &QPushButton::clicked, this, &DeviceConfig::OnDefaultPage);
    connect(m_pBtnSet, &QPushButton::clicked, this, &DeviceConfig::OnSet);
    // The reboot page hides the Set button and starts the same path by its own signal.
    connect(m_pReboot, &Reboot::onReboot, this, &DeviceConfig::OnSet);
    Retranslate();
}

DeviceConfig::~DeviceConfig()
{
    // Retranslate registered this pointer with the settings object, so it has to be withdrawn
    // before the panel goes.
    VdAppSetting::GetInstance()->RemoveListener(this);
}

void DeviceConfig::InitPages()
{
    // Replaces the three names given in the constructor with a shared one, so the buttons can no
    // longer be told apart by object name; TabButton finds them by page.
    for (QPushButton* b : {m_pBtnReboot, m_pBtnModifyUser, m_pBtnDefault})
        b->setObjectName("ConfigButton");
    m_pDefault = new Default(this);
    m_pReboot = new Reboot(this);
    m_pUser = new User(this);
    // The order must follow the page numbers, because ShowPage uses the number as the index in the
    // stack.
    stackedWidget->addWidget(m_pReboot);
    stackedWidget->addWidget(m_pUser);
    stackedWidget->addWidget(m_pDefault);
    m_pBtnReboot->setChecked(true);
    ShowPage(RebootPage);
}

QPushButton* DeviceConfig::TabButton(int page) const
{
    switch (page) {
    case RebootPage: return m_pBtnReboot;
    case UserPage: return m_pBtnModifyUser;
    case DefaultPage: return m_pBtnDefault;
    default: return nullptr;
    }
}

// Gives the same plain pointer to the three pages; null detaches them. toolBar is copied along
// here, so it has to be set before this call to reach the Default page.
void DeviceConfig::SetSession(VdDevice* device)
{
    session = device;
    m_pReboot->session = device;
    m_pUser->session = device;
    m_pDefault->session = device;
    m_pDefault->toolBar = toolBar;
}

void DeviceConfig::Retranslate()
{
    VdAppSetting::GetInstance()->AddListener(this);
    // The line keeps only its text, not the number behind it, so it cannot be translated again and
    // is emptied.
    m_pLabInfo->setText(QString());
    m_pBtnDefault->setText(LanguageTable::text(63));
    m_pBtnModifyUser->setText(LanguageTable::text(62));
    m_pBtnReboot->setText(LanguageTable::text(61));
    m_pBtnSet->setText(LanguageTable::text(64));
}

void DeviceConfig::ShowPage(int page)
{
    m_pBtnSet->setVisible(page != RebootPage);
    stackedWidget->setCurrentIndex(page);
    // OnSet chooses its request by this value, so pages should be switched through this method and
    // not on the stack directly.
    currentPage = page;
}

void DeviceConfig::OnRebootPage() { ShowPage(RebootPage); }
void DeviceConfig::OnUserPage() { ShowPage(UserPage); }
void DeviceConfig::OnDefaultPage() { ShowPage(DefaultPage); }

void DeviceConfig::ClearInfo()
{
    m_pLabInfo->clear();
}

void DeviceConfig::SetInfoText(const QString& text)
{
    m_pLabInfo->setEnabled(true);
    m_pLabInfo->setText(text);
}

void DeviceConfig::SetInfo(int textNumber)
{
    SetInfoText(LanguageTable::text(textNumber));
}

void DeviceConfig::Notify(int textNumber, int icon)
{
    const QString text = LanguageTable::text(textNumber);
    // A sink that is set takes the place of the message box, so a caller can run the panel without
    // a dialog that waits for a click.
    if (m_messageSink)
        m_messageSink(text, icon);
    else
        VdMessageBox::Show(nullptr, text, VdMessageBox::ButtonOk, icon, LanguageTable::text(6));
}

bool DeviceConfig::Ask(int textNumber)
{
    const QString text = LanguageTable::text(textNumber);
    if (m_questionSink)
        return m_questionSink(text);
    // Cancel, Esc and the close button all answer no.
    return IsConfirmed(VdMessageBox::Show(nullptr, text, VdMessageBox::ButtonOkCancel, VdMessageBox::IconWarning,
                                          LanguageTable::text(6)));
}

// Needs a session, as its generation is read here. Callers test for one first.
void DeviceConfig::BeginBusy()
{
    m_busy = true;
    m_busyGeneration = session->generation();
    SetInfo(kProcessing);
    // SessionClosed enables the same five controls again; a control added to one list belongs in
    // the other too. The information line is left out, so "processing" stays readable.
    for (QWidget* w : {static_cast<QWidget*>(stackedWidget), static_cast<QWidget*>(m_pBtnSet),
                       static_cast<QWidget*>(m_pBtnReboot), static_cast<QWidget*>(m_pBtnModifyUser),
                       static_cast<QWidget*>(m_pBtnDefault)})
        w->setEnabled(false);
    setCursor(Qt::BusyCursor);
}

// Releases the lock without waiting for the running job. Without a lock it does nothing, so it may
// be called at any state change.
void DeviceConfig::SessionClosed()
{
    if (!m_busy)
        return;
    m_busy = false;
    for (QWidget* w : {static_cast<QWidget*>(stackedWidget), static_cast<QWidget*>(m_pBtnSet),
                       static_cast<QWidget*>(m_pBtnReboot), static_cast<QWidget*>(m_pBtnModifyUser),
                       static_cast<QWidget*>(m_pBtnDefault)})
        w->setEnabled(true);
    unsetCursor();
}

int DeviceConfig::RequestsRunning() const
{
    // Asks the jobs rather than m_busy, which SessionClosed clears while a worker may still be
    // waiting for its device.
    return m_jobs->Running();
}

bool DeviceConfig::EndBusy(quint64 generation)
{
    // Say a request began under generation 5 and the session now has 6: its answer is dropped, and
    // a lock taken meanwhile for 6 stays in place. True also guarantees that session is not null,
    // which the result handlers rely on.
    if (!m_busy || generation != m_busyGeneration || !session || session->generation() != generation)
        return false; // the session it was asked for is gone
    SessionClosed();
    return true;
}

void DeviceConfig::EndSession(int reason)
{
    if (session)
        session->Logout();
    // The panel is put into its disconnected state before Notify, whose box may stay open for as
    // long as the user likes.
    setEnabled(false);
    SetInfo(kNotConnected);
    Notify(reason, VdMessageBox::IconWarning);
}

// True means that the session was ended and the user told, so the caller must return at once.
// Succeeded and Failed both give false and are left to the caller.
bool DeviceConfig::SessionLost(SessionReply reply)
{
    if (reply == SessionReply::NoAnswer)
        EndSession(kDeviceSilent);
    else if (reply == SessionReply::SessionGone)
        EndSession(kSessionGone); // the web road sends no state event when the device forgets a session
    else
        return false;
    return true;
}

void DeviceConfig::FinishConnect()
{
    setEnabled(true);
    // Shapes the form from the stored range, so on the web road ApplyResetRange has to come before
    // FinishConnect.
    m_pDefault->UpdateOptions();
    SetInfo(kConnected);
}

void DeviceConfig::OnSessionStateChanged()
{
    int text = kNotConnected;
    if (session) {
        const int status = session->status();
        if (status == VdDevice::Connected) {
            // Drops the kinds of the device connected before, so they are not on offer while the
            // new range is still on its way.
            m_pDefault->ResetOptions();
            const VdSession s = session->snapshot();
            if (!s.webRoad) {
                FinishConnect();
                return;
            }
            // An earlier request may still hold the lock. It is released first, so that BeginBusy
            // can take it for the new generation.
            SessionClosed();
            setEnabled(true);
            BeginBusy();
            // The worker gets a copy of the session and the generation to check its answer
            // against, so it does not read the live session object.
            m_jobs->run<ResetRange>([s] { return Default::QueryResetRange(s); },
                                    [this, g = s.generation](ResetRange range) {
                                        if (!EndBusy(g))
                                            return;
                                        // Only a missing HTTP answer ends the session. An answer
                                        // that could not be parsed goes on with all items offered.
                                        if (!range.answered) {
                                            EndSession(kDeviceSilent);
                                            return;
                                        }
                                        m_pDefault->ApplyResetRange(range);
                                        FinishConnect();
                                    });
            return;
        }
        // A request may have been running when the connection went; its lock would otherwise
        // outlast the session.
        SessionClosed();
        setEnabled(false);
        if (status == VdDevice::BadPassword)
            text = kWrongPassword;
        else if (status == VdDevice::FirstPasswordSet)
            text = kFirstPasswordSet;
        else if (status == VdDevice::NotActivated)
            text = kNotActivated;
        else if (status == VdDevice::ForcedClose) {
            // The one state that is also signalled to the outside; the others only change the
            // text.
            text = kClosedByDevice;
            Q_EMIT ForceCloseDevice();
        }
    }
    SetInfo(text);
}

void DeviceConfig::OnSet()
{
    // One request at a time, whether it comes from the Set button or from the reboot page's
    // signal.
    if (m_busy)
        return;
    int check = kAccepted;
    if (currentPage == UserPage)
        check = m_pUser->CheckInput();
    else if (currentPage == DefaultPage)
        check = m_pDefault->CheckSelection();
    // A refused check is itself the number of the text to show: an empty reset page returns 448,
    // and that text appears.
    if (check != kAccepted) {
        SetInfo(check);
        return;
    }
    // A reset by kind resets the whole device: asked first.
    if (session && currentPage == DefaultPage && !m_pDefault->CurrentSelection().kind.isEmpty()) {
        // The session may have ended, or a request started, while the question was open.
        if (!Ask(kFactoryResetQuestion) || m_busy || session->status() != VdDevice::Connected)
            return;
    }
    SetInfo(kProcessing);
    if (!session)
        return;
    // Taken after the question above, so the request goes to the session as it is now. From here
    // the worker uses only this copy.
    const VdSession s = session->snapshot();
    const quint64 g = s.generation;

    if (currentPage == RebootPage) {
        BeginBusy();
        m_jobs->run<SessionReply>([s] { return Reboot::DoReboot(s); }, [this, g](SessionReply reply) {
            // EndBusy has to come before SessionLost: the reply of a replaced session would
            // otherwise log out the new one.
            if (!EndBusy(g))
                return;
            if (SessionLost(reply))
                return;
            const bool ok = reply == SessionReply::Succeeded;
            // The session stays: its next state event (the device going away,
            // the library's login once it is back) tells the panel what to show.
            if (ok)
                Notify(kRebootDone, VdMessageBox::IconInformation);
            SetInfo(ok ? kRebootDone : kRebootFailed);
        });
        return;
    }

    if (currentPage == UserPage) {
        // Checks against this device whether the password can be carried at all, before the form
        // is locked or anything is sent.
        const int carried = m_pUser->CheckTransfer(s);
        if (carried != kAccepted) {
            // This text has a placeholder for the longest password the device takes, so it cannot
            // go through SetInfo like the others.
            if (carried == User::TooLongForDevice)
                SetInfoText(LanguageTable::text(carried).arg(User::MaxPasswordLength(s)));
            else
                SetInfo(carried);
            return;
        }
        // Read on the GUI thread before the job starts, since the worker must not touch the edits.
        const QString password = m_pUser->EnteredPassword();
        const QString confirmation = m_pUser->EnteredConfirmation();
        BeginBusy();
        m_jobs->run<PasswordOutcome>(
            [s, password, confirmation] {
                PasswordOutcome o;
                // The rules are read from the device first, and the password is written only if
                // they accept it. The reply of that read is kept, so that a lost session can be
                // recognised afterwards.
                o.rules = User::CheckPasswordRules(s, password, &o.reply);
                if (o.rules == kAccepted)
                    o.reply = User::SetNewPassword(s, password, confirmation);
                return o;
            },
            [this, g, password, edition = s.edition](PasswordOutcome o) {
                if (!EndBusy(g))
                    return;
                // A rules read the device refused for want of a session ends it too.
                if ((o.rules == kAccepted || o.reply == SessionReply::SessionGone) && SessionLost(o.reply))
                    return;
                const bool ok = o.rules == kAccepted && o.reply == SessionReply::Succeeded;
                if (ok) {
                    // The device closes the old session; the login page logs in with the new password.
                    session->Logout();
                    // Comes before NewPassword is read below. The signal is sent last, after the
                    // old session is closed and the message has been shown, because its receiver
                    // logs in again.
                    m_pUser->PasswordWritten(password);
                    Notify(kFirstPasswordSet, VdMessageBox::IconInformation);
                    newPassword = m_pUser->NewPassword();
                    Q_EMIT SendNewPwd(newPassword);
                }
                // Editions 43 and 44 name the rule that was broken; with other editions a refused
                // password shows the general failure text 78.
                if ((edition == 43 || edition == 44) && o.rules != kAccepted)
                    SetInfo(o.rules);
                else
                    SetInfo(ok ? kFirstPasswordSet : kActionFailed); // what was done: a password set, no reset
            });
        return;
    }

    // Copied by value for both functions: the worker sends it, and the result handler asks the
    // same copy whether the session is over, even if the form has changed.
    const ResetSelection selection = m_pDefault->CurrentSelection();
    BeginBusy();
    m_jobs->run<SessionReply>([s, selection] { return Default::ResetDevice(s, selection); },
                              [this, g, selection](SessionReply reply) {
                                  if (!EndBusy(g))
                                      return;
                                  if (SessionLost(reply))
                                      return;
                                  const bool ok = reply == SessionReply::Succeeded;
                                  // Only a reset that succeeded ends the session, and only for the
                                  // kinds with text 300 or 302; after a reset by groups the panel
                                  // stays usable.
                                  if (ok && Default::EndsSession(selection)) {
                                      // The device came back without a password: its sessions are gone.
                                      session->Logout();
                                      setEnabled(false);
                                  }
                                  if (ok)
                                      Notify(kActionDone, VdMessageBox::IconInformation);
                                  // Written last, so the outcome stands even if the logout or the
                                  // message box let another text in before.
                                  SetInfo(ok ? kActionDone : kActionFailed);
                              });
}

void DeviceConfig::customEvent(QEvent* event)
{
    if (event->type() == SettingsEvent::LanguageChanged) {
        Retranslate();
    } else if (event->type() == SettingsEvent::ProtocolChanged) {
        Retranslate();
        // The panel stays disabled until a session reports Connected or the panel is shown again
        // with a connected one.
        setEnabled(false);
    }
}

void DeviceConfig::showEvent(QShowEvent* event)
{
    if (session && session->status() == VdDevice::Connected) {
        setEnabled(true);
    } else {
        setEnabled(false);
        m_pBtnReboot->setChecked(true);
        // Checking the button in code emits no clicked signal, so the page has to be switched here
        // as well; otherwise button and page would disagree.
        ShowPage(RebootPage);
    }
    QWidget::showEvent(event);
}
