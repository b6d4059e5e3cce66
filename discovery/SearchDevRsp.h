#pragma once
// The 632-byte search record of one found device. The device libraries hand
// it over natively; JSON search results are converted into the same layout.
// Little-endian, packed, byte-exact: every offset is checked below.
#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#pragma pack(push, 1)
struct SearchDevRsp
{
    char ip[16];               // 0   "wired ip"
    char hostName[36];         // 16
    char netmask[16];          // 52  "wired mask"
    char gateway[16];          // 68  "wired gateway"
    char dns1[16];             // 84  "wired dns1"
    char dns2[16];             // 100 "wired dns2"
    std::int32_t mediaPort;    // 116 device-library port
    std::int32_t webPort;      // 120
    std::int32_t netMode;      // 124 SearchNetMode
    char devType[28];          // 128
    std::int64_t devTypeId;    // 156 carried back unchanged by the network change
    char software[36];         // 164
    std::int32_t deviceIdNum;  // 200
    char devName[36];          // 204
    char mac[36];              // 240 the identity of a device
    std::int32_t channelNum;   // 276
    std::uint8_t version;      // 280
    std::uint8_t netInterface; // 281
    char p2pId[38];            // 282
    char manufacture[32];      // 320 maker code
    std::uint16_t rtspPort;    // 352
    std::int8_t analogCount;   // 354 native records only
    std::uint8_t reserved355;  // 355
    std::uint16_t devDateYear; // 356 build date "dev data"
    std::uint8_t devDateMonth; // 358
    std::uint8_t devDateDay;   // 359
    std::uint8_t reserved360[4];
    std::uint8_t notActivated; // 364 0 = activated
    std::uint8_t inputPins;    // 365
    std::uint8_t outputPins;   // 366
    std::uint8_t twoWayTalk;   // 367
    std::uint8_t reserved368[16];
    std::int32_t loginDeviceType; // 384
    std::uint8_t reserved388[4];
    std::int32_t sysChannelNum; // 392
    char serialNumber[32];      // 396
    std::uint8_t ipv6Raw[16];   // 428 native records only
    std::uint8_t reserved444[8];
    char devId[64];             // 452 wrapper library id ("id")
    char devEnc[64];            // 516 wrapper library key ("key")
    char ipv6[48];              // 580
    std::int32_t analogNum;     // 628

    // A record with every byte zero.
    static SearchDevRsp zeroed()
    {
        SearchDevRsp r;
        std::memset(&r, 0, sizeof r);
        return r;
    }

    // Bytes of a text field up to the first NUL or the end of the field.
    template <std::size_t N>
    static QByteArray fieldBytes(const char (&field)[N])
    {
        const void* nul = std::memchr(field, 0, N);
        const int len = nul ? int(static_cast<const char*>(nul) - field) : int(N);
        return QByteArray(field, len);
    }

    // Text of a field: UTF-8 when the bytes are valid UTF-8, else Latin-1, so
    // that a name written by a device in either encoding reads back as written.
    template <std::size_t N>
    static QString fieldText(const char (&field)[N])
    {
        return decodeText(fieldBytes(field));
    }

    // Writes bytes into a text field: cut at the width (no terminator when
    // full), the rest zero-filled.
    template <std::size_t N>
    static void setField(char (&field)[N], const QByteArray& bytes)
    {
        const std::size_t n = std::min<std::size_t>(N, std::size_t(bytes.size()));
        std::memcpy(field, bytes.constData(), n);
        std::memset(field + n, 0, N - n);
    }

    static QString decodeText(const QByteArray& bytes);
};
#pragma pack(pop)

static_assert(sizeof(SearchDevRsp) == 632, "SearchDevRsp must stay 632 bytes");
static_assert(offsetof(SearchDevRsp, ip) == 0, "ip");
static_assert(offsetof(SearchDevRsp, hostName) == 16, "hostName");
static_assert(offsetof(SearchDevRsp, netmask) == 52, "netmask");
static_assert(offsetof(SearchDevRsp, gateway) == 68, "gateway");
static_assert(offsetof(SearchDevRsp, dns1) == 84, "dns1");
static_assert(offsetof(SearchDevRsp, dns2) == 100, "dns2");
static_assert(offsetof(SearchDevRsp, mediaPort) == 116, "mediaPort");
static_assert(offsetof(SearchDevRsp, webPort) == 120, "webPort");
static_assert(offsetof(SearchDevRsp, netMode) == 124, "netMode");
static_assert(offsetof(SearchDevRsp, devType) == 128, "devType");
static_assert(offsetof(SearchDevRsp, devTypeId) == 156, "devTypeId");
static_assert(offsetof(SearchDevRsp, software) == 164, "software");
static_assert(offsetof(SearchDevRsp, deviceIdNum) == 200, "deviceIdNum");
static_assert(offsetof(SearchDevRsp, devName) == 204, "devName");
static_assert(offsetof(SearchDevRsp, mac) == 240, "mac");
static_assert(offsetof(SearchDevRsp, channelNum) == 276, "channelNum");
static_assert(offsetof(SearchDevRsp, version) == 280, "version");
static_assert(offsetof(SearchDevRsp, netInterface) == 281, "netInterface");
static_assert(offsetof(SearchDevRsp, p2pId) == 282, "p2pId");
static_assert(offsetof(SearchDevRsp, manufacture) == 320, "manufacture");
static_assert(offsetof(SearchDevRsp, rtspPort) == 352, "rtspPort");
static_assert(offsetof(SearchDevRsp, analogCount) == 354, "analogCount");
static_assert(offsetof(SearchDevRsp, reserved355) == 355, "reserved355");
static_assert(offsetof(SearchDevRsp, devDateYear) == 356, "devDateYear");
static_assert(offsetof(SearchDevRsp, devDateMonth) == 358, "devDateMonth");
static_assert(offsetof(SearchDevRsp, devDateDay) == 359, "devDateDay");
static_assert(offsetof(SearchDevRsp, reserved360) == 360, "reserved360");
static_assert(offsetof(SearchDevRsp, notActivated) == 364, "notActivated");
static_assert(offsetof(SearchDevRsp, inputPins) == 365, "inputPins");
static_assert(offsetof(SearchDevRsp, outputPins) == 366, "outputPins");
static_assert(offsetof(SearchDevRsp, twoWayTalk) == 367, "twoWayTalk");
static_assert(offsetof(SearchDevRsp, reserved368) == 368, "reserved368");
static_assert(offsetof(SearchDevRsp, loginDeviceType) == 384, "loginDeviceType");
static_assert(offsetof(SearchDevRsp, reserved388) == 388, "reserved388");
static_assert(offsetof(SearchDevRsp, sysChannelNum) == 392, "sysChannelNum");
static_assert(offsetof(SearchDevRsp, serialNumber) == 396, "serialNumber");
static_assert(offsetof(SearchDevRsp, ipv6Raw) == 428, "ipv6Raw");
static_assert(offsetof(SearchDevRsp, reserved444) == 444, "reserved444");
static_assert(offsetof(SearchDevRsp, devId) == 452, "devId");
static_assert(offsetof(SearchDevRsp, devEnc) == 516, "devEnc");
static_assert(offsetof(SearchDevRsp, ipv6) == 580, "ipv6");
static_assert(offsetof(SearchDevRsp, analogNum) == 628, "analogNum");

// Net-mode codes of the record.
enum SearchNetMode : std::int32_t {
    NetModeDhcp = 0,
    NetModePppoe = 1,
    NetModeStatic = 2,
    NetMode3g = 3,
    NetModeWifi = 4,
    NetModeOther = 5,
};
