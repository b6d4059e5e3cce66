#pragma once
// Byte-exact parameter blocks and records that travel between the tool and a
// device through the KtNet / KtOnvifs libraries. The tool reads and writes their
// bytes by offset, and the library sends them to the device unchanged, so every
// layout is fixed and checked at compile time. Little-endian, no pointers.

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// 1232-byte device block filled by KtNetGetDevInfo.
struct NetDeviceInfoBlock {
    std::uint32_t size;            // 1232
    char deviceName[36];
    char deviceType[32];
    char software[40];
    char mac[36];
    char serialNumber[32];
    char hardware[32];
    std::uint32_t channelNum;      // 212
    std::uint32_t analogNum;       // 216
    std::uint32_t alarmIn;         // 220
    std::uint32_t alarmOut;        // 224
    std::uint8_t accountFlags;     // 228: bit 0x08 = long user-account layout
    std::uint8_t reserved229[323];
    std::uint32_t capability[8];   // 552: 256 capability flags, LSB first
    std::uint8_t reserved584[648];
};
static_assert(sizeof(NetDeviceInfoBlock) == 1232, "device block size");
static_assert(offsetof(NetDeviceInfoBlock, accountFlags) == 228, "account layout flag");
static_assert(offsetof(NetDeviceInfoBlock, capability) == 552, "capability words");

constexpr std::uint8_t kNetAccountLongLayout = 0x08;
constexpr int kNetCapabilityUpgradeType7 = 40;   // package sent as file type 7

// 48-byte header of the user-account list (command 0x1f9).
struct UserAccountHeader {
    std::uint32_t size;            // 48
    std::uint32_t count;           // records that follow
    std::uint32_t maxUsers;
    std::uint8_t reserved[36];
};
static_assert(sizeof(UserAccountHeader) == 48, "account header size");

// 272-byte user-account record (command 0x1f9). Short layout: password and
// user name in 8-byte fields at 8 and 16; long layout (device block flag
// 0x08): password and user name in 32-byte fields at 80 and 112.
struct UserAccountRecord {
    std::uint8_t reserved0[8];
    char shortPassword[8];         // 8
    char shortName[8];             // 16
    std::uint8_t reserved24[8];
    std::uint8_t enabled;          // 32
    std::uint8_t level;            // 33: 0 administrator
    std::uint8_t modified;         // 34: set to 1 on a change
    std::uint8_t reserved35[45];
    char password[32];             // 80
    char name[32];                 // 112
    std::uint8_t reserved144[128];
};
static_assert(sizeof(UserAccountRecord) == 272, "account record size");
static_assert(offsetof(UserAccountRecord, modified) == 34, "account modified flag");
static_assert(offsetof(UserAccountRecord, password) == 80, "account long password");
static_assert(offsetof(UserAccountRecord, name) == 112, "account long name");
static_assert(offsetof(UserAccountRecord, shortName) == 16, "account short name");

// 24-byte restore-defaults block (command 0x209).
struct RestoreParamBlock {
    std::uint32_t size;            // 24
    std::uint8_t display;
    std::uint8_t record;
    std::uint8_t networkMode;      // 0 keep, 1 restore all, 2 all but network
    std::uint8_t alarm;
    std::uint8_t device;
    std::uint8_t system;
    std::uint8_t advanced;
    std::uint8_t intelligent;
    std::uint8_t pairing;          // 12
    std::uint8_t reserved[11];
};
static_assert(sizeof(RestoreParamBlock) == 24, "restore block size");
static_assert(offsetof(RestoreParamBlock, pairing) == 12, "restore pairing");

