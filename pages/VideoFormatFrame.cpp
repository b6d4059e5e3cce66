/*
 * Runs a video standard change on the checked devices and follows each until it succeeds or fails.
 * Set fills two parallel lists, m_deviceList and m_records, where the same index means the same
 * device. A worker task starts each device, the device's signals move its record to phase 1 or 2,
 * and a periodic tick updates the countdowns, moves phase 2 to phase 3 and fails records that run
 * out of time. In phase 3 a searcher on its own thread looks for the device, and onSearched
 * settles the record by MAC. The first tick that finds no record in progress clears the lists and
 * emits switchEnded.
 */
#include "pages/VideoFormatFrame.h"

#include "app/ComboWidth.h"
#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "device/DeviceInfo.h"
#include "device/DeviceStatus.h"
#include "device/WorkerPool.h"
#include "discovery/DeviceSearcher.h"
#include "shell/LineEdit.h"
#include "table/CheckBoxTableModel.h"
#include "table/DeviceTableKind.h"
#include "table/view/CheckBoxTableView.h"
#include "upgrade/VideoFormatDeviceInfo.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSpacerItem>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

// The default threshold is warning, so the debug line in onSearched stays silent unless the
// category is enabled, while the destructor's warning is shown.
Q_LOGGING_CATEGORY(lcVideoFormatPage, "kt.pages.videoformat", QtWarningMsg)

std::atomic<int> VideoFormatFrame::msPerSecond{1000};
// Real milliseconds, not scaled by msPerSecond.
std::atomic<int> VideoFormatFrame::searchIntervalMs{5000};
// Counted in the page's seconds, so the real limit scales with msPerSecond: 300 s at 1000, but 3 s
// at 10.
std::atomic<int> VideoFormatFrame::phase0LimitSeconds{300};

namespace {

constexpr int kNoFirstPasswordText = 338;

OperationPageTraits videoFormatTraits()
{
    OperationPageTraits t;
    t.kind = VideoFormatTable;
    t.pageEvent = 0; // the run ends in the progress tick
    t.timerMs = 1000;
    t.listFilterEditions = {34, 11};
    t.columnWidths = {{{}, {{0, 80}, {2, 100}, {3, 135}, {4, 135}, {5, 150}, {6, 250}}, {}},
                      {{34, 53}, {{2, 500}, {7, 300}}, {}}};
    return t;
}

// Reports a step to the device by event code. This page sends 1039 for the phase 1 countdown, 1037
// for those of phases 2 and 3, 1033 for success, 1034 to end a device's flow, and 1038 when the
// search time runs out.
void post(DeviceInfo* device, int code)
{
    postDeviceEvent(device, new QVideoFormatEvent(DeviceEventType::VideoFormat, code));
}

// Statuses of the video-format family while a device is still before phase 1
// (started, first password, session open, standard taken).
bool stillBeforePhase1(int status)
{
    // Once the device's operation is OperationVideoFormatSet, the tick fails a phase 0 record
    // whose status is not in this list. A new early status therefore has to be added here too.
    return status == -1 || status == 4 || status == 85 || status == 0 || status == 92;
}

} // namespace

VideoFormatFrame::VideoFormatFrame(QWidget* parent) : OperationPage(videoFormatTraits(), parent)
{
    setupUi();
    initPage(m_pDeviceTableView);
    m_pBtnQuery->hide();
    // The order of the two items is fixed by startVideoFormatWork, which reads index 1 as PAL and
    // anything else as NTSC.
    m_VideoFormatComboBox->addItem(LanguageTable::text(318));
    m_VideoFormatComboBox->addItem(LanguageTable::text(319));
    m_VideoFormatComboBox->setCurrentIndex(0);
    fitComboWidth(m_VideoFormatComboBox);

    DeviceSearcher::registerMetaType();
    m_searchThread = new QThread(this);
    m_searchThread->setObjectName(QStringLiteral("VideoFormatSearch"));
    // Created without a parent because Qt does not move an object that has one to another thread.
    m_searcher = new DeviceSearcher;
    m_searcher->moveToThread(m_searchThread);
    m_searchThread->start(QThread::InheritPriority);
    // Single-shot, so it works as a gate: the tick starts a new search only after the timer has
    // run out.
    m_searchTimer.setSingleShot(true);
    // At least 1 ms, since a zero interval would make the timer fire on every pass of the event
    // loop.
    m_progressTimer.setInterval(std::max(1, msPerSecond.load()));

    connect(m_pBtnQuery, &QPushButton::clicked, this, &VideoFormatFrame::onClickedQuery);
    connect(m_pBtnSet, &QPushButton::clicked, this, &VideoFormatFrame::onClickedSet);
    // The searcher lives on another thread, so these signals arrive there as queued calls and
    // start and stop run on the searcher's own thread.
    connect(this, &VideoFormatFrame::startSearcher, m_searcher, &DeviceSearcher::start);
    connect(this, &VideoFormatFrame::stopSearcher, m_searcher, &DeviceSearcher::stop);
    connect(m_searcher, &DeviceSearcher::searched, this, &VideoFormatFrame::onSearched, Qt::QueuedConnection);
    connect(&m_progressTimer, &QTimer::timeout, this, &VideoFormatFrame::onProgressTimeout);
    Retranslate();
}

