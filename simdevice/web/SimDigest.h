#pragma once
// HTTP digest authentication (RFC 7616, MD5, qop "auth") on the device side.
#include "simdevice/SimDeviceState.h"

#include <string>

namespace sim {

// A new challenge; remembers its nonce in the device. Caller holds the device mutex.
std::string digestChallenge(SimDeviceState& device);
// Checks an Authorization header against the device's user and password and
// takes its nonce count: a count not above the last one used with that nonce
// (a replay) fails. Caller holds the device mutex.
bool checkDigest(SimDeviceState& device, const std::string& method, const std::string& uri,
                 const std::string& authorization);

} // namespace sim
