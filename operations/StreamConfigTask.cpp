#include "operations/StreamConfigTask.h"

#include "device/DeviceInfo.h"
#include "device/json/JsonRead.h"
#include "operations/DeviceTaskBodies.h"
#include "operations/frame/TaskEnd.h"
#include "operations/frame/TaskWebClient.h"
#include "operations/frame/LibraryParamCall.h"
#include "platform/devicelibs/KtNetBlocks.h"
#include "table/DeviceTableKind.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<int, 30> kMainLevels = {32,   48,   64,   80,   96,   128,  160,  192,  224,   256,
                                             320,  384,  448,  512,  640,  768,  896,  1024, 1280,  1536,
                                             1792, 2048, 4096, 5120, 6144, 8192, 10240, 12288, 3072, 16384};
constexpr std::array<int, 24> kSubLevels = {8,   16,  24,  32,  48,  64,  80,   96,   128,  160,  192,  224,
                                            256, 320, 384, 448, 512, 768, 1024, 1536, 2048, 3072, 4096, 5120};
const char* const kCodecs[] = {"H264", "H265", "MJPEG", "H264+", "H265+"};

std::uint16_t read16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
void write16(std::uint8_t* p, unsigned v)
{
    p[0] = std::uint8_t(v & 0xff);
    p[1] = std::uint8_t((v >> 8) & 0xff);
}

QString entryText(const DeviceInfo::StreamRecord& r, int i)
{
    const std::uint8_t* e = r.data() + 24 + 12 * i;
    return QString::number(read16(e)) + QLatin1Char('*') + QString::number(read16(e + 2));
}

// KtNetQueryParam of every channel's record of the stream; the records land
// in device.streamRecords before it returns.
int queryRecords(DeviceInfo& device)
{
    device.streamRecords.clear();
    return LibraryParamCall::queryChannelRecords(device, StreamConfigTask::commandFor(device.streamIndex.load()),
                                                 std::uint32_t(sizeof(DeviceInfo::StreamRecord)),
                                                 &DeviceInfo::streamRecordCallback);
}

int queryOverLibrary(DeviceInfo& device)
{
    // A query that delivers no record leaves nothing to read.
    if (queryRecords(device) == 0 || device.streamRecords.isEmpty())
        return StreamConfigTask::QueryFailed;
    const DeviceInfo::StreamRecord& r = device.streamRecords.first();
    const int streamIndex = device.streamIndex.load();
    device.bitrateMode = r[8];
    device.bitrateLevel = r[9];
    device.iFrameInterval = r[16];
    device.bitrate = r[8] != 0 ? int(read16(r.data() + 10)) : StreamConfigTask::levelBitrate(streamIndex, r[9]);
    device.streamFrameRateText = QString::number(r[17]);
    // A resolution byte past the list names no entry: no text to show.
    device.streamResolutionText = r[18] < 8 ? entryText(r, r[18]) : QString();
    if (r[kStreamCodecOffset] < 5)
        device.streamCodecText = QString::fromLatin1(kCodecs[r[kStreamCodecOffset]]);
    return StreamConfigTask::Queried;
}

int setOverLibrary(DeviceInfo& device)
{
    if (queryRecords(device) == 0 || device.streamRecords.isEmpty())
        return StreamConfigTask::WriteFailed;
    DeviceInfo::StreamRecord& r = device.streamRecords.first();
    r[17] = std::uint8_t(device.frameRate & 0xff);
    r[kStreamCodecOffset] = std::uint8_t(device.codecIndex & 0xff);
    const int mode = device.bitrateMode.load();
    r[8] = std::uint8_t(mode & 0xff);
    const QString resolution = device.streamResolutionText.get();
    for (int i = 0; i < 8; ++i) {
        if (entryText(r, i) == resolution) {
            r[18] = std::uint8_t(i);
            break;
        }
    }
    if (mode == 0)
        r[9] = std::uint8_t(device.bitrateLevel.load() & 0xff);
    else
        write16(r.data() + 10, unsigned(device.bitrate.load()) & 0xffff);
    const int interval = device.iFrameInterval.load();
    if (interval != 0)
        r[16] = std::uint8_t(interval & 0xff);
    return LibraryParamCall::setRecords(device, StreamConfigTask::commandFor(device.streamIndex.load()),
                                        device.streamRecords.constData(), device.streamRecords.size())
                   != 0
               ? StreamConfigTask::Written
               : StreamConfigTask::WriteFailed;
}

