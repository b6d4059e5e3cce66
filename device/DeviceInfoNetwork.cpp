// Network change without a session (operation 0) and the callbacks through
// which the device libraries report multi-device jobs, the automatic
// upgrade's progress and re-discovery, and the configuration export data.
#include "device/DeviceInfo.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "device/DeviceJsonText.h"
#include "device/EventTables.h"
#include "device/IPv4Text.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtSDKWrapper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <iterator>

Q_LOGGING_CATEGORY(lcJobs, "kt.device.jobs", QtWarningMsg)

std::atomic<int> DeviceInfo::jobTimeoutMs{60000};
std::atomic<int> DeviceInfo::wrapperRediscoveryRounds{60};
std::atomic<int> DeviceInfo::netRediscoveryRounds{30};

namespace {

constexpr int kJobActivate = 1;
constexpr int kJobUpdate = 2;

struct JobWord
{
    const char* word;
    int code;
    int jobs;
};
constexpr JobWord kJobWords[] = {
    {"success", 11000, kJobActivate | kJobUpdate},
    {"not support", 11001, kJobActivate | kJobUpdate},
    {"check error", 11002, kJobActivate | kJobUpdate},
    {"key error", 11003, kJobActivate | kJobUpdate},
    {"rule not met", 11004, kJobActivate | kJobUpdate},
    {"weak password dictionary", 11005, kJobActivate | kJobUpdate},
    {"device is activated", 11006, kJobActivate | kJobUpdate},
    {"save failed", 11007, kJobActivate | kJobUpdate},
    {"no response", 11008, kJobActivate | kJobUpdate},
    {"need auth", 11009, kJobUpdate}, // activation: any other word
    {"update failed", 11010, kJobUpdate},
    {"ipc rule not met", 11013, kJobActivate},
};
constexpr int kOtherWordCode = 11011;
constexpr int kUpdateNeedAuthAgainCode = 11012;
constexpr int kNeedAuthStatus = 70;

constexpr int kRediscoveryGiveUp = 11019;
constexpr int kRediscoveryNextRound = 11020;

std::string latin1(const QString& text)
{
    return text.toLatin1().toStdString();
}

std::string compactJson(const Json::Value& value)
{
    return Json::writeString(Json::StreamWriterBuilder(), value);
}

void setAddress(std::uint8_t (&dest)[4], const QString& text)
{
    std::uint32_t value = 0; // 0.0.0.0 when not a dotted quad
    parseIPv4(text.toLatin1().constData(), &value);
    std::memcpy(dest, &value, 4);
}

// The row must tell why the device kept its settings: wrong credentials,
// no answer, or a refusal; anything else is the plain failure.
int networkChangeFailureStatus(std::uint32_t reason)
{
    switch (reason) {
    case kNetStatusBadPassword: return 3;  // wrong user name or password
    case kNetStatusNoAnswer: return 69;    // no answer from the device
    case kNetStatusRefused: return 71;     // the device refused the change
    default: return 6;
    }
}

} // namespace

