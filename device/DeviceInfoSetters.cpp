// The setters that fill a DeviceInfo before an operation, and the copy of
// its search record.
#include "device/DeviceInfo.h"

#include "app/VdAppSetting.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstring>

namespace {

// The position of a text is the codec number codecIndexFor returns, so the order is part of the
// contract: "H264" is 0, "MJPEG" is 2, "H265+" is 4. Inserting an entry anywhere but at the end
// renumbers those after it.
const QStringList& codecTable()
{
    static const QStringList table = {
        QStringLiteral("H264"), QStringLiteral("H265"), QStringLiteral("MJPEG"),
        QStringLiteral("H264+"), QStringLiteral("H265+"),
    };
    return table;
}

// Device-library resolution numbers: the position of the first equal text.
// Positions 22, 25, 30 and 65 repeat earlier texts and are never matched.
const QStringList& resolutionTable()
{
    // The repeated texts hold places for the entries behind them. "1920*1080" is found at 21, its
    // repeat fills 22, and "720*576" therefore gets 23; dropping the repeat would shift each later
    // number by one.
    static const QStringList table = {
        "176*144",   "352*288",   "352*576",   "704*288",   "704*576",   "236*144",
        "464*288",   "464*576",   "928*288",   "928*576",   "320*240",   "640*480",
        "1024*768",  "1400*1050", "1600*1200", "2048*1536", "854*480",   "1680*1050",
        "1920*1200", "2560*1600", "1280*720",  "1920*1080", "1920*1080", "720*576",
        "1280*960",  "2048*1536", "2592*1944", "2048*1520", "2304*1296", "3840*2160",
        "2048*1536", "240*240",   "256*256",   "480*480",   "512*512",   "720*720",
        "1024*1024", "1080*1080", "1280*1280", "1520*1520", "1536*1536", "1920*1920",
        "1944*1944", "1960*1960", "1984*1984", "2016*2016", "2048*2048", "2064*2064",
        "2080*2080", "2096*2096", "2128*2128", "2144*2144", "2160*2160", "2560*2560",
        "2832*2832", "2848*2848", "2864*2864", "2880*2880", "2896*2896", "2912*2912",
        "2928*2928", "2944*2944", "2960*2960", "2976*2976", "3000*3000", "3000*3000",
        "3072*1728", "2880*2160", "2560*1440", "2944*1656", "2880*1620", "4096*3072",
    };
    return table;
}

// An empty text falls back to the record's field.
QString orRecord(const QString& given, const QString& fromRecord)
{
    return given.isEmpty() ? fromRecord : given;
}

// Zero means "not given" and takes the record's port. The mask keeps the low 16 bits, so 65616
// becomes 80 instead of being refused.
quint16 portOrRecord(int given, int fromRecord)
{
    return quint16((given == 0 ? fromRecord : given) & 0xffff);
}

// Joins the 16 bytes as eight groups of four lower-case hex digits, with zeros written out and no
// "::" shortening: bytes fe 80 give "fe80", bytes 00 01 give "0001".
QString ipv6FromRaw(const std::uint8_t (&raw)[16])
{
    QStringList groups;
    for (int i = 0; i < 16; i += 2)
        groups << QStringLiteral("%1%2")
                      .arg(raw[i], 2, 16, QLatin1Char('0'))
                      .arg(raw[i + 1], 2, 16, QLatin1Char('0'));
    return groups.join(QLatin1Char(':'));
}

} // namespace

// The match is exact and case-sensitive; a text that is not in the table gives -1, which callers
// must test before using it as an index.
int DeviceInfo::codecIndexFor(const QString& codecText)
{
    return codecTable().indexOf(codecText);
}

int DeviceInfo::resolutionIndexFor(const QString& resolutionText)
{
    return resolutionTable().indexOf(resolutionText);
}

// Decides which set of fields the setters fill. Editions 43 and 44 answer true whatever the
// protocol; for other editions protocol 0 decides.
bool DeviceInfo::webRoad()
{
    const VdAppSetting* settings = VdAppSetting::GetInstance();
    const int edition = settings->edition;
    return edition == 43 || edition == 44 || settings->protocol == 0;
}

