/*
 * Builds the firmware page's form and turns Upgrade, Default and Query into batch requests for the
 * inherited page skeleton, while Match queues its devices itself. An upgrade loads the chosen
 * package once, puts that same package on each device and starts the manager from the request's
 * beforeStart hook. The manager reports back through signals: verdictsIn and batchFinished both
 * close the parser, and phaseChanged drives events and row refreshes. The page lets the skeleton
 * end a batch only when the manager is no longer running. The file chooser is process-wide state
 * behind a mutex.
 */
#include "pages/UpgradeFrame.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "shell/LineEdit.h"
#include "table/CheckBoxTableModel.h"
#include "table/DeviceTableKind.h"
#include "table/view/CheckBoxTableView.h"
#include "upgrade/UpgradeManager.h"
#include "upgrade/UpgradePackParser.h"

#include <QDebug>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QSpacerItem>
#include <QSslSocket>
#include <QVBoxLayout>

namespace {

// Title of the version query's and match's messages.
constexpr int kQueryTitle = 110;

// The upgrade table's columns by edition: widths first, then what is hidden.
OperationPageTraits upgradeTraits()
{
    OperationPageTraits t;
    t.kind = UpgradeTable;
    t.pageEvent = UpgradeFrame::PageEvent;
    // Statuses of a device that has no verdict yet: logging in, waiting for
    // admission (4), uploading (0, 15, 12), uploaded (8), rebooting or
    // searching (18).
    t.progressStatuses = {-1, 0, 4, 8, 12, 15, 18};
    t.listFilterEditions = {34, 11};
    // Each entry holds a list of editions, then column and width pairs, then the columns to hide.
    // For editions 20 and 42, column 6 becomes 150 wide and columns 8 and 9 are hidden. The first
    // entry names no edition.
    t.columnWidths = {
        {{}, {{2, 100}, {3, 135}, {4, 135}, {5, 150}}, {}},
        {{57}, {}, {2}},
        {{45}, {{4, 165}}, {}},
        {{40}, {{3, 135}}, {}},
        {{60}, {{5, 220}}, {}},
        {{20, 42}, {{6, 150}}, {8, 9}},
        {{43, 44}, {{6, 250}}, {8, 9}},
        {{34, 53}, {{2, 500}, {6, 300}}, {}},
    };
    return t;
}

// Editions that show the version columns (7, 8) are listed; the others
// hide them. Edition 13 shows everything.
bool hidesVersionColumns(int edition)
{
    static const QVector<int> keep{13, 20, 42, 43, 44};
    return !keep.contains(edition);
}

// Which actions an edition offers besides Upgrade.
struct EditionActions
{
    bool queryAndMatch; // edition 13
    bool restoreDefault; // edition 36
};
EditionActions editionActions(int edition)
{
    // The values fill the fields in declaration order, so swapping the two bools in the struct
    // would swap their meaning without a compile error. Edition 13 gives {true, false}, 36 gives
    // {false, true}, and other editions give {false, false}.
    return {edition == 13, edition == 36};
}

// Guards the chooser slot. It is held just for the copy or the assignment, not while a chooser
// runs.
QMutex chooserMutex;
// Returns a reference to the one shared chooser, so a caller must hold chooserMutex for as long as
// it uses the result. The default is created on the first call and opens Qt's file dialog, which
// returns an empty string when the user cancels.
UpgradeFrame::FileChooser& chooserSlot()
{
    static UpgradeFrame::FileChooser chooser = [](const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileName(nullptr, caption, QString(), filter);
    };
    return chooser;
}

// Sets user and password and passes empty strings and zeros for the other eleven parameters. The
// signature matches BatchRequest::prepare, so Default and Query assign this function directly.
void giveCredentials(DeviceInfo* device, const QString& user, const QString& password)
{
    device->setLoginAndStreamParams(user, password, QString(), QString(), QString(), QString(), QString(), 0, 0, 0,
                                    0, 0, 0);
}

} // namespace

