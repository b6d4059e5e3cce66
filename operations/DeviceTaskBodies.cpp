/*
 * Holds three tables of function pointers, for pool tasks, inline steps and reply continuations,
 * and hands out either the installed body or a fallback. Operation modules fill the tables through
 * install(); the device code asks for an entry with task(), step() or replyStep() and gets a
 * pointer it can call without a null test. The entries are atomic, so a lookup and an install may
 * run on different threads. Fallbacks differ by kind: a task ends the operation, a step writes a
 * status or posts an event, and a few steps do real default work.
 */
#include "operations/DeviceTaskBodies.h"

#include "device/DeviceEvents.h"
#include "device/DeviceInfo.h"
#include "platform/devicelibs/KtNet.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <array>
#include <atomic>

Q_LOGGING_CATEGORY(lcTaskBodies, "kt.device.tasks", QtWarningMsg)

namespace {

// Status 6: the device write failed.
constexpr int kStepUnavailableStatus = 6;

// A pool task that this build does not have: the operation ends as failed.
void unavailableTask(DeviceInfo* device)
{
    qCWarning(lcTaskBodies) << "no task body for operation" << device->operation.load() << device;
    device->endOperation(kStepUnavailableStatus, __LINE__);
}

// An inline step that this build does not have: the handler closes and
// notifies after it, so only the status is written here.
void unavailableInlineStep(DeviceInfo* device)
{
    qCWarning(lcTaskBodies) << "no inline step for operation" << device->operation.load() << device;
    device->setStatus(kStepUnavailableStatus);
}

// The manual upgrade's first step: the salt request on the web road, the
// package through KtNet on the device-library road.
void defaultStartUpgrade(DeviceInfo* device)
{
    if (DeviceInfo::webRoad())
        device->startWebUpgrade();
    else
        device->startNetUpgrade();
}

void failVideoFormatStep(DeviceInfo* device)
{
    qCWarning(lcTaskBodies) << "no video-format step in this build" << device;
    // The outcome travels as an event here, not as a status as in unavailableInlineStep, so the
    // code that handles video-format events sees the failure.
    postDeviceEvent(device, new QVideoFormatEvent(DeviceEventType::VideoFormat, 1034));
}

void giveUpRediscovery(DeviceInfo* device)
{
    // 11019: not seen and no more rounds; the automatic upgrade ends.
    postDeviceEvent(device, new QUpgradeEvent(DeviceEventType::AutoRediscovery, 11019));
}

void closeUpgradeSession(DeviceInfo* device)
{
    // The exchange takes the handle and leaves 0 in one atomic action, so two runs cannot both
    // stop the same upgrade. The stop comes before the logout, while the session is still open.
    DeviceInfo::stopRemoteUpgrade(device->upgradeHandle.exchange(0));
    device->logoutDevice(__LINE__);
}

std::array<std::atomic<DeviceTaskBody>, std::size_t(DeviceTask::Count)>& taskTable()
{
    // A function-local static is built on the first call, so an install made during static
    // initialisation still finds a ready table. Its slots start as null, which means not
    // installed.
    static std::array<std::atomic<DeviceTaskBody>, std::size_t(DeviceTask::Count)> table{};
    return table;
}

std::array<std::atomic<DeviceTaskBody>, std::size_t(DeviceStep::Count)>& stepTable()
{
    static std::array<std::atomic<DeviceTaskBody>, std::size_t(DeviceStep::Count)> table{};
    return table;
}

// Each path returns a function, so step() cannot hand out null. A new step that needs more than a
// failure status, such as an event its handler waits for, must get its own case here.
DeviceTaskBody stepFallback(DeviceStep step)
{
    switch (step) {
    case DeviceStep::StartUpgrade: return defaultStartUpgrade;
    case DeviceStep::SendSetVideoFormat:
    case DeviceStep::VideoFormatFirstLogin: return failVideoFormatStep;
    case DeviceStep::StartAutoUpgradeSearch: return giveUpRediscovery;
    case DeviceStep::CloseAutoUpgradeSession: return closeUpgradeSession;
    default: return unavailableInlineStep;
    }
}

void failVideoFormatReset(DeviceInfo* device, const QJsonObject&)
{
    failVideoFormatStep(device);
}

std::array<std::atomic<DeviceReplyBody>, std::size_t(DeviceReplyStep::Count)>& replyTable()
{
    static std::array<std::atomic<DeviceReplyBody>, std::size_t(DeviceReplyStep::Count)> table{};
    return table;
}

// The enum can carry any int through a cast. A negative number would become a huge index once cast
// to size_t, and Count is one past the last slot, so both are refused before a table is touched.
bool validTask(DeviceTask task) { return int(task) >= 0 && task < DeviceTask::Count; }
bool validStep(DeviceStep step) { return int(step) >= 0 && step < DeviceStep::Count; }

} // namespace

DeviceTaskBody DeviceTaskBodies::task(DeviceTask task)
{
    if (!validTask(task))
        return unavailableTask;
    // Loaded once into a local, so the null test and the returned pointer agree even if install()
    // changes the slot in between.
    const DeviceTaskBody body = taskTable()[std::size_t(task)].load();
    return body ? body : unavailableTask;
}

DeviceTaskBody DeviceTaskBodies::step(DeviceStep step)
{
    if (!validStep(step))
        return unavailableInlineStep;
    const DeviceTaskBody body = stepTable()[std::size_t(step)].load();
    return body ? body : stepFallback(step);
}

bool DeviceTaskBodies::isInstalled(DeviceTask task)
{
    return validTask(task) && taskTable()[std::size_t(task)].load() != nullptr;
}

// Tells about the table alone: StartUpgrade without an installed body gives false here, although
// step() still returns a working default for it.
bool DeviceTaskBodies::isInstalled(DeviceStep step)
{
    return validStep(step) && stepTable()[std::size_t(step)].load() != nullptr;
}

// A task outside the table is ignored without a log line or a result, so a caller that must know
// can ask isInstalled afterwards.
void DeviceTaskBodies::install(DeviceTask task, DeviceTaskBody body)
{
    if (validTask(task))
        taskTable()[std::size_t(task)].store(body);
}

void DeviceTaskBodies::install(DeviceStep step, DeviceTaskBody body)
{
    if (validStep(step))
        stepTable()[std::size_t(step)].store(body);
}

DeviceReplyBody DeviceTaskBodies::replyStep(DeviceReplyStep step)
{
    // Out-of-range and empty slots share one fallback, which drops the reply and posts the
    // video-format failure. A reply step for another operation would need its own fallback.
    if (int(step) < 0 || step >= DeviceReplyStep::Count)
        return failVideoFormatReset;
    const DeviceReplyBody body = replyTable()[std::size_t(step)].load();
    return body ? body : failVideoFormatReset;
}

void DeviceTaskBodies::install(DeviceReplyStep step, DeviceReplyBody body)
{
    if (int(step) >= 0 && step < DeviceReplyStep::Count)
        replyTable()[std::size_t(step)].store(body);
}