int queryOverWeb(DeviceInfo& device)
{
    TaskWebClient client(device);
    const TaskWebReply reply =
        client.post(StreamConfigTask::webPath(device.streamIndex.load(), false), std::string(R"({"version":"1.0","data":{}})"));
    if (!reply.transportOk())
        return StreamConfigTask::QueryFailed;
    const Json::Value& ch = JsonRead::path(reply.root, {"data", "channel_info", "CH1"});
    device.streamResolutionText = QString::fromStdString(JsonRead::textOr(JsonRead::member(ch, "resolution")));
    device.streamFrameRateText = QString::number(JsonRead::intOr(JsonRead::member(ch, "fps"), 0));
    device.streamCodecText = QString::fromStdString(JsonRead::textOr(JsonRead::member(ch, "video_encode_type")));
    device.customBitrate = JsonRead::intOr(JsonRead::member(ch, "custom_bitrate"), 0);
    device.bitrate = JsonRead::intOr(JsonRead::member(ch, "bitrate"), 0);
    device.iFrameInterval = JsonRead::intOr(JsonRead::member(ch, "i_frame_interval"), 0);
    device.bitrateMode = JsonRead::isText(JsonRead::member(ch, "bitrate_mode"), "UserDefined") ? 1 : 0;
    return StreamConfigTask::Queried;
}

int setOverWeb(DeviceInfo& device)
{
    TaskWebClient client(device);
    const TaskWebReply reply =
        client.post(StreamConfigTask::webPath(device.streamIndex.load(), true), StreamConfigTask::writeBody(device));
    // HTTP 200 alone, except that a parsed refusal is the device's "no".
    return reply.statusAloneOk() ? StreamConfigTask::Written : StreamConfigTask::WriteFailed;
}

void finish(DeviceInfo* device, int status)
{
    device->streamRecords.clear();
    TaskEnd::finish(device, status, StreamConfigTable);
}

} // namespace

std::uint32_t StreamConfigTask::commandFor(int streamIndex)
{
    return streamIndex == 0 ? kCmdMainStream : streamIndex == 1 ? kCmdSubStream : kCmdMobileStream;
}

std::string StreamConfigTask::webPath(int streamIndex, bool write)
{
    const char* stream = streamIndex == 0 ? "MainStream" : streamIndex == 1 ? "SubStream" : "MobileStream";
    return std::string("/API/StreamConfig/") + stream + (write ? "/Set" : "/Get");
}

int StreamConfigTask::levelBitrate(int streamIndex, int level)
{
    if (streamIndex == 0)
        return level >= 0 && level < int(kMainLevels.size()) ? kMainLevels[std::size_t(level)] : 1024;
    return level >= 0 && level < int(kSubLevels.size()) ? kSubLevels[std::size_t(level)] : 512;
}

int StreamConfigTask::leadingNumber(const QString& text)
{
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        if (value > 100000000)
            break; // no overflow from a long run of digits
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

Json::Value StreamConfigTask::writeBody(const DeviceInfo& device)
{
    Json::Value ch(Json::objectValue);
    ch["resolution"] = device.streamResolutionText.get().toLatin1().toStdString();
    ch["fps"] = leadingNumber(device.streamFrameRateText.get());
    ch["bitrate_mode"] = device.bitrateMode.load() == 0 ? "Predefined" : "UserDefined";
    ch["custom_bitrate"] = device.customBitrate.load();
    ch["bitrate"] = device.bitrate.load();
    if (device.iFrameInterval.load() != 0)
        ch["i_frame_interval"] = device.iFrameInterval.load();
    ch["video_encode_type"] = device.streamCodecText.get().toLatin1().toStdString();
    ch["chn_index"] = "CH1";
    Json::Value body(Json::objectValue);
    body["version"] = "1.0";
    body["data"]["channel_info"]["CH1"] = ch;
    return body;
}

void StreamConfigTask::queryStreamConfig(DeviceInfo* device)
{
    if (!device)
        return;
    finish(device, DeviceInfo::webRoad() ? queryOverWeb(*device) : queryOverLibrary(*device));
}

void StreamConfigTask::setStreamConfig(DeviceInfo* device)
{
    if (!device)
        return;
    finish(device, DeviceInfo::webRoad() ? setOverWeb(*device) : setOverLibrary(*device));
}

void StreamConfigTask::install()
{
    DeviceTaskBodies::install(DeviceTask::QueryStream, &StreamConfigTask::queryStreamConfig);
    DeviceTaskBodies::install(DeviceTask::SetStream, &StreamConfigTask::setStreamConfig);
}