VideoFormatFrame::~VideoFormatFrame()
{
    // Keeps the end of a tick from enabling controls on a page that is being destroyed.
    m_closing = true;
    m_progressTimer.stop();
    m_searchTimer.stop();
    // Devices still in the flow end it now (status 86, logout): without the
    // page nothing would bound their phases.
    for (int i = 0; i < m_records.size(); ++i) {
        if (!m_records.at(i)->finished)
            post(m_deviceList.at(i).get(), 1034);
    }
    // Deletes the records at once, which also breaks the signal connections that use them as
    // context.
    clearWorkLists(true);
    // The searcher goes on its own thread; the thread gets a deadline. One that
    // does not end in time (a library call that hangs) is left to end on its
    // own and delete itself, instead of blocking the window's close forever.
    DeviceSearcher* searcher = m_searcher;
    // From here onSearched returns early; the local copy is what the queued call below deletes.
    m_searcher = nullptr;
    // Stopping and deleting happen in one call on the searcher's own thread, because a QObject
    // should not be deleted from another thread while events may still reach it.
    QMetaObject::invokeMethod(
        searcher,
        [searcher] {
            searcher->stop();
            delete searcher;
        },
        Qt::QueuedConnection);
    m_searchThread->quit();
    if (!m_searchThread->wait(SearcherStopMs)) {
        qCWarning(lcVideoFormatPage) << "searcher thread did not end in time; left to finish on its own";
        // Without this the page's destructor would delete the thread as its child, and Qt aborts
        // the program when a running QThread is destroyed.
        m_searchThread->setParent(nullptr);
        connect(m_searchThread, &QThread::finished, m_searchThread, &QObject::deleteLater);
    }
}