void DeviceInfo::setLoginAndStreamParams(const QString& user, const QString& password,
                                         const QString& newPassword,
                                         const QString& secondPassword,
                                         const QString& frameRateText, const QString& codecText,
                                         const QString& resolutionText, int streamIndex,
                                         int bitrateLevel, int bitrate, int customBitrate,
                                         int bitrateMode, int iFrameInterval)
{
    this->user = user;
    this->password = password;
    this->newPassword = newPassword;
    this->secondPassword = secondPassword;
    streamResolutionText = resolutionText;
    streamFrameRateText = frameRateText;
    streamCodecText = codecText;
    this->bitrate = bitrate;
    this->streamIndex = streamIndex;
    this->bitrateMode = bitrateMode;
    this->iFrameInterval = iFrameInterval;
    // On this road the stream choice stays as the texts stored above, plus customBitrate. The
    // level, the numeric frame rate and the two table indexes are left as they were, since the
    // code below that fills them is not reached.
    if (webRoad()) {
        this->customBitrate = customBitrate;
        return;
    }
    this->bitrateLevel = bitrateLevel;
    bool ok = false;
    const int rate = frameRateText.toInt(&ok, 10);
    // A text that is not wholly a decimal number gives 0: "25" is stored as 25, "25fps" as 0.
    frameRate = ok ? rate : 0;
    resolutionTextCopy = resolutionText;
    const int codec = codecIndexFor(codecText);
    // An unknown text keeps the earlier index, so -1 never reaches codecIndex; resolutionIndex
    // follows the same rule.
    if (codec >= 0)
        codecIndex = codec;
    const int resolution = resolutionIndexFor(resolutionText);
    if (resolution >= 0)
        resolutionIndex = resolution;
}

void DeviceInfo::setLoginParams(const QString& user, const QString& password)
{
    this->user = user;
    this->password = password;
    // Clears what an earlier setLoginAndStreamParams may have left, so a plain login does not
    // carry old replacement passwords along.
    newPassword = QString();
    secondPassword = QString();
}

// Prepares the values modifyDevice sends. Empty texts and zero ports are filled from the search
// record, so a caller passes just what should change.
void DeviceInfo::setNetworkParams(const QString& ip, int mediaPort, int webPort,
                                  const QString& gateway, const QString& netmask, int netMode,
                                  const QString& dns1, const QString& dns2)
{
    // One copy serves all the fallbacks below, so they come from the same state of the record even
    // if it is updated meanwhile.
    const SearchDevRsp r = record.get();
    newIp = orRecord(ip, SearchDevRsp::fieldText(r.ip));
    newMediaPort = portOrRecord(mediaPort, r.mediaPort);
    const quint16 port = portOrRecord(webPort, r.webPort);
    newGateway = orRecord(gateway, SearchDevRsp::fieldText(r.gateway));
    newNetmask = orRecord(netmask, SearchDevRsp::fieldText(r.netmask));
    newDns1 = orRecord(dns1, SearchDevRsp::fieldText(r.dns1));
    newDns2 = orRecord(dns2, SearchDevRsp::fieldText(r.dns2));
    // Stored as given; modifyDevice treats 0 as DHCP and any other value as static.
    newNetMode = netMode;

    const VdAppSetting* settings = VdAppSetting::GetInstance();
    const int edition = settings->edition;
    // The web port has two homes: modifyDevice reads newWebPort for the KtNet record and
    // httpWebPort for the JSON job. The road normally picks one, but for editions 34 and 11 with
    // the search page current, the device's origin decides instead. The field not picked keeps its
    // old value.
    bool toHttpPort = webRoad();
    if ((edition == 34 || edition == 11) && settings->searchPageCurrent)
        toHttpPort = origin != 0;
    if (toHttpPort)
        httpWebPort = port;
    else
        newWebPort = port;
}

