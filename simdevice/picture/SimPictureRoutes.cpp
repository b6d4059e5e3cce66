// The picture settings of the web road: stream settings per stream of
// channel 1, the clock, and the OSD of channel 1. Each is kept in the
// device's settings, answered to a read, and a write is applied only within
// the device type's limits (a recorder streams at most 25 frames per second
// and has no MJPEG); anything else is refused with "invalid_param".
#include "simdevice/web/SimApi.h"

#include <cstdio>
#include <regex>

namespace sim {
namespace {

// A resolution must equal one of these texts exactly, "*" included. The list is the same for every
// stream and device type.
const char* const kResolutions[] = {"1920*1080", "1280*720", "704*576", "640*480",
                                    "352*288",   "2560*1440", "3840*2160", "320*240"};

struct StreamLimits
{
    int maxFps;
    bool mjpeg;
};

// Any type other than exactly "IPC" gets the lower limits.
StreamLimits limitsOf(const SimDeviceState& d)
{
    return d.deviceType == "IPC" ? StreamLimits{30, true} : StreamLimits{25, false};
}

// Takes the part between the fixed prefix and the last slash: "/API/StreamConfig/MainStream/Set"
// gives "MainStream". The path must have the shape pictureRoutes() registers.
std::string streamKey(const std::string& path)
{
    const std::size_t begin = std::string("/API/StreamConfig/").size();
    return path.substr(begin, path.rfind('/') - begin);
}

// Returns a reference into the device's settings, filled with defaults when nothing is there yet,
// so even a first read stores them. Any stream other than "MainStream" gets the smaller defaults.
Json::Value& streamSettings(SimDeviceState& d, const std::string& stream)
{
    Json::Value& s = d.settings["Stream"][stream];
    if (!s.isObject() || s.empty()) {
        const bool main = stream == "MainStream";
        s["resolution"] = main ? "1920*1080" : "704*576";
        s["fps"] = 25;
        s["video_encode_type"] = main ? "H265" : "H264";
        s["bitrate_mode"] = "Predefined";
        s["bitrate"] = main ? 2048 : 512;
        s["custom_bitrate"] = main ? 2048 : 512;
        s["i_frame_interval"] = 50;
    }
    return s;
}

void streamGet(SimApiCall& call)
{
    call.reply["data"]["channel_info"]["CH1"] = streamSettings(call.device, streamKey(call.path));
}

// Gives the reason for the first check that fails, or an empty string when the settings can be
// stored. A missing member reads as null, which turns into an empty string or 0 and so fails the
// codec, mode, bitrate and channel checks.
std::string streamRefusal(const SimDeviceState& d, const Json::Value& ch)
{
    const StreamLimits limits = limitsOf(d);
    if (!ch["resolution"].isString())
        return "resolution missing";
    bool known = false;
    for (const char* r : kResolutions)
        known = known || ch["resolution"].asString() == r;
    if (!known)
        return "unknown resolution";
    // isInt() comes first because asInt() throws on values it cannot convert, such as text.
    if (!ch["fps"].isInt() || ch["fps"].asInt() < 1 || ch["fps"].asInt() > limits.maxFps)
        return "frame rate out of range";
    const std::string codec = ch["video_encode_type"].asString();
    if (codec != "H264" && codec != "H265" && codec != "H264+" && codec != "H265+" && !(codec == "MJPEG" && limits.mjpeg))
        return "codec not supported";
    const std::string mode = ch["bitrate_mode"].asString();
    if (mode != "Predefined" && mode != "UserDefined")
        return "unknown bitrate mode";
    // The mode decides which field is tested: "UserDefined" with a custom_bitrate of 4096 passes
    // this check whatever bitrate says.
    const int bitrate = mode == "UserDefined" ? ch["custom_bitrate"].asInt() : ch["bitrate"].asInt();
    if (bitrate < 8 || bitrate > 16384)
        return "bitrate out of range";
    // This member may be left out, and the stored interval then stays as it was.
    if (ch.isMember("i_frame_interval")
        && (!ch["i_frame_interval"].isInt() || ch["i_frame_interval"].asInt() < 1 || ch["i_frame_interval"].asInt() > 200))
        return "I-frame interval out of range";
    if (ch["chn_index"].asString() != "CH1")
        return "unknown channel";
    return std::string();
}

void streamSet(SimApiCall& call)
{
    const Json::Value& ch = call.body["data"]["channel_info"]["CH1"];
    if (!ch.isObject())
        return call.fail("bad_request", "CH1 missing");
    const std::string refusal = streamRefusal(call.device, ch);
    if (!refusal.empty())
        return call.fail("invalid_param", refusal);
    // Fetched only after every check, so a refused write changes nothing. Just the listed keys are
    // copied; chn_index and unknown members are not stored.
    Json::Value& stored = streamSettings(call.device, streamKey(call.path));
    for (const char* key : {"resolution", "fps", "video_encode_type", "bitrate_mode", "bitrate", "custom_bitrate",
                            "i_frame_interval"})
        if (ch.isMember(key))
            stored[key] = ch[key];
}

void dateTimeGet(SimApiCall& call)
{
    const Json::Value& stored = call.device.settings["DateTime"];
    // Before the first write the entry is null, and the reply then carries an empty object
    // instead.
    call.reply["data"] = stored.isObject() ? stored : Json::Value(Json::objectValue);
}

void dateTimeSet(SimApiCall& call)
{
    const Json::Value& data = call.body["data"];
    // Day, month, year from 2000 to 2099, as in 31/12/2024. The patterns are static, so they are
    // compiled once, on the first call.
    static const std::regex date(R"((0[1-9]|[12][0-9]|3[01])/(0[1-9]|1[0-2])/(20[0-9][0-9]))");
    static const std::regex time(R"(([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9])");
    // Zones as the device lists them: GMT, sign, hours, ":", 00, 30 or 45.
    static const std::regex zone(R"(GMT([+-])([0-9]|1[0-4]):(00|30|45))");
    std::smatch m;
    // The match results point into zoneText, so it has to be a named string that outlives their
    // use below.
    const std::string dateText = data["date"].asString(), timeText = data["time"].asString();
    const std::string zoneText = data["time_zone"].asString();
    if (!std::regex_match(dateText, date) || !std::regex_match(timeText, time))
        return call.fail("invalid_param", "date or time");
    if (!std::regex_match(zoneText, m, zone))
        return call.fail("invalid_param", "time zone");
    // Groups 1 to 3 are sign, hours and minutes. "GMT-3:30" gives (3 * 60 + 30) * -1 = -210, and
    // "GMT+5:45" gives 345.
    const int minutes = (std::stoi(m[2].str()) * 60 + std::stoi(m[3].str())) * (m[1].str() == "-" ? -1 : 1);
    // The pattern allows up to 14:45 with either sign, so the real range is checked here:
    // "GMT-13:00" is -780 and "GMT+14:30" is 870, and both are refused.
    if (minutes < -12 * 60 || minutes > 14 * 60)
        return call.fail("invalid_param", "time zone out of range");
    Json::Value& stored = call.device.settings["DateTime"];
    // The whole object replaces the old one, so the offset has to be added afterwards or it would
    // be lost.
    stored = data;
    stored["offset_minutes"] = minutes;
}

// Works like streamSettings(): the first use, even a read, stores the defaults, and the reference
// returned leads into the device's settings.
Json::Value& osdSettings(SimDeviceState& d)
{
    Json::Value& s = d.settings["OSD"];
    if (!s.isObject() || s.empty()) {
        s["name"]["text"] = "CH1";
        s["name"]["pos"]["x"] = 10;
        s["name"]["pos"]["y"] = 10;
        s["datetime"]["pos"]["x"] = 400;
        s["datetime"]["pos"]["y"] = 10;
    }
    return s;
}

void osdGet(SimApiCall& call)
{
    call.reply["data"]["channel_info"]["CH1"] = osdSettings(call.device);
}

void osdSet(SimApiCall& call)
{
    const Json::Value& ch = call.body["data"]["channel_info"]["CH1"];
    // The limits come from the device's own settings. A limit that is not set reads as 0, and then
    // only position 0 passes on that axis.
    const Json::Value& range = call.device.settings["OSDRange"];
    const int maxX = range["x_max"].asInt(), maxY = range["y_max"].asInt();
    const std::string name = ch["name"]["text"].asString();
    // size() counts bytes, not characters: a name of three-byte UTF-8 characters can have 31 of
    // them.
    if (name.empty() || name.size() > 93)
        return call.fail("invalid_param", "name length");
    // Both positions are checked before anything is stored, so a bad clock position leaves the
    // name untouched as well. The limits themselves are allowed values.
    for (const Json::Value* pos : {&ch["name"]["pos"], &ch["datetime"]["pos"]}) {
        const Json::Value& x = (*pos)["x"];
        const Json::Value& y = (*pos)["y"];
        if (!x.isInt() || !y.isInt() || x.asInt() < 0 || y.asInt() < 0 || x.asInt() > maxX || y.asInt() > maxY)
            return call.fail("invalid_param", "position out of range");
    }
    Json::Value& stored = osdSettings(call.device);
    stored["name"]["text"] = name;
    stored["name"]["pos"] = ch["name"]["pos"];
    stored["datetime"]["pos"] = ch["datetime"]["pos"];
}

// One pair of handlers serves all three streams and learns which one is meant from the path,
// through streamKey(). A change to the base path here has to be made there too, and the stream
// names become the keys in the settings.
void pictureRoutes(SimApiTable& t)
{
    for (const char* stream : {"MainStream", "SubStream", "MobileStream"}) {
        const std::string base = std::string("/API/StreamConfig/") + stream;
        t.add({base + "/Get", SimAuth::Session, false, false, true, streamGet});
        t.add({base + "/Set", SimAuth::Session, false, false, true, streamSet});
    }
    t.add({"/API/SystemConfig/DateTime/Get", SimAuth::Session, false, false, true, dateTimeGet});
    t.add({"/API/SystemConfig/DateTime/Set", SimAuth::Session, false, false, true, dateTimeSet});
    t.add({"/API/ChannelConfig/OSD/Get", SimAuth::Session, false, false, true, osdGet});
    t.add({"/API/ChannelConfig/OSD/Set", SimAuth::Session, false, false, true, osdSet});
}

} // namespace

// Nothing else here refers to pictureRoutes(), so without this line none of the handlers above
// would be reached.
KT_SIM_API_ROUTES(pictureRoutes)

} // namespace sim
