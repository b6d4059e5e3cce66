#pragma once
// A device's identity as it keeps it: its name and type (the texts its search
// answers carry), its factory information and its developer switches. A write
// that does not fit the device's own fields is refused whole, never cut.
// Callers hold device.mutex.
#include "simdevice/SimDeviceState.h"

#include <cstdint>
#include <string>

namespace sim {

// The device's own fields: its name and type travel in 36- and 28-byte
// search-record fields with their terminating zero.
constexpr std::size_t kSimNameMax = 35;
constexpr std::size_t kSimTypeMax = 27;

// Name and type of one write (null: not part of it). Returns the refusal,
// empty when both were taken.
std::string writeNameType(SimDeviceState& d, const std::string* name, const std::string* type);

// The 1032-byte factory block (command 0xd8, sub-command 700): name and type,
// and main board name, product type, custom type and function code when its
// mask names them. The block is kept as received for read-back.
std::string writeFactoryBlock(SimDeviceState& d, const std::string& block);

// The 32-byte key block (sub-command 582): key id and board id.
std::string writeFactoryKey(SimDeviceState& d, const std::string& block);

// The developer switches as the web interface answers them.
Json::Value developerSwitches(const SimDeviceState& d);

} // namespace sim
