#pragma once
// Tracks one manual firmware-upgrade batch from the start until every device
// has a verdict: it waits for a device to reboot after its upload, finds it
// again by MAC address (a DeviceSearcher on a thread of its own) and compares
// the version found with the one before. Then it writes the day's report (on
// a pool thread) and, once written, emits batchFinished.
//
// Every device reaches a verdict in bounded time: an admitted device that
// does not start its upload within holdLimit, or does not finish it within
// the upload limit, fails; a device waiting for an admission place is not
// counted (it is not final and has no limit of its own: the devices ahead of
// it are bounded). Devices are held (DevicePtr) while the batch runs.
//
// GUI thread only, except the searcher. Time runs in "manager seconds" of
// msPerSecond milliseconds each (tests and the benchmark scale it).
#include "device/DevicePtr.h"
#include "device/DeviceUpgradeListener.h"
#include "pages/DevicePageContracts.h"

#include <QDateTime>
#include <QMetaType>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

class DeviceSearcher;
class UpgradeDeviceInfo;
class UpgradeResultChecker;
class UpgradeRowListener;

enum UpgradePhase : int {
    PhaseHolding = 1,
    PhaseUploading = 2,
    PhaseRebooting = 3,
    PhaseSearching = 4,
    PhaseSucceeded = 5,
    PhaseTimedOut = 6,
    PhaseFailed = 7,
};

struct UpgradeTask
{
    DevicePtr device;
    std::shared_ptr<UpgradeDeviceInfo> record;
    int phase = PhaseHolding;
    QDateTime phaseStart;
    int timeout = 0;
    int failReason = 0;
    QString oldVersion;
    QString newVersion;
    qint64 phaseStartMs = 0;  // monotonic clock of the limits
    qint64 admittedAtMs = 0;  // Holding: when the admission place was seen

    bool isFinal() const { return phase >= PhaseSucceeded; }
};

class UpgradeManager final : public QObject, public DeviceUpgradeListener, public DeviceUploadStartListener
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpgradeManager)

public:
    // Defaults of the limits, in manager seconds (tests lower them).
    static std::atomic<int> msPerSecond;         // 1000
    static std::atomic<int> rebootWaitSeconds;   // 120
    static std::atomic<int> searchLimitSeconds;  // 300 (360 in edition 59)
    // Between search rounds, in real milliseconds: a round (the searches'
    // own time-out) must end before the next one restarts it.
    static std::atomic<int> searchIntervalMs;    // 5000
    // The limits of the network steps run on the real clock (the transfer is
    // not scaled): from admission to upload start, and of the upload itself
    // (plus one second per 512 KiB of package).
    static std::atomic<int> holdLimitSeconds;    // 180
    static std::atomic<int> uploadLimitSeconds;  // 120

    explicit UpgradeManager(QObject* parent = nullptr);
    ~UpgradeManager() override;

    // False when a batch is running. packageSize sets the upload limit.
    bool startBatch(const QList<DeviceInfo*>& devices, UpgradeRowListener* page, qint64 packageSize = 0);
    bool isRunning() const { return !m_tasks.isEmpty(); }

    // Device reports (any thread; handled on the manager's thread).
    void onDeviceUploadStarted(DeviceInfo* device) override;
    void onDeviceUploadFinished(DeviceInfo* device) override;
    void onDeviceUpgradeFailed(DeviceInfo* device, int reason) override;

    // The 1001 code a phase change means for the device's status (-1: none),
    // and posting it to the task's device (what the page does on phaseChanged).
    static int deviceEventCode(const UpgradeTask* task);
    static void postPhaseEvent(const UpgradeTask* task);

    UpgradeTask* findTask(DeviceInfo* device) const;
    const QList<UpgradeTask*>& tasks() const { return m_tasks; }
    UpgradeResultChecker* checker() const { return m_checker; }
    bool hasSearcher() const { return m_searcher != nullptr; }
    int rebootWait() const { return m_rebootWait; }
    int searchLimit() const { return m_searchLimit; }

Q_SIGNALS:
    void phaseChanged(UpgradeTask* task);
    // Every device has its verdict; the batch's package is let go (a running
    // upload keeps its own reference) and the report is about to be written.
    void verdictsIn();
    void batchFinished();
    // The report of the batch could not be written (the rows are kept).
    void reportFailed(const QString& path, bool unreadable);

public Q_SLOTS:
    void onMasterTimerTimeout();
    void onSearchTimerTimeout();

private Q_SLOTS:
    void onSearched();

private:
    void setPhase(UpgradeTask* task, int phase, int timeout);
    void failTask(UpgradeTask* task, int reason);
    void stopSearch();
    // Stops the batch and writes its report (wait: here, else off the GUI
    // thread); the tasks go and batchFinished comes once it is written.
    void finishBatch(bool wait = false);
    void releaseTasks();
    void startMasterTimer();
    qint64 elapsedSeconds(const UpgradeTask* task, qint64 now) const;
    void refreshRow(UpgradeTask* task, qint64 remaining);

    QTimer m_masterTimer;
    QTimer m_searchTimer;
    QThread m_workerThread;
    DeviceSearcher* m_searcher = nullptr;
    QList<UpgradeTask*> m_tasks;
    UpgradeRowListener* m_page = nullptr;
    UpgradeResultChecker* m_checker = nullptr;
    int m_rebootWait = 120;
    int m_searchLimit = 300;
    int m_uploadLimit = 120;
    int m_holdLimit = 180;
    bool m_reporting = false; // the verdicts are in, the report is being written
};

Q_DECLARE_METATYPE(UpgradeTask*)
