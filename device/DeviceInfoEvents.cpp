// The device's state machine: every step of an operation reports back as a
// posted event, handled here on the GUI thread by the rows of EventTables.
#include "device/DeviceInfo.h"

#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "device/EventTables.h"
#include "device/FactoryExtraTexts.h"
#include "device/IPv4Text.h"
#include "device/PooledCalls.h"
#include "device/WorkerPool.h"
#include "device/upload/httpRequest.h"
#include "pages/DevicePageContracts.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtNetBlocks.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "platform/devicelibs/KtSDKWrapper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcEvents, "kt.device.events", QtWarningMsg)

std::atomic<int> DeviceInfo::rediscoveryTimeoutMs{10000};
std::atomic<int> DeviceInfo::rebootWaitMs{60000};

using namespace EventTables;

namespace {

// Stops a finished wrapper job on a worker: the stop waits for a callback of
// the job in flight, which the GUI thread must never do.
void stopActivateJob(void* handle)
{
    kt_stop_multi_activate(KtJobHandle(reinterpret_cast<quintptr>(handle)));
}

void stopUpdateJob(void* handle)
{
    kt_stop_multi_update(KtJobHandle(reinterpret_cast<quintptr>(handle)));
}

void stopUpgradeJob(void* handle)
{
    KtNetHandle upgrade = KtNetHandle(reinterpret_cast<quintptr>(handle));
    KtNetStopRemoteUpgrade(&upgrade);
}

void stopJobOnWorker(WorkerTaskFunction stop, std::int32_t running)
{
    // Once the pool has shut down, it runs the stop at once as the dropped task.
    WorkerPool::GetInstance()->addTask(stop, reinterpret_cast<void*>(quintptr(running)), 1, stop);
}

// Finished wrapper jobs are stopped by one pool task that takes every stop
// asked for meanwhile, so a batch's thousand results queue a few tasks (and
// wake a few workers), not a thousand. A wrapper stop waits at most for a
// callback in flight; an upgrade's stop may wait for a stalled device, so it
// keeps a task of its own.
void stopWrapperJobOnWorker(WorkerTaskFunction stop, std::int32_t running)
{
    static PooledCalls* const stops = new PooledCalls(1, std::size_t(-1) / 2, 1);   // pool tasks may run at exit
    stops->add([stop, running] { stop(reinterpret_cast<void*>(quintptr(running))); });
}

constexpr int kSlotSearch = 0;
constexpr int kSlotUpgrade = 1;
constexpr int kSlotDeviceInformation = 2;
constexpr int kSlotInitialDevice = 10;
constexpr int kSlotAutoUpgrade = 14;
constexpr int kSlotVideoFormat = 15;
constexpr int kTaskUnavailableStatus = 6;

void tellPage(DeviceInfo* device, int kind, bool finished)
{
    if (DeviceTaskListener* page = device->pageSlot(kind).page.load())
        page->OnDeviceTaskDone(device, finished);
}

void updateVideoFormatRow(DeviceInfo* device)
{
    auto* page = dynamic_cast<VideoFormatRowListener*>(device->pageSlot(kSlotVideoFormat).page.load());
    if (page)
        page->UpdateDeviceRow(device);
}

template <typename Event>
const Event* as(const QEvent* event)
{
    return dynamic_cast<const Event*>(event);
}

} // namespace

void DeviceInfo::stopRemoteUpgrade(std::uint32_t upgradeHandle)
{
    if (upgradeHandle == 0)
        return;
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        stopJobOnWorker(&stopUpgradeJob, std::int32_t(upgradeHandle));
    else
        stopUpgradeJob(reinterpret_cast<void*>(quintptr(upgradeHandle)));
}