// 292-byte date/time block (command 0x20c).
struct TimeParamBlock {
    std::uint32_t size;            // 292
    std::uint32_t reserved4;
    std::uint16_t year;            // 8: year - 2000
    std::uint8_t month;            // 10
    std::uint8_t day;
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;           // 14
    std::uint8_t reserved15;
    std::uint8_t dstFlag;          // 16
    std::uint8_t manualFlag;       // 17
    char ntpServer[38];            // 18
    std::uint8_t ntpEnabled;       // 56
    std::uint8_t timeZone;         // 57: index 0..33
    std::uint8_t reserved58[24];
    std::uint8_t applyFlag;        // 82
    std::uint8_t reserved83[209];
};
static_assert(sizeof(TimeParamBlock) == 292, "time block size");
static_assert(offsetof(TimeParamBlock, year) == 8, "time year");
static_assert(offsetof(TimeParamBlock, ntpEnabled) == 56, "time ntp");
static_assert(offsetof(TimeParamBlock, timeZone) == 57, "time zone");
static_assert(offsetof(TimeParamBlock, applyFlag) == 82, "time apply");

// 132-byte stream record, one per channel (commands 0x23a/0x23b/0x23c).
struct StreamResolution {
    std::uint16_t width;
    std::uint16_t height;
    std::uint8_t reserved[8];
};
struct StreamRecord {
    std::uint32_t channel;         // 0
    std::uint32_t reserved4;
    std::uint8_t bitrateMode;      // 8
    std::uint8_t bitrateLevel;     // 9
    std::uint16_t bitrate;         // 10
    std::uint32_t reserved12;
    std::uint8_t iFrameInterval;   // 16
    std::uint8_t frameRate;        // 17
    std::uint8_t resolution;       // 18
    std::uint8_t reserved19[5];
    StreamResolution resolutions[8]; // 24; entry 7 ends at 120
    std::uint8_t reserved120[12];
};
static_assert(sizeof(StreamRecord) == 132, "stream record size");
static_assert(offsetof(StreamRecord, resolutions) == 24, "stream resolutions");
constexpr std::size_t kStreamCodecOffset = 118;   // codec byte inside the last entry

// 1696-byte OSD record, one per channel (command 0x23d).
struct OsdChannelRecord {
    std::uint32_t channel;
    std::uint32_t reserved4;
    std::uint16_t nameX;           // 8
    std::uint16_t nameY;
    std::uint16_t dateX;
    std::uint16_t dateY;
    char channelName[40];          // 16
    std::uint8_t reserved56[1640];
};
static_assert(sizeof(OsdChannelRecord) == 1696, "OSD record size");
static_assert(offsetof(OsdChannelRecord, channelName) == 16, "OSD name");

// 36-byte channel selection of the per-channel queries.
struct ChannelSelection {
    std::uint32_t size;            // 36
    std::uint32_t mask[8];         // 0xFFFFFFFF = every channel
};
static_assert(sizeof(ChannelSelection) == 36, "selection size");

// 700-byte version block (command 0x1f6).
struct VersionParamBlock {
    std::uint32_t size;            // 700
    std::uint8_t reserved4[149];
    char software[547];            // 153
};
static_assert(sizeof(VersionParamBlock) == 700, "version block size");
static_assert(offsetof(VersionParamBlock, software) == 153, "version text");

// 1032-byte factory-information block (command 0xd8, sub-command 700).
struct FactoryInfoParamBlock {
    std::uint32_t size;            // 1032
    std::uint32_t changeMask;      // 0x20 name, 0x10 type, other bits: DeviceInfoBlock fields
    std::uint8_t reserved8[128];
    char deviceType[32];           // 136
    char deviceName[864];          // 168
};
static_assert(sizeof(FactoryInfoParamBlock) == 1032, "factory block size");
static_assert(offsetof(FactoryInfoParamBlock, deviceType) == 136, "factory type");
static_assert(offsetof(FactoryInfoParamBlock, deviceName) == 168, "factory name");
constexpr std::uint32_t kFactoryMaskName = 0x20;
constexpr std::uint32_t kFactoryMaskType = 0x10;

// 32-byte key/board block (command 0xd8, sub-command 582).
struct FactoryKeyBlock {
    std::uint32_t size;            // 32
    std::uint32_t keyId;
    char boardId[16];
    std::uint8_t marker;           // 0xff
    std::uint8_t reserved[7];
};
static_assert(sizeof(FactoryKeyBlock) == 32, "key block size");