// The order matters: setupUi creates the table, buttons and edits that initPage,
// applyEditionLayout and the connections use. m_manager stays null until it is created near the
// end, and BatchMayEnd allows for that.
UpgradeFrame::UpgradeFrame(QWidget* parent) : OperationPage(upgradeTraits(), parent)
{
    m_parser = new UpgradePackParser(nullptr);
    setupUi();
    qDebug() << "SSL supported:" << QSslSocket::supportsSsl() << QSslSocket::sslLibraryBuildVersionString();
    initPage(m_pDeviceTableView);
    model()->restrictSortToColumnMap = true;
    applyEditionLayout();
    connect(m_pBtnOpenFile, &QPushButton::clicked, this, &UpgradeFrame::OnClickOpenFile);
    connect(m_pBtnUpgrade, &QPushButton::clicked, this, &UpgradeFrame::OnClickUpgrade);
    connect(m_pBtnDefault, &QPushButton::clicked, this, &UpgradeFrame::OnClickDefault);
    connect(m_pBtnQuery, &QPushButton::clicked, this, &UpgradeFrame::on_m_pBtnQuery_clicked);
    connect(m_pBtnMatch, &QPushButton::clicked, this, &UpgradeFrame::on_m_pBtnMatch_clicked);
    m_manager = new UpgradeManager(this);
    // A direct connection closes the package inside the manager's emit, before the manager goes
    // on.
    connect(m_manager, &UpgradeManager::verdictsIn, this, [this] { m_parser->close(); }, Qt::DirectConnection);
    connect(m_manager, &UpgradeManager::batchFinished, this, &UpgradeFrame::OnBatchFinished, Qt::DirectConnection);
    // The slot receives a raw UpgradeTask pointer. Calling it directly means the pointer is used
    // during the emit and does not wait in an event queue, where it could outlive the task.
    connect(m_manager, &UpgradeManager::phaseChanged, this, &UpgradeFrame::OnTaskPhaseChanged, Qt::DirectConnection);
    // Queued, so the message appears from the event loop and not in the middle of the manager's
    // work. If the page is destroyed first, Qt drops the pending call.
    connect(m_manager, &UpgradeManager::reportFailed, this, &UpgradeFrame::onReportFailed, Qt::QueuedConnection);
}

// The parser must outlive the manager: a batch that ends while the manager is being deleted can
// still reach the handlers that call m_parser->close().
UpgradeFrame::~UpgradeFrame()
{
    // The manager goes first: it ends a running batch and writes its report.
    delete m_manager;
    m_manager = nullptr;
    delete m_parser;
}

// Replaces the chooser for the whole process from the next fileChooser() call on; a copy already
// taken keeps running the old one. Pass a callable function, since OnClickOpenFile calls it
// without a check.
void UpgradeFrame::setFileChooser(FileChooser chooser)
{
    QMutexLocker lock(&chooserMutex);
    chooserSlot() = std::move(chooser);
}

