#pragma once
// Per-edition values of a device-library login, shared by the device object
// and the login page's single-device session.
#include <cstdint>

// The device kind byte of the KtNet connection request (0: any device).
std::uint8_t deviceKindFor(int edition);
// The "oem type" of the wrapper login JSON ("default" for most editions).
const char* makerCodeFor(int edition);