void DeviceInfo::customEvent(QEvent* event)
{
    // Keeps the device while a step releases its session's reference.
    const DevicePtr self(this);
    if (!self)
        return;
    switch (int(event->type())) {
    case DeviceEventType::Connect:
        if (const auto* e = as<QConnectEvent>(event)) {
            if (e->code == 101)
                onConnectEvent(e->code);
            else
                onConnectFailure(e->code);
        }
        break;
    case DeviceEventType::Upgrade:
        if (const auto* e = as<QUpgradeEvent>(event))
            onManualUpgradeEvent(e->code, e->progress);
        break;
    case DeviceEventType::AutoUpgrade:
        if (const auto* e = as<QUpgradeEvent>(event))
            onAutoUpgradeEvent(e->code, e->progress);
        break;
    case DeviceEventType::AutoRediscovery:
        if (const auto* e = as<QUpgradeEvent>(event))
            onRediscoveryEvent(e->code);
        break;
    case DeviceEventType::MultiActivate:
    case DeviceEventType::AutoActivate:
        if (const auto* e = as<QMultiEvent>(event))
            onActivateEvent(int(event->type()), e->code);
        break;
    case DeviceEventType::MultiUpdate:
        if (const auto* e = as<QMultiEvent>(event))
            onUpdateEvent(e->code);
        break;
    case DeviceEventType::VideoFormat:
        if (const auto* e = as<QVideoFormatEvent>(event))
            onVideoFormatEvent(e->code);
        break;
    default:
        break; // not ours; the base handler is not called
    }
}

// ---- Close and Notify ---------------------------------------------------------------

void DeviceInfo::notifyAll(bool finished)
{
    notifyPages(finished);
    if (!pageSlot(kSlotVideoFormat).page.load())
        return;
    if (QThread::currentThread() == thread()) {
        updateVideoFormatRow(this);
        return;
    }
    const DevicePtr self(this);
    QMetaObject::invokeMethod(this, [self] { updateVideoFormatRow(self.get()); }, Qt::QueuedConnection);
}

void DeviceInfo::endOperation(int code, int callerLine)
{
    setStatus(code);
    logoutDevice(callerLine);
    notifyAll(true);
}

void DeviceInfo::queueTask(int task, unsigned char priority)
{
    const DeviceTaskBody body = DeviceTaskBodies::task(DeviceTask(task));
    if (!DeviceInfo::addTask(body, this, priority)) {
        qCWarning(lcEvents) << "task could not be queued" << this;
        endOperation(kTaskUnavailableStatus, __LINE__);
    }
}

// ---- event 1000 -----------------------------------------------------------------------

void DeviceInfo::onConnectEvent(int)
{
    disarmSessionWatchdog();
    setStatusFields(0);
    const ConnectRow& row = connectRow(operation.load());
    if (row.directStatus >= 0)
        setStatusFields(row.directStatus);
    if (row.onWorker) {
        // A device-library step waits on the network: not on the GUI thread.
        if (!DeviceInfo::addTask(&DeviceInfo::runConnectStepTask, this, 0))
            endOperation(kTaskUnavailableStatus, __LINE__);
        return;
    }
    runConnectStep();
}

void DeviceInfo::runConnectStepTask(DeviceInfo* device)
{
    device->runConnectStep();
}

void DeviceInfo::runConnectStep()
{
    const ConnectRow& row = connectRow(operation.load());
    switch (row.step) {
    case ConnectStep::Nothing:
        break;
    case ConnectStep::ModifyDevice:
        modifyDevice();
        break;
    case ConnectStep::StartUpgrade:
        if (auto* manager = dynamic_cast<DeviceUploadStartListener*>(upgradeManager.load()))
            manager->onDeviceUploadStarted(this);
        DeviceTaskBodies::step(row.inlineStep)(this);
        break;
    case ConnectStep::DeviceInfoWrite:
        runInlineDeviceInfoWrite();
        break;
    case ConnectStep::PtzDefaults:
        runInlinePtzDefaults();
        break;
    case ConnectStep::InlineStep:
        DeviceTaskBodies::step(row.inlineStep)(this);
        break;
    case ConnectStep::OnvifQuery:
        runInlineOnvifQuery();
        break;
    case ConnectStep::PoolTask:
        queueTask(int(row.task), row.priority);
        break;
    case ConnectStep::RecoveryTask:
        queueTask(int(recoveryMode == 2 ? DeviceTask::FactoryReset : DeviceTask::RestoreDefaults), row.priority);
        break;
    case ConnectStep::VideoFormatSet:
        DeviceTaskBodies::step(DeviceStep::SendSetVideoFormat)(this);
        break;
    case ConnectStep::VideoFormatResetSalt:
        requestVideoFormatResetSalt();
        break;
    }
    if (row.close)
        logoutDevice(__LINE__);
    notifyAll(row.notify);
}

