#pragma once
// The device's video standard ("NTSC" or "PAL") and the switch between them:
// the device takes a new standard only through a restart, and the switch is
// finished by a reset after which the device is factory-new again. Per-device
// misbehaviour in lib.videoFormatFault: "neverBack" (the restart after the
// setting never ends), "lostAfterReset" (the restart after the reset never
// ends), "unchanged" (the device answers every step but keeps its standard
// and its password). Callers hold the device's mutex.
#include "simdevice/SimDeviceState.h"

#include <string>

namespace sim {

// Takes a "video_format" member of a factory-data write: empty when taken
// (the device restarts into it), else why it was refused.
std::string setVideoFormat(SimDeviceState& d, const Json::Value& format);

// A reset while a switch waits for it finishes the switch: whatever the
// request names, the device becomes factory-new and restarts. False when no
// switch is pending (the reset is an ordinary one).
bool finishVideoFormatSwitch(SimDeviceState& d);

} // namespace sim