void DeviceInfo::modifyDevice()
{
    const SessionRoad road = chooseRoad(false);
    const VdAppSetting* settings = VdAppSetting::GetInstance();
    DeviceTaskListener* searchPage = pageSlot(0).page.load();
    DeviceTaskListener* infoPage = pageSlot(2).page.load();
    // A change refused before anything is sent: both pages hear that the
    // device is finished, the search page with a failed row.
    const auto endUnchanged = [this, searchPage, infoPage](int status) {
        setStatus(status);
        if (searchPage)
            searchPage->OnDeviceTaskDone(this, false);
        if (infoPage)
            infoPage->OnDeviceTaskDone(this, true);
    };

    // A factory-new device has no password: the change could only be refused
    // as a wrong password. Say why, as the batch pages do, and send nothing.
    if (!isActivated()) {
        endUnchanged(EventTables::NotActivatedStatus);
        return;
    }

    if (road == RoadKtNet) {
        NetNewDevInfoRecord rec;
        std::memset(&rec, 0, sizeof rec);
        std::strncpy(rec.version, "12", sizeof rec.version);
        copyLatin1(user, rec.user, int(sizeof rec.user));
        // The password as the login sends it (UTF-8); one its field cannot
        // hold whole is refused, never cut.
        QByteArray passwordBytes = password.reveal().toUtf8();
        if (passwordBytes.size() >= int(sizeof rec.password)) {
            passwordBytes.fill('\0');
            endUnchanged(EventTables::PasswordNotCarriedStatus);
            return;
        }
        std::memcpy(rec.password, passwordBytes.constData(), std::size_t(passwordBytes.size()));
        passwordBytes.fill('\0');
        const SearchDevRsp current = record.get();
        setAddress(rec.currentIp, SearchDevRsp::fieldText(current.ip));
        setAddress(rec.newIp, newIp);
        setAddress(rec.netmask, newNetmask);
        setAddress(rec.gateway, newGateway);
        setAddress(rec.dns1, newDns1);
        setAddress(rec.dns2, newDns2);
        std::memcpy(rec.mac, current.mac, sizeof rec.mac);
        std::memcpy(rec.devTypeId, &current.devTypeId, sizeof rec.devTypeId);
        rec.mediaPort = newMediaPort;
        rec.webPort = newWebPort.load();
        rec.netMode = newNetMode != 0 ? 2 : 0;
        rec.applyFlag = 1;
        const bool success = KtNetSetNewDevInfoEx(&rec) != 0;
        std::memset(rec.password, 0, sizeof rec.password);
        if (success) {
            const std::int32_t mediaPortValue = newMediaPort;
            const std::int32_t webPortValue = newWebPort.load();
            const std::int32_t mode = newNetMode != 0 ? 2 : 0;
            const QString ipText = newIp, mask = newNetmask, gateway = newGateway, dns1 = newDns1,
                          dns2 = newDns2;
            record.update([&](SearchDevRsp& r) {
                copyLatin1(ipText, r.ip, int(sizeof r.ip));
                copyLatin1(mask, r.netmask, int(sizeof r.netmask));
                copyLatin1(gateway, r.gateway, int(sizeof r.gateway));
                copyLatin1(dns1, r.dns1, int(sizeof r.dns1));
                copyLatin1(dns2, r.dns2, int(sizeof r.dns2));
                r.mediaPort = mediaPortValue;
                r.webPort = webPortValue;
                r.netMode = mode;
            });
            setStatus(5);
        } else {
            setStatus(networkChangeFailureStatus(KtNetGetLastError()));
        }
        // The change is over either way: both pages hear that the device is
        // finished (the search page takes the outcome as its row flag).
        if (searchPage)
            searchPage->OnDeviceTaskDone(this, success);
        if (infoPage)
            infoPage->OnDeviceTaskDone(this, true);
        return;
    }

    const bool keysPresent = !devId().isEmpty() && !devEnc().isEmpty();
    const bool editionRefuses = (settings->edition == 43 || settings->edition == 44) && settings->protocol == 1;
    if (!keysPresent || editionRefuses) {
        endUnchanged(62);
        return;
    }

    Json::Value network(Json::objectValue);
    network["wired ip"] = latin1(newIp);
    network["media port"] = int(newMediaPort);
    network["web port"] = int(httpWebPort);
    network["wired gateway"] = latin1(newGateway);
    network["wired mask"] = latin1(newNetmask);
    network["dhcp"] = newNetMode != 0 ? "static" : "dhcp";
    network["wired dns1"] = latin1(newDns1);
    network["wired dns2"] = latin1(newDns2);
    Json::Value entry(Json::objectValue);
    entry["id"] = latin1(devId());
    entry["key"] = latin1(devEnc());
    entry["username"] = latin1(user);
    entry["password"] = password.reveal().toUtf8().toStdString(); // as the login sends it
    entry["info"] = compactJson(network);
    Json::Value devices(Json::objectValue);
    devices["device"] = Json::Value(Json::arrayValue);
    devices["device"].append(entry);
    Json::Value request(Json::objectValue);
    request["delay"] = 200;
    request["timeout"] = 8000;
    request["data"] = compactJson(devices);
    const std::string text = compactJson(request);

    // Held while the job starts: its result may come before the handle is
    // stored, and a result seen with no job would be dropped.
    updateJob.store(kStartingJob);
    const KtJobHandle job = kt_start_multi_update(text.c_str(), &DeviceInfo::updateCallback, callbackUser());
    if (job == 0) {
        updateJob.store(0);
        // Nothing will report: end the change here.
        postDeviceEvent(this, new QMultiEvent(DeviceEventType::MultiUpdate,
                                                          EventTables::JobNoResponseCode));
        return;
    }
    std::int32_t expected = kStartingJob;
    if (!updateJob.compare_exchange_strong(expected, std::int32_t(job))) {
        kt_stop_multi_update(job);   // the result already came and ended the change
        return;
    }
    armJobWatchdog(DeviceEventType::MultiUpdate, std::int32_t(job));
}

int DeviceInfo::jobResultCode(const QByteArray& result, int eventType, int deviceStatus)
{
    const int job = eventType == DeviceEventType::MultiUpdate ? kJobUpdate : kJobActivate;
    const auto it = std::find_if(std::begin(kJobWords), std::end(kJobWords), [&](const JobWord& w) {
        return (w.jobs & job) && result == w.word;
    });
    if (it == std::end(kJobWords))
        return kOtherWordCode;
    if (job == kJobUpdate && it->code == EventTables::JobNeedAuthCode && deviceStatus == kNeedAuthStatus)
        return kUpdateNeedAuthAgainCode;
    return it->code;
}

