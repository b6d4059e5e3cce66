/*
 * Runs a firmware upgrade batch from upload to written report. startBatch() makes a task and a
 * report record per device; the devices' own reports move a task from holding through uploading to
 * rebooting, and the master timer bounds each wait. After the reboot wait, a searcher on a worker
 * thread looks for the devices, and the version found decides the verdict. Once all tasks are
 * final the report is written and the tasks are released. A non-empty m_tasks means a batch is
 * under way, and m_reporting that its verdicts are in.
 */
#include "upgrade/UpgradeManager.h"

#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "device/DeviceInfo.h"
#include "device/EventTables.h"
#include "device/UpgradeVersionCheck.h"
#include "discovery/DeviceSearcher.h"
#include "upgrade/UpgradeDeviceInfo.h"
#include "upgrade/UpgradeResultChecker.h"
#include "upgrade/UpgradeRowListener.h"

#include <QDebug>
#include <QMetaObject>

#include <chrono>

// Length of one countdown second for the reboot and search waits, and the master timer's interval.
// The hold and upload limits divide by 1000 instead, so they stay in real seconds whatever is set
// here.
std::atomic<int> UpgradeManager::msPerSecond{1000};
// This value and the search and hold settings below are read in the constructor, so a change
// reaches only managers made later. uploadLimitSeconds is read at each startBatch().
std::atomic<int> UpgradeManager::rebootWaitSeconds{120};
std::atomic<int> UpgradeManager::searchLimitSeconds{300};
std::atomic<int> UpgradeManager::searchIntervalMs{5000};
std::atomic<int> UpgradeManager::holdLimitSeconds{180};
std::atomic<int> UpgradeManager::uploadLimitSeconds{120};

namespace {

// A steady clock, so setting the system time neither cuts a phase short nor prolongs it. The value
// is only good for differences.
qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr qint64 kUploadBytesPerSecond = 512 * 1024;

} // namespace

UpgradeManager::UpgradeManager(QObject* parent) : QObject(parent)
{
    // Lets an UpgradeTask* travel as a signal argument through a queued connection.
    qRegisterMetaType<UpgradeTask*>("UpgradeTask*");
    // At least 1 ms: a QTimer with interval 0 would fire on every pass of the event loop.
    m_masterTimer.setInterval(qMax(1, msPerSecond.load()));
    m_searchTimer.setInterval(qMax(1, searchIntervalMs.load()));
    // A coarse timer may fire 5% early and cut the running round short.
    m_searchTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_masterTimer, &QTimer::timeout, this, &UpgradeManager::onMasterTimerTimeout);
    connect(&m_searchTimer, &QTimer::timeout, this, &UpgradeManager::onSearchTimerTimeout);
    m_checker = new UpgradeResultChecker(this);
    connect(m_checker, &UpgradeResultChecker::reportFailed, this, &UpgradeManager::reportFailed);
    // Ignored unless a report is pending, because releasing tasks at another time would drop those
    // of a running batch.
    connect(m_checker, &UpgradeResultChecker::reportWritten, this, [this] {
        if (m_reporting)
            releaseTasks();
    });
    m_rebootWait = rebootWaitSeconds.load();
    // Edition 59 has a fixed limit and does not look at searchLimitSeconds.
    m_searchLimit = VdAppSetting::GetInstance()->edition == 59 ? 360 : searchLimitSeconds.load();
    m_holdLimit = holdLimitSeconds.load();
}

UpgradeManager::~UpgradeManager()
{
    m_masterTimer.stop();
    // Timer and search stop first, so that neither can change a task while the loop below closes
    // the open ones.
    stopSearch();
    for (UpgradeTask* task : m_tasks) {
        if (!task->isFinal()) {
            // Its row in the report says that the batch was cut short.
            task->record->interrupt();
            setPhase(task, PhaseFailed, 0);
        }
    }
    if (m_reporting)
        m_checker->waitForReport(); // ends the batch now
    else if (!m_tasks.isEmpty())
        finishBatch(true);
    // The worker thread ends last, because stopSearch() blocks until that thread's event loop has
    // answered.
    m_workerThread.quit();
    m_workerThread.wait();
}

