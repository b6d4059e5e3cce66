/*
 * Moves a device's configuration between the device and a file on the PC. Export reads on the
 * worker and queues the bytes to the GUI thread, where saveOnGuiThread asks for a path, writes the
 * file and sets the final status; import reads the file on the worker, sends it and ends through
 * TaskEnd::finish. DeviceInfo::webRoad() picks the web or the library variant in both directions.
 * The read functions report failure as an empty QByteArray, so no caller may treat empty bytes as
 * a configuration.
 */
#include "operations/ConfigTransferTask.h"

#include "app/LanguageTable.h"
#include "app/LogText.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DevicePtr.h"
#include "operations/DeviceTaskBodies.h"
#include "operations/frame/TaskEnd.h"
#include "operations/frame/TaskWebClient.h"
#include "operations/frame/TransKeyExchange.h"
#include "pages/DevicePageContracts.h"
#include "platform/devicelibs/KtNet.h"
#include "table/DeviceTableKind.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

#include <cstring>
#include <memory>

Q_LOGGING_CATEGORY(lcConfig, "kt.operations.config", QtWarningMsg)

namespace ConfigTransferTask {
namespace {

// Counted in QChars before ".txt" is added, so a proposed name has at most 68.
constexpr int kMaxBaseNameLength = 64;

// The length test is needed because Qt also decodes base64 whose padding is missing: "QUI="
// passes, "QUI" does not. Strict decoding then refuses foreign characters that the default mode
// would skip.
bool isBase64(const QByteArray& text)
{
    if (text.isEmpty() || text.size() % 4 != 0)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    return decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok && !decoded.decoded.isEmpty();
}

// Only selects the log lines of webProofs; the exchange and the two proofs are the same for both
// directions.
enum class Transfer { Export, Import };

// The key exchange and the two proofs of both web requests: the password
// the device expects sealed (E) and the proof of the login password (S).
bool webProofs(TaskWebClient& client, DeviceInfo& device, Json::Value* data, Transfer transfer)
{
    TransKeyExchange keys;
    Json::Value sealed, proof;
    const bool exchanged = keys.request(client, {TransKeyExchange::KeyType::PublicKey, TransKeyExchange::KeyType::Salt});
    if (transfer == Transfer::Export) {
        qDebug() << "build_curl111:" << exchanged << "IP:" << deviceTextForLog(device.ip())
                 << "url: Maintenance/TransKey/Get";
    } else {
        qDebug() << "Import build_curl111:" << exchanged << "url: Maintenance/TransKey/Get";
        if (!exchanged)
            qDebug() << "Import parseFromStream ERROR";
    }
    // The order matters: both proofs are built from the keys, so neither is attempted after a
    // failed exchange. The output is filled only once both exist, so a false return leaves no
    // half-built request.
    if (!exchanged || !keys.encryptedPassword(0, device.newPassword.reveal(), &sealed)
        || !keys.secondaryAuthentication(1, device.password.reveal(), &proof))
        return false;
    (*data)["base_enc_password"] = sealed;
    (*data)["base_secondary_authentication"] = proof;
    return true;
}

QByteArray readOverWeb(DeviceInfo& device)
{
    TaskWebClient client(device);
    Json::Value body(Json::objectValue);
    body["version"] = "1.0";
    if (!webProofs(client, device, &body["data"], Transfer::Export))
        return QByteArray();
    const TaskWebReply reply = client.post("/API/Maintenance/ParamManagement/Get", body);
    qDebug() << "build_curl222:" << reply.httpOk << "IP:" << deviceTextForLog(device.ip())
             << "url: Maintenance/ParamManagement/Get";
    if (reply.httpOk && !reply.parsed)
        qDebug() << "parseFromStream ERROR";
    // A refusal or a reply without the configuration is a failed export,
    // never an empty backup.
    if (!reply.transportOk() || !reply.resultOk())
        return QByteArray();
    // A keyed lookup on a jsoncpp value that is neither an object nor null is an error, hence the
    // isObject test first. A missing "param" comes back as null and fails the isString test below.
    const Json::Value& data = reply.root["data"];
    const Json::Value& param = data.isObject() ? data["param"] : Json::Value::nullSingleton();
    if (!param.isString())
        return QByteArray();
    // Cleaning has to precede the check: "QUJD", a CR LF pair and "REVG" are 10 bytes and would
    // fail the multiple-of-four rule, while the cleaned 8 bytes pass.
    const QByteArray text = cleanParamText(QByteArray::fromStdString(param.asString()));
    if (!isBase64(text))
        return QByteArray();
    // The file form is decided here. Decoding cannot yield empty bytes, because isBase64 has
    // already required a non-empty result.
    return device.encodeConfig ? text : QByteArray::fromBase64(text);
}

QByteArray readOverLibrary(DeviceInfo& device)
{
    // Flag and buffer are reset before the call, so what an earlier export left behind cannot pass
    // for this one's result.
    device.exportDelivered.store(false);
    device.exportedConfig.set(QByteArray());
    NetExportHeader header;
    header.user = device.callbackUser();
    header.callback = &DeviceInfo::exportConfigCallback;
    // Success needs both a nonzero return and the delivered flag. The flag is read as soon as the
    // call returns, so a later delivery does not count.
    if (KtNetExportBackupNew(KtNetHandle(device.sessionHandle.load()), &header) == 0
        || !device.exportDelivered.load())
        return QByteArray();
    const QByteArray bytes = device.exportedConfig.get();
    // The device object does not keep a second copy of the configuration once the caller has it.
    device.exportedConfig.set(QByteArray());
    return bytes;
}

bool sendOverWeb(DeviceInfo& device, const QByteArray& fileBytes)
{
    TaskWebClient client(device);
    Json::Value body(Json::objectValue);
    body["version"] = "1.0";
    if (!webProofs(client, device, &body["data"], Transfer::Import))
        return false;
    // The encode choice tells how to read the file; its contents are not inspected. When set, the
    // file is taken as base64 and goes out unchanged; when clear, raw bytes are encoded here, 3
    // bytes becoming 4 characters. The choice must therefore match the one used at export.
    const QByteArray param = device.encodeConfig ? fileBytes : fileBytes.toBase64();
    body["data"]["param"] = param.toStdString();
    const TaskWebReply reply = client.post("/API/Maintenance/ParamManagement/Set", body);
    qDebug() << "Import build_curl222:" << reply.httpOk << "url: Maintenance/ParamManagement/Set";
    return reply.statusAloneOk();
}

bool sendOverLibrary(DeviceInfo& device, const QByteArray& fileBytes, const QString& fileName)
{
    // Bounds the copy into the block's data area below.
    if (std::size_t(fileBytes.size()) > sizeof(NetImportBlock::data))
        return false;
    // On the heap because the data area alone takes 384 KiB, a heavy load for a worker's stack.
    auto block = std::make_unique<NetImportBlock>();
    std::memset(block.get(), 0, sizeof(NetImportBlock));
    block->size = sizeof(NetImportBlock);
    block->length = std::uint32_t(fileBytes.size());
    // The device gets the bare file name without its folder, cut to the size of the field; the
    // zeroed block pads a shorter name.
    const QByteArray name = QFileInfo(fileName).fileName().toLatin1().left(int(sizeof block->fileName));
    std::memcpy(block->fileName, name.constData(), std::size_t(name.size()));
    std::memcpy(block->data, fileBytes.constData(), std::size_t(fileBytes.size()));
    // Only 1 counts as success here, whereas the export call accepts any nonzero value.
    return KtNetRemoteParamImportNew(KtNetHandle(device.sessionHandle.load()), block.get()) == 1;
}

// GUI thread: the dialog, the file, the status and the notification.
void saveOnGuiThread(const DevicePtr& device, const QByteArray& bytes)
{
    // Stays the result for empty bytes and for a failed write; only a completed write replaces it.
    int status = ExportFailed;
    if (bytes.isEmpty()) {
        KT_LOG(QStringLiteral("configuration export of a device failed: no usable configuration"));
    } else {
        const QString path = DevicePageContracts::chooseSaveFile(
            LanguageTable::text(116), proposedFileName(device->devName()), QStringLiteral("Export File (*.txt)"));
        QString error;
        if (path.isEmpty()) {
            // Cancelled: nothing happened to the row's device or file.
            device->setStatus(device->statusBeforeExport.load());
            device->notifyPages(true);
            return;
        }
        if (writeBackupFile(path, bytes, &error))
            status = Exported;
        else
            KT_LOG(QStringLiteral("configuration backup not written: %1").arg(error));
    }
    device->setStatus(status);
    // Both ways out of this function notify with true; the progress notice in startExportDevice
    // passes false.
    device->notifyPages(true);
}

} // namespace

// Keeps bytes 0x21 to 0x7f and nothing else. Characters in that range that are not base64 survive
// and are left for isBase64 to refuse. The unsigned cast makes the comparison independent of
// whether char is signed.
QByteArray cleanParamText(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u > 0x20 && u <= 0x7f)
            out.append(c);
    }
    return out;
}

