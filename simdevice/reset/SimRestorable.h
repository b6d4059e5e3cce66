#pragma once
// What a simulated device can put back: its restorable settings (one value per
// category, under settings["Restorable"]), the reset kinds and the restore
// categories it lists, both by device type, and the resets themselves. The
// web road ("/API/Maintenance/Reset/...") and the device-library road (0x209)
// both restore through here. Callers hold the device's mutex.
#include "simdevice/SimDeviceState.h"

#include <string>
#include <vector>

namespace sim {

// The categories the device's Reset/Range offers (Range member names).
std::vector<std::string> restoreCategories(const SimDeviceState& d);
// The reset kinds the device lists ("factory_type" items).
std::vector<std::string> resetKinds(const SimDeviceState& d);

// The factory value of one restorable setting.
std::string restorableDefault(const std::string& key);
// settings["Restorable"], filled with the factory values the first time.
Json::Value& restorable(SimDeviceState& d);
// Puts one restorable setting back (keys: the categories, and
// "network_address" for the address part of the network settings).
void restoreSetting(SimDeviceState& d, const std::string& key);

// A reset of kind (one of resetKinds): settings back for the kinds that
// restore them, and the password cleared for the kinds that make the device
// factory-new again (every web session ends with it).
void applyReset(SimDeviceState& d, const std::string& kind);

} // namespace sim
