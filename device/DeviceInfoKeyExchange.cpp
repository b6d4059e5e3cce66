// Key exchange of the Qt network road and the web continuations of the
// device: the video-format salt and query, and the HTTP firmware upgrade
// between its salt and the upload thread.
#include "device/DeviceInfo.h"

#include "app/LanguageTable.h"
#include "device/DeviceEvents.h"
#include "device/DeviceJsonText.h"
#include "device/crypto/DeviceApiCrypto.h"
#include "device/upload/httpRequest.h"
#include "operations/DeviceTaskBodies.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcKeys, "kt.device.keys", QtWarningMsg)

namespace {

constexpr int kUploadFailedCode = 390;
constexpr int kUploadBeginsCode = 764;
constexpr int kUploadSpeedUnits = 16;
constexpr int kMaxFormatTextLength = 32;

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray keyRequestBody(const QString& keyType)
{
    QJsonObject data;
    data.insert(QStringLiteral("type"), QJsonArray{keyType});
    QJsonObject body;
    body.insert(QStringLiteral("data"), data);
    return compact(body);
}

// The first entry of a TransKey reply; empty when there is none.
QJsonObject firstKeyEntry(const QJsonObject& reply)
{
    const QJsonArray list = reply.value(QStringLiteral("data")).toObject().value(QStringLiteral("Key_lists")).toArray();
    return list.isEmpty() ? QJsonObject() : list.first().toObject();
}

// A proof of the login password from one salt entry; empty when the entry
// has no usable salt.
std::string proofFor(const QJsonObject& entry, const QString& password)
{
    const QJsonValue key = entry.value(QStringLiteral("key"));
    const QJsonValue iter = entry.value(QStringLiteral("iter"));
    if (!key.isString() || !iter.isDouble())
        return std::string();
    std::string cipher;
    deriveSecondaryAuthCipher(deviceApiPasswordBytes(password), key.toString().toStdString(), cipher,
                              iter.toInt());
    return cipher;
}

// A request of the HTTP upgrade chain: its failures post 1001 with 390.
HttpRequestParam upgradeRequest(const QString& path, const QByteArray& body, HttpSuccessContinuation onSuccess)
{
    HttpRequestParam param;
    param.path = path;
    param.body = body;
    param.failEventType = DeviceEventType::Upgrade;
    param.failEventCode = kUploadFailedCode;
    param.onSuccess = onSuccess;
    param.onFailure = &DeviceInfo::onUpgradeOccurredError;
    return param;
}

bool printableText(const QString& text, int maxLength)
{
    if (text.isEmpty() || text.size() > maxLength)
        return false;
    for (const QChar c : text) {
        if (!c.isPrint())
            return false;
    }
    return true;
}

} // namespace

void DeviceInfo::requestTransKey(const QString& keyType, int failEventType, int failEventCode,
                                 HttpSuccessContinuation onSuccess, HttpFailureContinuation onFailure)
{
    HttpRequestParam param;
    param.path = QStringLiteral("API/Login/TransKey/Get");
    param.body = keyRequestBody(keyType);
    param.failEventType = failEventType;
    param.failEventCode = failEventCode;
    param.onSuccess = onSuccess;
    param.onFailure = onFailure;
    sendHttpRequest(param);
}

void DeviceInfo::parseTransKeyReply(const QJsonObject& reply)
{
    const QJsonObject entry = firstKeyEntry(reply);
    const QString type = entry.value(QStringLiteral("type")).toString();
    const QJsonValue seq = entry.value(QStringLiteral("seq"));
    if (type == QStringLiteral("base_salt")) {
        const std::string cipher = proofFor(entry, password.reveal());
        if (cipher.empty())
            return;
        saltKey = QJsonObject{{QStringLiteral("cipher"), QString::fromStdString(cipher)},
                              {QStringLiteral("seq"), seq.toInt()}};
    } else if (type == QStringLiteral("base_x_public")) {
        const QJsonValue key = entry.value(QStringLiteral("key"));
        if (!key.isString())
            return;
        std::string ownKey;
        std::string cipher;
        encryptPasswordX25519(deviceApiPasswordBytes(newPassword.reveal()), key.toString().mid(1).toStdString(),
                              ownKey, cipher);
        if (cipher.empty() || ownKey.empty())
            return;
        publicKey = QJsonObject{{QStringLiteral("seq"), seq.toInt()},
                                {QStringLiteral("cipher"), QStringLiteral("0") + QString::fromStdString(cipher)},
                                {QStringLiteral("peer_key"), QStringLiteral("0") + QString::fromStdString(ownKey)}};
    }
}

void DeviceInfo::requestVideoFormatResetSalt()
{
    requestTransKey(QStringLiteral("base_salt"), DeviceEventType::VideoFormat, 1034,
                    &DeviceInfo::sendVideoFormatResetRequest, &DeviceInfo::onVideoFormatOccurredError);
}

