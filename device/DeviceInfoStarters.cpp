// The operation starters that the pages queue on the worker pool, the
// activation check and the admission of manual firmware upgrades.
#include "device/DeviceInfo.h"

#include "app/LogText.h"
#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "device/EventTables.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

#include <deque>
#include <mutex>

namespace {

// Process-wide admission state of the manual upgrade.
// A standard mutex: thread checkers see it (Qt 5 is not built for them).
std::mutex upgradeMutex;
// Upgrades that hold a place now. It is read and changed only under upgradeMutex, and goes up
// together with a device's m_upgradeAdmitted flag, which is what lets finishUpgrade take it down
// again.
int runningUpgrades = 0;
// Devices that found no free place, oldest first. The deque has no locking of its own, so callers
// hold upgradeMutex; each entry's reference keeps a waiting device alive.
std::deque<DevicePtr>& upgradeWaitList()
{
    static std::deque<DevicePtr> list;
    return list;
}

// A device that is not activated has no password yet: a login could only
// fail, and would read as a wrong password. The operation ends at once,
// through the handler like a failed session, with a status that says why.
bool endedAsNotActivated(DeviceInfo* device)
{
    if (device->isActivated())
        return false;
    postDeviceEvent(device, new QConnectEvent(DeviceEventType::Connect, EventTables::NotActivatedCode));
    return true;
}

// Writes the operation and opens the session.
void startWithLogin(DeviceInfo* device, DeviceOperation operation)
{
    if (!device)
        return;
    // Stored before the activation check, because an operation that ends there must already count
    // as the new one: setStatusFields picks the status slots from this field.
    device->operation.store(operation);
    if (endedAsNotActivated(device))
        return;
    device->loginDevice();
}

QString threadIdText()
{
    return QString::number(quintptr(QThread::currentThreadId()));
}

} // namespace

void DeviceInfo::doModifyWork(DeviceInfo* device)
{
    if (!device)
        return;
    // Calls modifyDevice directly, without the activation check that startWithLogin makes.
    device->operation.store(OperationModifyNetwork);
    device->modifyDevice();
}

void DeviceInfo::doSetDeviceInfoWork(DeviceInfo* d) { startWithLogin(d, OperationSetDeviceInfo); }
void DeviceInfo::doRestoreDefaultsWork(DeviceInfo* d) { startWithLogin(d, OperationRestoreFactoryDefaults); }
void DeviceInfo::doPtzDefaultWork(DeviceInfo* d) { startWithLogin(d, OperationPtzDefaults); }
void DeviceInfo::doExportWork(DeviceInfo* d) { startWithLogin(d, OperationExportConfig); }
void DeviceInfo::doImportWork(DeviceInfo* d) { startWithLogin(d, OperationImportConfig); }
void DeviceInfo::doEnableNtpWork(DeviceInfo* d) { startWithLogin(d, OperationEnableNtp); }
void DeviceInfo::doModifyOnvifWork(DeviceInfo* d) { startWithLogin(d, OperationModifyOnvifNetwork); }
void DeviceInfo::doQueryOnvifWork(DeviceInfo* d) { startWithLogin(d, OperationQueryOnvifNetwork); }
void DeviceInfo::doQueryVersionWork(DeviceInfo* d) { startWithLogin(d, OperationQueryVersion); }
void DeviceInfo::doMatchVersionWork(DeviceInfo* d) { startWithLogin(d, OperationMatchVersion); }
void DeviceInfo::doChangePasswordWork(DeviceInfo* d) { startWithLogin(d, OperationChangePassword); }
void DeviceInfo::doQueryStreamWork(DeviceInfo* d) { startWithLogin(d, OperationQueryStream); }
void DeviceInfo::doSetStreamWork(DeviceInfo* d) { startWithLogin(d, OperationSetStream); }
void DeviceInfo::doSetTimeWork(DeviceInfo* d) { startWithLogin(d, OperationSetTime); }
void DeviceInfo::doSetOsdWork(DeviceInfo* d) { startWithLogin(d, OperationSetOsd); }
void DeviceInfo::doQueryOsdWork(DeviceInfo* d) { startWithLogin(d, OperationQueryOsd); }
void DeviceInfo::doRebootWork(DeviceInfo* d) { startWithLogin(d, OperationReboot); }
void DeviceInfo::doRecoveryRebootWork(DeviceInfo* d) { startWithLogin(d, OperationRecoveryReboot); }
void DeviceInfo::doChangeDeviceWork(DeviceInfo* d) { startWithLogin(d, OperationChangeDevice); }
void DeviceInfo::doQueryDeveloperWork(DeviceInfo* d) { startWithLogin(d, OperationQueryDeveloper); }
void DeviceInfo::doSetDeveloperWork(DeviceInfo* d) { startWithLogin(d, OperationSetDeveloper); }

