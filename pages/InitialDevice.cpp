/*
 * Builds a form for activating the checked devices with a new password. RetranslateForm fills in
 * the texts and resets the set mode, which decides whether the camera password can be edited. A
 * press copies the form into a BatchRequest with two callbacks: checkInput decides whether the
 * batch may start, and prepare loads one device with the passwords. The set modes are combo box
 * indexes, so the order of the items is part of the logic.
 */
#include "pages/InitialDevice.h"

#include "app/ComboWidth.h"
#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "shell/LineEdit.h"
#include "table/CheckBoxTableModel.h"
#include "table/DeviceTableKind.h"
#include "table/view/CheckBoxTableView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// Passed to the password fields as their limit. It lies far above LoginPasswordLength (16), so a
// password of 17 characters can be entered here and OnClickInitialized has to ask about it.
constexpr int kMaxPasswordBytes = 1000;

// Label colours this page has in place of the common edition look: here
// editions 58 and 59 have each other's colours.
struct LabelColour
{
    int edition;
    QColor colour;
};
const LabelColour kOwnLabelColours[] = {{58, QColor(243, 108, 33)}, {59, QColor(222, 31, 38)}};

// Null means that the page keeps the common look. RetranslateForm and FormLabels both ask here and
// must get the same answer: the first colours the labels itself exactly when the second withholds
// them.
const LabelColour* ownLabelColour()
{
    const int edition = VdAppSetting::GetInstance()->edition;
    for (const LabelColour& c : kOwnLabelColours) {
        if (c.edition == edition)
            return &c;
    }
    return nullptr;
}

OperationPageTraits initialTraits()
{
    OperationPageTraits t;
    t.kind = InitialDeviceTable;
    t.pageEvent = InitialDevice::PageEvent;
    // Disabling the page disables the table and the set mode for the batch.
    t.controlsWholePage = true;
    // 34: the job runs; 70: the device asked to authenticate and the job goes on.
    t.progressStatuses = {-1, 0, 4, 34, 70};
    t.columnWidths = {
        {{}, {{0, 80}, {2, 100}, {4, 130}, {5, 150}}, {}},
        {{34, 53}, {{2, 800}, {5, 180}, {6, 220}, {7, 160}}, {}},
        {{46}, {{6, 180}}, {}},
        {{60}, {{5, 220}}, {}},
        {{57}, {}, {2}},
    };
    return t;
}

} // namespace

InitialDevice::InitialDevice(QWidget* parent) : OperationPage(initialTraits(), parent)
{
    setupUi();
    initPage(m_pDeviceTableView);
    const VdAppSetting* settings = VdAppSetting::GetInstance();
    m_pEditConfirmPwd->setText(settings->defaultPassword);
    m_pEditSyncIPCPwd->setText(settings->defaultPassword);
    // The user name is the settings' default; it cannot be changed here.
    m_pEditUserName->setEnabled(false);
    m_pComSetMode->setMinimumHeight(25);
    m_pComSetMode->setMaximumHeight(25);
    // This replaces the object name given in setupUi, so in edition 54 a style sheet rule or
    // findChild call matches the combo box as FilterCombo and no longer as m_pComSetMode.
    if (settings->edition == 54)
        m_pComSetMode->setObjectName(QStringLiteral("FilterCombo"));
    connect(m_pBtnInitialized, &QPushButton::clicked, this, &InitialDevice::OnClickInitialized);
    connect(m_pComSetMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &InitialDevice::OnInitialModeChanged);
}

InitialDevice::~InitialDevice() = default;

