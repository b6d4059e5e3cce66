/*
 * Builds the recovery form and starts a restore, a factory reset or, in one edition, a reboot on
 * the checked devices. A recovery click derives a mode from the edition, the protocol and the
 * device-type combo: 0 takes media groups, 1 web categories, 2 a reset kind. StartBatch then runs
 * the page's input check, which fills a shared selection from a preset or a dialog, and afterwards
 * the prepare function, which writes the credentials and that selection into a device. The dialog
 * and the yes/no question can be replaced through static hooks kept under one mutex.
 */
#include "pages/RecoveryDevice.h"

#include "app/ComboWidth.h"
#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "pages/DefaultSelection.h"
#include "shell/LineEdit.h"
#include "shell/ResultType.h"
#include "shell/VdMessageBox.h"
#include "table/DeviceTableKind.h"
#include "table/view/CheckBoxTableView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

constexpr int kRebootEdition = 33;
constexpr int kPresetEdition = 40;
constexpr int kCredentialBytes = 16;

// Editions whose restore is always the web-category choice.
const QVector<int> kWebCategoryEditions = {0, 28, 29, 38, 43, 44, 45, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68};
// Of those, the ones that send the categories as device-library groups
// while the protocol is not 0.
const QVector<int> kMappedToLibraryEditions = {0, 28, 29, 38, 45, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68};

// Guards both hook slots below. It is not recursive, so it must not be held while a hook or dialog
// runs: that code may set a hook again.
QMutex hookMutex;
// An empty function means that the real dialog is shown. The reference gives direct access to the
// slot, so callers hold hookMutex while they use it.
RecoveryDevice::SelectionRunner& runnerSlot()
{
    static RecoveryDevice::SelectionRunner runner;
    return runner;
}
RecoveryDevice::QuestionPresenter& questionSlot()
{
    static RecoveryDevice::QuestionPresenter presenter;
    return presenter;
}

OperationPageTraits recoveryTraits()
{
    OperationPageTraits t;
    t.kind = RecoveryTable;
    t.pageEvent = RecoveryDevice::PageEvent;
    // 38: a reboot on its way; 43: a restore on its way.
    t.progressStatuses = {-1, 0, 4, 38, 43};
    t.columnWidths = {
        {{}, {{0, 80}, {2, 100}, {4, 130}, {5, 150}}, {}},
        {{45}, {{4, 165}}, {}},
        {{40}, {{3, 110}}, {}},
        {{34, 53}, {{2, 540}, {11, 80}}, {}},
        {{60}, {{5, 220}}, {}},
        {{57}, {}, {2}},
    };
    return t;
}

// The fixed choice that stands in for the dialog in edition 40. Of the media flags StoreSelection
// reads in mode 0, only mediaExceptNetwork is left at its default.
RestoreGroupSelection edition40Preset()
{
    RestoreGroupSelection s;
    s.mode = 0;
    s.confirmed = true;
    s.mediaDisplay = s.mediaRecord = s.mediaAdvanced = s.mediaIntelligent = s.mediaNetwork = true;
    s.mediaDevice = s.mediaSystem = s.mediaPairing = s.mediaAlarm = s.mediaAll = true;
    return s;
}

} // namespace

RecoveryDevice::RecoveryDevice(QWidget* parent) : OperationPage(recoveryTraits(), parent)
{
    setupUi();
    initPage(m_pDeviceTableView);
    const int edition = VdAppSetting::GetInstance()->edition;
    // The button exists in every edition and is merely hidden outside edition 33, so the hooks and
    // RetranslateForm can use it without a null check.
    m_pBtnReboot->setVisible(edition == kRebootEdition);
    if (edition == 54)
        m_pComDevType->setObjectName(QStringLiteral("FilterCombo"));
    if (edition == 56)
        m_pBtnRecover->setMaximumWidth(140);
    connect(m_pBtnRecover, &QPushButton::clicked, this, &RecoveryDevice::OnClickRecovery);
    connect(m_pBtnReboot, &QPushButton::clicked, this, &RecoveryDevice::OnClickReboot);
}

