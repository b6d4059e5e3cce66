/*
 * Builds one request body and picks two limits out of its reply, keeping no state between the
 * calls.
 */
#include "device/json/OsdRange.h"

#include "device/json/JsonRead.h"

namespace OsdRange {

std::string requestBody(int channelCount)
{
    Json::Value body(Json::objectValue);
    body["version"] = "1.0";
    if (channelCount > 0) {
        Json::Value channels(Json::arrayValue);
        for (int i = 1; i <= channelCount; ++i)
            channels.append("CH" + std::to_string(i));
        body["channel"] = channels;
    }
    return JsonRead::compact(body);
}

void readMaximum(const Json::Value& reply, int* maxX, int* maxY)
{
    const Json::Value& pos =
        JsonRead::path(reply, {"data", "channel_info", "items", "CH1", "items", "name", "items", "pos", "items"});
    // The fallback of 0 fails the checks below, so the caller's preset value stays in place. Only
    // CH1 is consulted, however many channels were asked for.
    const int x = JsonRead::intOr(JsonRead::path(pos, {"x", "max"}), 0);
    const int y = JsonRead::intOr(JsonRead::path(pos, {"y", "max"}), 0);
    if (x > 0 && maxX)
        *maxX = x;
    if (y > 0 && maxY)
        *maxY = y;
}

} // namespace OsdRange