void InitialDevice::setupUi()
{
    // The frame is the parent of the widgets made below and deletes them with itself; the row only
    // places them, in the order of the addWidget calls.
    const OperationPageWidgets form = buildForm({"InitialDevice", {1039, 554}, "frame", QFrame::NoFrame,
                                                 QFrame::Plain, nullptr, nullptr});
    m_pDeviceTableView = form.table;
    QFrame* frame = form.frame;
    QHBoxLayout* row = form.row;
    auto label = [frame](const char* name, const char* literal, int minWidth, int maxWidth) {
        auto* l = new QLabel(QString::fromLatin1(literal), frame);
        l->setObjectName(QString::fromLatin1(name));
        l->setMinimumSize(minWidth, 25);
        l->setMaximumSize(maxWidth, 25);
        return l;
    };
    auto password = [frame](const char* name) {
        auto* e = new LineEdit(frame, kMaxPasswordBytes);
        e->setObjectName(QString::fromLatin1(name));
        e->setFixedSize(80, 25);
        e->setEchoMode(QLineEdit::Password);
        return e;
    };
    m_pLableUserName = label("m_pLableUserName", "UserName", 60, 120);
    m_pEditUserName = new QLineEdit(frame);
    m_pEditUserName->setObjectName(QStringLiteral("m_pEditUserName"));
    m_pEditUserName->setFixedSize(80, 25);
    m_pLabelPwd = label("m_pLabelPwd", "New PassWord", 60, 120);
    m_pEditPwd = password("m_pEditPwd");
    m_pLabelConfirmPwd = label("m_pLabelConfirmPwd", "Confirm PassWord", 100, 150);
    m_pEditConfirmPwd = password("m_pEditConfirmPwd");
    m_pLabelSyncIPCPwd = label("m_pLabelSyncIPCPwd", "Set IPC PassWord", 100, 150);
    m_pEditSyncIPCPwd = password("m_pEditSyncIPCPwd");
    m_pLabelSetMode = new QLabel(QStringLiteral("Set Mode"), frame);
    m_pLabelSetMode->setObjectName(QStringLiteral("m_pLabelSetMode"));
    m_pComSetMode = new QComboBox(frame);
    m_pComSetMode->setObjectName(QStringLiteral("m_pComSetMode"));
    m_pComSetMode->setMinimumSize(100, 25);
    m_pComSetMode->setMaximumSize(140, 25);
    m_pBtnInitialized = new QPushButton(QStringLiteral("PushButton"), frame);
    m_pBtnInitialized->setObjectName(QStringLiteral("m_pBtnInitialized"));
    m_pBtnInitialized->setMinimumSize(72, 25);
    m_pBtnInitialized->setMaximumSize(160, 25);
    row->addWidget(m_pLableUserName);
    row->addWidget(m_pEditUserName);
    row->addWidget(m_pLabelPwd);
    row->addWidget(m_pEditPwd);
    row->addWidget(m_pLabelConfirmPwd);
    row->addWidget(m_pEditConfirmPwd);
    row->addWidget(m_pLabelSyncIPCPwd);
    row->addWidget(m_pEditSyncIPCPwd);
    // The expanding spacer takes the spare width and so keeps the set mode and the button at the
    // right end.
    row->addItem(new QSpacerItem(100, 25, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(m_pLabelSetMode);
    row->addWidget(m_pComSetMode);
    row->addWidget(m_pBtnInitialized);
}

void InitialDevice::RetranslateForm()
{
    m_pBtnInitialized->setText(LanguageTable::text(199));
    m_pLableUserName->setText(LanguageTable::text(12));
    m_pLabelPwd->setText(LanguageTable::text(73));
    m_pLabelConfirmPwd->setText(LanguageTable::text(74));
    m_pLabelSetMode->setText(LanguageTable::text(275));
    m_pLabelSyncIPCPwd->setText(LanguageTable::text(276));
    // Refilling selects set mode 0 again.
    const QSignalBlocker block(m_pComSetMode);
    // Unblocked, clear() would report index -1 and the first addItem index 0. The item order must
    // match the code that reads the index: text 278 is mode 0, text 277 is mode 1.
    m_pComSetMode->clear();
    m_pComSetMode->addItem(LanguageTable::text(278));
    m_pComSetMode->addItem(LanguageTable::text(277));
    m_pComSetMode->setCurrentIndex(0);
    // The blocked signal does not reach this slot, so it is called by hand. Otherwise a user who
    // had chosen mode 1 would see mode 0 with the camera password still editable.
    OnInitialModeChanged();
    fitComboWidth(m_pComSetMode);
    if (const LabelColour* own = ownLabelColour()) {
        for (QLabel* label : {m_pLableUserName, m_pLabelPwd, m_pLabelConfirmPwd, m_pLabelSyncIPCPwd, m_pLabelSetMode}) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, own->colour);
            label->setPalette(palette);
        }
    }
}

