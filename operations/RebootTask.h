#pragma once
// Operations 21 (reboot page) and 22 (recovery page's reboot): one reboot
// command, over the web road with a proof of the login password or over the
// device library as a remote test; the tool does not wait for the device to
// come back. Statuses: 37 accepted, 35 refused, 36 no usable reply.
#include <cstdint>

class DeviceInfo;

namespace RebootTask {

enum Status : int {
    Accepted = 37,
    Refused = 35,
    NoReply = 36,
};

// Pool task bodies; a null device ends at once.
void rebootDevice(DeviceInfo* device);
void rebootRecoveryDevice(DeviceInfo* device);
// Handed to KtNetRemoteTest; the task relies on the call's result only.
void remoteTestCallback(std::uint32_t command, std::uint32_t result, std::uint32_t reserved, void* user);

// The status of one reboot on the device's current road (no notification).
int reboot(DeviceInfo& device);

// Installs both bodies (idempotent).
void install();

} // namespace RebootTask