QByteArray readConfiguration(DeviceInfo& device)
{
    return DeviceInfo::webRoad() ? readOverWeb(device) : readOverLibrary(device);
}

qint64 maxImportBytes()
{
    return DeviceInfo::webRoad() ? qint64(HttpCurlClient::kMaxReplyBytes) : MaxLibraryImportBytes;
}

// Repeats the size check of startImportDevice on the bytes actually read, since the file may have
// changed after its size was taken.
bool sendConfiguration(DeviceInfo& device, const QByteArray& fileBytes, const QString& fileName)
{
    if (fileBytes.isEmpty() || fileBytes.size() > maxImportBytes())
        return false;
    return DeviceInfo::webRoad() ? sendOverWeb(device, fileBytes) : sendOverLibrary(device, fileBytes, fileName);
}

// Does not set a final status itself: an empty read is passed on too, and saveOnGuiThread turns it
// into ExportFailed.
void startExportDevice(DeviceInfo* device)
{
    if (!device)
        return;
    // The queued lambda carries a copy of this pointer, so it lasts until the save has run, after
    // this function has returned.
    const DevicePtr held(device);
    const QByteArray bytes = readConfiguration(*device);
    // While the save dialog is open the row says the export is still at it.
    if (!bytes.isEmpty()) {
        device->setStatus(4);
        device->notifyPages(false);
    }
    // The step's row closes the session once this returns; the dialog waits
    // for no device.
    QMetaObject::invokeMethod(
        device, [held, bytes] { saveOnGuiThread(held, bytes); }, Qt::QueuedConnection);
}

