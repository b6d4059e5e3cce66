/*
 * Builds the reboot form and turns a click on its button into a batch request. The constructor
 * lays out the widgets and hands the table to the base class, which reaches the edits, labels and
 * button through the hook overrides. On a click the page supplies only the operation, its starter
 * and a function that writes the credentials into a device; StartBatch does the rest.
 */
#include "pages/RebootDevice.h"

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

OperationPageTraits rebootTraits()
{
    // Fields not set here keep their defaults, such as the 1000 ms poll. The status list below
    // replaces the default one, so -1, 0 and 4 are repeated beside 38.
    OperationPageTraits t;
    t.kind = RebootTable;
    t.pageEvent = RebootDevice::PageEvent;
    // 38: the session opened and the reboot is on its way.
    t.progressStatuses = {-1, 0, 4, 38};
    // Later rows override earlier ones. In edition 34 column 2 first gets 100 pixels, then 540,
    // while columns 4, 5 and 6 keep 130, 150 and 120.
    t.columnWidths = {
        {{}, {{2, 100}, {4, 130}, {5, 150}, {6, 120}}, {}},
        {{34, 53}, {{2, 540}, {11, 80}}, {}},
        {{60}, {{5, 220}}, {}},
        {{57}, {}, {2}},
    };
    return t;
}

} // namespace

RebootDevice::RebootDevice(QWidget* parent) : OperationPage(rebootTraits(), parent)
{
    // The form must exist first: initPage retranslates the page and so reaches RetranslateForm,
    // which dereferences the button and the labels.
    setupUi();
    initPage(m_pDeviceTableView);
    connect(m_pBtnReboot, &QPushButton::clicked, this, &RebootDevice::OnClickReboot);
}

RebootDevice::~RebootDevice() = default;

void RebootDevice::setupUi()
{
    const OperationPageWidgets form = buildForm({"RebootDevice", {824, 384}, "m_pFrameCtrl", QFrame::StyledPanel,
                                                 QFrame::Raised, "verticalLayout", "horizontalLayout", 6});
    m_pDeviceTableView = form.table;
    QFrame* frame = form.frame;
    QHBoxLayout* row = form.row;
    m_pLabelUser = form.label("m_pLabelUser", "TextLabel");
    // A LineEdit: a cut user name is told, never silent.
    m_pEditUser = new LineEdit(frame, 16);
    m_pEditUser->setObjectName(QStringLiteral("m_pEditUser"));
    m_pEditUser->setFixedSize(80, 25);
    m_pEditUser->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pLablePwd = form.label("m_pLablePwd", "TextLabel");
    m_pEditPwd = new LineEdit(frame, 16);
    m_pEditPwd->setObjectName(QStringLiteral("m_pEditPwd"));
    m_pEditPwd->setFixedSize(80, 25);
    m_pEditPwd->setEchoMode(QLineEdit::Password);
    m_pBtnReboot = new QPushButton(QStringLiteral("PushButton"), frame);
    m_pBtnReboot->setObjectName(QStringLiteral("m_pBtnReboot"));
    m_pBtnReboot->setMinimumSize(72, 25);
    m_pBtnReboot->setMaximumSize(160, 25);
    row->addWidget(m_pLabelUser);
    row->addWidget(m_pEditUser);
    row->addWidget(m_pLablePwd);
    row->addWidget(m_pEditPwd);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(m_pBtnReboot);
}

void RebootDevice::RetranslateForm()
{
    m_pBtnReboot->setText(LanguageTable::text(61));
    m_pLabelUser->setText(LanguageTable::text(12));
    m_pLablePwd->setText(LanguageTable::text(13));
}

QList<QWidget*> RebootDevice::ActionControls() const { return {m_pBtnReboot}; }
QLineEdit* RebootDevice::UserEdit() const { return m_pEditUser; }
QLineEdit* RebootDevice::PasswordEdit() const { return m_pEditPwd; }
QList<QLabel*> RebootDevice::FormLabels() const { return {m_pLabelUser, m_pLablePwd}; }
QList<QLineEdit*> RebootDevice::FormEdits() const { return {m_pEditUser, m_pEditPwd}; }

void RebootDevice::OnClickReboot()
{
    // needsCredentials stays true, so StartBatch itself refuses an empty user or password and no
    // checkInput is needed.
    BatchRequest request;
    request.operation = OperationReboot;
    request.starter = &DeviceInfo::doRebootWork;
    // Called for each device with the credentials StartBatch passes in. Nothing else is set for a
    // reboot, so the other strings are empty and the numbers zero.
    request.prepare = [](DeviceInfo* device, const QString& user, const QString& password) {
        device->setLoginAndStreamParams(user, password, QString(), QString(), QString(), QString(), QString(), 0, 0,
                                        0, 0, 0, 0);
    };
    StartBatch(request);
}
