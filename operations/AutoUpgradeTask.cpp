#include "operations/AutoUpgradeTask.h"

#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "device/DeviceInfo.h"
#include "device/DeviceJsonText.h"
#include "device/DeviceTaskListener.h"
#include "device/WorkerPool.h"
#include "device/upload/FirmwarePackage.h"
#include "device/upload/httpRequest.h"
#include "discovery/SearchResultJson.h"
#include "operations/DeviceTaskBodies.h"
#include "operations/RediscoveryRounds.h"
#include "operations/ResetRange.h"
#include "operations/frame/LibraryParamCall.h"
#include "operations/frame/TaskWebClient.h"
#include "operations/frame/TransKeyExchange.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtSDKWrapper.h"
#include "table/DeviceTableKind.h"

#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

Q_LOGGING_CATEGORY(lcAutoUpgrade, "kt.device.autoupgrade", QtWarningMsg)

std::atomic<int> AutoUpgradeTask::rediscoveryRoundMs{3000};
std::atomic<int> AutoUpgradeTask::transferBaseMs{120000};
std::atomic<int> AutoUpgradeTask::transferBytesPerMs{512}; // one second per 512 KiB

namespace {

using RR = ResetRange::Category;

constexpr int kTransferFailed = 390;
constexpr int kPathWithoutName = 392;
constexpr int kFileUnreadable = 393;
constexpr int kUploadBegins = 764;
constexpr int kUploadSpeedUnits = 16;
// The automatic upgrade sends any package that can be read; the device judges
// it (a short one goes with its head padded with zeros).
constexpr int kAnySize = 0;

bool libraryRoad()
{
    return VdAppSetting::GetInstance()->protocol == 1;
}

void postTransfer(DeviceInfo* device, int code)
{
    postDeviceEvent(device, new QUpgradeEvent(DeviceEventType::AutoUpgrade, code));
}

void tellAutoUpgradePage(DeviceInfo* device, bool finished)
{
    if (DeviceTaskListener* page = device->pageSlot(AutoUpgradeTable).page.load())
        page->OnDeviceTaskDone(device, finished);
}

// Bounds the transfer: neither road is sure to report its end (a library
// that never calls back, an upload that stalls).
void armTransferLimit(DeviceInfo& device, qint64 bytes)
{
    const quint32 number = device.chainTransferNumber.fetch_add(1) + 1;
    const qint64 ms = AutoUpgradeTask::transferBaseMs.load() + bytes / std::max(1, AutoUpgradeTask::transferBytesPerMs.load());
    const DevicePtr self(&device);
    QMetaObject::invokeMethod(
        &device,
        [self, number, ms] {
            QTimer::singleShot(int(std::min<qint64>(ms, std::numeric_limits<int>::max())), self.get(), [self, number] {
                if (self->chainTransferNumber.load() != number || self->operation.load() != OperationAutoUpgrade)
                    return; // that transfer has ended
                qCWarning(lcAutoUpgrade) << "transfer did not end in time" << self.get();
                postTransfer(self.get(), kTransferFailed);
            });
        },
        Qt::QueuedConnection);
}

void transferOverLibrary(DeviceInfo& device)
{
    const KtNetHandle session = KtNetHandle(device.sessionHandle.load());
    // The device keeps the package until the library's last code, so the
    // bytes it reads stay valid.
    FirmwarePackagePtr package = FirmwarePackage::sharedFromFile(device.firmwarePath, kAnySize);
    if (!package || session == 0) {
        postTransfer(&device, package ? kTransferFailed : kFileUnreadable);
        return;
    }
    device.setFirmwarePackage(package);
    armTransferLimit(device, package->size());
    const QByteArray path = device.firmwarePath.toUtf8();
    KtNetRemoteUpgradeParamEx param;
    param.fileName = path.constData();
    param.callback = &DeviceInfo::autoUpgradeCallback;
    param.user = device.callbackUser();
    param.fileType = DeviceInfo::packageFileType(session);
    param.bufferLength = std::uint32_t(package->size());
    param.buffer = reinterpret_cast<const unsigned char*>(package->data());
    const KtNetHandle upgrade = KtNetStartRemoteUpgradeEx(session, &param);
    device.upgradeHandle.store(std::int32_t(upgrade));
    // A start without a handle never calls back: the chain would wait forever.
    if (upgrade == 0)
        postTransfer(&device, kTransferFailed);
}

// Made and started on the transfer's worker: a thread start can take tens of
// milliseconds on a busy machine, which the GUI thread must not wait. The
// thread then belongs to the device's (GUI) thread, where it goes once ended.
void startUpload(DeviceInfo& device, const QByteArray& token, const FirmwarePackagePtr& package)
{
    auto* thread = new httpRequest(&device);
    httpRequest* none = nullptr;
    if (!device.uploadThread.compare_exchange_strong(none, thread)) {
        delete thread;
        postTransfer(&device, kTransferFailed);
        return;
    }
    // Stored first, then checked: a teardown either finds the thread and
    // stops it, or came before and nothing starts.
    thread->moveToThread(device.thread());
    if (device.operation.load() != OperationAutoUpgrade) {
        // The teardown may be holding it: it goes on the GUI thread.
        httpRequest* mine = thread;
        if (device.uploadThread.compare_exchange_strong(mine, nullptr))
            thread->deleteLater();
        return;
    }
    QObject::connect(thread, &httpRequest::taskAutoFinished, &device, &DeviceInfo::checkAutoUpgradeResult);
    thread->configureClient(device.cookie.reveal(), device.csrfToken.reveal(), device.ip(), device.https.load(),
                            device.webPort());
    thread->setUploadParams(device.webUrl(QStringLiteral("API/Maintenance/SystemUpgrade/Upgrade")), token,
                            device.firmwarePath, package->size(), kUploadSpeedUnits);
    thread->setPackage(package);
    thread->setAutoUpgrade(true);
    thread->start(QThread::InheritPriority);
}

void transferOverWeb(DeviceInfo& device)
{
    if (device.wrapperHandle.load() == 0)
        return postTransfer(&device, kTransferFailed);
    FirmwarePackagePtr package = FirmwarePackage::sharedFromFile(device.firmwarePath, kAnySize);
    if (!package)
        return postTransfer(&device, kFileUnreadable);
    TaskWebClient client(device);
    TransKeyExchange keys;
    Json::Value proof;
    if (!keys.request(client, {TransKeyExchange::KeyType::Salt})
        || !keys.secondaryAuthentication(0, device.password.reveal(), &proof))
        return postTransfer(&device, kTransferFailed);
    const QByteArray path = device.firmwarePath.toUtf8();
    const int slash = path.lastIndexOf('/');
    if (path.isEmpty() || slash < 0)
        return postTransfer(&device, kPathWithoutName);
    Json::Value head(Json::arrayValue);
    for (int i = 0; i < FirmwarePackage::HeadSize; ++i)
        head.append(package->headByte(i));
    Json::Value body(Json::objectValue);
    body["version"] = "1.0";
    Json::Value& data = body["data"];
    data["base_secondary_authentication"] = proof;
    data["file_name"] = path.mid(slash + 1).toStdString();
    data["file_size"] = Json::Int64(package->size());
    data["upgrade_head"] = head;
    const TaskWebReply reply = client.post("/API/Maintenance/SystemUpgrade/Token", body);
    if (!reply.httpOk)
        return postTransfer(&device, kTransferFailed);
    postTransfer(&device, kUploadBegins);
    if (!reply.parsed)
        return postTransfer(&device, kTransferFailed);
    const QByteArray token = DeviceJsonText::stringMember(reply.root["data"], "upgrade_token");
    // The token travels in a request header.
    if (!DeviceJsonText::isHeaderSafe(token))
        return postTransfer(&device, kTransferFailed);
    device.setFirmwarePackage(package);
    armTransferLimit(device, package->size());
    startUpload(device, token, package);
}

int restoreOverWeb(DeviceInfo& device)
{
    TaskWebClient client(device);
    // A Range reply that fails keeps the categories known from before.
    ResetRange::readRestoreCategoryRange(device);
    TransKeyExchange keys;
    Json::Value proof;
    if (!keys.request(client, {TransKeyExchange::KeyType::Salt})
        || !keys.secondaryAuthentication(0, device.password.reveal(), &proof))
        return AutoUpgradeTask::KeyExchangeFailed;
    device.setStatus(AutoUpgradeTask::Restoring);
    Json::Value body(Json::objectValue);
    body["version"] = "1.0";
    body["data"] = AutoUpgradeTask::restoreAllFlags(device.offeredResetCategories);
    body["data"]["base_secondary_authentication"] = proof;
    return client.post("/API/Maintenance/Reset/Set", body).statusAloneOk() ? AutoUpgradeTask::Restored
                                                                           : AutoUpgradeTask::RestoreFailed;
}

// The web logout of the teardown: fire and forget, on the pool.
void sendWebLogout(void* data)
{
    std::unique_ptr<TaskWebTarget> target(static_cast<TaskWebTarget*>(data));
    TaskWebClient client(*target);
    client.post("/API/Web/Logout", std::string());
}

void dropWebLogout(void* data) { delete static_cast<TaskWebTarget*>(data); }

} // namespace

