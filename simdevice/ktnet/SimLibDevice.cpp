/*
 * Holds the library-side state of simulated devices and turns it into search records, JSON and
 * bound sockets. ensureLibState fills the defaults once per device; libAwake, applyLibJson and
 * DeviceSockets::refresh call it first, so later changes land on top of them. A reboot is no timer
 * but a window between two steady-clock times: startReboot and rebootIntoPackage write it,
 * libOffline tests it, and libAwake installs pending firmware on its first call after the end.
 * Functions that take a device leave locking to the caller, while refresh locks each device itself
 * to copy its address and port.
 */
#include "simdevice/ktnet/SimLibDevice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/devicelibs/KtNetBlocks.h"
#include "simdevice/SimCrypto.h"

namespace sim {

// Milliseconds on the monotonic clock, so setting the system time cannot stretch or cut short a
// reboot. The values have no fixed epoch and must not be mixed with wall-clock times.
std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The window includes its start and excludes its end. With offlineFromMs 1500 and offlineUntilMs
// 4500 the device is reachable at 1499, gone from 1500 to 4499 and back at 4500.
bool SimDeviceState::libOffline() const
{
    const int64_t now = steadyMs();
    return lib.offlineUntilMs > now && lib.offlineFromMs <= now;
}

namespace {

// Copies by length rather than as a C string, so zero bytes inside a struct are kept and the
// result is exactly size bytes long.
std::string block(const void* data, std::size_t size)
{
    return std::string(static_cast<const char*>(data), size);
}

// Builds one raw record per channel for each of the three stream commands and for the on-screen
// text, plus a single time block. They are stored as bytes keyed by command, which is the form
// libJson reads back.
void defaultRecords(SimDeviceState& d)
{
    // Clamps to 1..64, so a device with 0 channels still gets one record and one with 200 gets 64.
    // The lists are therefore never empty, and the longest channel name made below is the four
    // characters of CH64.
    const int channels = d.channelCount < 1 ? 1 : d.channelCount > 64 ? 64 : d.channelCount;
    for (std::uint32_t command : {std::uint32_t(kCmdMainStream), std::uint32_t(kCmdSubStream), std::uint32_t(kCmdMobileStream)}) {
        std::vector<std::string> list;
        for (int c = 0; c < channels; ++c) {
            StreamRecord r{};
            r.channel = std::uint32_t(c);
            r.bitrateMode = 0;
            r.bitrateLevel = command == kCmdMainStream ? 17 : 8;
            r.bitrate = command == kCmdMainStream ? 2048 : 512;
            r.iFrameInterval = 50;
            r.frameRate = 25;
            r.resolution = 0;
            const std::uint16_t sizes[8][2] = {{1920, 1080}, {1280, 720}, {704, 576}, {640, 480}, {352, 288},
                                               {2560, 1440}, {3840, 2160}, {320, 240}};
            for (int i = 0; i < 8; ++i) {
                r.resolutions[i].width = sizes[i][0];
                r.resolutions[i].height = sizes[i][1];
            }
            std::string bytes = block(&r, sizeof r);
            // The codec byte is patched into the copied bytes at its offset instead of through a
            // StreamRecord field. libJson reads it from the same offset, so both places must
            // change together.
            bytes[kStreamCodecOffset] = char(command == kCmdMainStream ? 1 : 0);
            list.push_back(bytes);
        }
        d.lib.records[command] = list;
    }
    std::vector<std::string> osd;
    for (int c = 0; c < channels; ++c) {
        OsdChannelRecord r{};
        r.channel = std::uint32_t(c);
        r.nameX = 10;
        r.nameY = 10;
        r.dateX = 400;
        r.dateY = 10;
        const std::string name = "CH" + std::to_string(c + 1);
        // No terminator is copied: the record was zero-initialised, so the bytes after the name
        // are already zero.
        std::memcpy(r.channelName, name.data(), name.size());
        osd.push_back(block(&r, sizeof r));
    }
    d.lib.records[kCmdOsd] = osd;
    TimeParamBlock t{};
    t.size = sizeof t;
    t.timeZone = 14;
    d.lib.blocks[kCmdTime] = block(&t, sizeof t);
}

} // namespace

// Safe to repeat: the flag makes later calls return at once, so values changed since the first
// call are not reset to defaults.
void ensureLibState(SimDeviceState& d)
{
    if (d.lib.initialised)
        return;
    d.lib.initialised = true;
    d.lib.gateway = formatAddress((d.address & 0xFFFF0000u) | 1u);
    // Gives 0x1002 for "NVR", 0x1003 for "DVR" and 0x1001 for any other type text.
    d.lib.devTypeId = 0x1000 + (d.deviceType == "NVR" ? 2 : d.deviceType == "DVR" ? 3 : 1);
    defaultRecords(d);
}

// More than a query: besides filling defaults it may change firmwareVersion. A finished reboot
// takes effect when somebody next asks, so code that reports the version after a reboot depends on
// this having been called first.
bool libAwake(SimDeviceState& d)
{
    ensureLibState(d);
    if (d.libOffline())
        return false;
    // The new firmware runs once the reboot is over, not while flashing.
    if (!d.lib.firmwareAfterReboot.empty() && d.lib.offlineUntilMs <= steadyMs()) {
        d.firmwareVersion = d.lib.firmwareAfterReboot;
        d.lib.firmwareAfterReboot.clear();
    }
    return true;
}

// Finds the first "tag=" and returns what follows it, or an empty string when the tag is absent. A
// tag with an empty value gives the same result, so callers cannot tell the two apart.
std::string packageTag(const std::string& package, const std::string& tag)
{
    const std::string key = tag + "=";
    const std::size_t at = package.find(key);
    // The limit applies to where the key starts: offset 4096 is still accepted, 4097 is not, and
    // the value itself may run past it.
    if (at == std::string::npos || at > 4096)
        return std::string();
    // The value ends at a NUL, a line break, the end of the package or 35 characters, whichever
    // comes first. For "VERSION=1.2" followed by a newline, at is 0, the key is 8 long, end moves
    // from 8 to 11, and "1.2" is returned.
    std::size_t end = at + key.size();
    while (end < package.size() && end - at - key.size() < 35 && package[end] != '\0' && package[end] != '\n'
           && package[end] != '\r')
        ++end;
    return package.substr(at + key.size(), end - at - key.size());
}

// The checks run in a fixed order, so a package without a version gives 393 even if its model is
// wrong too. The version is written before the later checks, so it can be filled although the
// result is 395 or 390; callers must go by the return value.
int judgePackage(const SimDeviceState& d, const std::string& package, std::string* version)
{
    *version = packageTag(package, "VERSION");
    if (version->empty())
        return 393;
    const std::string type = packageTag(package, "TYPE");
    // A package without a TYPE tag fits any model; one with the tag must match the model text
    // exactly, including case.
    if (!type.empty() && type != d.model)
        return 395;
    if (d.lib.upgradeFault == "fail")
        return 390;
    return 0;
}

// Unlike startReboot, which goes down at once, this puts the start of the window in the future.
// The package is expected to have passed judgePackage already.
void rebootIntoPackage(SimDeviceState& d, const std::string& version)
{
    // A device flashes for a while (still answering searches) before it goes down.
    const int64_t from = steadyMs() + d.lib.upgradeFlashMs;
    // With the clock at 10000, upgradeFlashMs 2000 and rebootMs 5000, the device stays reachable
    // until 12000 and is gone until 17000.
    d.lib.offlineFromMs = from;
    d.lib.offlineUntilMs = from + d.lib.rebootMs;
    // The version is only parked here and libAwake installs it later. For "oldVersion" nothing is
    // parked, so this package does not change what the device reports after the reboot.
    if (d.lib.upgradeFault != "oldVersion" && !version.empty())
        d.lib.firmwareAfterReboot = version;
    // Sessions end right away, before the flashing time has passed, although the device itself
    // still counts as online.
    d.sessions.clear();
}

// An empty firmwareAfter means a plain restart; it leaves a version parked by an earlier call in
// place instead of clearing it.
void startReboot(SimDeviceState& d, const std::string& firmwareAfter)
{
    // Zero lies before any current steady time, so the window is open immediately. It also
    // overwrites a future start left by rebootIntoPackage.
    d.lib.offlineFromMs = 0;
    d.lib.offlineUntilMs = steadyMs() + d.lib.rebootMs;
    if (!firmwareAfter.empty())
        d.lib.firmwareAfterReboot = firmwareAfter;
    d.sessions.clear();
}

// Spreads the four bytes of n over the last four groups, so different n give different addresses:
// 258 (0x102) becomes 02:f1:00:00:01:02.
std::string floodMac(int n)
{
    // Six two-digit groups and five colons make 17 characters, plus the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "02:f1:%02x:%02x:%02x:%02x", (n >> 24) & 0xff, (n >> 16) & 0xff, (n >> 8) & 0xff,
                  n & 0xff);
    return text;
}

