#pragma once
// Operation 8: writes the pending network parameters into a device over its
// open ONVIF session (read the device's block, change it, write it back) and
// mirrors a write the device applied into the device's search record. Runs inline on
// the thread that dispatches the session event.
class DeviceInfo;

namespace OnvifNetworkTask {

// Statuses of a write the device applies only after a restart: it was told
// to restart, or it refused to (the settings wait for the next restart).
constexpr int kStatusRestartingToApply = 94;
constexpr int kStatusAppliedAfterRestart = 95;

void modifyOnvifNetwork(DeviceInfo* device);
// Installs the body for operation 8 (idempotent).
void install();

} // namespace OnvifNetworkTask