std::string AutoUpgradeTask::rediscoveryRequest(int edition)
{
    Json::Value request(Json::objectValue);
    request["delay"] = 200;
    request["timeout"] = rediscoveryRoundMs.load();
    // Only these editions filter the re-discovery by maker.
    static const int filtered[] = {11, 28, 53, 43, 44};
    if (std::find(std::begin(filtered), std::end(filtered), edition) != std::end(filtered)) {
        request["must understand"] = true;
        Json::Value makers(Json::arrayValue);
        for (const QString& code : makerCodes(edition))
            makers.append(code.toStdString());
        request["manufactures"] = makers;
    }
    return Json::writeString(Json::StreamWriterBuilder(), request);
}

RestoreParamBlock AutoUpgradeTask::restoreAllBlock()
{
    RestoreParamBlock block;
    std::memset(&block, 0, sizeof block);
    block.size = sizeof block;
    block.display = block.record = block.networkMode = block.alarm = 1;
    block.device = block.system = block.advanced = block.intelligent = block.pairing = 1;
    return block;
}

Json::Value AutoUpgradeTask::restoreAllFlags(const std::array<bool, 12>& offered)
{
    Json::Value flags(Json::objectValue);
    for (RR category : {ResetRange::Channel, ResetRange::Record, ResetRange::Event, ResetRange::Ai,
                        ResetRange::Network, ResetRange::Device, ResetRange::Storage, ResetRange::System,
                        ResetRange::Alarm, ResetRange::Ptz}) {
        if (offered[std::size_t(category)])
            flags[ResetRange::categoryName(category)] = true;
    }
    if (offered[ResetRange::ExceptNetworkParam])
        flags[ResetRange::categoryName(ResetRange::ExceptNetworkParam)] = false;
    return flags;
}