void DeviceInfo::doFactoryResetWork(DeviceInfo* device)
{
    // Both recovery starters run OperationRecovery and differ only in the mode they accept: 2
    // here, 0 or 1 in doRestoreDeviceWork. With another mode nothing is stored and no event is
    // posted.
    if (device && device->recoveryMode == 2)
        startWithLogin(device, OperationRecovery);
}

void DeviceInfo::doRestoreDeviceWork(DeviceInfo* device)
{
    if (device && (device->recoveryMode == 0 || device->recoveryMode == 1))
        startWithLogin(device, OperationRecovery);
}

void DeviceInfo::doActivateWork(DeviceInfo* device)
{
    if (!device)
        return;
    // Does not go through startWithLogin, which would end a device that is not activated, the very
    // state checkActivation acts on.
    device->operation.store(OperationActivate);
    device->checkActivation();
}

void DeviceInfo::doAutoActivateWork(DeviceInfo* device)
{
    if (!device)
        return;
    device->operation.store(OperationAutoActivate);
    // Taken before checkActivation, which may post the event that sets the further work going.
    device->versionBeforeChain.set(device->softwareVersionText());
    device->checkActivation();
}

void DeviceInfo::doAutoUpgradeWork(DeviceInfo* device)
{
    if (!device)
        return;
    // Counters left from an earlier run would otherwise carry over into this one, so they are
    // cleared before the login starts.
    device->retryCount.store(0);
    device->searchRound.store(0);
    device->versionBeforeChain.set(device->softwareVersionText());
    startWithLogin(device, OperationAutoUpgrade);
}

void DeviceInfo::doVideoFormatWork(DeviceInfo* device)
{
    if (!device)
        return;
    // Must precede the event: inVideoFormatFlow tests this value, and runStep drops replies while
    // it is outside the flow. No session is opened here.
    device->operation.store(OperationVideoFormatSet);
    postDeviceEvent(device, new QVideoFormatEvent(DeviceEventType::VideoFormat, 1031));
}

void DeviceInfo::checkActivation()
{
    // The caller stores the operation first, since setStatus uses it to choose the slots. A device
    // that is not activated gets status 34 and event 101; an activated one gets status 30 and no
    // event.
    if (!isActivated()) {
        // No session: the activation task runs as if one had opened, and
        // its end clears the busy flag again.
        setBusy(true);
        setStatus(34);
        postDeviceEvent(this, new QConnectEvent(DeviceEventType::Connect, 101));
        return;
    }
    setStatus(30);
}

// ---- upgrade admission -----------------------------------------------------------