// Refuses while an earlier batch still has tasks, which includes the time its report is being
// written. Null devices are skipped. packageSize is in bytes and only lengthens the upload limit.
bool UpgradeManager::startBatch(const QList<DeviceInfo*>& devices, UpgradeRowListener* page, qint64 packageSize)
{
    if (!m_tasks.isEmpty())
        return false;
    m_page = page;
    // Devices an interrupted batch left waiting are not admitted in this one.
    DeviceInfo::clearUpgradeWaitList();
    if (VdAppSetting::GetInstance()->protocol == 0)
        DeviceInfo::useParallelUpgrade();
    else
        DeviceInfo::useSerialUpgrade();
    // One more second per full 512 KiB: a package of 64 MiB adds 128, giving 248 seconds with the
    // default of 120.
    m_uploadLimit = uploadLimitSeconds.load() + int(packageSize / kUploadBytesPerSecond);
    for (DeviceInfo* device : devices) {
        auto* task = new UpgradeTask;
        task->device = DevicePtr(device);
        if (!task->device) {
            delete task;
            continue;
        }
        // The version before the upgrade, which onSearched() compares with the one the device
        // answers with.
        task->oldVersion = device->softwareVersionText();
        task->record = std::make_shared<UpgradeDeviceInfo>(device);
        m_tasks.append(task);
        DeviceUpgradeListener* none = nullptr;
        // Registers this manager only if the device has no listener yet. The expected value is
        // made anew for each device, because a failed exchange overwrites it with the listener
        // found.
        device->upgradeManager.compare_exchange_strong(none, this);
        device->countdownSeconds.store(0);
        m_checker->addRecord(task->record);
    }
    // The hold and upload limits count from the start of the batch on.
    if (!m_tasks.isEmpty())
        startMasterTimer();
    return true;
}

// Maps a task's phase to the code its row shows. Phases not listed, such as holding and uploading,
// give -1, and postPhaseEvent() then sends nothing.
int UpgradeManager::deviceEventCode(const UpgradeTask* task)
{
    switch (task->phase) {
    case PhaseRebooting:
    case PhaseSearching: return 20000;
    case PhaseSucceeded: return 0;
    case PhaseTimedOut: return 20001;
    case PhaseFailed: {
        // The row says what the report says, where the report knows it.
        struct ReasonCode
        {
            int reason;
            int code;
        };
        static constexpr ReasonCode kReasonCodes[] = {
            {UpgradeDeviceInfo::ReasonVersionUnchanged, EventTables::UpgradeVersionUnchangedCode},
            {UpgradeDeviceInfo::ReasonLoginFailed, EventTables::UpgradeLoginFailedCode},
            {UpgradeDeviceInfo::ReasonUploadDisconnected, EventTables::UpgradeUploadCutCode},
            {UpgradeDeviceInfo::ReasonUploadFailed, EventTables::UpgradeUploadUnfinishedCode},
            {UpgradeDeviceInfo::ReasonReadFileFailed, 392},
            {UpgradeDeviceInfo::ReasonInvalidFile, 393},
            {UpgradeDeviceInfo::ReasonFileMismatch, 395},
            {UpgradeDeviceInfo::ReasonUserName, EventTables::UpgradeUserNameCode},
            {UpgradeDeviceInfo::ReasonUserOrPassword, 104},
            {UpgradeDeviceInfo::ReasonNotActivated, EventTables::NotActivatedCode},
        };
        // A reason missing from the table falls through to 397: ReasonUploadFailed finds its row,
        // while ReasonStoppedHolding does not.
        for (const ReasonCode& row : kReasonCodes) {
            if (row.reason == task->failReason)
                return row.code;
        }
        return 397;
    }
    default: return -1;
    }
}

void UpgradeManager::postPhaseEvent(const UpgradeTask* task)
{
    const int code = deviceEventCode(task);
    if (code < 0 || !task->device)
        return;
    auto* event = new QUpgradeEvent(DeviceEventType::Upgrade, code, 0);
    event->extra = -1;
    postDeviceEvent(task->device.get(), event);
}