// Derived from the MAC alone, so it stays the same across address, name and firmware changes:
// 02:00:0a:00:00:01 gives SIM02000A000001.
std::string devId(const SimDeviceState& d)
{
    std::string id = "SIM";
    for (char c : d.mac)
        if (c != ':')
            id += char(std::toupper(static_cast<unsigned char>(c)));
    return id;
}

std::string devEnc(const SimDeviceState& d)
{
    return b64Encode(d.x25519Public);
}

// These numbers must match modeWord, which maps them back. An unknown word becomes 5, which
// modeWord turns into "other", so the original word is lost on the way.
int recordMode(const std::string& word)
{
    if (word == "static")
        return 2;
    if (word == "dhcp")
        return 0;
    if (word == "pppoe")
        return 1;
    if (word == "3g")
        return 3;
    if (word == "wifi")
        return 4;
    return 5;
}

namespace {

const char* modeWord(int mode)
{
    switch (mode) {
    case 0: return "dhcp";
    case 1: return "pppoe";
    case 2: return "static";
    case 3: return "3g";
    case 4: return "wifi";
    default: return "other";
    }
}

} // namespace

// Starts from a zeroed record, so a field not set here goes out as zero. multiSearchResult reports
// largely the same facts as JSON; a change to one usually belongs in the other as well.
SearchDevRsp searchRecord(const SimDeviceState& d)
{
    SearchDevRsp r = SearchDevRsp::zeroed();
    auto set = [](auto& field, const std::string& text) { SearchDevRsp::setField(field, QByteArray::fromStdString(text)); };
    set(r.ip, d.ip);
    set(r.hostName, d.name);
    set(r.netmask, d.lib.netmask);
    set(r.gateway, d.lib.gateway);
    set(r.dns1, d.lib.dns1);
    set(r.dns2, d.lib.dns2);
    r.mediaPort = d.lib.mediaPort;
    r.webPort = d.webPort();
    r.netMode = d.lib.netMode;
    set(r.devType, d.model);
    r.devTypeId = d.lib.devTypeId;
    set(r.software, d.firmwareVersion);
    // Counts from 1 while index counts from 0, so the first device is number 1.
    r.deviceIdNum = d.index + 1;
    set(r.devName, d.name);
    set(r.mac, d.mac);
    r.channelNum = d.channelCount;
    r.version = 1;
    set(r.p2pId, d.p2pId);
    set(r.manufacture, d.makerCode);
    r.rtspPort = 554;
    r.analogCount = std::int8_t(d.deviceType == "DVR" ? d.channelCount : 0);
    r.devDateYear = 2026;
    r.devDateMonth = 1;
    r.devDateDay = 15;
    // The flag is inverted against the state: 1 means still to be activated, whereas the JSON form
    // carries "activated" directly.
    r.notActivated = d.activated ? 0 : 1;
    r.sysChannelNum = d.channelCount;
    set(r.serialNumber, d.serial);
    // A native record carries no wrapper id/key; bytes 452..579 stay zero here.
    r.analogNum = r.analogCount;
    return r;
}