// Unlike setNetworkParams, this leaves the DNS texts and httpWebPort untouched; the web port goes
// to newWebPort on either road.
void DeviceInfo::setBatchNetworkParams(const QString& ip, int mediaPort, int webPort,
                                       const QString& gateway, const QString& netmask,
                                       int netMode)
{
    const SearchDevRsp r = record.get();
    newIp = orRecord(ip, SearchDevRsp::fieldText(r.ip));
    newMediaPort = portOrRecord(mediaPort, r.mediaPort);
    // Any value below 1 means "not given" here, so -1 takes the record's port, whereas
    // portOrRecord falls back for 0 alone.
    newWebPort = quint16((webPort < 1 ? r.webPort : webPort) & 0xffff);
    newGateway = orRecord(gateway, SearchDevRsp::fieldText(r.gateway));
    newNetmask = orRecord(netmask, SearchDevRsp::fieldText(r.netmask));
    newNetMode = netMode;
}

void DeviceInfo::setChangeDeviceParams(const QString& user, const QString& password,
                                       const QString& deviceName, const QString& deviceType)
{
    this->user = user;
    this->password = password;
    // Edition 40 devices take Latin-1 names; every other edition UTF-8.
    if (VdAppSetting::GetInstance()->edition == 40) {
        // The encoding changes the byte length as well as the bytes: "é" is one byte in Latin-1
        // and two in UTF-8.
        newDeviceName = deviceName.toLatin1();
        newDeviceType = deviceType.toLatin1();
    } else {
        newDeviceName = deviceName.toUtf8();
        newDeviceType = deviceType.toUtf8();
    }
}

void DeviceInfo::setInitPassword(const QString& password, bool syncPassword)
{
    initPassword = password.toLatin1();
    this->syncPassword = syncPassword;
}

// The three restore setters share recoveryMode: 2 here, 0 for the SDK groups, 1 for the HTTP
// groups. The last one called decides the mode; values stored by the others stay but are not
// cleared.
void DeviceInfo::setFactoryResetKind(int kind)
{
    factoryResetKind = kind;
    recoveryMode = 2;
}

void DeviceInfo::setSdkRestoreGroups(bool g0, bool g1, bool g2, bool g3, bool g4, bool g5,
                                     bool g6, bool g7, bool g8, bool g9, bool g10)
{
    sdkRestoreGroups = {g0, g1, g2, g3, g4, g5, g6, g7, g8, g9, g10};
    recoveryMode = 0;
}

void DeviceInfo::setHttpRestoreGroups(bool g0, bool g1, bool g2, bool g3, bool g4, bool g5,
                                      bool g6, bool g7, bool g8)
{
    httpRestoreGroups = {g0, g1, g2, g3, g4, g5, g6, g7, g8};
    recoveryMode = 1;
}

// A non-null block must have at least DeviceInfoBlockSize readable bytes, as no length is passed.
// The bytes are copied, so the caller may release the block afterwards; null empties the stored
// one.
void DeviceInfo::setDeviceInfoBlock(const void* block)
{
    if (!block) {
        deviceInfoBlock.clear();
        return;
    }
    deviceInfoBlock = QByteArray(static_cast<const char*>(block), DeviceInfoBlockSize);
}

void DeviceInfo::setFactoryExtraTexts(const QString& keyText, const QString& boardText)
{
    factoryKeyText = keyText;
    factoryBoardText = boardText;
}

void DeviceInfo::setOsdParams(int nameX, int nameY, int dateX, int dateY, QString channelName)
{
    osdNameX = nameX;
    osdNameY = nameY;
    osdDateX = dateX;
    osdDateY = dateY;
    osdChannelName = std::move(channelName);
}

void DeviceInfo::setDateTime(const QDateTime& dateTime)
{
    this->dateTime = dateTime;
}