void UpgradeFrame::setupUi()
{
    const OperationPageWidgets form = buildForm({"UpgradeFrame", {1135, 404}, "UpgradeFrameBottom", QFrame::NoFrame,
                                                 QFrame::Plain, nullptr, nullptr});
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    m_pDeviceTableView = form.table;
    QFrame* bottom = form.frame;
    QHBoxLayout* row = form.row;
    auto label = [bottom](const char* name, const char* text, int minWidth, int maxWidth) {
        auto* l = new QLabel(QString::fromLatin1(text), bottom);
        l->setObjectName(QString::fromLatin1(name));
        l->setMinimumSize(minWidth, 25);
        l->setMaximumSize(maxWidth, 25);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    auto button = [bottom](const char* name, const char* text, int width) {
        auto* b = new QPushButton(QString::fromLatin1(text), bottom);
        b->setObjectName(QString::fromLatin1(name));
        b->setMinimumSize(width, 25);
        return b;
    };
    m_pLabelFile = label("m_pLabelFile", "File", 0, QWIDGETSIZE_MAX);
    // The label helper aligns text to the right, towards the field that follows. This label stands
    // first in the row and is set back to the left.
    m_pLabelFile->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pEditFilePath = new QLineEdit(bottom);
    m_pEditFilePath->setObjectName(QStringLiteral("m_pEditFilePath"));
    m_pEditFilePath->setMinimumSize(250, 25);
    m_pBtnOpenFile = button("m_pBtnOpenFile", "Open", 72);
    m_pLabelUserName = label("m_pLabelUserName", "UserName", 60, 120);
    m_pEditUserName = new LineEdit(bottom, 16);
    m_pEditUserName->setObjectName(QStringLiteral("m_pEditUserName"));
    m_pEditUserName->setFixedSize(80, 25);
    m_pLabelPassword = label("m_pLabelPassword", "Password", 60, 120);
    m_pEditPassword = new LineEdit(bottom, 16);
    m_pEditPassword->setObjectName(QStringLiteral("m_pEditPassword"));
    m_pEditPassword->setFixedSize(80, 25);
    m_pEditPassword->setEchoMode(QLineEdit::Password);
    m_pLabelVersion = label("m_pLabelVersion", "Version", 40, 80);
    m_pEditVersion = new QLineEdit(bottom);
    m_pEditVersion->setObjectName(QStringLiteral("m_pEditVersion"));
    m_pEditVersion->setFixedSize(80, 25);
    m_pBtnDefault = button("m_pBtnDefault", "Default", 70);
    m_pBtnMatch = button("m_pBtnMatch", "Match", 72);
    m_pBtnUpgrade = button("m_pBtnUpgrade", "Upgrade", 72);
    m_pBtnQuery = button("m_pBtnQuery", "Query", 72);
    row->addWidget(m_pLabelFile);
    row->addWidget(m_pEditFilePath);
    row->addWidget(m_pBtnOpenFile);
    row->addWidget(m_pLabelUserName);
    row->addWidget(m_pEditUserName);
    row->addWidget(m_pLabelPassword);
    row->addWidget(m_pEditPassword);
    row->addWidget(m_pLabelVersion);
    row->addWidget(m_pEditVersion);
    // Widgets appear in the order they are added; the expanding spacer keeps the four action
    // buttons after it at the right-hand side.
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(m_pBtnDefault);
    row->addWidget(m_pBtnMatch);
    row->addWidget(m_pBtnUpgrade);
    row->addWidget(m_pBtnQuery);
}

// Edition 34, for example, hides columns 7 and 8 together with Query, Match, Version and Default.
// Edition 36 hides the same columns but shows Default, and edition 13 keeps the columns and shows
// Query, Match and the version field.
void UpgradeFrame::applyEditionLayout()
{
    const int edition = VdAppSetting::GetInstance()->edition;
    if (edition != 13 && hidesVersionColumns(edition)) {
        m_pDeviceTableView->hideColumn(7);
        m_pDeviceTableView->hideColumn(8);
    }
    const EditionActions actions = editionActions(edition);
    m_pBtnQuery->setVisible(actions.queryAndMatch);
    m_pBtnMatch->setVisible(actions.queryAndMatch);
    m_pLabelVersion->setVisible(actions.queryAndMatch);
    m_pEditVersion->setVisible(actions.queryAndMatch);
    m_pBtnDefault->setVisible(actions.restoreDefault);
}

// Replaces the fixed English literals from setupUi with the table's texts. A control added to the
// bar needs its own line here, or it keeps its literal.
void UpgradeFrame::RetranslateForm()
{
    m_pLabelFile->setText(LanguageTable::text(48));
    m_pBtnOpenFile->setText(LanguageTable::text(49));
    m_pLabelUserName->setText(LanguageTable::text(12));
    m_pLabelPassword->setText(LanguageTable::text(13));
    m_pLabelVersion->setText(LanguageTable::text(142));
    m_pBtnDefault->setText(LanguageTable::text(63));
    m_pBtnMatch->setText(LanguageTable::text(143));
    m_pBtnUpgrade->setText(LanguageTable::text(11));
    m_pBtnQuery->setText(LanguageTable::text(138));
}

QList<QWidget*> UpgradeFrame::ActionControls() const
{
    return {m_pEditFilePath, m_pBtnOpenFile, m_pBtnUpgrade, m_pBtnQuery};
}
QLineEdit* UpgradeFrame::UserEdit() const { return m_pEditUserName; }
QLineEdit* UpgradeFrame::PasswordEdit() const { return m_pEditPassword; }
QList<QLabel*> UpgradeFrame::FormLabels() const { return {m_pLabelFile, m_pLabelUserName, m_pLabelPassword}; }
QList<QLineEdit*> UpgradeFrame::FormEdits() const { return {m_pEditFilePath, m_pEditUserName, m_pEditPassword}; }

// While the manager runs, the batch stays open even if the skeleton's own work is done;
// OnBatchFinished then triggers another check. A missing manager counts as idle.
bool UpgradeFrame::BatchMayEnd() const
{
    return !m_manager || !m_manager->isRunning();
}

// Protocol 0 selects parallel upgrades and 1 serial ones; another value leaves the current mode as
// it is. The mode is set through static functions, so it is not tied to this page.
bool UpgradeFrame::PageSettingsEvent(QEvent* event)
{
    if (int(event->type()) == 1017) {
        const int protocol = VdAppSetting::GetInstance()->protocol;
        if (protocol == 0)
            DeviceInfo::useParallelUpgrade();
        else if (protocol == 1)
            DeviceInfo::useSerialUpgrade();
    }
    return false; // the skeleton's handling follows
}

// ---- actions --------------------------------------------------------------------------

UpgradeFrame::FileChooser UpgradeFrame::fileChooser()
{
    QMutexLocker lock(&chooserMutex);
    return chooserSlot();
}

void UpgradeFrame::OnClickOpenFile()
{
    // The chooser is copied under the lock and called after the lock is released. A dialog can
    // stay open for long, and a chooser that itself called setFileChooser would otherwise
    // deadlock.
    const FileChooser chooser = fileChooser();
    // Qt reads the patterns from the parentheses, so the translated text in front serves purely as
    // a description.
    const QString path =
        chooser(LanguageTable::text(53), LanguageTable::text(52) + QStringLiteral("(*.sw*  *.SW*  *.bin*)"));
    // An empty result means the choice was cancelled, and the path already in the field stays.
    if (!path.isEmpty())
        m_pEditFilePath->setText(path);
}

void UpgradeFrame::OnClickUpgrade()
{
    // Loading now would disturb the parser that the running batch may still be using.
    if (m_manager->isRunning())
        return;
    const QString path = m_pEditFilePath->text();
    // The existence test comes first, so an empty or missing path is refused without a load. A
    // file that cannot be loaded gets the same message.
    if (!QFileInfo::exists(path) || !m_parser->load(path)) {
        ShowMessage(50);
        return;
    }
    const FirmwarePackagePtr package = m_parser->package();
    BatchRequest request;
    request.operation = OperationManualUpgrade;
    request.starter = &DeviceInfo::doUpgradeWork;
    // The manager bounds every device of the batch.
    request.deviceTimeoutMs = 0;
    // The path and package are captured by value, so editing the file field afterwards does not
    // change what this batch's devices receive.
    request.prepare = [path, package](DeviceInfo* device, const QString& user, const QString& password) {
        giveCredentials(device, user, password);
        device->firmwarePath = path;
        device->setFirmwarePackage(package);
    };
    // Hands the manager the batch's devices, with this page as the listener for row updates. The
    // size is passed as 0 if there is no package object.
    request.beforeStart = [this, package](const QList<DeviceInfo*>& devices) {
        m_manager->startBatch(devices, this, package ? package->size() : 0);
    };
    // When the batch does not start, no manager signal can be counted on to close the parser, so
    // it is closed here.
    if (!StartBatch(request))
        m_parser->close();
}

// There is no beforeStart hook, so the manager takes no part and BatchMayEnd does not hold this
// batch back.
void UpgradeFrame::OnClickDefault()
{
    BatchRequest request;
    request.operation = OperationRestoreFactoryDefaults;
    request.starter = &DeviceInfo::doRestoreDefaultsWork;
    request.needsCredentials = false; // the login's outcome shows in the row
    request.prepare = giveCredentials;
    StartBatch(request);
}

void UpgradeFrame::on_m_pBtnQuery_clicked()
{
    BatchRequest request;
    request.operation = OperationQueryVersion;
    request.starter = &DeviceInfo::doQueryVersionWork;
    request.needsCredentials = false;
    request.prepare = giveCredentials;
    request.messageTitle = kQueryTitle;
    StartBatch(request);
}

// Bypasses StartBatch and therefore makes its own checks: an empty version gives message 147, and
// an empty selection gives message 51.
void UpgradeFrame::on_m_pBtnMatch_clicked()
{
    const QString version = m_pEditVersion->text();
    if (version.isEmpty()) {
        ShowMessage(147, QString(), kQueryTitle);
        return;
    }
    QList<DeviceInfo*> checked;
    model()->getCheckedDevices(checked);
    if (checked.isEmpty()) {
        ShowMessage(51, QString(), kQueryTitle);
        return;
    }
    const QString user = m_pEditUserName->text();
    const QString password = m_pEditPassword->text();
    for (DeviceInfo* device : checked) {
        // The waiting status and all inputs are set before addTask, because a worker may start at
        // once. Setting the status afterwards could overwrite one the worker has already reported.
        device->setFamilyStatus(DeviceStatusTable::SlotUpgrade, 4);
        device->registerPage(UpgradeTable, this);
        giveCredentials(device, user, password);
        device->expectedVersion = version;
        model()->updateDevice(device, false);
        DeviceInfo::addTask(&DeviceInfo::doMatchVersionWork, device, 0);
    }
}

bool UpgradeFrame::PageTableClick(const QModelIndex& index)
{
    DeviceInfo* device = model()->deviceAt(index);
    // A click that hits no device clears the field, after which Match refuses with message 147
    // until a version is entered.
    m_pEditVersion->setText(device ? device->deviceVersion.get() : QString());
    return false; // the link column still opens the device's web page
}

// ---- the manager's reports ------------------------------------------------------------

void UpgradeFrame::UpdateDeviceRow(DeviceInfo* device)
{
    // False leaves out the whole-row refresh that OnTaskPhaseChanged requests with true.
    model()->updateDevice(device, false);
}

void UpgradeFrame::OnTaskPhaseChanged(UpgradeTask* task)
{
    UpgradeManager::postPhaseEvent(task);
    // Found again: the whole row shows the new record (version, addresses).
    if (task->phase == PhaseSucceeded)
        model()->updateDevice(task->device.get(), true);
}

void UpgradeFrame::OnBatchFinished()
{
    // verdictsIn may already have closed the parser in this batch, so close() has to tolerate a
    // second call.
    m_parser->close();
    // The skeleton ends the batch (controls, tool bar) once the manager has.
    QMetaObject::invokeMethod(this, [this] { CheckWorkDeviceList(); }, Qt::QueuedConnection);
}

void UpgradeFrame::onReportFailed(const QString& path, bool unreadable)
{
    ShowMessage(unreadable ? 426 : 425, QDir::toNativeSeparators(path));
}