void DeviceInfo::doUpgradeWork(DeviceInfo* device)
{
    if (!device)
        return;
    device->operation.store(OperationManualUpgrade);
    const QString mac = device->mac();
    {
        // This block only logs. The mutex is free again at its end and the counts may change
        // before it is retaken, so the admission below reads them afresh.
        std::unique_lock<std::mutex> lock(upgradeMutex);
        KT_LOG(QStringLiteral("%1 received work, working: %2/%3, querying: %4")
                   .arg(deviceTextForLog(mac))
                   .arg(runningUpgrades)
                   .arg(maxConcurrentUpgrades.load())
                   .arg(upgradeWaitList().size()));
    }
    std::unique_lock<std::mutex> lock(upgradeMutex);
    // Test and increment share one lock, so two threads cannot take the same last place. With a
    // limit of 3 and 2 running, the first caller makes it 3; the next finds 3 < 3 false and is
    // queued.
    if (runningUpgrades < maxConcurrentUpgrades.load()) {
        ++runningUpgrades;
        device->m_upgradeAdmitted.store(true);
        // Unlocked before the call because std::mutex is not recursive: a path from there into
        // finishUpgrade on this thread would lock it a second time.
        lock.unlock();
        device->onUpgradeDeviceReady();
    } else {
        // The DevicePtr is null when the device is already being deleted; finishUpgrade skips such
        // entries.
        upgradeWaitList().push_back(DevicePtr(device));
        const int waiting = int(upgradeWaitList().size());
        lock.unlock();
        KT_LOG(QStringLiteral("%1 pushed into queue, querying: %2").arg(deviceTextForLog(mac)).arg(waiting));
        postDeviceEvent(device, new QUpgradeEvent(DeviceEventType::Upgrade, 20002));
    }
    KT_LOG(QStringLiteral("Upgrade mutex locked at %1").arg(threadIdText()));
}

// Gives back the place of a finished device and hands it to the longest waiting one. The exchange
// tests and clears the flag in one step, so a second report for the same admission changes
// nothing, nor does a report for a device that is still queued.
void DeviceInfo::finishUpgrade(DeviceInfo* finished)
{
    if (!finished)
        return;
    // A place is given back once per admission, whoever reports the end.
    if (!finished->m_upgradeAdmitted.exchange(false))
        return;
    // Declared outside the locked block so that its reference is dropped after the mutex is
    // released.
    DevicePtr next;
    {
        std::unique_lock<std::mutex> lock(upgradeMutex);
        --runningUpgrades;
        const int limit = maxConcurrentUpgrades.load();
        KT_LOG(QStringLiteral("%1 finished, working: %2/%3").arg(deviceTextForLog(finished->mac())).arg(runningUpgrades).arg(limit));
        // Goes round again only past null entries and stops at the first live device. If the limit
        // was lowered from 3 to 1, a finish that leaves 2 running starts nobody. A limit of 0
        // counts as 1 here, so the list still drains one by one.
        while (!next && !upgradeWaitList().empty() && runningUpgrades < qMax(limit, 1)) {
            next = std::move(upgradeWaitList().front());
            upgradeWaitList().pop_front();
            if (!next)
                continue;
            // Counted and flagged under the lock, before the login, so that no other thread can
            // take the place in between.
            ++runningUpgrades;
            next->m_upgradeAdmitted.store(true);
            KT_LOG(QStringLiteral("%1 finished, working: %2/%3, querying: %4")
                       .arg(deviceTextForLog(finished->mac()))
                       .arg(runningUpgrades)
                       .arg(limit)
                       .arg(upgradeWaitList().size()));
        }
    }
    // One waiting device per finished one; its login starts outside the
    // admission lock.
    if (next) {
        KT_LOG(QStringLiteral("%1 calling onUpgradeDeviceReady").arg(deviceTextForLog(next->mac())));
        next->onUpgradeDeviceReady();
    }
}

// Empties the list only: running upgrades keep their places, and dropped devices get no event from
// here.
void DeviceInfo::clearUpgradeWaitList()
{
    std::deque<DevicePtr> dropped;
    {
        std::unique_lock<std::mutex> lock(upgradeMutex);
        dropped.swap(upgradeWaitList());
    }
    // The references go outside the lock: the last one may retire a device.
}

// Runs once the place is already counted. Whichever way it goes, the place stays taken until
// finishUpgrade is called for this device.
void DeviceInfo::onUpgradeDeviceReady()
{
    if (endedAsNotActivated(this))
        return;
    KT_LOG(QStringLiteral("%1 calling loginDevice").arg(deviceTextForLog(mac())));
    loginDevice();
}

// Running and waiting counts come from one lock and so belong together; the limit is a separate
// atomic that this lock does not guard.
DeviceInfo::UpgradeAdmission DeviceInfo::upgradeAdmission()
{
    std::unique_lock<std::mutex> lock(upgradeMutex);
    return {runningUpgrades, maxConcurrentUpgrades.load(), int(upgradeWaitList().size())};
}