// Creates the widgets and nothing else. The constructor calls it first because initPage takes the
// table and the later set-up uses the buttons and the combo box. Their parents own them, so none
// is deleted by hand.
void VideoFormatFrame::setupUi()
{
    setObjectName(QStringLiteral("VideoFormatFrame"));
    setWindowTitle(QStringLiteral("Frame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pDeviceTableView = new CheckBoxTableView(this);
    m_pDeviceTableView->setObjectName(QStringLiteral("m_pDeviceTableView"));
    layout->addWidget(m_pDeviceTableView);
    auto* bottom = new QFrame(this);
    bottom->setObjectName(QStringLiteral("VideoFormatFrameBottom"));
    auto* row = new QHBoxLayout(bottom);
    auto label = [bottom](const char* name, const char* literal) {
        auto* l = new QLabel(QString::fromLatin1(literal), bottom);
        l->setObjectName(QString::fromLatin1(name));
        l->setMinimumSize(60, 25);
        l->setMaximumSize(120, 25);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    // The credential edits take at most 16 Latin-1 characters.
    auto edit = [bottom](const char* name) {
        auto* e = new LineEdit(bottom, 16);
        e->setObjectName(QString::fromLatin1(name));
        e->setFixedSize(80, 25);
        return e;
    };
    m_pLabelUserName = label("m_pLabelUserName", "UserName");
    m_pEditUserName = edit("m_pEditUserName");
    m_pLabelPassword = label("m_pLabelPassword", "Password");
    m_pEditPassword = edit("m_pEditPassword");
    m_pEditPassword->setEchoMode(QLineEdit::Password);
    m_VideoFormatComboBox = new QComboBox(bottom);
    m_VideoFormatComboBox->setObjectName(QStringLiteral("m_VideoFormatComboBox"));
    m_pBtnQuery = new QPushButton(QStringLiteral("Query"), bottom);
    m_pBtnQuery->setObjectName(QStringLiteral("m_pBtnQuery"));
    m_pBtnQuery->setMinimumSize(72, 25);
    m_pBtnSet = new QPushButton(QStringLiteral("Set"), bottom);
    m_pBtnSet->setObjectName(QStringLiteral("m_pBtnSet"));
    m_pBtnSet->setMinimumSize(72, 25);
    row->addWidget(m_pLabelUserName);
    row->addWidget(m_pEditUserName);
    row->addWidget(m_pLabelPassword);
    row->addWidget(m_pEditPassword);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(m_VideoFormatComboBox);
    row->addWidget(m_pBtnQuery);
    row->addWidget(m_pBtnSet);
    layout->addWidget(bottom);
}

void VideoFormatFrame::RetranslateForm()
{
    m_pBtnSet->setText(LanguageTable::text(64));
    m_pBtnQuery->setText(LanguageTable::text(138));
    m_pLabelUserName->setText(LanguageTable::text(12));
    m_pLabelPassword->setText(LanguageTable::text(13));
    fitComboWidth(m_VideoFormatComboBox);
}

QList<QWidget*> VideoFormatFrame::ActionControls() const { return {m_pBtnSet}; }
QLineEdit* VideoFormatFrame::UserEdit() const { return m_pEditUserName; }
QLineEdit* VideoFormatFrame::PasswordEdit() const { return m_pEditPassword; }
QList<QLabel*> VideoFormatFrame::FormLabels() const { return {m_pLabelUserName, m_pLabelPassword}; }
QList<QLineEdit*> VideoFormatFrame::FormEdits() const { return {m_pEditUserName, m_pEditPassword}; }

// Handles event 1017 completely and returns true; other events return false and are left to the
// skeleton. Any protocol except 0 selects serial mode, and under such a protocol onClickedSet
// refuses with message 260.
bool VideoFormatFrame::PageSettingsEvent(QEvent* event)
{
    if (int(event->type()) != 1017)
        return false;
    Retranslate();
    RefreshDeviceList();
    // The process-wide upgrade limit follows the protocol, as on the upgrade page.
    if (VdAppSetting::GetInstance()->protocol == 0)
        DeviceInfo::useParallelUpgrade();
    else
        DeviceInfo::useSerialUpgrade();
    return true;
}

void VideoFormatFrame::UpdateDeviceRow(DeviceInfo* device)
{
    // One coalesced refresh of the row, as every report of the skeleton.
    OnDeviceTaskDone(device, false);
}

void VideoFormatFrame::takeCheckedDevices()
{
    clearWorkLists();
    QList<DeviceInfo*> checked;
    model()->getCheckedDevices(checked);
    for (DeviceInfo* device : checked)
        m_deviceList.append(DevicePtr(device));
    // The credentials are read once here, so typing in the fields later does not affect a run that
    // has begun.
    m_userName = m_pEditUserName->text();
    m_password = m_pEditPassword->text();
}

void VideoFormatFrame::clearWorkLists(bool now)
{
    for (int i = 0; i < m_deviceList.size(); ++i) {
        // Query fills the device list without creating records, so the record list can be shorter
        // than the device list. The exchange below clears the device's pointer only if it still
        // names this record; a different one stays in place.
        DeviceFailRecord* expected = i < m_records.size() ? m_records.at(i) : nullptr;
        // The device's reference goes before the record does.
        if (expected)
            m_deviceList.at(i)->videoFormatRecord.compare_exchange_strong(expected, nullptr);
    }
    // deleteLater lets a handler that is still using a record return before the record goes. The
    // destructor asks for immediate deletion instead.
    for (VideoFormatDeviceInfo* record : qAsConst(m_records)) {
        if (now)
            delete record;
        else
            record->deleteLater();
    }
    m_records.clear();
    m_deviceList.clear();
}

void VideoFormatFrame::onClickedQuery()
{
    if (isSwitching())
        return; // the run's devices and records stay as they are
    if (refusedForTrimmedField())
        return;
    // Query creates no records and starts no timer: it only sends the request to each device and
    // refreshes its row.
    takeCheckedDevices();
    for (const DevicePtr& device : qAsConst(m_deviceList)) {
        device->user = m_userName;
        device->password = m_password;
        device->sendGetVideoFormatRequest();
        UpdateDeviceRow(device.get());
    }
}

void VideoFormatFrame::onClickedSet()
{
    if (VdAppSetting::GetInstance()->protocol != 0) {
        ShowMessage(260);
        return;
    }
    QList<DeviceInfo*> checked;
    model()->getCheckedDevices(checked);
    if (checked.isEmpty()) {
        ShowMessage(51, QString(), 110);
        return;
    }
    if (refusedForTrimmedField())
        return;
    // A factory-new device needs the configured first password; without a
    // usable one the run is refused before any device is touched.
    const bool anyFactoryNew = std::any_of(checked.begin(), checked.end(), [](DeviceInfo* d) { return !d->isActivated(); });
    if (anyFactoryNew && !VdAppSetting::isFirstLoginPasswordForm(VdAppSetting::GetInstance()->firstLoginPassword)) {
        ShowMessage(kNoFirstPasswordText);
        return;
    }
    // All refusals return above this line, so the controls are disabled only for a run whose ticks
    // will enable them again.
    EnableControls(false);
    takeCheckedDevices();
    for (const DevicePtr& device : qAsConst(m_deviceList)) {
        auto* record = new VideoFormatDeviceInfo(device.get());
        // The phase is set before the device gets the record pointer, so nobody who reads it there
        // finds a record without a phase.
        record->setPhase(0);
        device->videoFormatRecord.store(record);
        // The record is the context: the connections end with it (a new
        // record each run, so each is made once). A record that has ended
        // keeps its outcome.
        connect(device.get(), &DeviceInfo::setVideoFormatRecoveryFinished, record,
                [record] {
                    if (!record->finished)
                        record->setPhase(2);
                });
        // With the record as context, both handlers run on the record's thread, even when a worker
        // emits the signal. Phase changes and ticks therefore do not overlap.
        connect(device.get(), &DeviceInfo::setVideoFormatWaitingForSettingReboot, record,
                [record] {
                    if (!record->finished)
                        record->setPhase(1);
                });
        // Appended in the order of m_deviceList; the tick, onSearched and clearWorkLists all pair
        // the two lists by index.
        m_records.append(record);
    }
    startVideoFormatWork();
    // Read again for each run, so a changed msPerSecond takes effect without rebuilding the page.
    m_progressTimer.setInterval(std::max(1, msPerSecond.load()));
    m_progressTimer.start();
}

// Works in two passes: every device gets its waiting status, page registration and credentials
// before the first task is queued. A worker that starts immediately therefore finds its device
// prepared.
void VideoFormatFrame::startVideoFormatWork()
{
    for (const DevicePtr& device : qAsConst(m_deviceList)) {
        device->setFamilyStatus(DeviceStatusTable::SlotVideoFormat, 4);
        RegisterOnDevice(device.get());
        device->setLoginAndStreamParams(m_userName, m_password, QString(), QString(), QString(), QString(),
                                        QString(), 0, 0, 0, 0, 0, 0);
        UpdateDeviceRow(device.get());
    }
    const QString format = m_VideoFormatComboBox->currentIndex() == 1 ? QStringLiteral("PAL") : QStringLiteral("NTSC");
    for (int i = 0; i < m_deviceList.size(); ++i) {
        DeviceInfo* device = m_deviceList.at(i).get();
        // Must come before addTask, because the worker may read it straight away.
        device->videoFormatText = format;
        if (!DeviceInfo::addTask(&DeviceInfo::doVideoFormatWork, device, 0))
            m_records.at(i)->fail(0); // the pool would not take it: nothing started
    }
}

// Integer division drops the fraction: 2500 ms is 2 at the default of 1000 ms per second, and 250
// at 10. The lower bound of 1 prevents a division by zero.
qint64 VideoFormatFrame::elapsedSeconds(const VideoFormatDeviceInfo* record) const
{
    return record->phaseStart.msecsTo(QDateTime::currentDateTime()) / std::max(1, msPerSecond.load());
}

void VideoFormatFrame::onProgressTimeout()
{
    // Phases 1 to 3 set this to false even in the tick that fails them, so the lists survive until
    // a later tick. A phase 0 failure does not, and can end the run in the same tick.
    bool allDone = true;
    bool searchNeeded = false;
    for (int i = 0; i < m_records.size(); ++i) {
        VideoFormatDeviceInfo* record = m_records.at(i);
        DeviceInfo* device = m_deviceList.at(i).get();
        const qint64 elapsed = elapsedSeconds(record);
        // Stops at zero, so a late tick does not show a negative countdown.
        const qint64 remaining = std::max<qint64>(0, record->timeout - elapsed);
        switch (record->phase) {
        case 0:
            // Before the device took the standard: a step that failed without
            // a status that ends the record (a refused or lost session), or
            // one that never answered, still ends it. Once the standard is on
            // its way (operation 32) a lost session is the expected restart.
            if (device->operation.load() == OperationVideoFormatSet
                && !stillBeforePhase1(device->familyStatusAt(DeviceStatusTable::SlotVideoFormat))) {
                record->fail(0);
            } else if (elapsed >= phase0LimitSeconds.load()) {
                post(device, 1034);
                record->fail(0);
            } else {
                allDone = false;
            }
            break;
        case 1:
            allDone = false;
            // Stored before the event is posted, since the event itself carries just the code.
            device->countdownSeconds.store(std::int32_t(remaining));
            post(device, 1039);
            if (elapsed >= record->timeout) {
                post(device, 1034);
                record->fail(0);
            }
            break;
        case 2:
            allDone = false;
            // Adds the full search time of phase 3, so the countdown runs on without a jump. With
            // 30 s left here and 200 s for phase 3 it shows 230, and phase 3 then starts at 200.
            device->countdownSeconds.store(std::int32_t(remaining + record->timeoutFor(3)));
            post(device, 1037);
            if (elapsed >= record->timeout) {
                record->setPhase(3);
                // Lets the search begin in this very tick instead of the next one.
                searchNeeded = true;
            }
            break;
        case 3:
            allDone = false;
            searchNeeded = true;
            device->countdownSeconds.store(std::int32_t(remaining));
            post(device, 1037);
            // Strictly greater, unlike phases 1 and 2. With a timeout of 200, the device shows 0
            // at second 200 and is still searched for; the record fails from second 201.
            if (elapsed > record->timeout) {
                record->setPhase(SearchDeviceInfo::PhaseSearchLimit);
                post(device, 1038);
                record->fail(2);
            }
            break;
        default:
            break;
        }
        UpdateDeviceRow(device);
    }
    // switchEnded is emitted last, when the lists are empty, the controls are enabled and both
    // timers are stopped, so a listener meets an idle page. stopSearcher goes out even if this run
    // never reached the search.
    if (allDone) {
        clearWorkLists();
        if (!m_closing)
            EnableControls(true);
        m_progressTimer.stop();
        m_searchTimer.stop();
        Q_EMIT stopSearcher();
        Q_EMIT switchEnded();
        return;
    }
    // Limits how often searches start: with a tick of 1000 ms and an interval of 5000 ms, roughly
    // every fifth tick sends startSearcher for as long as some record needs it.
    if (searchNeeded && !m_searchTimer.isActive()) {
        m_searchTimer.start(std::max(1, searchIntervalMs.load()));
        Q_EMIT startSearcher();
    }
}

void VideoFormatFrame::onSearched()
{
    qCDebug(lcVideoFormatPage) << "VideoFormatFrame::onSearched" << "dev searched";
    if (!m_searcher)
        return;
    // MACs compared without regard to case: the roads do not agree on it.
    QMap<QString, SearchDevRsp> found;
    // Held in a local value, so the loop below works on a fixed set of answers. Two keys that
    // differ only in case fall together in found, and the one visited later wins.
    const DeviceSearcher::SearchRspMap results = m_searcher->results();
    for (auto it = results.constBegin(); it != results.constEnd(); ++it)
        found.insert(it.key().toUpper(), it.value());
    for (int i = 0; i < m_records.size(); ++i) {
        VideoFormatDeviceInfo* record = m_records.at(i);
        // An answer counts only in phase 3. A device seen in phase 1 or 2 is passed over and has
        // to turn up again in a later result.
        if (record->phase != 3)
            continue;
        const auto it = found.constFind(record->mac.toUpper());
        if (it == found.constEnd())
            continue;
        DeviceInfo* device = m_deviceList.at(i).get();
        // Being found is not enough: an answer with notActivated equal to 0 ends the record as
        // failed, and any other value is success.
        if (it->notActivated == 0) {
            post(device, 1034);
            record->fail(0);
        } else {
            // The new record is stored before 1033 is posted, so whoever handles the event already
            // sees the data from the search.
            device->record.set(it.value());
            post(device, 1033);
            record->succeed(0);
        }
        UpdateDeviceRow(device);
    }
}
