#pragma once
// The sixteen device tables, one per page, and the value kinds of the
// columns of the upgrade and video-format tables.

// Which page a device table belongs to; selects its columns, its cells, its
// status slot and the device's page slot that holds the row's tick.
enum DeviceTableKind : int {
    SearchTable = 0,
    UpgradeTable = 1,
    DeviceInfoTable = 2,
    ImportExportTable = 3,
    ChangePasswordTable = 4,
    ExportExcelTable = 5,
    ExtranetTable = 6,
    StreamConfigTable = 7,
    OsdConfigTable = 8,
    RecoveryTable = 9,
    InitialDeviceTable = 10,
    RebootTable = 11,
    ChangeDeviceTable = 12,
    DeveloperTable = 13,
    AutoUpgradeTable = 14,
    VideoFormatTable = 15,
};
constexpr int DeviceTableKindCount = 16;

// Value of one column of the upgrade and video-format tables.
enum ColumnKind : int {
    ColumnEmpty = -1,
    ColumnIp = 0,
    ColumnMediaPort = 1,
    ColumnMediaPortOrNA = 2,
    ColumnWebPort = 3,
    ColumnChannelCount = 4,
    ColumnDeviceName = 5,
    ColumnSoftwareVersion = 6,
    ColumnMac = 7,
    ColumnStatus = 8,
    ColumnDeviceVersion = 9,
    ColumnVersionMatch = 10,
    ColumnVideoFormat = 11,
    ColumnActivation = 12,
};

// Column titles are language text numbers; a number names the same device
// value in every table and edition.
namespace ColumnTitle {
constexpr int RowNumber = 31;
constexpr int Ip = 32;
constexpr int MediaPort = 33;
constexpr int ChannelCount = 34;
constexpr int DeviceType = 35;
constexpr int SoftwareVersion = 36;
constexpr int Netmask = 37;
constexpr int Gateway = 38;
constexpr int Mac = 39;
constexpr int WebPort = 42;
constexpr int NetMode = 43;
constexpr int Status = 44;
constexpr int DeviceName = 60;
constexpr int P2pId = 126;
constexpr int DeviceVersion = 141;
constexpr int VersionMatch = 144;
constexpr int Https = 157;
constexpr int StreamResolution = 174;
constexpr int StreamFrameRate = 175;
constexpr int StreamCodec = 176;
constexpr int StreamBitrate = 180;
constexpr int OsdChannelName = 181;
constexpr int OsdNamePosition = 182;
constexpr int OsdDatePosition = 183;
constexpr int MacAlt = 189;
constexpr int IpAlt = 190;
constexpr int DeviceDate = 191;
constexpr int Activation = 197;
constexpr int ExportDiskSwitch = 241;
constexpr int TelnetSwitch = 242;
constexpr int Ipv6 = 284;
constexpr int SerialNumber = 307;
} // namespace ColumnTitle