// Adds what the native record leaves out, the device id and the encoded public key, and spells the
// network mode as a word instead of a number.
Json::Value multiSearchResult(const SimDeviceState& d)
{
    Json::Value v(Json::objectValue);
    v["wired ip"] = d.ip;
    v["wired mask"] = d.lib.netmask;
    v["wired gateway"] = d.lib.gateway;
    v["wired dns1"] = d.lib.dns1;
    v["wired dns2"] = d.lib.dns2;
    v["media port"] = d.lib.mediaPort;
    v["web port"] = d.webPort();
    v["dhcp"] = modeWord(d.lib.netMode);
    v["dev type"] = d.model;
    v["software"] = d.firmwareVersion;
    v["dev name"] = d.name;
    v["mac"] = d.mac;
    v["channel num"] = d.channelCount;
    v["p2pid"] = d.p2pId;
    v["manufacture"] = d.makerCode;
    v["rtsp port"] = 554;
    // The same fixed date that searchRecord writes as three numbers.
    v["dev data"] = "2026-1-15";
    v["activated"] = d.activated;
    v["sys channel num"] = d.channelCount;
    v["serial number"] = d.serial;
    v["dev id"] = devId(d);
    v["dev enc"] = devEnc(d);
    v["ipv6"] = "";
    v["analog num"] = d.deviceType == "DVR" ? d.channelCount : 0;
    Json::Value limit(Json::objectValue);
    limit["wired_dns1"] = true;
    limit["wired_dns2"] = true;
    v["dev_limit"] = limit;
    return v;
}