UpgradeTask* UpgradeManager::findTask(DeviceInfo* device) const
{
    for (UpgradeTask* task : m_tasks) {
        if (task->device.get() == device)
            return task;
    }
    return nullptr;
}

void UpgradeManager::startMasterTimer()
{
    // Starting an active QTimer would restart its interval, so frequent device reports could keep
    // putting off the next tick.
    if (!m_masterTimer.isActive() && !m_reporting)
        m_masterTimer.start();
}

// Sets all fields before the signal, so that slots see the new phase complete. phaseStart is
// wall-clock time, while the limits are measured from phaseStartMs. A timeout of 0 means no
// countdown.
void UpgradeManager::setPhase(UpgradeTask* task, int phase, int timeout)
{
    task->phase = phase;
    task->phaseStart = QDateTime::currentDateTime();
    task->phaseStartMs = nowMs();
    task->timeout = timeout;
    Q_EMIT phaseChanged(task);
}

// Call only for a task that is not final: the record ignores a second outcome, but the phase would
// be overwritten. failReason is set before setPhase() because deviceEventCode() reads it, and a
// slot of phaseChanged may ask for the code.
void UpgradeManager::failTask(UpgradeTask* task, int reason)
{
    task->record->fail(reason);
    task->failReason = reason;
    setPhase(task, PhaseFailed, 0);
    DeviceInfo::finishUpgrade(task->device.get());
}

qint64 UpgradeManager::elapsedSeconds(const UpgradeTask* task, qint64 now) const
{
    // Whole seconds, rounded down: 2999 ms counts as 2 with the default setting.
    return (now - task->phaseStartMs) / qMax(1, msPerSecond.load());
}

void UpgradeManager::refreshRow(UpgradeTask* task, qint64 remaining)
{
    task->device->countdownSeconds.store(int(qMax<qint64>(0, remaining)));
    if (m_page)
        m_page->UpdateDeviceRow(task->device.get());
}

// ---- device reports -------------------------------------------------------------

void UpgradeManager::onDeviceUploadStarted(DeviceInfo* device)
{
    // Called from another thread, the report is queued to the manager's own thread and handled
    // there, so tasks are touched by one thread only.
    if (thread() != QThread::currentThread()) {
        const DevicePtr held(device);
        QMetaObject::invokeMethod(this, [this, held] { onDeviceUploadStarted(held.get()); }, Qt::QueuedConnection);
        return;
    }
    UpgradeTask* task = findTask(device);
    // Only a holding task moves on, so a repeated report does not restart the upload limit, which
    // counts from this phase change.
    if (task && task->phase == PhaseHolding)
        setPhase(task, PhaseUploading, 0);
}

void UpgradeManager::onDeviceUploadFinished(DeviceInfo* device)
{
    if (thread() != QThread::currentThread()) {
        const DevicePtr held(device);
        QMetaObject::invokeMethod(this, [this, held] { onDeviceUploadFinished(held.get()); }, Qt::QueuedConnection);
        return;
    }
    UpgradeTask* task = findTask(device);
    if (!task || m_reporting)
        return; // a late report of a batch whose verdicts are all in
    startMasterTimer();
    if (task->phase == PhaseUploading) {
        task->phase = PhaseRebooting;
        // The countdown covers both waits: 300 + 120 starts it at 420. After the 120 seconds of
        // reboot wait it stands at 300, which is the timeout the search phase begins with, so the
        // row counts on without a jump.
        task->timeout = m_searchLimit + m_rebootWait;
        device->countdownSeconds.store(task->timeout);
    } else {
        qWarning() << "[UpgradeManager] Unexpected phase" << task->phase << "in onDeviceUploadFinished, forcing finish";
        task->phase = PhaseFailed;
        task->timeout = 0;
    }
    task->phaseStart = QDateTime::currentDateTime();
    task->phaseStartMs = nowMs();
    Q_EMIT phaseChanged(task);
    DeviceInfo::finishUpgrade(device);
}