RecoveryDevice::~RecoveryDevice() = default;

void RecoveryDevice::setSelectionRunner(SelectionRunner runner)
{
    QMutexLocker lock(&hookMutex);
    runnerSlot() = std::move(runner);
}

// This slot is separate from the one behind OperationPage::setQuestionPresenter: a presenter set
// there does not answer this page's reset question.
void RecoveryDevice::setQuestionPresenter(QuestionPresenter presenter)
{
    QMutexLocker lock(&hookMutex);
    questionSlot() = std::move(presenter);
}

void RecoveryDevice::setupUi()
{
    const OperationPageWidgets form = buildForm({"RecoveryDevice", {824, 384}, "frame", QFrame::NoFrame,
                                                 QFrame::Plain, nullptr, "horizontalLayout_3"});
    m_pDeviceTableView = form.table;
    QFrame* frame = form.frame;
    QHBoxLayout* row = form.row;
    row->setContentsMargins(9, 9, 9, 9);
    m_pLabelUserName = form.label("m_pLabelUserName", "UserName");
    m_pEditUserName = new LineEdit(frame, kCredentialBytes);
    m_pEditUserName->setObjectName(QStringLiteral("m_pEditUserName"));
    m_pEditUserName->setFixedSize(80, 25);
    m_pLabelPassword = form.label("m_pLabelPassword", "PassWord");
    m_pEditPassword = new LineEdit(frame, kCredentialBytes);
    m_pEditPassword->setObjectName(QStringLiteral("m_pEditPassword"));
    m_pEditPassword->setFixedSize(80, 25);
    m_pEditPassword->setEchoMode(QLineEdit::Password);
    // Asks the input method to hide the password and to keep it out of its stored or predicted
    // words. The call replaces the whole set of hints, so it comes after setEchoMode, which
    // adjusts them too.
    m_pEditPassword->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase
                                         | Qt::ImhNoPredictiveText);
    m_pComType = new QComboBox(frame);
    m_pComType->setObjectName(QStringLiteral("m_pComType"));
    m_pComType->setFixedSize(82, 25);
    m_pBtnReboot = new QPushButton(QStringLiteral("Reboot"), frame);
    m_pBtnReboot->setObjectName(QStringLiteral("m_pBtnReboot"));
    m_pBtnReboot->setFixedSize(72, 25);
    m_pLabelDevType = form.label("m_pLabelDevType", "Type");
    m_pComDevType = new QComboBox(frame);
    m_pComDevType->setObjectName(QStringLiteral("m_pComDevType"));
    m_pComDevType->setFixedSize(82, 25);
    m_pBtnRecover = new QPushButton(QStringLiteral("Recovery"), frame);
    m_pBtnRecover->setObjectName(QStringLiteral("m_pBtnRecover"));
    m_pBtnRecover->setMinimumSize(72, 25);
    m_pBtnRecover->setMaximumSize(140, 25);
    row->addWidget(m_pLabelUserName);
    row->addWidget(m_pEditUserName);
    row->addWidget(m_pLabelPassword);
    row->addWidget(m_pEditPassword);
    row->addItem(new QSpacerItem(100, 25, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(m_pComType);
    row->addWidget(m_pBtnReboot);
    row->addWidget(m_pLabelDevType);
    row->addWidget(m_pComDevType);
    row->addWidget(m_pBtnRecover);
}

void RecoveryDevice::RetranslateForm()
{
    m_pBtnRecover->setText(LanguageTable::text(196));
    m_pBtnReboot->setText(LanguageTable::text(61));
    m_pLabelUserName->setText(LanguageTable::text(12));
    m_pLabelPassword->setText(LanguageTable::text(13));
    m_pLabelDevType->setText(LanguageTable::text(329));
    // The hidden start value of the recovery mode: always index 0.
    m_pComType->clear();
    m_pComType->addItem(LanguageTable::text(296));
    m_pComType->addItem(LanguageTable::text(297));
    m_pComType->setCurrentIndex(0);
    m_pComType->setEditable(false);
    m_pComType->setEnabled(false);
    m_pComType->setVisible(false);
    // A language or protocol change resets the device-type choice.
    m_pComDevType->setMinimumHeight(25);
    m_pComDevType->setMaximumHeight(25);
    // Cleared first, or each call would append two more items. The order is binding: RecoveryMode
    // reads index 1, text 297, as the factory reset.
    m_pComDevType->clear();
    m_pComDevType->addItem(LanguageTable::text(296));
    m_pComDevType->addItem(LanguageTable::text(297));
    m_pComDevType->setCurrentIndex(0);
    fitComboWidth(m_pComDevType);
}

QList<QWidget*> RecoveryDevice::ActionControls() const { return {m_pBtnReboot, m_pBtnRecover}; }
QLineEdit* RecoveryDevice::UserEdit() const { return m_pEditUserName; }
QLineEdit* RecoveryDevice::PasswordEdit() const { return m_pEditPassword; }
QList<QLabel*> RecoveryDevice::FormLabels() const
{
    // Editions 58 and 59 colour only the credential labels on this page.
    const int edition = VdAppSetting::GetInstance()->edition;
    if (edition == 58 || edition == 59)
        return {m_pLabelUserName, m_pLabelPassword};
    return {m_pLabelUserName, m_pLabelPassword, m_pLabelDevType};
}
QList<QLineEdit*> RecoveryDevice::FormEdits() const { return {m_pEditUserName, m_pEditPassword}; }

// Index 1 of the device-type combo wins over edition and protocol. Otherwise protocol 0 or a
// web-category edition gives 1 and the rest 0: edition 34 gives 1 on protocol 0 but 0 on protocol
// 1, while edition 43 gives 1 on both.
int RecoveryDevice::RecoveryMode(int edition, int protocol, int deviceTypeIndex)
{
    if (deviceTypeIndex == 1)
        return 2;
    return (protocol == 0 || kWebCategoryEditions.contains(edition)) ? 1 : 0;
}

// Reads only the fields that belong to mode, so mode must be the one the selection was made with.
// The setters take positional flags in differing orders; a swapped pair would still compile and
// restore the wrong groups.
void RecoveryDevice::StoreSelection(DeviceInfo* device, int mode, const RestoreGroupSelection& s, int edition,
                                   int protocol)
{
    switch (mode) {
    case 2:
        device->setFactoryResetKind(s.resetKind);
        break;
    case 1:
        // Web choices go into the slots of the media groups: webEvent lands where mode 0 passes
        // mediaAdvanced. Edition 0 on protocol 1 comes this way; editions 43 and 44, and protocol
        // 0, take the other branch.
        if (kMappedToLibraryEditions.contains(edition) && protocol != 0) {
            // The library road knows no PTZ group; pairing always goes along.
            device->setSdkRestoreGroups(s.webChannel, s.webRecord, s.webEvent, s.webAi, s.webNetwork, s.webDevice,
                                        s.webSystem, s.webExceptNetworkParam, true, s.webAlarm, s.webNetworkAll);
        } else {
            device->setHttpRestoreGroups(s.webAi, s.webAlarm, s.webChannel, s.webDevice, s.webNetwork, s.webRecord,
                                         s.webSystem, s.webEvent, s.webExceptNetworkParam);
            // setHttpRestoreGroups is given no PTZ flag, so that choice is stored on its own.
            device->restorePtz = s.webPtz;
        }
        break;
    default:
        device->setSdkRestoreGroups(s.mediaDisplay, s.mediaRecord, s.mediaAdvanced, s.mediaIntelligent,
                                    s.mediaNetwork, s.mediaDevice, s.mediaSystem, s.mediaExceptNetwork,
                                    s.mediaPairing, s.mediaAlarm, s.mediaAll);
        break;
    }
}

RestoreGroupSelection RecoveryDevice::runSelection(int mode)
{
    // Copied under the lock but called after its release, because a runner or a modal dialog may
    // take long and may come back to the hooks.
    SelectionRunner runner;
    {
        QMutexLocker lock(&hookMutex);
        runner = runnerSlot();
    }
    if (runner)
        return runner(this, mode);
    auto* dialog = new DefaultSelection(this, mode);
    dialog->exec();
    // The selection lives in the dialog, so it is copied out before the delete. Whether the user
    // accepted is told by confirmed, which the caller must check.
    const RestoreGroupSelection selection = dialog->selection;
    delete dialog;
    return selection;
}

bool RecoveryDevice::ask(int textNumber)
{
    // The same copy-then-call order as in runSelection, for the same reason.
    QuestionPresenter presenter;
    {
        QMutexLocker lock(&hookMutex);
        presenter = questionSlot();
    }
    if (presenter)
        return presenter(this, textNumber);
    // Cancel, Esc and the close button all answer no.
    return IsConfirmed(VdMessageBox::Show(this, LanguageTable::text(textNumber), VdMessageBox::ButtonOkCancel,
                                          VdMessageBox::IconWarning, LanguageTable::text(6)));
}

void RecoveryDevice::OnClickRecovery()
{
    const VdAppSetting* settings = VdAppSetting::GetInstance();
    // Edition, protocol, mode and credentials are taken once, at the click. The dialogs run a
    // nested event loop later, and the checks and the prepared devices must still agree on the
    // same values.
    const int edition = settings->edition;
    const int protocol = settings->protocol;
    const int mode = RecoveryMode(edition, protocol, m_pComDevType->currentIndex());
    const QString user = m_pEditUserName->text();
    const QString password = m_pEditPassword->text();
    // Shared because the two lambdas below hold their captures separately: checkInput fills the
    // object and prepare reads it later. Captured by value, the selection would reach prepare
    // unfilled.
    auto selection = std::make_shared<RestoreGroupSelection>();

    BatchRequest request;
    request.operation = OperationRecovery;
    request.starter = mode == 2 ? &DeviceInfo::doFactoryResetWork : &DeviceInfo::doRestoreDeviceWork;
    request.needsCredentials = false; // checked below, after the protocol refusal
    request.checkInput = [this, mode, protocol, edition, user, password, selection] {
        // The order decides the message: a factory reset on protocol 1 is refused with 260 even
        // when the credentials are empty, and no dialog opens before both checks pass.
        if (mode == 2 && protocol == 1)
            return 260;
        if (user.isEmpty() || password.isEmpty())
            return 221;
        if (mode == 0 && edition == kPresetEdition) {
            *selection = edition40Preset();
            return InputAccepted;
        }
        *selection = runSelection(mode);
        if (!selection->confirmed)
            return SilentRefusal;
        // A confirmed dialog with nothing chosen starts nothing. Mode 2 has no groups to test and
        // goes on to the question.
        if ((mode == 1 && !selection->anyWeb()) || (mode == 0 && !selection->anyMedia()))
            return SilentRefusal;
        // A factory reset wipes every checked device: asked once, Cancel starts nothing.
        if (mode == 2 && !ask(ResetQuestionText))
            return SilentRefusal;
        return InputAccepted;
    };
    request.prepare = [mode, edition, protocol, user, password, selection](DeviceInfo* device, const QString&,
                                                                           const QString&) {
        // Uses the captured credentials, the ones checkInput tested, and ignores the two that
        // StartBatch passes.
        device->setLoginAndStreamParams(user, password, QString(), QString(), QString(), QString(), QString(), 0, 0,
                                        0, 0, 0, 0);
        StoreSelection(device, mode, *selection, edition, protocol);
    };
    StartBatch(request);
}

// Leaves needsCredentials at true and sets no checkInput, so StartBatch refuses empty credentials
// itself. The operation and starter differ from those of the RebootDevice page, and the
// device-type combo plays no part.
void RecoveryDevice::OnClickReboot()
{
    BatchRequest request;
    request.operation = OperationRecoveryReboot;
    request.starter = &DeviceInfo::doRecoveryRebootWork;
    request.prepare = [](DeviceInfo* device, const QString& user, const QString& password) {
        device->setLoginAndStreamParams(user, password, QString(), QString(), QString(), QString(), QString(), 0, 0,
                                        0, 0, 0, 0);
    };
    StartBatch(request);
}
