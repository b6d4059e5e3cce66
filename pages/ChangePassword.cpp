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
    setupUi();
    initPage(m_pDeviceTableView);
    connect(m_pBtnModify, &QPushButton::clicked, this, &ChangePassword::OnClickModify);
}

ChangePassword::~ChangePassword() = default;

void ChangePassword::setupUi()
{
    setObjectName(QStringLiteral("ChangePassword"));
    resize(824, 384);
    setWindowTitle(QStringLiteral("Frame"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setContentsMargins(0, 0, 0, 0);
    m_pDeviceTableView = new CheckBoxTableView(this);
    m_pDeviceTableView->setObjectName(QStringLiteral("m_pDeviceTableView"));
    layout->addWidget(m_pDeviceTableView);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("UpgradeFrameBottom"));
    auto* row = new QHBoxLayout(frame);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    auto label = [frame, row](const char* name, const char* text) {
        auto* l = new QLabel(QString::fromLatin1(text), frame);
        l->setObjectName(QString::fromLatin1(name));
        l->setMinimumSize(30, 25);
        l->setMaximumSize(120, 25);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(l);
        return l;
    };
    auto edit = [frame, row](const char* name, bool password) {
        auto* e = new LineEdit(frame, 16);
        e->setObjectName(QString::fromLatin1(name));
        e->setFixedSize(80, 25);
        if (password) {
            e->setEchoMode(QLineEdit::Password);
            e->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase
                                   | Qt::ImhNoPredictiveText);
        }
        row->addWidget(e);
        return e;
    };
    m_pLabelUserName = label("m_pLabelUserName", "UserName");
    m_pEditUserName = edit("m_pEditUserName", false);
    m_pLabelPassword = label("m_pLabelPassword", "Password");
    m_pEditPassword = edit("m_pEditPassword", true);
    m_pLabelNewPWD = label("m_pLabelNewPWD", "NewPassword");
    m_pEditNewPWD = edit("m_pEditNewPWD", true);
    m_pLabelConfirmPWD = label("m_pLabelConfirmPWD", "Confirm Password");
    m_pEditConfirmPWD = edit("m_pEditConfirmPWD", true);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pBtnModify = new QPushButton(frame);
    m_pBtnModify->setObjectName(QStringLiteral("m_pBtnModify"));
    m_pBtnModify->setMinimumSize(72, 25);
    row->addWidget(m_pBtnModify);
    layout->addWidget(frame);
}

void ChangePassword::RetranslateForm()
{
    m_pBtnModify->setText(LanguageTable::text(59));
    m_pLabelUserName->setText(LanguageTable::text(12));
    m_pLabelPassword->setText(LanguageTable::text(13));
    m_pLabelNewPWD->setText(LanguageTable::text(73));
    m_pLabelConfirmPWD->setText(LanguageTable::text(74));
}

QList<QWidget*> ChangePassword::ActionControls() const { return {m_pBtnModify}; }
QLineEdit* ChangePassword::UserEdit() const { return m_pEditUserName; }
QLineEdit* ChangePassword::PasswordEdit() const { return m_pEditPassword; }
QList<QLabel*> ChangePassword::FormLabels() const
{
    return {m_pLabelUserName, m_pLabelPassword, m_pLabelNewPWD, m_pLabelConfirmPWD};
}
QList<QLineEdit*> ChangePassword::FormEdits() const
{
    return {m_pEditUserName, m_pEditPassword, m_pEditNewPWD, m_pEditConfirmPWD};
}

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
    request.prepare = [newPassword, confirmation](DeviceInfo* device, const QString& user, const QString& password) {
        device->setLoginAndStreamParams(user, password, newPassword, confirmation, QString(), QString(), QString(),
                                        0, 0, 0, 0, 0, 0);
    };
    StartBatch(request);
}
