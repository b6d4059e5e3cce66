// Key exchange of the Qt network road and the web continuations of the
// device: the video-format salt and query, and the HTTP firmware upgrade
// between its salt and the upload thread.
#include "device/DeviceInfo.h"

#include "app/LanguageTable.h"
#include "app/LogText.h"
#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "device/DeviceJsonText.h"
#include "device/crypto/DeviceApiCrypto.h"
#include "device/WorkerPool.h"
#include "device/web/WebTransKeyEntry.h"
#include "device/upload/httpRequest.h"
#include "operations/DeviceTaskBodies.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <openssl/crypto.h>

#include <memory>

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

// Clears a password copy once it is used.
struct WipeText {
    std::string& text;
    ~WipeText()
    {
        if (!text.empty())
            OPENSSL_cleanse(&text[0], text.size());
    }
};

// What a TransKey entry yields; computed on a worker, applied on the GUI thread.
struct KeyMaterial {
    QString type;          // "base_salt", "base_x_public" or another (nothing to do)
    int seq = 0;
    std::string cipher;    // proof, or the encrypted new password
    std::string ownKey;    // our X25519 public key (base_x_public)
};

// The CPU work of one entry: the PBKDF2 proof of password for a salt entry,
// or the X25519 encryption of newPassword for a public-key entry. Empty
// cipher when the entry is unusable (no salt, a cost over the bounds, a
// key that does not decode).
KeyMaterial computeKeyMaterial(const WebTransKeyEntry& entry, const std::string& password, const std::string& newPassword)
{
    KeyMaterial material;
    material.type = entry.type;
    material.seq = entry.seq;
    if (!entry.hasKey)
        return material;
    if (material.type == QStringLiteral("base_salt")) {
        if (entry.iterations >= 0)
            deriveSecondaryAuthCipher(password, entry.key.toStdString(), material.cipher, entry.iterations);
    } else if (material.type == QStringLiteral("base_x_public")) {
        encryptPasswordX25519(newPassword, entry.key.mid(1).toStdString(), material.ownKey, material.cipher);
        if (material.ownKey.empty())
            material.cipher.clear();
    }
    return material;
}

// One key-exchange computation travelling from the GUI thread to a worker
// and back. The device is held until the continuation has run.
struct KeyJob {
    DevicePtr device;
    QJsonObject reply;
    HttpSuccessContinuation next = nullptr;
    std::string password;
    std::string newPassword;
    KeyMaterial material;
    ~KeyJob()
    {
        WipeText a{password};
        WipeText b{newPassword};
        WipeText c{material.cipher};
    }
};

void finishKeyJob(const std::shared_ptr<KeyJob>& job)
{
    DeviceInfo* device = job->device.get();
    QMetaObject::invokeMethod(
        device,
        [job] {
            job->device->applyKeyMaterial(job->material.type, job->material.seq, job->material.cipher,
                                          job->material.ownKey);
            (job->device.get()->*job->next)(job->reply);
        },
        Qt::QueuedConnection);
}

void runKeyJob(void* argument)
{
    std::unique_ptr<std::shared_ptr<KeyJob>> holder(static_cast<std::shared_ptr<KeyJob>*>(argument));
    const std::shared_ptr<KeyJob>& job = *holder;
    job->material = computeKeyMaterial(WebTransKeyEntry::first(job->reply), job->password, job->newPassword);
    WipeText a{job->password};
    WipeText b{job->newPassword};
    finishKeyJob(job);
}

