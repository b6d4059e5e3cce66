#include "operations/ActivationTask.h"

#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "device/DeviceInfo.h"
#include "device/EventTables.h"
#include "operations/DeviceTaskBodies.h"
#include "platform/devicelibs/KtSDKWrapper.h"
#include "table/DeviceTableKind.h"

#include <openssl/crypto.h>

#include <json/json.h>

namespace {

constexpr int kDelayMs = 200;
constexpr int kTimeoutMs = 3000;
constexpr int kNotSupportCode = 11001;
std::string text(const QByteArray& bytes)
{
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

void wipe(std::string& s)
{
    if (!s.empty())
        OPENSSL_cleanse(&s[0], s.size());
}

bool edition4344()
{
    const int edition = VdAppSetting::GetInstance()->edition;
    return edition == 43 || edition == 44;
}

struct Road
{
    bool automatic;
    QEvent::Type eventType;
    std::atomic<std::int32_t> DeviceInfo::*job;
    KtJsonCallback callback;
    int pageKind;
};

const Road kInitialise{false, DeviceEventType::MultiActivate, &DeviceInfo::activateJob, &DeviceInfo::activateCallback,
                       InitialDeviceTable};
const Road kAutoUpgrade{true, DeviceEventType::AutoActivate, &DeviceInfo::autoActivateJob,
                        &DeviceInfo::autoActivateCallback, AutoUpgradeTable};

void tellPage(DeviceInfo* device, int kind, bool finished)
{
    if (DeviceTaskListener* page = device->pageSlot(kind).page.load())
        page->OnDeviceTaskDone(device, finished);
}

void activate(DeviceInfo* device, const Road& road)
{
    if (!device)
        return;
    const VdAppSetting* settings = VdAppSetting::GetInstance();
    const bool protocol0 = settings->protocol == 0;
    ActivationTask::Entry entry;
    entry.fullForm = road.automatic ? protocol0 : (protocol0 || edition4344());
    entry.id = device->devId().toLatin1();
    entry.key = device->devEnc().toLatin1();

    if (entry.fullForm && (entry.id.isEmpty() || entry.key.isEmpty())) {
        device->setStatus(ActivationTask::NoIdOrKey);
        postDeviceEvent(device, new QMultiEvent(road.eventType, kNotSupportCode));
        return;
    }
    if (road.automatic) {
        // The automatic upgrade gives every device the configured password;
        // in the short form only the pending new password, which its page
        // leaves empty, would go on: there is nothing to send then.
        if (entry.fullForm)
            entry.password = settings->activationPassword.toUtf8(); // as every login sends it
    } else {
        entry.password = device->newPassword.reveal().toUtf8();
        entry.syncPassword = device->syncPassword;
        entry.ipcPassword = device->initPassword.reveal();
    }
    if (entry.password.isEmpty()) {
        // Nothing to send: the device ends as not supported instead of
        // staying busy with no job that could ever report.
        postDeviceEvent(device, new QMultiEvent(road.eventType, kNotSupportCode));
        return;
    }

    std::string request = ActivationTask::requestText(entry);
    entry.password.fill('\0');
    entry.ipcPassword.fill('\0');
    std::atomic<std::int32_t>& job = device->*road.job;
    job.store(DeviceInfo::kStartingJob);
    const KtJobHandle handle = kt_start_multi_activate(request.c_str(), road.callback, device->callbackUser());
    wipe(request);
    if (handle == 0) {
        job.store(0);
        // No job will ever report: the device ends here, not busy.
        device->setStatus(ActivationTask::JobNotStarted);
        // The automatic chain ends here: its page hears the device as final.
        tellPage(device, road.pageKind, road.automatic);
        device->logoutDevice(__LINE__);
        return;
    }
    std::int32_t expected = DeviceInfo::kStartingJob;
    if (!job.compare_exchange_strong(expected, std::int32_t(handle))) {
        // The result already came and ended the activation.
        kt_stop_multi_activate(handle);
        tellPage(device, road.pageKind, false);
        return;
    }
    device->setStatus(ActivationTask::JobRunning);
    device->armJobWatchdog(road.eventType, std::int32_t(handle));
    tellPage(device, road.pageKind, false);
}

} // namespace

std::string ActivationTask::requestText(const Entry& entry)
{
    Json::Value device(Json::objectValue);
    device["id"] = text(entry.id);
    device["key"] = text(entry.key);
    device["password"] = text(entry.password);
    if (entry.fullForm) {
        device["is sync pwd"] = entry.syncPassword;
        device["conn ipc pwd"] = text(entry.ipcPassword);
    }
    Json::Value devices(Json::objectValue);
    devices["device"] = Json::Value(Json::arrayValue);
    devices["device"].append(device);
    // The writer's defaults: tab-indented text with line breaks. Made once
    // (it builds its settings as a JSON value); read-only use is thread-safe.
    static const Json::StreamWriterBuilder writer;
    std::string inner = Json::writeString(writer, devices);
    Json::Value outer(Json::objectValue);
    outer["data"] = inner;
    outer["delay"] = kDelayMs;
    outer["timeout"] = kTimeoutMs;
    std::string out = Json::writeString(writer, outer);
    wipe(inner);
    return out;
}

void ActivationTask::activateDevice(DeviceInfo* device)
{
    activate(device, kInitialise);
}

void ActivationTask::activateAutoUpgradeDevice(DeviceInfo* device)
{
    activate(device, kAutoUpgrade);
}

void ActivationTask::install()
{
    DeviceTaskBodies::install(DeviceTask::Activate, &ActivationTask::activateDevice);
    DeviceTaskBodies::install(DeviceTask::ActivateAutoUpgrade, &ActivationTask::activateAutoUpgradeDevice);
}