void DeviceInfo::postJobResult(int eventType, const std::atomic<std::int32_t>& job, const char* json)
{
    if (job.load() == 0)
        return;
    Json::Value root;
    if (!DeviceJsonText::parseObject(json, &root))
        return;
    const QByteArray id = DeviceJsonText::stringMember(root, "dev id");
    int code = EventTables::JobNoResponseCode;
    // Ids are MAC-based: matched without regard to case.
    const QString own = devId();
    if (!own.isEmpty() && QString::fromLatin1(id).compare(own, Qt::CaseInsensitive) == 0)
        code = jobResultCode(DeviceJsonText::stringMember(root, "result"), eventType, status.load());
    postDeviceEvent(this, new QMultiEvent(QEvent::Type(eventType), code));
}

void DeviceInfo::onActivateResult(const char* json)
{
    postJobResult(DeviceEventType::MultiActivate, activateJob, json);
}

void DeviceInfo::onAutoActivateResult(const char* json)
{
    postJobResult(DeviceEventType::AutoActivate, autoActivateJob, json);
}

void DeviceInfo::onUpdateResult(const char* json)
{
    postJobResult(DeviceEventType::MultiUpdate, updateJob, json);
}

void DeviceInfo::activateCallback(const char* json, void* user)
{
    if (!json)
        return;
    if (const DevicePtr device = fromCallbackUser(user))
        device->onActivateResult(json);
}

void DeviceInfo::autoActivateCallback(const char* json, void* user)
{
    if (!json)
        return;
    if (const DevicePtr device = fromCallbackUser(user))
        device->onAutoActivateResult(json);
}

void DeviceInfo::updateCallback(const char* json, void* user)
{
    if (!json)
        return;
    if (const DevicePtr device = fromCallbackUser(user))
        device->onUpdateResult(json);
}

void DeviceInfo::armJobWatchdog(int eventType, std::int32_t job)
{
    const int ms = jobTimeoutMs.load();
    QMetaObject::invokeMethod(
        this,
        [this, eventType, job, ms] {
            QTimer::singleShot(ms, this, [this, eventType, job] {
                const std::atomic<std::int32_t>* field = eventType == DeviceEventType::MultiUpdate ? &updateJob
                    : eventType == DeviceEventType::AutoActivate ? &autoActivateJob
                                                                  : &activateJob;
                if (field->load() != job)
                    return; // the job has ended
                qCWarning(lcJobs) << "job gave no result in time" << this;
                postDeviceEvent(this, new QMultiEvent(QEvent::Type(eventType),
                                                                  EventTables::JobNoResponseCode));
            });
        },
        Qt::QueuedConnection);
}

void DeviceInfo::noteRediscoveredMac()
{
    rediscoverySeenThisRound.store(true);
    const qint64 sinceTransfer = QDateTime::currentMSecsSinceEpoch() - rediscoveryArmedMs.load();
    if (rediscoveryAway.load() || sinceTransfer >= rebootWaitMs.load())
        rediscoveryFound.store(true);
}

int DeviceInfo::rediscoveryRoundEnd(int roundLimit, bool wholeRound)
{
    if (!rediscoveryFound.load()) {
        if (rediscoverySeenThisRound.load())
            noteRediscoveredMac(); // the reboot wait may have passed during the round
        else if (wholeRound)
            rediscoveryAway.store(true);
    }
    if (rediscoveryFound.load())
        return RediscoveryFoundCode;
    return searchRound.load() < roundLimit ? kRediscoveryNextRound : kRediscoveryGiveUp;
}

void DeviceInfo::autoUpgradeCallback(std::int32_t code, const void* progress, void* user)
{
    const DevicePtr device = fromCallbackUser(user);
    if (!device)
        return;
    QUpgradeEvent* event = code == QUpgradeEvent::ProgressRecordCode
        ? new QUpgradeEvent(DeviceEventType::AutoUpgrade, code, progress)
        : new QUpgradeEvent(DeviceEventType::AutoUpgrade, code,
                            int(reinterpret_cast<std::intptr_t>(progress)));
    postDeviceEvent(device.get(), event);
}

void DeviceInfo::exportConfigCallback(const char* data, std::uint32_t length, void* user)
{
    constexpr int kHeadSize = 40;
    const DevicePtr device = fromCallbackUser(user);
    if (!device || !data || length > std::uint32_t(INT_MAX - kHeadSize))
        return;
    // Only the configuration after the 40-byte head is kept. No dialog here:
    // this runs inside the library's call; the task saves on the GUI thread.
    device->exportedConfig.set(QByteArray(data + kHeadSize, int(length)));
    device->exportDelivered.store(true);
}