void InitialDevice::OnInitialModeChanged()
{
    // The camera password can be edited in mode 1 alone. Index -1, an empty combo box, leaves the
    // field as it was.
    const int mode = m_pComSetMode->currentIndex();
    if (mode == 0 || mode == 1)
        m_pEditSyncIPCPwd->setEnabled(mode == 1);
}

QList<QWidget*> InitialDevice::ActionControls() const { return {m_pBtnInitialized, m_pEditPwd, m_pEditConfirmPwd}; }
QLineEdit* InitialDevice::UserEdit() const { return m_pEditUserName; }
QLineEdit* InitialDevice::PasswordEdit() const { return m_pEditPwd; }
QList<QLineEdit*> InitialDevice::DefaultPasswordEdits() const
{
    return {m_pEditPwd, m_pEditConfirmPwd, m_pEditSyncIPCPwd};
}
QList<QLabel*> InitialDevice::FormLabels() const
{
    if (ownLabelColour())
        return {}; // coloured by RetranslateForm
    return {m_pLableUserName, m_pLabelPwd, m_pLabelConfirmPwd, m_pLabelSyncIPCPwd, m_pLabelSetMode};
}
QList<QLineEdit*> InitialDevice::FormEdits() const
{
    return {m_pEditUserName, m_pEditPwd, m_pEditConfirmPwd, m_pEditSyncIPCPwd};
}

// The first failing check decides the message. Two empty passwords are equal, so they pass the
// comparison and get EmptyInputText, while "abc" against an empty confirmation gets
// ConfirmationDiffersText. An empty device list passes, since the loop finds nothing to refuse.
int InitialDevice::CheckInput(const QString& user, const QString& password, const QString& confirmation,
                              int protocol, const QList<DeviceInfo*>& devices)
{
    if (password != confirmation)
        return ConfirmationDiffersText;
    if (user.isEmpty() || password.isEmpty())
        return EmptyInputText;
    if (protocol != 0)
        return NeedsNewProtocolText;
    // No device starts when any checked device lacks its id or key.
    for (DeviceInfo* device : devices) {
        if (device->devEnc().isEmpty() || device->devId().isEmpty())
            return MissingIdOrKeyText;
    }
    return InputAccepted;
}

// The texts are copied at the press and captured by value, so the checks and the preparation of
// each device use the same input even if the form changes meanwhile.
void InitialDevice::OnClickInitialized()
{
    const QString user = m_pEditUserName->text();
    const QString password = m_pEditPwd->text();
    const QString confirmation = m_pEditConfirmPwd->text();
    const QString ipcPassword = m_pEditSyncIPCPwd->text();
    const bool syncPassword = m_pComSetMode->currentIndex() == 0;
    BatchRequest request;
    request.operation = OperationActivate;
    request.starter = &DeviceInfo::doActivateWork;
    request.needsCredentials = false; // the page's own checks, in its order
    request.checkInput = [this, user, password, confirmation] {
        QList<DeviceInfo*> checked;
        model()->getCheckedDevices(checked);
        // The question comes last, so it is not asked about input that is refused anyway. toLatin1
        // gives one byte per UTF-16 unit: 16 characters pass silently, 17 lead to the question. If
        // AskQuestion returns false, SilentRefusal replaces the verdict.
        const int verdict = CheckInput(user, password, confirmation, VdAppSetting::GetInstance()->protocol, checked);
        // A password no login page can type would lock those pages out.
        if (verdict == InputAccepted && password.toLatin1().size() > LoginPasswordLength
            && !AskQuestion(LongPasswordQuestionText, QString::number(LoginPasswordLength)))
            return SilentRefusal;
        return verdict;
    };
    // The user and password handed to the callback stay unnamed and unused; the captured ones,
    // which checkInput has examined, are applied.
    request.prepare = [user, password, ipcPassword, syncPassword](DeviceInfo* device, const QString&, const QString&) {
        // The new password is the login, second and activation password.
        device->setLoginAndStreamParams(user, password, password, password, QString(), QString(), QString(), 0, 0, 0,
                                        0, 0, 0);
        // The flag is true for mode 0. The camera password is passed in both modes, even though
        // its field is disabled in mode 0, so the flag tells them apart.
        device->setInitPassword(ipcPassword, syncPassword);
    };
    StartBatch(request);
}
