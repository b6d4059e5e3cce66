/*
 * Takes a login and a new password typed twice, and starts one batch that changes the password on
 * the checked devices. A click copies both new texts into callbacks; CheckNewPassword judges the
 * pair, and the prepare callback puts the login and the new password on the device it is given.
 * The two callbacks hold the same texts, so what was checked is what the devices get, even if the
 * edits change meanwhile.
 */
#include "pages/ChangePassword.h"

#include "app/LanguageTable.h"
#include "device/DeviceInfo.h"
#include "shell/LineEdit.h"
#include "table/DeviceTableKind.h"
#include "table/view/CheckBoxTableView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

OperationPageTraits passwordTraits()
{
    OperationPageTraits t;
    t.kind = ChangePasswordTable;
    t.pageEvent = ChangePassword::PageEvent;
    t.uncheckAfterRefresh = true;
    t.progressStatuses = {-1, 0, 4};
    t.columnWidths = {
        {{}, {{2, 100}, {4, 130}}, {}},
        {{57}, {}, {2}},
        {{45}, {{4, 165}}, {}},
        {{}, {{5, 150}}, {}},
        {{34, 53}, {{2, 540}, {11, 80}}, {}},
        {{60}, {{5, 220}}, {}},
    };
    return t;
}

} // namespace

ChangePassword::ChangePassword(QWidget* parent) : OperationPage(passwordTraits(), parent)
{
    // initPage and connect need the widgets that setupUi creates; before it the pointers are null.
    setupUi();
    initPage(m_pDeviceTableView);
    connect(m_pBtnModify, &QPushButton::clicked, this, &ChangePassword::OnClickModify);
}

ChangePassword::~ChangePassword() = default;

void ChangePassword::setupUi()
{
    const OperationPageWidgets form = buildForm({"ChangePassword", {824, 384}, "UpgradeFrameBottom", QFrame::NoFrame,
                                                 QFrame::Plain, "verticalLayout", "horizontalLayout"});
    m_pDeviceTableView = form.table;
    QFrame* frame = form.frame;
    QHBoxLayout* row = form.row;
    auto edit = [frame, row](const char* name, bool password) {
        auto* e = new LineEdit(frame, 16);
        e->setObjectName(QString::fromLatin1(name));
        e->setFixedSize(80, 25);
        if (password) {
            e->setEchoMode(QLineEdit::Password);
            // Asks input methods to hide the text and neither to store it, predict from it nor
            // start with a capital. These are hints, so a platform may ignore them.
            e->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase
                                   | Qt::ImhNoPredictiveText);
        }
        row->addWidget(e);
        return e;
    };
    m_pLabelUserName = form.rowLabel("m_pLabelUserName", "UserName", 30);
    m_pEditUserName = edit("m_pEditUserName", false);
    m_pLabelPassword = form.rowLabel("m_pLabelPassword", "Password", 30);
    m_pEditPassword = edit("m_pEditPassword", true);
    m_pLabelNewPWD = form.rowLabel("m_pLabelNewPWD", "NewPassword", 30);
    m_pEditNewPWD = edit("m_pEditNewPWD", true);
    m_pLabelConfirmPWD = form.rowLabel("m_pLabelConfirmPWD", "Confirm Password", 30);
    m_pEditConfirmPWD = edit("m_pEditConfirmPWD", true);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // Created without a text; it stays blank until RetranslateForm runs.
    m_pBtnModify = new QPushButton(frame);
    m_pBtnModify->setObjectName(QStringLiteral("m_pBtnModify"));
    m_pBtnModify->setMinimumSize(72, 25);
    row->addWidget(m_pBtnModify);
}

void ChangePassword::RetranslateForm()
{
    m_pBtnModify->setText(LanguageTable::text(59));
    m_pLabelUserName->setText(LanguageTable::text(12));
    m_pLabelPassword->setText(LanguageTable::text(13));
    m_pLabelNewPWD->setText(LanguageTable::text(73));
    m_pLabelConfirmPWD->setText(LanguageTable::text(74));
}

// Only the button is listed, so the base page is not given the four edits here; it gets them
// through FormEdits.
QList<QWidget*> ChangePassword::ActionControls() const { return {m_pBtnModify}; }
QLineEdit* ChangePassword::UserEdit() const { return m_pEditUserName; }
// The current login password, not the new one, which only FormEdits hands out.
QLineEdit* ChangePassword::PasswordEdit() const { return m_pEditPassword; }
QList<QLabel*> ChangePassword::FormLabels() const
{
    return {m_pLabelUserName, m_pLabelPassword, m_pLabelNewPWD, m_pLabelConfirmPWD};
}
QList<QLineEdit*> ChangePassword::FormEdits() const
{
    return {m_pEditUserName, m_pEditPassword, m_pEditNewPWD, m_pEditConfirmPWD};
}

// The comparison is exact, with case and spaces. "abc" against an empty confirmation gives 226,
// while two empty texts match and so reach the second test, which gives 380.
int ChangePassword::CheckNewPassword(const QString& newPassword, const QString& confirmation)
{
    if (newPassword != confirmation)
        return ConfirmationDiffersText;
    // An empty password would leave the devices open to anyone.
    if (newPassword.isEmpty())
        return EmptyNewPasswordText;
    return InputAccepted;
}

void ChangePassword::OnClickModify()
{
    // The edits are read once; the texts stay in the edits for the next batch.
    const QString newPassword = m_pEditNewPWD->text();
    const QString confirmation = m_pEditConfirmPWD->text();
    BatchRequest request;
    request.operation = OperationChangePassword;
    request.starter = &DeviceInfo::doChangePasswordWork;
    request.checkInput = [newPassword, confirmation] { return CheckNewPassword(newPassword, confirmation); };
    // The new password and its repetition go in the third and fourth place; user and password are
    // the current login. The rest is empty or 0, as this page sets nothing else.
    request.prepare = [newPassword, confirmation](DeviceInfo* device, const QString& user, const QString& password) {
        device->setLoginAndStreamParams(user, password, newPassword, confirmation, QString(), QString(), QString(),
                                        0, 0, 0, 0, 0, 0);
    };
    StartBatch(request);
}