// The pool is stopping: the step still ends on the GUI thread, without key material.
void dropKeyJob(void* argument)
{
    std::unique_ptr<std::shared_ptr<KeyJob>> holder(static_cast<std::shared_ptr<KeyJob>*>(argument));
    const std::shared_ptr<KeyJob>& job = *holder;
    job->material = KeyMaterial();
    job->material.type = WebTransKeyEntry::first(job->reply).type;
    finishKeyJob(job);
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

void DeviceInfo::applyKeyMaterial(const QString& type, int seq, const std::string& cipher, const std::string& ownKey)
{
    if (type == QStringLiteral("base_salt")) {
        saltKey = cipher.empty() ? QJsonObject()
                                 : QJsonObject{{QStringLiteral("cipher"), QString::fromStdString(cipher)},
                                               {QStringLiteral("seq"), seq}};
    } else if (type == QStringLiteral("base_x_public")) {
        publicKey = cipher.empty() || ownKey.empty()
            ? QJsonObject()
            : QJsonObject{{QStringLiteral("seq"), seq},
                          {QStringLiteral("cipher"), QStringLiteral("0") + QString::fromStdString(cipher)},
                          {QStringLiteral("peer_key"), QStringLiteral("0") + QString::fromStdString(ownKey)}};
    }
}

void DeviceInfo::parseTransKeyReply(const QJsonObject& reply)
{
    std::string login = deviceApiPasswordBytes(password.reveal());
    std::string next = deviceApiPasswordBytes(newPassword.reveal());
    WipeText wipeLogin{login};
    WipeText wipeNext{next};
    KeyMaterial material = computeKeyMaterial(WebTransKeyEntry::first(reply), login, next);
    WipeText wipeCipher{material.cipher};
    applyKeyMaterial(material.type, material.seq, material.cipher, material.ownKey);
}

void DeviceInfo::parseTransKeyReplyThen(const QJsonObject& reply, HttpSuccessContinuation next)
{
    DevicePtr self(this);
    if (!self || !next)
        return;
    auto job = std::make_shared<KeyJob>();
    job->device = std::move(self);
    job->reply = reply;
    job->next = next;
    job->password = deviceApiPasswordBytes(password.reveal());
    job->newPassword = deviceApiPasswordBytes(newPassword.reveal());
    WorkerPool* pool = keyExchangePool ? keyExchangePool : WorkerPool::GetInstance();
    pool->addTask(&runKeyJob, new std::shared_ptr<KeyJob>(job), 1, &dropKeyJob);
}

void DeviceInfo::requestVideoFormatResetSalt()
{
    requestTransKey(QStringLiteral("base_salt"), DeviceEventType::VideoFormat, 1034,
                    &DeviceInfo::sendVideoFormatResetRequest, &DeviceInfo::onVideoFormatOccurredError);
}

void DeviceInfo::sendVideoFormatResetRequest(QJsonObject reply)
{
    if (operation.load() != OperationVideoFormatReset)
        return;
    saltKey = QJsonObject();
    parseTransKeyReplyThen(reply, &DeviceInfo::sendVideoFormatResetWithProof);
}

void DeviceInfo::sendVideoFormatResetWithProof(QJsonObject reply)
{
    if (operation.load() != OperationVideoFormatReset)
        return; // the flow ended while the proof was made

    // No usable salt (or one whose cost is out of bounds): the key exchange failed.
    if (saltKey.isEmpty()) {
        qCWarning(lcKeys) << "video-format reset without a usable salt" << this;
        postDeviceEvent(this, new QVideoFormatEvent(DeviceEventType::VideoFormat, 1034));
        return;
    }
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
    KT_LOG(QStringLiteral("%1 sending http request").arg(deviceTextForLog(mac())));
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
    saltKey = QJsonObject();
    parseTransKeyReplyThen(reply, &DeviceInfo::sendUpgradeTokenWithProof);
}

void DeviceInfo::sendUpgradeTokenWithProof(QJsonObject reply)
{
    FirmwarePackagePtr package = firmwarePackage();
    if (!package) {
        package = FirmwarePackage::fromFile(firmwarePath);
        setFirmwarePackage(package);
    }
    Q_UNUSED(reply)
    if (!package || saltKey.isEmpty()) {
        qCWarning(lcKeys) << "upgrade without a package or a usable salt" << this;
        postDeviceEvent(this, new QUpgradeEvent(DeviceEventType::Upgrade, kUploadFailedCode));
        return;
    }
    QJsonArray head;
    for (int i = 0; i < FirmwarePackage::HeadSize; ++i)
        head.append(package->headByte(i));
    const QString fileName =
        firmwarePath.isEmpty() ? package->fileName() : QFileInfo(firmwarePath).fileName();
    QJsonObject data{
        {QStringLiteral("base_secondary_authentication"), saltKey},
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