void DeviceInfo::onConnectFailure(int code)
{
    disarmSessionWatchdog();
    const ConnectFailureRow& row = connectFailureRow(code);
    if (row.direct) {
        setStatusFields(row.status);
        // A session result that is written without forwarding (113, 125)
        // would leave the upgrade manager waiting: it is a login failure.
        if (operation.load() == OperationManualUpgrade) {
            if (DeviceUpgradeListener* manager = upgradeManager.load())
                manager->onDeviceUpgradeFailed(this, 7);
        }
    } else {
        setStatus(row.status);
    }

    if (row.then == FailureThen::RetryRule) {
        const RetryRow& retry = retryRow(operation.load());
        if (retry.action == RetryAction::Relogin) {
            if (retryCount.fetch_add(1) + 1 <= MaxRelogins) {
                // The failed session is closed before the next start.
                logoutDevice(__LINE__);
                setStatusFields(retry.reloginStatus);
                loginDevice();
                return;
            }
        } else if (retry.action == RetryAction::KeepSession) {
            notifyAll(false);
            return;
        }
    }
    logoutDevice(__LINE__);
    // A manual upgrade whose session failed has ended: its admission place
    // goes back (once), with or without an upgrade manager to report it.
    if (operation.load() == OperationManualUpgrade)
        finishUpgrade(this);
    notifyAll(true);
}

// ---- inline device-library steps ---------------------------------------------------------

void DeviceInfo::runInlineDeviceInfoWrite()
{
    // Status 80: a key id or board id that does not fit the key block is
    // refused before anything is sent, never cut or read as 0.
    constexpr int kDoesNotFit = 80;
    quint32 keyValue = 0;
    const QString keyText = factoryKeyText.trimmed();
    const QString boardText = factoryBoardText.trimmed();
    if ((!keyText.isEmpty() && !FactoryExtraTexts::parseKeyId(keyText, &keyValue))
        || (!boardText.isEmpty() && !FactoryExtraTexts::boardIdFits(boardText))) {
        setStatusFields(kDoesNotFit);
        return;
    }
    // No block was given: nothing to write, the write failed.
    if (deviceInfoBlock.size() != DeviceInfoBlockSize) {
        setStatusFields(6);
        return;
    }
    const KtNetHandle handle = KtNetHandle(sessionHandle.load());
    NetSetParamExRequest first;
    first.command = kCmdFactoryInfo;
    first.subCommand = 700;
    first.block = deviceInfoBlock.constData();
    first.blockSize = DeviceInfoBlockSize;
    int result = KtNetSetParamEx(handle, &first);
    // The key block always carries a key: without one the user gave, it
    // would overwrite the device's key with 0, so a board id alone is not sent.
    if (result != 0 && !keyText.isEmpty()) {
        FactoryKeyBlock block;
        std::memset(&block, 0, sizeof block);
        block.size = sizeof block;
        block.keyId = keyValue;
        const QByteArray board = boardText.toLatin1();
        std::memcpy(block.boardId, board.constData(), std::size_t(board.size()));
        block.marker = 0xff;
        NetSetParamExRequest second;
        second.command = kCmdFactoryInfo;
        second.subCommand = 0x246;
        second.block = &block;
        second.blockSize = sizeof block;
        result = KtNetSetParamEx(handle, &second);
    }
    setStatusFields(result != 0 ? 5 : 6);
}

void DeviceInfo::runInlinePtzDefaults()
{
    NetPtzBlock block;
    std::memset(&block, 0, sizeof block);
    const int result = KtNetPTZControl(KtNetHandle(sessionHandle.load()), 100, &block);
    setStatusFields(result != 0 ? 5 : 6);
}

void DeviceInfo::runInlineOnvifQuery()
{
    constexpr std::uint32_t kBufferSize = 460;
    std::uint8_t buffer[kBufferSize] = {};
    std::memcpy(buffer, &kBufferSize, 4);
    OnvifParamRequest request;
    request.command = 511;
    request.subCommand = 0;
    request.block = buffer;
    request.blockSize = kBufferSize;
    if (KtOnvifQueryParamEx(KtOnvifHandle(sessionHandle.load()), &request) != 1) {
        setStatusFields(25);
        return;
    }
    std::int32_t port = 0;
    std::memcpy(&port, buffer + 20, 4);
    const std::int32_t mode = buffer[24];
    record.update([&](SearchDevRsp& r) {
        formatIPv4(buffer + 4, r.ip, int(sizeof r.ip));
        formatIPv4(buffer + 8, r.netmask, int(sizeof r.netmask));
        formatIPv4(buffer + 12, r.gateway, int(sizeof r.gateway));
        r.webPort = port;
        r.netMode = mode;
    });
    setStatusFields(24);
}

