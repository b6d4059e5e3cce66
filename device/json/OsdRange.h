#pragma once
// Request body and reply reading of "/API/ChannelConfig/OSD/Range".
#include <json/json.h>

#include <string>

namespace OsdRange {

// {"channel":["CH1",...,"CHn"],"version":"1.0"}; no "channel" member for n <= 0.
std::string requestBody(int channelCount);

// data.channel_info.items.CH1.items.name.items.pos.items.{x,y}.max; each
// output is overwritten only with a positive value from the reply.
void readMaximum(const Json::Value& reply, int* maxX, int* maxY);

} // namespace OsdRange