std::uint32_t searchGroupAddress(const SimRegistry& registry)
{
    const std::uint32_t first = registry.size() ? registry.devices().front()->address : 0x7F000102u;
    return (first & 0xFFFF0000u) | 1u;
}

int receiveBufferSize()
{
    // A request, not a guarantee: Linux caps it at the system limit, and the callers ignore the
    // setsockopt result, so a smaller buffer passes silently.
    return 4 * 1024 * 1024;
}

// Returns a non-blocking descriptor that the caller then owns, or -1 after closing whatever was
// opened. TCP sockets are already listening on return; UDP ones are only bound.
int bindSocket(int type, std::uint32_t addressHostOrder, int port)
{
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // For TCP the option lets a restarted simulator bind again while old connections on the port
    // are still in TIME_WAIT.
    if (type == SOCK_STREAM) {
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    } else {
        // No SO_REUSEADDR here: Linux would let a second simulator bind the
        // same address and port and hand it our datagrams; its bind must fail.
        int size = receiveBufferSize();
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(std::uint16_t(port));
    at.sin_addr.s_addr = htonl(addressHostOrder);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) < 0 || (type == SOCK_STREAM && ::listen(fd, 64) < 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The table gets one slot per device here and never grows, while refresh walks the registry's
// current size, so devices must be registered before this object is made. Loop and registry are
// held by reference and have to outlive it.
DeviceSockets::DeviceSockets(SimEventLoop& loop, SimRegistry& registry, int type, PortOf portOf, Attach attach)
    : loop_(loop), registry_(registry), type_(type), portOf_(std::move(portOf)), attach_(std::move(attach)),
      bound_(registry.size())
{
}

// Meant to be called again and again. A slot whose address and port are unchanged is left alone,
// and one that could not be bound is tried anew on each call, so an address that becomes free
// later is picked up.
bool DeviceSockets::refresh()
{
    bool any = false;
    for (std::size_t i = 0; i < registry_.size(); ++i) {
        SimDeviceState& d = registry_.at(i);
        std::string ip;
        int port = 0;
        {
            // Address and port are copied under the lock and used after it is released, so binding
            // and the attach callback run without the device's mutex.
            std::lock_guard<std::mutex> lock(d.mutex);
            ensureLibState(d);
            ip = d.ip;
            port = portOf_(d);
        }
        Bound& b = bound_[i];
        if (b.fd >= 0 && b.ip == ip && b.port == port) {
            any = true;
            continue;
        }
        // The old descriptor leaves the loop before the slot is reused; otherwise its handler
        // would go on serving the former address.
        if (b.fd >= 0)
            loop_.unwatch(b.fd);
        b.fd = -1;
        b.ip = ip;
        b.port = port;
        std::uint32_t address = 0;
        // Only loopback addresses are bound; a device moved elsewhere answers
        // through the group socket only.
        if (!parseAddress(ip, &address) || (address >> 24) != 127 || port <= 0 || port > 65535)
            continue;
        b.fd = bindSocket(type_, address, port);
        // attach runs for each new descriptor, including after a move, since a watch set on the
        // previous one does not carry over.
        if (b.fd >= 0) {
            any = true;
            attach_(i, b.fd);
        }
    }
    return any;
}

// Can be repeated, as closed slots hold -1. A later refresh would bind them again.
void DeviceSockets::closeAll()
{
    for (auto& b : bound_) {
        if (b.fd >= 0)
            loop_.unwatch(b.fd);
        b.fd = -1;
    }
}

} // namespace sim

namespace sim {

// A snapshot for read-back that cannot fill in defaults, since the device is const. Before
// ensureLibState has run there are no records, and the picture sections are simply missing.
Json::Value libJson(const SimDeviceState& d)
{
    Json::Value v(Json::objectValue);
    v["netmask"] = d.lib.netmask;
    v["gateway"] = d.lib.gateway;
    v["dns1"] = d.lib.dns1;
    v["ntpServer"] = d.lib.ntpServer;
    v["dns2"] = d.lib.dns2;
    v["netMode"] = d.lib.netMode;
    v["mediaPort"] = d.lib.mediaPort;
    v["onvifPort"] = d.lib.onvifPort;
    v["deviceKind"] = d.lib.deviceKind;
    v["longAccountLayout"] = d.lib.longAccountLayout;
    v["rebootMs"] = d.lib.rebootMs;
    v["rebootCount"] = d.lib.rebootCount;
    v["upgradeIngestBytesPerSec"] = Json::Int64(d.lib.upgradeIngestBytesPerSec);
    v["upgradeFault"] = d.lib.upgradeFault;
    v["upgradeStallMs"] = d.lib.upgradeStallMs;
    v["upgradeFlashMs"] = d.lib.upgradeFlashMs;
    v["videoFormatFault"] = d.lib.videoFormatFault;
    v["videoFormatResetPending"] = d.lib.videoFormatResetPending;
    v["extraAccounts"] = d.lib.extraAccounts;
    Json::Value fault(Json::objectValue);
    fault["command"] = d.lib.fault.command;
    fault["op"] = d.lib.fault.op;
    fault["result"] = d.lib.fault.result;
    fault["noRecords"] = d.lib.fault.noRecords;
    fault["drop"] = d.lib.fault.drop;
    v["fault"] = fault;
    v["offline"] = d.libOffline();
    v["devId"] = devId(d);
    v["configImports"] = d.lib.configImports;
    v["searchDelayMs"] = d.lib.searchDelayMs;
    v["searchFlood"] = d.lib.searchFlood;
    v["onvifClockOffsetS"] = Json::Int64(d.lib.onvifClockOffsetS);
    v["onvifInterfaceToken"] = d.lib.onvifInterfaceToken;
    v["onvifHttpsOnly"] = d.lib.onvifHttpsOnly;
    v["onvifDigestOnly"] = d.lib.onvifDigestOnly;
    v["onvifRebootNeeded"] = d.lib.onvifRebootNeeded;
    // Channel 1's picture settings as the device keeps them, for read-back.
    Json::Value picture(Json::objectValue);
    for (const auto& named : {std::make_pair("main", std::uint32_t(kCmdMainStream)),
                              std::make_pair("sub", std::uint32_t(kCmdSubStream)),
                              std::make_pair("mobile", std::uint32_t(kCmdMobileStream))}) {
        const auto it = d.lib.records.find(named.second);
        if (it == d.lib.records.end() || it->second.empty())
            continue;
        StreamRecord r;
        // Copied out because the string's bytes need not be aligned for the struct. The stored
        // record must hold at least sizeof r bytes; nothing here checks it.
        std::memcpy(&r, it->second.front().data(), sizeof r);
        Json::Value& s = picture[named.first];
        s["bitrateMode"] = r.bitrateMode;
        s["bitrateLevel"] = r.bitrateLevel;
        s["bitrate"] = r.bitrate;
        s["iFrameInterval"] = r.iFrameInterval;
        s["frameRate"] = r.frameRate;
        s["resolution"] = r.resolution;
        // Goes through an unsigned byte so that a value such as 0x81 reads as 129 instead of a
        // negative number where char is signed.
        s["codec"] = int(std::uint8_t(it->second.front()[kStreamCodecOffset]));
        s["channels"] = Json::UInt(it->second.size());
    }
    const auto osd = d.lib.records.find(kCmdOsd);
    if (osd != d.lib.records.end() && !osd->second.empty()) {
        OsdChannelRecord r;
        std::memcpy(&r, osd->second.front().data(), sizeof r);
        Json::Value& o = picture["osd"];
        o["nameX"] = r.nameX;
        o["nameY"] = r.nameY;
        o["dateX"] = r.dateX;
        o["dateY"] = r.dateY;
        // A name that fills the whole field has no terminator, so the length is bounded by the
        // field size.
        o["name"] = std::string(r.channelName, strnlen(r.channelName, sizeof r.channelName));
        o["channels"] = Json::UInt(osd->second.size());
    }
    const auto time = d.lib.blocks.find(kCmdTime);
    // A time block of any other length is left out instead of being read partly.
    if (time != d.lib.blocks.end() && time->second.size() == sizeof(TimeParamBlock)) {
        TimeParamBlock t;
        std::memcpy(&t, time->second.data(), sizeof t);
        Json::Value& c = picture["time"];
        c["year"] = t.year;
        c["month"] = t.month;
        c["day"] = t.day;
        c["hour"] = t.hour;
        c["minute"] = t.minute;
        c["second"] = t.second;
        c["zone"] = t.timeZone;
        c["ntp"] = t.ntpEnabled;
        c["apply"] = t.applyFlag;
    }
    v["picture"] = picture;
    // The factory blocks as the device last took them (hex), for read-back.
    const auto block = d.lib.blocks.find(kCmdFactoryInfo);
    // An absent block and an empty one both read back as an empty string.
    v["factoryBlock"] = block == d.lib.blocks.end() ? std::string() : hexText(block->second);
    const auto key = d.lib.blocks.find(0xd8000246);
    v["factoryKeyBlock"] = key == d.lib.blocks.end() ? std::string() : hexText(key->second);
    return v;
}

// Applies a partial patch: keys that are missing or of the wrong type are skipped without an
// error, and the rest still take effect. The only error text is for a patch that is not an object.
// Some values libJson reports, such as dns2 and netMode, cannot be set here.
std::string applyLibJson(SimDeviceState& d, const Json::Value& patch)
{
    if (!patch.isObject())
        return "lib is not an object";
    // Has to come before the assignments: if the defaults were filled later, they would overwrite
    // a gateway set by this patch.
    ensureLibState(d);
    if (patch["deviceKind"].isInt())
        d.lib.deviceKind = std::uint8_t(patch["deviceKind"].asInt());
    if (patch["longAccountLayout"].isBool())
        d.lib.longAccountLayout = patch["longAccountLayout"].asBool();
    if (patch["extraAccounts"].isInt())
        d.lib.extraAccounts = std::max(0, std::min(15, patch["extraAccounts"].asInt()));
    if (patch.isMember("fault")) {
        const Json::Value& f = patch["fault"];
        // The fault is replaced as a whole, not merged, so fields left out return to their
        // defaults and an empty object switches the fault off.
        d.lib.fault = SimDeviceState::LibState::Fault();
        if (f["command"].isUInt())
            d.lib.fault.command = f["command"].asUInt();
        if (f["op"].isUInt())
            d.lib.fault.op = f["op"].asUInt();
        if (f["result"].isInt())
            d.lib.fault.result = f["result"].asInt();
        if (f["noRecords"].isBool())
            d.lib.fault.noRecords = f["noRecords"].asBool();
        if (f["drop"].isBool())
            d.lib.fault.drop = f["drop"].asBool();
    }
    if (patch["rebootMs"].isInt())
        d.lib.rebootMs = patch["rebootMs"].asInt();
    // Zero and negative rates are ignored and the previous rate stays.
    if (patch["upgradeIngestBytesPerSec"].isInt64() && patch["upgradeIngestBytesPerSec"].asInt64() > 0)
        d.lib.upgradeIngestBytesPerSec = patch["upgradeIngestBytesPerSec"].asInt64();
    if (patch["upgradeFault"].isString())
        d.lib.upgradeFault = patch["upgradeFault"].asString();
    if (patch["videoFormatFault"].isString())
        d.lib.videoFormatFault = patch["videoFormatFault"].asString();
    if (patch["upgradeFlashMs"].isInt())
        d.lib.upgradeFlashMs = std::max(0, patch["upgradeFlashMs"].asInt());
    if (patch["upgradeStallMs"].isInt())
        d.lib.upgradeStallMs = std::max(0, patch["upgradeStallMs"].asInt());
    if (patch["mediaPort"].isInt())
        d.lib.mediaPort = patch["mediaPort"].asInt();
    if (patch["onvifPort"].isInt())
        d.lib.onvifPort = patch["onvifPort"].asInt();
    if (patch["netmask"].isString())
        d.lib.netmask = patch["netmask"].asString();
    // Held to 0..60000, so 90000 becomes 60000 and -5 becomes 0. SimLibRoad::fanOut adds this to
    // the delay of a search answer.
    if (patch["searchDelayMs"].isInt())
        d.lib.searchDelayMs = std::max(0, std::min(60000, patch["searchDelayMs"].asInt()));
    if (patch["searchFlood"].isInt())
        d.lib.searchFlood = std::max(0, std::min(kMaxSearchFlood, patch["searchFlood"].asInt()));
    if (patch["dns1"].isString())
        d.lib.dns1 = patch["dns1"].asString();
    if (patch["ntpServer"].isString())
        d.lib.ntpServer = patch["ntpServer"].asString();
    if (patch["gateway"].isString())
        d.lib.gateway = patch["gateway"].asString();
    if (patch["onvifClockOffsetS"].isInt64())
        d.lib.onvifClockOffsetS = patch["onvifClockOffsetS"].asInt64();
    // An empty token is ignored, so the token can be replaced but not cleared.
    if (patch["onvifInterfaceToken"].isString() && !patch["onvifInterfaceToken"].asString().empty())
        d.lib.onvifInterfaceToken = patch["onvifInterfaceToken"].asString();
    if (patch["onvifHttpsOnly"].isBool())
        d.lib.onvifHttpsOnly = patch["onvifHttpsOnly"].asBool();
    if (patch["onvifDigestOnly"].isBool())
        d.lib.onvifDigestOnly = patch["onvifDigestOnly"].asBool();
    if (patch["onvifRebootNeeded"].isBool())
        d.lib.onvifRebootNeeded = patch["onvifRebootNeeded"].asBool();
    return std::string();
}

} // namespace sim