// ---- event 1001: manual upgrade ---------------------------------------------------------------

void DeviceInfo::onManualUpgradeEvent(int code, int progress)
{
    const UpgradeRow& row = manualUpgradeRow(code);
    if (row.teardown) {
        // An upload still running (the manager gave up on it) ends now; its
        // own end is then not reported over this verdict.
        if (httpRequest* thread = uploadThread.load())
            thread->setStopFlag();
        if (webRoad()) {
            if (wrapperHandle.load() != 0)
                logoutDevice(__LINE__);
        } else {
            stopRemoteUpgrade(upgradeHandle.exchange(0));
        }
        uploadPercent.store(0);
        logoutDevice(__LINE__);
        // The upload has ended: its admission place goes back (once).
        finishUpgrade(this);
    }
    if (code == UpgradeProgressCode)
        uploadPercent.store(progress);
    setStatus(row.status);
    tellPage(this, kSlotUpgrade, row.finished);
}

// ---- event 1024: automatic upgrade ------------------------------------------------------------

void DeviceInfo::onAutoUpgradeEvent(int code, int progress)
{
    // A device that left the transfer (a final code came, or the chain
    // ended) is not touched by a late report of it.
    if (operation.load() != OperationAutoUpgrade)
        return;
    const AutoUpgradeRow& row = autoUpgradeRow(code);
    switch (row.next) {
    case AutoUpgradeNext::Progress:
        autoUpgradePercent.store(progress);
        setStatus(row.status);
        break;
    case AutoUpgradeNext::Running:
        setStatus(row.status);
        break;
    default:
        DeviceTaskBodies::step(DeviceStep::CloseAutoUpgradeSession)(this);
        logoutDevice(__LINE__);
        setStatus(row.status);
        if (row.next == AutoUpgradeNext::Rediscover) {
            operation.store(OperationAutoUpgradeRediscovery);
            rediscoveryFound.store(false);
            rediscoveryAway.store(false);
            rediscoverySeenThisRound.store(false);
            rediscoveryArmedMs.store(QDateTime::currentMSecsSinceEpoch());
            startAutoUpgradeSearchTimer();
        } else if (row.next == AutoUpgradeNext::Reset) {
            retryCount.store(0);
            operation.store(OperationAutoUpgradeReset);
            loginDevice();
        }
        break;
    }
    tellPage(this, kSlotAutoUpgrade, row.finished);
    // The chain has ended: a late report of its transfer is dropped.
    if (row.next == AutoUpgradeNext::None)
        operation.store(OperationNone);
}

// ---- event 1025: re-discovery ----------------------------------------------------------------------

void DeviceInfo::onRediscoveryEvent(int code)
{
    // Rounds of a re-discovery that has ended report nothing more.
    if (operation.load() != OperationAutoUpgradeRediscovery)
        return;
    const RediscoveryRow& row = rediscoveryRow(code);
    setStatus(row.status);
    switch (row.step) {
    case RediscoveryStep::SearchAgainAsRediscovery:
        operation.store(OperationAutoUpgradeRediscovery);
        DeviceTaskBodies::step(DeviceStep::StartAutoUpgradeSearch)(this);
        break;
    case RediscoveryStep::Reset:
        retryCount.store(0);
        operation.store(OperationAutoUpgradeReset);
        loginDevice();
        break;
    case RediscoveryStep::NextRound:
        searchRound.fetch_add(1);
        DeviceTaskBodies::step(DeviceStep::StartAutoUpgradeSearch)(this);
        break;
    case RediscoveryStep::None:
        if (watchdogTimer)
            watchdogTimer->stop();
        break;
    }
    tellPage(this, kSlotAutoUpgrade, row.finished);
    if (row.step == RediscoveryStep::None)
        operation.store(OperationNone);
}

// ---- events 1022 / 1027: activation jobs -------------------------------------------------------

