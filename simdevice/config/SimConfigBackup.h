#pragma once
// The device's configuration backup, as both roads export and import it: a
// small text that names the device's kind (model and type), carries the
// settings an import gives back (name, DNS, NTP server), a padding line of
// settings.ConfigBackup.padding bytes when the device has one (a large
// configuration), and ends with a SHA-256 over everything before it. An import checks that the backup is of
// this device's kind and undamaged before it changes anything.
#include "simdevice/SimDeviceState.h"

#include <string>

namespace sim {

// The device's current configuration. The device's mutex is held.
std::string makeConfigBackup(const SimDeviceState& d);

// Largest backup a device takes over the device library (its import data
// area); the web road takes what its request carries.
constexpr std::size_t kMaxConfigBackup = 393216;

// Applies a backup of at most maxBytes; empty on success, else why it was
// refused (the device is unchanged then). The device's mutex is held.
std::string applyConfigBackup(SimDeviceState& d, const std::string& backup, std::size_t maxBytes);

} // namespace sim