void startImportDevice(DeviceInfo* device)
{
    if (!device)
        return;
    const QString path = device->importPath;
    QFile file(path);
    int status = ImportFailed;
    if (!file.open(QIODevice::ReadOnly)) {
        // The size tests come before readAll, so an oversized file is never loaded into memory.
        KT_LOG(QStringLiteral("Failed to open file: %1").arg(deviceTextForLog(path)));
    } else if (file.size() > maxImportBytes()) {
        KT_LOG(QStringLiteral("backup file too large for a device: %1 bytes").arg(file.size()));
    } else if (file.size() == 0) {
        KT_LOG(QStringLiteral("backup file empty: nothing sent"));
    } else {
        const QByteArray bytes = file.readAll();
        // Closed before the transfer, so the file is not held open while the device answers.
        file.close();
        qDebug() << "Import strPath:" << path << "size:" << bytes.size();
        if (sendConfiguration(*device, bytes, path))
            status = Imported;
    }
    TaskEnd::finish(device, status, ImportExportTable);
}

// Example: "../Cam:1" becomes ".._Cam_1" after replacement, then "_Cam_1.txt" once the leading
// dots are gone.
QString proposedFileName(const QString& deviceName)
{
    QString base;
    for (const QChar c : deviceName) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.')
            || c == QLatin1Char(' '))
            base.append(c);
        else
            base.append(QLatin1Char('_'));
    }
    base = base.trimmed();
    while (base.startsWith(QLatin1Char('.')))
        base.remove(0, 1);
    // The second trim removes a space that the cut left at the end or that followed a removed dot.
    base = base.left(kMaxBaseNameLength).trimmed();
    // A name with nothing usable, such as "///" turned into "___", falls back to "device".
    if (base.isEmpty() || base.count(QLatin1Char('_')) == base.size())
        base = QStringLiteral("device");
    return base + QStringLiteral(".txt");
}

bool writeBackupFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << "File open error:" << file.errorString();
        if (error)
            *error = file.errorString();
        return false;
    }
    // The backup holds the device's whole configuration: owner only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // commit renames the temporary file over the target and runs only after every byte was
    // accepted, so a full disk leaves the old backup in place.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        qDebug() << "Write error:" << file.errorString();
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

void install()
{
    DeviceTaskBodies::install(DeviceStep::StartExport, &startExportDevice);
    DeviceTaskBodies::install(DeviceTask::StartImport, &startImportDevice);
}

} // namespace ConfigTransferTask
