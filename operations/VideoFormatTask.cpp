#include "operations/VideoFormatTask.h"

#include "app/LogText.h"
#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "device/DeviceInfo.h"
#include "operations/DeviceTaskBodies.h"

#include <QJsonDocument>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcVideoFormat, "kt.device.videoformat", QtWarningMsg)

namespace {

constexpr int kKeyOrResetFailed = 1034;
constexpr int kSetFailed = 1035;

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void post(DeviceInfo* device, int code)
{
    postDeviceEvent(device, new QVideoFormatEvent(DeviceEventType::VideoFormat, code));
}

void send(DeviceInfo* device, const QString& path, const QByteArray& body, int failCode, HttpSuccessContinuation next)
{
    HttpRequestParam param;
    param.path = path;
    param.body = body;
    param.failEventType = DeviceEventType::VideoFormat;
    param.failEventCode = failCode;
    param.onSuccess = next;
    param.onFailure = &DeviceInfo::onVideoFormatOccurredError;
    device->sendHttpRequest(param);
}

// After the public key: the device's credentials become the default user and
// the first-login password, and the password is sealed for the device (on
// the pool; the GUI thread only waits for the result).
void firstPassword(DeviceInfo* device, const QJsonObject& reply)
{
    if (device->operation.load() != OperationVideoFormatSet)
        return;
    const VdAppSetting* settings = VdAppSetting::GetInstance();
    // No usable first password configured: the device is not given one.
    if (!VdAppSetting::isFirstLoginPasswordForm(settings->firstLoginPassword)) {
        VdAppSetting::GetInstance()->log(QStringLiteral("VideoFormatTask"), __LINE__,
                                         QStringLiteral("%1 first password not sent: FirstLoginPassword is not set "
                                                        "as four digits and four lower-case letters")
                                             .arg(deviceTextForLog(device->mac())));
        post(device, kKeyOrResetFailed);
        return;
    }
    device->user = settings->defaultUser;
    device->password = settings->firstLoginPassword;
    device->newPassword = settings->firstLoginPassword;
    device->publicKey = QJsonObject();
    device->parseTransKeyReplyThen(reply, &DeviceInfo::sendVideoFormatFirstPasswordWithKey);
}

void firstPasswordKeyed(DeviceInfo* device, const QJsonObject&)
{
    if (device->operation.load() != OperationVideoFormatSet)
        return;
    if (device->publicKey.isEmpty()) {
        qCWarning(lcVideoFormat) << "no usable public key for the first password" << device;
        post(device, kKeyOrResetFailed);
        return;
    }
    const QJsonObject body{{QStringLiteral("data"), QJsonObject{{QStringLiteral("base_enc_password"), device->publicKey}}},
                           {QStringLiteral("version"), QStringLiteral("1.0")}};
    send(device, QStringLiteral("API/FirstLogin/Password/Set"), compact(body), kKeyOrResetFailed,
         &DeviceInfo::onVideoFormatFirstLoginDone);
}

void firstLoginDone(DeviceInfo* device, const QJsonObject&)
{
    if (device->operation.load() == OperationVideoFormatSet)
        post(device, 1032);
}

// The device took the standard. (Operation 32 began with the request; a
// session that already reported the device back has moved it on to the
// reset, and the reset's own signal then moves the page's record.)
void setDone(DeviceInfo* device, const QJsonObject&)
{
    if (device->operation.load() != OperationVideoFormatReset)
        return;
    post(device, 1036);
    Q_EMIT device->setVideoFormatWaitingForSettingReboot();
}

void sendReset(DeviceInfo* device, const QJsonObject&)
{
    if (device->operation.load() != OperationVideoFormatReset)
        return;
    const QString software = QString::fromUtf8(SearchDevRsp::fieldBytes(device->recordCopy().software));
    const QJsonObject body = VideoFormatTask::resetBody(software, device->resetTypes, device->saltKey);
    device->operation.store(OperationVideoFormatFinal);
    send(device, QStringLiteral("API/Maintenance/Reset/Set"), compact(body), kKeyOrResetFailed,
         &DeviceInfo::onVideoFormatResetDone);
}

void resetDone(DeviceInfo* device, const QJsonObject&)
{
    if (device->operation.load() != OperationVideoFormatFinal)
        return;
    Q_EMIT device->setVideoFormatRecoveryFinished();
    // The reset makes the device factory-new: its session is of no more use,
    // and a kept session's login after the restart would be refused (status
    // 3, which would fail the flow). The re-discovery needs no session.
    device->logoutDevice(__LINE__);
}

void requestPublicKey(DeviceInfo* device)
{
    if (device->operation.load() != OperationVideoFormatSet)
        return;
    device->requestTransKey(QStringLiteral("base_x_public"), DeviceEventType::VideoFormat, kKeyOrResetFailed,
                            &DeviceInfo::sendVideoFormatFirstPasswordRequest, &DeviceInfo::onVideoFormatOccurredError);
}

// Worker: the TLS probe (it waits up to 300 ms), then the key exchange on the GUI thread.
void probeThenRequestKey(DeviceInfo* device)
{
    device->probeHttps();
    const DevicePtr self(device);
    QMetaObject::invokeMethod(device, [self] { requestPublicKey(self.get()); }, Qt::QueuedConnection);
}

} // namespace