void UpgradeManager::onDeviceUpgradeFailed(DeviceInfo* device, int reason)
{
    if (thread() != QThread::currentThread()) {
        const DevicePtr held(device);
        QMetaObject::invokeMethod(this, [this, held, reason] { onDeviceUpgradeFailed(held.get(), reason); },
                                  Qt::QueuedConnection);
        return;
    }
    startMasterTimer();
    UpgradeTask* task = findTask(device);
    // A failure reported after the verdict must not replace it.
    if (!task || task->isFinal())
        return;
    failTask(task, reason);
}

// ---- timers ------------------------------------------------------------------------

void UpgradeManager::onMasterTimerTimeout()
{
    if (m_reporting)
        return; // every verdict is in; the report is being written
    bool allFinal = true;
    bool needSearch = false;
    const qint64 now = nowMs();
    for (UpgradeTask* task : m_tasks) {
        switch (task->phase) {
        case PhaseHolding: {
            // Only an admitted device is bounded here: one on the waiting
            // list moves when the devices ahead of it end.
            if (!task->device->isUpgradeAdmitted()) {
                // Time spent on the waiting list does not count. With a limit of 180, a device
                // admitted after ten minutes still gets its full 180 seconds.
                task->admittedAtMs = 0;
                break;
            }
            if (task->admittedAtMs == 0)
                task->admittedAtMs = now;
            if ((now - task->admittedAtMs) / 1000 >= m_holdLimit)
                failTask(task, UpgradeDeviceInfo::ReasonLoginFailed);
            break;
        }
        case PhaseUploading:
            if ((now - task->phaseStartMs) / 1000 >= m_uploadLimit)
                failTask(task, UpgradeDeviceInfo::ReasonUploadFailed);
            break;
        case PhaseRebooting: {
            const qint64 elapsed = elapsedSeconds(task, now);
            refreshRow(task, task->timeout - elapsed);
            // Searching must not begin earlier: onSearched() judges a device by its first answer,
            // so one found still running its old version would fail at once.
            if (elapsed >= m_rebootWait) {
                setPhase(task, PhaseSearching, m_searchLimit);
                needSearch = true;
            }
            break;
        }
        case PhaseSearching: {
            needSearch = true;
            const qint64 elapsed = elapsedSeconds(task, now);
            refreshRow(task, task->timeout - elapsed);
            if (elapsed >= m_searchLimit) {
                setPhase(task, PhaseTimedOut, 0);
                task->record->fail(UpgradeDeviceInfo::ReasonSearchTimeout);
                // Fills the "%1" left open in the reason text, for example "Search failed after
                // 300 seconds."
                task->record->reason = task->record->reason.arg(m_searchLimit);
                bool anySearching = false;
                for (const UpgradeTask* other : m_tasks)
                    anySearching = anySearching || other->phase == PhaseSearching;
                // This task set needSearch above, so it is withdrawn once no task is searching. A
                // later task in the loop can still set it again.
                if (!anySearching) {
                    stopSearch();
                    needSearch = false;
                }
            }
            break;
        }
        default:
            break;
        }
        if (!task->isFinal())
            allFinal = false;
    }
    if (allFinal && !m_tasks.isEmpty()) {
        finishBatch();
        return;
    }
    if (!needSearch) {
        if (m_searchTimer.isActive())
            stopSearch();
        return;
    }
    // An active search timer means that searcher and thread are already set up.
    if (m_searchTimer.isActive())
        return;
    if (!m_searcher) {
        // Made without a parent, since Qt does not move an object that has one to another thread.
        m_searcher = new DeviceSearcher;
        m_searcher->moveToThread(&m_workerThread);
    }
    connect(m_searcher, &DeviceSearcher::searched, this, &UpgradeManager::onSearched,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    // Has no effect if the thread still runs from an earlier search.
    m_workerThread.start(QThread::InheritPriority);
    // The first search starts one interval from now, after 5 seconds by default.
    m_searchTimer.start();
}

void UpgradeManager::onSearchTimerTimeout()
{
    // The queued call makes the searcher start on its own thread rather than on this one.
    if (m_searcher)
        QMetaObject::invokeMethod(m_searcher, "start", Qt::QueuedConnection);
}

void UpgradeManager::onSearched()
{
    // The signal is queued, so it can arrive after stopSearch() has already dropped the searcher.
    if (m_searcher) {
        const DeviceSearcher::SearchRspMap found = m_searcher->results();
        const int edition = VdAppSetting::GetInstance()->edition;
        for (UpgradeTask* task : m_tasks) {
            if (task->phase != PhaseSearching)
                continue;
            const QString key = task->device->mac();
            const auto it = found.constFind(key);
            // No answer in this round is no verdict: the task keeps searching until a later round
            // finds it or the limit passes.
            if (it == found.constEnd())
                continue;
            const SearchDevRsp record = it.value();
            task->newVersion = QString::fromUtf8(SearchDevRsp::fieldBytes(record.software));
            task->record->newVersion = task->newVersion;
            // A device that answers without a version has not shown an upgrade.
            if (!UpgradeVersionCheck::showsUpgrade(task->oldVersion, task->newVersion, edition)) {
                task->record->fail(UpgradeDeviceInfo::ReasonVersionUnchanged);
                task->failReason = UpgradeDeviceInfo::ReasonVersionUnchanged;
                task->phase = PhaseFailed;
            } else {
                // Only a successful upgrade replaces the device's stored record; after a failed
                // one it stays as it was.
                task->device->record.set(record);
                task->record->succeed(UpgradeDeviceInfo::ReasonNone);
                task->phase = PhaseSucceeded;
            }
            task->phaseStart = QDateTime::currentDateTime();
            task->phaseStartMs = nowMs();
            task->timeout = 0;
            Q_EMIT phaseChanged(task);
        }
    }
    bool anySearching = false;
    for (const UpgradeTask* task : m_tasks)
        anySearching = anySearching || task->phase == PhaseSearching;
    if (!anySearching)
        stopSearch();
}

// Can be called repeatedly; without a searcher it only stops the timer. The blocking call returns
// once the searcher's stop has run, so it must not be made from the worker thread, where it would
// deadlock. deleteLater() leaves the deletion to the searcher's own thread.
void UpgradeManager::stopSearch()
{
    m_searchTimer.stop();
    if (!m_searcher)
        return;
    QMetaObject::invokeMethod(m_searcher, "stop", Qt::BlockingQueuedConnection);
    m_searcher->deleteLater();
    m_searcher = nullptr;
}

void UpgradeManager::finishBatch(bool wait)
{
    m_masterTimer.stop();
    m_searchTimer.stop();
    stopSearch();
    int completed = 0;
    int timedOut = 0;
    int failed = 0;
    for (const UpgradeTask* task : m_tasks) {
        // Each comparison adds 1 or 0.
        completed += task->phase == PhaseSucceeded;
        timedOut += task->phase == PhaseTimedOut;
        failed += task->phase == PhaseFailed;
    }
    qDebug() << "[UpgradeManager] Batch finished:"
             << "completed:" << completed << "timeout:" << timedOut << "failed:" << failed;
    // The workbook is saved off the GUI thread; the batch ends (the page's
    // controls come back) once it is written.
    m_reporting = true;
    // The package goes before the workbook is read: the two are never held at once.
    for (UpgradeTask* task : m_tasks)
        task->device->setFirmwarePackage(nullptr);
    // The tasks still exist at this point, so slots can read their verdicts; they are deleted in
    // releaseTasks().
    Q_EMIT verdictsIn();
    // The destructor waits, so the report is written and the tasks are freed before it goes on.
    // Otherwise the batch ends later, when the checker signals reportWritten.
    if (wait) {
        m_checker->writeReport();
        releaseTasks();
    } else {
        m_checker->startReport();
    }
    m_checker->clearRecords();
}

// Ends the batch. The flag and the list are reset before batchFinished goes out, so a slot of that
// signal may call startBatch() at once.
void UpgradeManager::releaseTasks()
{
    m_reporting = false;
    const QList<UpgradeTask*> tasks = m_tasks;
    m_tasks.clear();
    for (UpgradeTask* task : tasks) {
        DeviceUpgradeListener* self = this;
        // Gives the device up only if this manager is still its listener; another one stays
        // registered.
        task->device->upgradeManager.compare_exchange_strong(self, nullptr);
        delete task;
    }
    Q_EMIT batchFinished();
}
