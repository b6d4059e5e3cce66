// The manual upgrade on the device-library road: the package goes to the
// device through KtNet on the session the starter opened.
#include "device/DeviceInfo.h"

#include "device/DeviceEvents.h"
#include "platform/devicelibs/KtNet.h"

#include <QCoreApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcNetUpgrade, "kt.device.upgrade", QtWarningMsg)

namespace {
constexpr int kUpgradeFailedCode = 390;
constexpr std::int32_t kPackageFileType = 3;
} // namespace

void DeviceInfo::startNetUpgrade()
{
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
    // The device keeps this package (setFirmwarePackage) until the next one,
    // so the bytes stay valid until the library's final code.
    const QByteArray fileName = package->fileName().toUtf8();
    KtNetRemoteUpgradeParamEx param;
    param.fileName = fileName.constData();
    param.callback = &DeviceInfo::manualUpgradeCallback;
    param.user = callbackUser();
    param.fileType = kPackageFileType;
    param.bufferLength = std::uint32_t(package->size());
    param.buffer = reinterpret_cast<const unsigned char*>(package->data());
    const KtNetHandle upgrade = KtNetStartRemoteUpgradeEx(session, &param);
    upgradeHandle.store(std::int32_t(upgrade));
    if (upgrade == 0)
        postDeviceEvent(this, new QUpgradeEvent(DeviceEventType::Upgrade, kUpgradeFailedCode));
}

void DeviceInfo::manualUpgradeCallback(std::int32_t code, const void* progress, void* user)
{
    const DevicePtr device = fromCallbackUser(user);
    if (!device)
        return;
    QUpgradeEvent* event = code == QUpgradeEvent::ProgressRecordCode
        ? new QUpgradeEvent(DeviceEventType::Upgrade, code, progress)
        : new QUpgradeEvent(DeviceEventType::Upgrade, code, int(reinterpret_cast<std::intptr_t>(progress)));
    postDeviceEvent(device.get(), event);
}
