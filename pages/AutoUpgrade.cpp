/*
 * Lets the user pick a firmware file and a login, then starts activation and upgrade on the
 * checked devices as one batch. A click on the upgrade button checks the file, fills a
 * BatchRequest and passes it to StartBatch of the base page, with the checks, the per-device
 * preparation and the first step as callbacks. The path and the login reach the chain through the
 * DeviceInfo, because the starter takes nothing but that pointer.
 */
#include "pages/AutoUpgrade.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "pages/UpgradeFrame.h"
#include "shell/LineEdit.h"
#include "table/DeviceTableKind.h"
#include "table/CheckBoxTableModel.h"
#include "table/view/CheckBoxTableView.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

// 30 * 60 * 1000 is 1,800,000 ms, or 30 minutes. OnClickUpgrade loads it once per click, so a new
// value counts from the next batch on.
std::atomic<int> AutoUpgrade::chainTimeoutMs{30 * 60 * 1000};

namespace {

constexpr int kNoFile = 50;
constexpr int kProtocolNotWeb = 260;
constexpr int kNoIdOrKey = 283;

// A free function, because the base constructor needs the traits before any member of the page
// exists.
OperationPageTraits autoUpgradeTraits()
{
    OperationPageTraits t;
    t.kind = AutoUpgradeTable;
    t.pageEvent = AutoUpgrade::PageEvent;
    // A device found again shows the firmware it reported, not only its status.
    t.wholeRowUpdate = true;
    t.columnWidths = {
        {{33}, {{4, 240}, {5, 160}}, {}},
    };
    return t;
}

// The chain's first step: the activation for a device that has no password
// yet, else the transfer.
void startChain(DeviceInfo* device)
{
    if (!device)
        return;
    // Only one branch runs: an activated device goes directly to the transfer. For another one the
    // transfer is not started from here but has to follow from the activation.
    if (device->isActivated())
        DeviceInfo::doAutoUpgradeWork(device);
    else
        DeviceInfo::doAutoActivateWork(device);
}

} // namespace

AutoUpgrade::AutoUpgrade(QWidget* parent) : OperationPage(autoUpgradeTraits(), parent)
{
    // The order matters: the table pointer is null until setupUi has run, and so are the two
    // buttons that connect needs as senders.
    setupUi();
    initPage(m_pDeviceTableView);
    connect(m_pBtnOpen, &QPushButton::clicked, this, &AutoUpgrade::OnClickOpenFile);
    connect(m_pBtnUpgrade, &QPushButton::clicked, this, &AutoUpgrade::OnClickUpgrade);
}

AutoUpgrade::~AutoUpgrade() = default;

