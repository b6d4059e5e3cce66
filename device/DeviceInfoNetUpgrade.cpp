// The manual upgrade on the device-library road: the package goes to the
// device through KtNet on the session the starter opened.
#include "device/DeviceInfo.h"

#include "app/LogText.h"
#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtNetBlocks.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstring>

Q_LOGGING_CATEGORY(lcNetUpgrade, "kt.device.upgrade", QtWarningMsg)

namespace {
constexpr int kUpgradeFailedCode = 390;
constexpr std::int32_t kPackageFileType = 3;
constexpr std::int32_t kPackageFileTypeNew = 7;

void runNetUpgrade(DeviceInfo* device)
{
    device->sendNetUpgrade();
}

} // namespace

// File type 7 when the device announces capability flag 40, else 3.
std::int32_t DeviceInfo::packageFileType(std::uint32_t session)
{
    NetDeviceInfoBlock block;
    std::memset(&block, 0, sizeof block);
    if (KtNetGetDevInfo(session, &block, int(sizeof block)) == 0)
        return kPackageFileType;
    const std::uint32_t word = block.capability[kNetCapabilityUpgradeType7 / 32];
    return (word >> (kNetCapabilityUpgradeType7 % 32)) & 1u ? kPackageFileTypeNew : kPackageFileType;
}

void DeviceInfo::startNetUpgrade()
{
    // The device-information query and the upgrade start wait on the
    // network: on a worker, not on the GUI thread.
    if (!DeviceInfo::addTask(&runNetUpgrade, this, 0))
        postDeviceEvent(this, new QUpgradeEvent(DeviceEventType::Upgrade, kUpgradeFailedCode));
}

void DeviceInfo::sendNetUpgrade()
{
    KT_LOG(QStringLiteral("%1 sending multicast request").arg(deviceTextForLog(mac())));
    uploadPercent.store(0);
    FirmwarePackagePtr package = firmwarePackage();
    if (!package) {
        package = FirmwarePackage::fromFile(firmwarePath);
        setFirmwarePackage(package);
    }
    const KtNetHandle session = KtNetHandle(sessionHandle.load());
    if (!package || session == 0) {
        qCWarning(lcNetUpgrade) << "upgrade without a package or a session" << this;
        postDeviceEvent(this, new QUpgradeEvent(DeviceEventType::Upgrade, kUpgradeFailedCode));
        return;
    }
    const std::int32_t fileType = packageFileType(session);
    // The device keeps this package (setFirmwarePackage) until the next one,
    // so the bytes stay valid until the library's final code.
    const QByteArray path = (firmwarePath.isEmpty() ? package->fileName() : firmwarePath).toUtf8();
    KtNetRemoteUpgradeParamEx param;
    param.fileName = path.constData();
    param.callback = &DeviceInfo::manualUpgradeCallback;
    param.user = callbackUser();
    param.fileType = fileType;
    param.bufferLength = std::uint32_t(package->size());
    param.buffer = reinterpret_cast<const unsigned char*>(package->data());
    const KtNetHandle upgrade = KtNetStartRemoteUpgradeEx(session, &param);
    upgradeHandle.store(std::int32_t(upgrade));
    KT_LOG(QStringLiteral("%1 sent multicast request at SDK").arg(deviceTextForLog(mac())));
    KT_LOG(QStringLiteral("KtNetRemoteUpgradeParamEx param: FileName: %1, file type: %2, buf length: %3")
               .arg(deviceTextForLog(QString::fromUtf8(path)))
               .arg(fileType)
               .arg(package->size()));
    // A start without a handle would leave the device waiting for a callback
    // that never comes.
    if (upgrade == 0)
        postDeviceEvent(this, new QUpgradeEvent(DeviceEventType::Upgrade, kUpgradeFailedCode));
}

void DeviceInfo::manualUpgradeCallback(std::int32_t code, const void* progress, void* user)
{
    const DevicePtr device = fromCallbackUser(user);
    if (!device) {
        KT_LOG(QStringLiteral("parse response failed: userParam is nullptr"));
        return;
    }
    KT_LOG(QStringLiteral("%1 received multicast response from SDK, code: %2").arg(deviceTextForLog(device->mac())).arg(code));
    QUpgradeEvent* event = code == QUpgradeEvent::ProgressRecordCode
        ? new QUpgradeEvent(DeviceEventType::Upgrade, code, progress)
        : new QUpgradeEvent(DeviceEventType::Upgrade, code, int(reinterpret_cast<std::intptr_t>(progress)));
    postDeviceEvent(device.get(), event);
}