void DeviceInfo::onActivateEvent(int eventType, int code)
{
    const bool automatic = eventType == DeviceEventType::AutoActivate;
    if (automatic && code == JobSuccessCode)
        password = VdAppSetting::GetInstance()->activationPassword;
    std::atomic<std::int32_t>& job = automatic ? autoActivateJob : activateJob;
    if (code != JobNeedAuthCode) {
        const std::int32_t running = job.exchange(0);
        if (running > 0) // not while the task is still starting it (-1)
            stopWrapperJobOnWorker(&stopActivateJob, running);
    }
    setStatus(activationStatus(code));
    // The device has its password now: the next operation logs in instead of
    // ending as not activated, without waiting for another search.
    if (code == JobSuccessCode || code == JobAlreadyActivatedCode)
        record.update([](SearchDevRsp& r) { r.notActivated = 0; });

    if (automatic && (code == JobSuccessCode || code == JobAlreadyActivatedCode)) {
        retryCount.store(0);
        searchRound.store(0);
        operation.store(OperationAutoUpgrade);
        loginDevice();
        return;
    }
    const bool finished = code != JobNeedAuthCode;
    // An activation opens no session, but it holds the busy flag until it ends.
    if (finished)
        logoutDevice(__LINE__);
    tellPage(this, automatic ? kSlotAutoUpgrade : kSlotInitialDevice, finished);
}

// ---- event 1023: network update job ------------------------------------------------------------

void DeviceInfo::onUpdateEvent(int code)
{
    const std::int32_t running = updateJob.exchange(0);
    if (running > 0)   // not while the task is still starting it (-1)
        stopWrapperJobOnWorker(&stopUpdateJob, running);
    setStatus(updateStatus(code));
    tellPage(this, kSlotSearch, true);
    tellPage(this, kSlotDeviceInformation, true);
}

// ---- event 1030: video format ----------------------------------------------------------------------

void DeviceInfo::onVideoFormatEvent(int code)
{
    // A device that left the flow (its final event came) is not touched by a
    // late report of it; the query's failure (1040) comes outside the flow.
    const bool inFlow = inVideoFormatFlow();
    if (!inFlow && code != 1040)
        return;
    const VideoFormatRow& row = videoFormatRow(code);
    if (row.status >= 0)
        setStatus(row.status);
    switch (row.step) {
    case VideoFormatStep::FirstLogin:
        DeviceTaskBodies::step(DeviceStep::VideoFormatFirstLogin)(this);
        break;
    case VideoFormatStep::Login:
        loginDevice();
        break;
    case VideoFormatStep::None:
        break;
    }
    if (row.close) {
        logoutDevice(__LINE__);
        // The flow has ended: its late replies and the page's ticks find no step.
        if (inFlow)
            operation.store(OperationNone);
    }
    updateVideoFormatRow(this);
}

// ---- slots ------------------------------------------------------------------------------------------

void DeviceInfo::finishUploadThread()
{
    httpRequest* thread = uploadThread.exchange(nullptr);
    if (!thread)
        return;
    // The result signal was the thread's last act; the thread deletes itself
    // once it has ended, so the GUI thread never waits for it.
    thread->setStopFlag();
}

void DeviceInfo::checkUpgradeResult(bool flag)
{
    httpRequest* thread = uploadThread.load();
    const bool stopped = thread && thread->isStopping();
    // A package for another model is said as such (395), not as a lost upload.
    const int failure = thread && thread->refusedForOtherModel() ? 395 : 390;
    if (!stopped)
        postDeviceEvent(this, new QUpgradeEvent(DeviceEventType::Upgrade, flag ? 391 : failure));
    finishUploadThread();
}

void DeviceInfo::checkAutoUpgradeResult(bool flag)
{
    postDeviceEvent(this, new QUpgradeEvent(DeviceEventType::AutoUpgrade, flag ? 391 : 390));
    finishUploadThread();
}

void DeviceInfo::checkAutoUpgradeSearchTimeout()
{
    if (watchdogTimer)
        watchdogTimer->stop();
    postDeviceEvent(this, new QUpgradeEvent(DeviceEventType::AutoRediscovery, RediscoveryTimeoutCode));
}

void DeviceInfo::startAutoUpgradeSearchTimer()
{
    delete watchdogTimer;
    watchdogTimer = new QTimer(this);
    watchdogTimer->setSingleShot(true);
    watchdogTimer->setInterval(rediscoveryTimeoutMs.load());
    connect(watchdogTimer, &QTimer::timeout, this, &DeviceInfo::checkAutoUpgradeSearchTimeout);
    watchdogTimer->start();
}