void AutoUpgradeTask::transferFirmware(DeviceInfo* device)
{
    if (!device)
        return;
    if (libraryRoad())
        transferOverLibrary(*device);
    else
        transferOverWeb(*device);
}

void AutoUpgradeTask::restoreEverything(DeviceInfo* device)
{
    if (!device)
        return;
    const int status = libraryRoad()
        ? (LibraryParamCall::setBlock(*device, kCmdRestore, &(const RestoreParamBlock&)restoreAllBlock()) != 0
               ? Restored
               : RestoreFailed)
        : restoreOverWeb(*device);
    device->setStatus(status);
    // The restore ends the chain on both roads: the page hears it as final.
    tellAutoUpgradePage(device, true);
    device->logoutDevice(__LINE__);
}

void AutoUpgradeTask::startRediscoveryRound(DeviceInfo* device)
{
    // One search per round serves every device waiting to be found again.
    RediscoveryRounds::join(device, libraryRoad() ? RediscoveryRounds::Road::KtNet : RediscoveryRounds::Road::Wrapper);
}

void AutoUpgradeTask::closeSession(DeviceInfo* device)
{
    if (libraryRoad()) {
        DeviceInfo::stopRemoteUpgrade(device->upgradeHandle.exchange(0));
        return;
    }
    // An upload still running (the transfer's limit passed) stops; its end
    // cleans it up and reports nothing any more.
    if (httpRequest* thread = device->uploadThread.load())
        thread->setStopFlag();
    // The wrapper device itself is closed by the logout that follows; the
    // web session's logout goes only when a wrapper device was open.
    if (device->wrapperHandle.load() == 0)
        return;
    auto* target = new TaskWebTarget;
    target->ip = device->ip().toStdString();
    target->port = device->webPort();
    target->https = device->https.load();
    target->cookie = device->cookie.reveal().toStdString();
    target->token = device->csrfToken.reveal().toStdString();
    WorkerPool::GetInstance()->addTask(sendWebLogout, target, 0, dropWebLogout);
}

void AutoUpgradeTask::install()
{
    DeviceTaskBodies::install(DeviceTask::StartAutoUpgrade, &AutoUpgradeTask::transferFirmware);
    DeviceTaskBodies::install(DeviceTask::ResetAutoUpgrade, &AutoUpgradeTask::restoreEverything);
    DeviceTaskBodies::install(DeviceStep::StartAutoUpgradeSearch, &AutoUpgradeTask::startRediscoveryRound);
    DeviceTaskBodies::install(DeviceStep::CloseAutoUpgradeSession, &AutoUpgradeTask::closeSession);
}