void AutoUpgrade::setupUi()
{
    setObjectName(QStringLiteral("AutoUpgrade"));
    resize(1133, 353);
    setWindowTitle(QStringLiteral("Frame"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(6);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pDeviceTableView = new CheckBoxTableView(this);
    m_pDeviceTableView->setObjectName(QStringLiteral("m_pDeviceTableView"));
    layout->addWidget(m_pDeviceTableView);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("m_pFrameCtrl"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    auto* row = new QHBoxLayout(frame);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    // Builds the label but leaves it out of the row; the addWidget calls further down fix the
    // order from left to right. The literal text stays until RetranslateForm sets the translated
    // one.
    auto label = [frame](const char* name) {
        auto* l = new QLabel(QStringLiteral("TextLabel"), frame);
        l->setObjectName(QString::fromLatin1(name));
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    auto button = [frame](const char* name) {
        auto* b = new QPushButton(QStringLiteral("PushButton"), frame);
        b->setObjectName(QString::fromLatin1(name));
        b->setMinimumSize(72, 25);
        return b;
    };
    m_pLabelFilePath = label("m_pLabelFilePath");
    m_pEditFilePath = new QLineEdit(frame);
    m_pEditFilePath->setObjectName(QStringLiteral("m_pEditFilePath"));
    m_pEditFilePath->setMinimumSize(250, 25);
    m_pBtnOpen = button("m_pBtnOpen");
    m_pLabelUserName = label("m_pLabelUserName");
    // A LineEdit: a cut user name is told, never silent.
    m_pEditUserName = new LineEdit(frame, 16);
    m_pEditUserName->setObjectName(QStringLiteral("m_pEditUserName"));
    m_pEditUserName->setMaximumSize(100, 25);
    m_pLabelPassWord = label("m_pLabelPassWord");
    m_pEditPassword = new LineEdit(frame, 16);
    m_pEditPassword->setObjectName(QStringLiteral("m_pEditPassword"));
    m_pEditPassword->setMaximumSize(100, 25);
    m_pEditPassword->setEchoMode(QLineEdit::Password);
    m_pBtnUpgrade = button("m_pBtnUpgrade");
    row->addWidget(m_pLabelFilePath);
    row->addWidget(m_pEditFilePath);
    row->addWidget(m_pBtnOpen);
    row->addWidget(m_pLabelUserName);
    row->addWidget(m_pEditUserName);
    row->addWidget(m_pLabelPassWord);
    row->addWidget(m_pEditPassword);
    row->addItem(new QSpacerItem(100, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(m_pBtnUpgrade);
    layout->addWidget(frame);
}

void AutoUpgrade::RetranslateForm()
{
    m_pLabelFilePath->setText(LanguageTable::text(48));
    m_pBtnOpen->setText(LanguageTable::text(49));
    m_pBtnUpgrade->setText(LanguageTable::text(11));
    m_pLabelUserName->setText(LanguageTable::text(12));
    m_pLabelPassWord->setText(LanguageTable::text(13));
}

QList<QWidget*> AutoUpgrade::ActionControls() const
{
    return {m_pEditFilePath, m_pEditUserName, m_pEditPassword, m_pBtnOpen, m_pBtnUpgrade};
}
QLineEdit* AutoUpgrade::UserEdit() const { return m_pEditUserName; }
QLineEdit* AutoUpgrade::PasswordEdit() const { return m_pEditPassword; }
QList<QLabel*> AutoUpgrade::FormLabels() const { return {m_pLabelFilePath, m_pLabelUserName, m_pLabelPassWord}; }
QList<QLineEdit*> AutoUpgrade::FormEdits() const { return {m_pEditFilePath, m_pEditUserName, m_pEditPassword}; }

void AutoUpgrade::OnClickOpenFile()
{
    // A cancelled dialog empties the path, as the user sees it.
    m_pEditFilePath->setText(UpgradeFrame::fileChooser()(LanguageTable::text(53),
                                                         LanguageTable::text(52) + QStringLiteral("(*.sw*  *.SW*)")));
}

void AutoUpgrade::OnClickUpgrade()
{
    const QString path = m_pEditFilePath->text();
    // isFile is false for an empty path, a missing file and a directory, so a cancelled file
    // dialog followed by this click ends here with text 50 and no batch.
    if (!QFileInfo(path).isFile()) {
        ShowMessage(kNoFile);
        return;
    }
    BatchRequest request;
    request.operation = OperationAutoUpgrade;
    request.starter = &startChain;
    request.deviceTimeoutMs = chainTimeoutMs.load();
    request.chainOperations = {OperationAutoActivate, OperationAutoUpgradeRediscovery, OperationAutoUpgradeReset};
    // Captures the page itself for model(), so the page has to be alive when the check is called.
    request.checkInput = [this] {
        // The protocol is tested before the list: with protocol 1 the answer is 260 whatever is
        // checked.
        if (VdAppSetting::GetInstance()->protocol != 0)
            return kProtocolNotWeb;
        // The activation and the re-discovery need the wrapper's keys of
        // every device: one without them stops the run before any starts.
        QList<DeviceInfo*> checked;
        // With nothing checked the list stays empty, the loop is skipped and the input is
        // accepted, so this check does not report an empty selection.
        model()->getCheckedDevices(checked);
        for (DeviceInfo* device : checked)
            if (device->devEnc().isEmpty() || device->devId().isEmpty())
                return kNoIdOrKey;
        return InputAccepted;
    };
    // The path is copied, so each device gets the same file even if the edit changes while the
    // batch runs. Only user and password carry values here; the other texts are empty and the
    // numbers 0.
    request.prepare = [path](DeviceInfo* device, const QString& user, const QString& password) {
        device->setLoginAndStreamParams(user, password, QString(), QString(), QString(), QString(), QString(), 0, 0,
                                        0, 0, 0, 0);
        device->firmwarePath = path;
    };
    StartBatch(request);
}
