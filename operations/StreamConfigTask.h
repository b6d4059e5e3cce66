#pragma once
// Operations 14 and 15 (stream page): the video-stream settings of channel 1
// for the main, sub or mobile stream. The web road addresses "CH1"; the
// device-library road reads every channel's record and writes them all
// back, only the first changed.
#include <QString>
#include <json/json.h>

#include <cstdint>
#include <string>

class DeviceInfo;

namespace StreamConfigTask {

enum Status : int {
    Written = 5,
    WriteFailed = 6,
    Queried = 24,
    QueryFailed = 25,
};

// Command of streamIndex: 0x23a main, 0x23b sub, anything else mobile.
std::uint32_t commandFor(int streamIndex);
// "/API/StreamConfig/<Main|Sub|Mobile>Stream/<Get|Set>".
std::string webPath(int streamIndex, bool write);
// Bitrate of a predefined level; a level outside the stream's table gives
// the table's fallback (1024 main, 512 the others).
int levelBitrate(int streamIndex, int level);
// Leading decimal digits of text; 0 when it has none.
int leadingNumber(const QString& text);
// The write body of the web road from the device's stream fields.
Json::Value writeBody(const DeviceInfo& device);

void queryStreamConfig(DeviceInfo* device);
void setStreamConfig(DeviceInfo* device);

void install();

} // namespace StreamConfigTask