void DeviceInfo::sendVideoFormatResetRequest(QJsonObject reply)
{
    parseTransKeyReply(reply);
    DeviceTaskBodies::replyStep(DeviceReplyStep::VideoFormatReset)(this, reply);
}

void DeviceInfo::onVideoFormatQueried(QJsonObject reply)
{
    if (reply.value(QStringLiteral("result")).toString() != QStringLiteral("success"))
        return;
    const QJsonValue format = reply.value(QStringLiteral("data")).toObject().value(QStringLiteral("video_format"));
    // Shown in the table: only a short printable text is taken.
    if (format.isString() && printableText(format.toString(), kMaxFormatTextLength))
        videoFormatText = format.toString();
    else
        videoFormatText = LanguageTable::text(317);
}

void DeviceInfo::onVideoFormatOccurredError(HttpRequestParam param)
{
    qCDebug(lcKeys) << "DeviceInfo::onVideoFormatOccurredError" << ip() << "set format failed.";
    postDeviceEvent(this, new QVideoFormatEvent(QEvent::Type(param.failEventType), param.failEventCode));
}

void DeviceInfo::onUpgradeOccurredError(HttpRequestParam param)
{
    postDeviceEvent(this, new QUpgradeEvent(QEvent::Type(param.failEventType), param.failEventCode));
}

void DeviceInfo::startWebUpgrade()
{
    // The web upgrade rides on the wrapper session; without one it cannot
    // go on, so it fails here instead of reporting a failure and continuing.
    if (wrapperHandle.load() == 0) {
        postDeviceEvent(this, new QUpgradeEvent(DeviceEventType::Upgrade, kUploadFailedCode));
        return;
    }
    sendHttpRequest(upgradeRequest(QStringLiteral("API/Maintenance/TransKey/Get"),
                                   keyRequestBody(QStringLiteral("base_salt")),
                                   &DeviceInfo::sendUpgradeTokenRequest));
}

void DeviceInfo::sendUpgradeTokenRequest(QJsonObject reply)
{
    FirmwarePackagePtr package = firmwarePackage();
    if (!package) {
        package = FirmwarePackage::fromFile(firmwarePath);
        setFirmwarePackage(package);
    }
    const QJsonObject entry = firstKeyEntry(reply);
    const std::string proof = proofFor(entry, password.reveal());
    if (!package || proof.empty()) {
        qCWarning(lcKeys) << "upgrade without a package or a usable salt" << this;
        postDeviceEvent(this, new QUpgradeEvent(DeviceEventType::Upgrade, kUploadFailedCode));
        return;
    }
    QJsonArray head;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(package->data());
    for (int i = 0; i < FirmwarePackage::MinimumSize; ++i)
        head.append(int(bytes[i]));
    const QString fileName =
        firmwarePath.isEmpty() ? package->fileName() : QFileInfo(firmwarePath).fileName();
    QJsonObject data{
        {QStringLiteral("base_secondary_authentication"),
         QJsonObject{{QStringLiteral("cipher"), QString::fromStdString(proof)},
                     {QStringLiteral("seq"), entry.value(QStringLiteral("seq")).toInt()}}},
        {QStringLiteral("file_name"), fileName},
        {QStringLiteral("file_size"), package->size()},
        {QStringLiteral("upgrade_head"), head},
    };
    const QJsonObject body{{QStringLiteral("version"), QStringLiteral("1.0")}, {QStringLiteral("data"), data}};
    sendHttpRequest(upgradeRequest(QStringLiteral("API/Maintenance/SystemUpgrade/Token"), compact(body),
                                   &DeviceInfo::startHttpUpload));
}

void DeviceInfo::startHttpUpload(QJsonObject reply)
{
    postDeviceEvent(this, new QUpgradeEvent(DeviceEventType::Upgrade, kUploadBeginsCode));
    const QByteArray token =
        reply.value(QStringLiteral("data")).toObject().value(QStringLiteral("upgrade_token")).toString().toLatin1();
    const FirmwarePackagePtr package = firmwarePackage();
    // The token goes into a request header; the package must be the one announced.
    if (!DeviceJsonText::isHeaderSafe(token) || !package || uploadThread.load()) {
        qCWarning(lcKeys) << "upload not started" << this;
        postDeviceEvent(this, new QUpgradeEvent(DeviceEventType::Upgrade, kUploadFailedCode));
        return;
    }
    auto* thread = new httpRequest(this);
    uploadThread.store(thread);
    connect(thread, &httpRequest::taskFinished, this, &DeviceInfo::checkUpgradeResult);
    thread->configureClient(cookie.reveal(), csrfToken.reveal(), ip(), https.load(), webPort());
    thread->setUploadParams(webUrl(QStringLiteral("API/Maintenance/SystemUpgrade/Upgrade")), token, firmwarePath,
                            package->size(), kUploadSpeedUnits);
    thread->setPackage(package);
    thread->start(QThread::InheritPriority);
}