// 460-byte ONVIF network block (command 0x1ff).
struct OnvifNetworkBlock {
    std::uint32_t size;            // 460
    std::uint8_t ip[4];            // first octet first
    std::uint8_t netmask[4];
    std::uint8_t gateway[4];
    std::uint8_t dns[4];           // 16
    std::uint32_t webPort;         // 20
    std::uint8_t netMode;          // 24: 0 DHCP, 2 static
    std::uint8_t reserved25[3];
    char mac[36];                  // 28
    std::uint8_t reserved64[396];
};
static_assert(sizeof(OnvifNetworkBlock) == 460, "ONVIF block size");
static_assert(offsetof(OnvifNetworkBlock, webPort) == 20, "ONVIF web port");
static_assert(offsetof(OnvifNetworkBlock, netMode) == 24, "ONVIF net mode");

// 744-byte network change record of KtNetSetNewDevInfoEx.
struct NetNewDevInfoRecord {
    char version[16];              // "12"
    char user[64];                 // 16
    char password[64];             // 80
    std::uint8_t currentIp[4];     // 144
    std::uint8_t newIp[4];         // 148
    std::uint8_t netmask[4];       // 152
    std::uint8_t gateway[4];       // 156
    std::uint8_t dns1[4];          // 160
    std::uint8_t dns2[4];          // 164
    char mac[36];                  // 168
    std::uint32_t reserved204;
    std::uint8_t devTypeId[8];     // 208: copied from the search record
    std::int32_t mediaPort;        // 216
    std::int32_t webPort;          // 220
    std::uint8_t netMode;          // 224: 2 static, 0 DHCP
    std::uint8_t applyFlag;        // 225: 1
    std::uint8_t reserved226[518];
};
static_assert(sizeof(NetNewDevInfoRecord) == 744, "network change record size");
static_assert(offsetof(NetNewDevInfoRecord, currentIp) == 144, "current ip");
static_assert(offsetof(NetNewDevInfoRecord, mac) == 168, "mac");
static_assert(offsetof(NetNewDevInfoRecord, devTypeId) == 208, "type id");
static_assert(offsetof(NetNewDevInfoRecord, mediaPort) == 216, "media port");
static_assert(offsetof(NetNewDevInfoRecord, netMode) == 224, "net mode");

// 516-byte first-password block of KtNetStartSavePassword.
struct NetSavePasswordBlock {
    std::uint32_t size;            // 516
    char password[256];            // UTF-8, NUL-terminated
    std::uint8_t reserved[256];
};
static_assert(sizeof(NetSavePasswordBlock) == 516, "first-password block size");

// 393,256-byte configuration import block.
constexpr std::uint32_t kNetImportDataSize = 393216;
struct NetImportBlock {
    std::uint32_t size;            // 393256
    std::uint32_t length;          // configuration bytes at offset 40
    char fileName[32];
    std::uint8_t data[kNetImportDataSize];
};
static_assert(sizeof(NetImportBlock) == 0x60028, "import block size");

// Head of the export data callback: 40 bytes before the configuration.
constexpr std::uint32_t kNetExportHeadSize = 40;

// 44-byte PTZ control block.
struct NetPtzBlock {
    std::uint8_t bytes[44];
};
static_assert(sizeof(NetPtzBlock) == 44, "PTZ block size");

// 12-byte record behind upgrade progress code 402.
struct NetUpgradeProgress {
    std::uint32_t reserved;
    std::uint32_t extra;           // 4
    std::int8_t code;              // 8: the real code
    std::int8_t percent;           // 9
    std::uint8_t reserved10[2];
};
static_assert(sizeof(NetUpgradeProgress) == 12, "progress record size");
static_assert(offsetof(NetUpgradeProgress, code) == 8, "progress code");

#pragma pack(pop)

// Parameter command numbers.
enum NetParamCommand : std::uint32_t {
    kCmdFactoryInfo = 0xd8,
    kCmdRemoteReboot = 0x12f,
    kCmdVersion = 0x1f6,
    kCmdUsers = 0x1f9,
    kCmdOnvifNetwork = 0x1ff,
    kCmdRestore = 0x209,
    kCmdTime = 0x20c,
    kCmdMainStream = 0x23a,
    kCmdSubStream = 0x23b,
    kCmdMobileStream = 0x23c,
    kCmdOsd = 0x23d,
};
