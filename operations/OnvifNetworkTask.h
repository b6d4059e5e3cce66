#pragma once
// Operation 8: writes the pending network parameters into a device over its
// open ONVIF session (read the device's block, change it, write it back) and
// mirrors a successful write into the device's search record. Runs inline on
// the thread that dispatches the session event.
class DeviceInfo;

namespace OnvifNetworkTask {

void modifyOnvifNetwork(DeviceInfo* device);
// Installs the body for operation 8 (idempotent).
void install();

} // namespace OnvifNetworkTask
