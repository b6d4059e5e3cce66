/*
 * Takes a new video standard in two steps linked by d.lib.videoFormatResetPending: the setting
 * normally stores it and restarts, then the next reset clears the flag, normally makes the device
 * factory-new and restarts it again.
 */
#include "simdevice/picture/SimVideoFormat.h"

#include "simdevice/ktnet/SimLibDevice.h"

namespace sim {
namespace {

constexpr int kNeverMs = 24 * 3600 * 1000;

void restart(SimDeviceState& d, bool never)
{
    const int saved = d.lib.rebootMs;
    if (never)
        d.lib.rebootMs = kNeverMs;
    // startReboot runs while rebootMs holds the length wanted here; the configured value goes back
    // right after, so later restarts keep it.
    startReboot(d, std::string());
    d.lib.rebootMs = saved;
    ++d.lib.rebootCount;
}

} // namespace

std::string setVideoFormat(SimDeviceState& d, const Json::Value& format)
{
    if (!format.isString() || (format.asString() != "NTSC" && format.asString() != "PAL"))
        return "video_format is neither NTSC nor PAL";
    Json::Value& stored = d.settings["Customfactory"];
    if (!stored.isObject())
        stored = Json::Value(Json::objectValue);
    if (d.lib.videoFormatFault != "unchanged")
        stored["video_format"] = format.asString();
    // Set for "unchanged" too, so that such a device still goes through both restarts.
    d.lib.videoFormatResetPending = true;
    restart(d, d.lib.videoFormatFault == "neverBack");
    return std::string();
}

bool finishVideoFormatSwitch(SimDeviceState& d)
{
    if (!d.lib.videoFormatResetPending)
        return false;
    d.lib.videoFormatResetPending = false;
    if (d.lib.videoFormatFault != "unchanged") {
        d.password.clear();
        d.activated = false;
    }
    restart(d, d.lib.videoFormatFault == "lostAfterReset");
    return true;
}

} // namespace sim