// Takes over one search answer in three steps: the DNS support flags from the JSON, the record
// itself, then the IPv6 text and the ONVIF mark. An empty JSON text keeps the earlier JSON and
// flags.
void DeviceInfo::setSearchResult(const SearchDevRsp* source, std::string extraJson,
                                 bool onvifMode)
{
    if (!extraJson.empty()) {
        searchExtraJson = QByteArray(extraJson.data(), int(extraJson.size()));
        const QJsonDocument doc = QJsonDocument::fromJson(searchExtraJson);
        if (doc.isObject()) {
            const QJsonObject limits = doc.object();
            // A missing key, or a value that is not a JSON boolean, counts as false.
            wiredDns1Supported = limits.value(QLatin1String("wired_dns1")).toBool();
            wiredDns2Supported = limits.value(QLatin1String("wired_dns2")).toBool();
        }
    }
    const VdAppSetting* settings = VdAppSetting::GetInstance();
    const int edition = settings->edition;
    // Must follow the JSON step, because edition 50 overrides whatever the JSON said.
    if (edition == 50) {
        wiredDns1Supported = true;
        wiredDns2Supported = true;
    }
    // Without a source the record and the IPv6 address stay, but the JSON flags set above have
    // already taken effect.
    if (!source) {
        isOnvif = onvifMode;
        return;
    }

    // Tells whether source is laid out as a full SearchDevRsp. If not, copying sizeof r bytes
    // would fill devId and the fields behind it with unrelated data.
    const bool wholeCopy = (origin == 1 || origin == 2)
                           && (edition == 34 || edition == 11 || settings->protocol != 1);
    QString ipv6Text;
    record.update([&](SearchDevRsp& r) {
        if (wholeCopy) {
            std::memcpy(&r, source, sizeof r);
            ipv6Text = SearchDevRsp::fieldText(r.ipv6);
        } else {
            // A native record: bytes 452.. carry other data, the analog count
            // and IPv6 address come in their native fields.
            std::memcpy(&r, source, offsetof(SearchDevRsp, devId));
            // The copy stops before devId, so without these two clears the id and key of an
            // earlier result would remain.
            std::memset(r.devId, 0, sizeof r.devId);
            std::memset(r.devEnc, 0, sizeof r.devEnc);
            r.analogNum = r.analogCount;
            // A zero first byte is taken as "no address". The text is built after the copy because
            // ipv6Raw is read from r, not from source.
            if (r.ipv6Raw[0] != 0)
                ipv6Text = ipv6FromRaw(r.ipv6Raw);
        }
        // Runs after either kind of copy, since the copy would bring the cleared bytes back.
        // Everything from p2pId to the end of the record is zeroed; the mode and media port are
        // set after that, so their values hold wherever the fields lie.
        if (onvifMode) {
            char* bytes = reinterpret_cast<char*>(&r);
            std::memset(bytes + offsetof(SearchDevRsp, p2pId), 0,
                        sizeof r - offsetof(SearchDevRsp, p2pId));
            r.netMode = NetModeStatic;
            r.mediaPort = 0;
        }
    });
    // An answer without an IPv6 address keeps the one already known.
    if (!ipv6Text.isEmpty())
        ipv6Address = ipv6Text;
    isOnvif = onvifMode;
}

void DeviceInfo::userHeaderCallback(const void* header, void* user)
{
    const DevicePtr device = fromCallbackUser(user);
    if (!device || !header)
        return;
    // A later header overwrites the earlier one, while the record callbacks below append.
    std::memcpy(device->userHeader.data(), header, UserHeaderSize);
}

// Adds one record per call, in the order of the calls. The size comes from UserRecord, so the
// library must deliver at least that many bytes.
void DeviceInfo::userRecordCallback(const void* record, void* user)
{
    const DevicePtr device = fromCallbackUser(user);
    if (!device || !record)
        return;
    UserRecord copy;
    std::memcpy(copy.data(), record, copy.size());
    device->userRecords.append(copy);
}

void DeviceInfo::streamRecordCallback(const void* record, void* user)
{
    const DevicePtr device = fromCallbackUser(user);
    if (!device || !record)
        return;
    // Copied into a value of its own, so the list does not depend on the library's buffer after
    // the call returns.
    StreamRecord copy;
    std::memcpy(copy.data(), record, copy.size());
    device->streamRecords.append(copy);
}

void DeviceInfo::osdRecordCallback(const void* record, void* user)
{
    const DevicePtr device = fromCallbackUser(user);
    // A user value that no longer yields a device, or a null record, drops the call without
    // touching the list.
    if (!device || !record)
        return;
    OsdRecord copy;
    std::memcpy(copy.data(), record, copy.size());
    device->osdRecords.append(copy);
}