QJsonObject VideoFormatTask::resetBody(const QString& software, const QList<QByteArray>& factoryTypeItems,
                                       const QJsonObject& secondaryAuthentication)
{
    QJsonObject data{{QStringLiteral("base_secondary_authentication"), secondaryAuthentication}};
    if (software.startsWith(QLatin1String("VC"))) {
        QString kind = QStringLiteral("factory_defaults");
        for (const QByteArray& item : factoryTypeItems) {
            if (item.contains("factory"))
                kind = QString::fromUtf8(item);
        }
        data.insert(QStringLiteral("factory_type"), kind);
    } else {
        for (const char* category : {"ai", "alarm", "channel", "device", "event", "network", "record", "storage", "system"})
            data.insert(QLatin1String(category), true);
    }
    return QJsonObject{{QStringLiteral("data"), data}};
}

QByteArray VideoFormatTask::setBody(const QString& format)
{
    return compact(QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("video_format"), format}}}});
}

void VideoFormatTask::sendFirstLoginRequest(DeviceInfo* device)
{
    if (device->isActivated()) {
        device->onVideoFormatFirstLoginDone(QJsonObject());
        return;
    }
    // A factory-new device has had no login that told whether its web port
    // speaks TLS: a short handshake on a worker says so first (an https-only
    // device refuses the plain request), then the key exchange goes out.
    if (!DeviceInfo::addTask(&probeThenRequestKey, device, 0))
        post(device, kKeyOrResetFailed);
}

void VideoFormatTask::sendSetVideoFormatRequest(DeviceInfo* device)
{
    const QByteArray body = setBody(device->videoFormatText.get());
    qCDebug(lcVideoFormat) << "DeviceInfo::sendSetVideoFormatRequest" << body;
    // A device restarts as soon as it takes the standard, and its session
    // may report that before the answer arrives: from here on a lost
    // session is the expected restart (operation 32 keeps it).
    device->operation.store(OperationVideoFormatReset);
    send(device, QStringLiteral("API/Maintenance/Customfactory/Set"), body, kSetFailed, &DeviceInfo::onVideoFormatSetDone);
}

void VideoFormatTask::install()
{
    DeviceTaskBodies::install(DeviceStep::VideoFormatFirstLogin, &VideoFormatTask::sendFirstLoginRequest);
    DeviceTaskBodies::install(DeviceStep::SendSetVideoFormat, &VideoFormatTask::sendSetVideoFormatRequest);
    DeviceTaskBodies::install(DeviceReplyStep::VideoFormatFirstPassword, &firstPassword);
    DeviceTaskBodies::install(DeviceReplyStep::VideoFormatFirstPasswordKeyed, &firstPasswordKeyed);
    DeviceTaskBodies::install(DeviceReplyStep::VideoFormatFirstLoginDone, &firstLoginDone);
    DeviceTaskBodies::install(DeviceReplyStep::VideoFormatSetDone, &setDone);
    DeviceTaskBodies::install(DeviceReplyStep::VideoFormatReset, &sendReset);
    DeviceTaskBodies::install(DeviceReplyStep::VideoFormatResetDone, &resetDone);
}
