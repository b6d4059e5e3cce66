#pragma once
// Operation 10: the device's software version text through the device
// library (command 0x1f6), for the upgrade page's query. Runs where the
// event handler runs its library steps (a worker); the handler logs out and
// notifies the pages afterwards. Statuses: 24 done, 25 failed.
class DeviceInfo;

namespace VersionQueryTask {

enum Status : int {
    Queried = 24,
    Failed = 25,
};

void queryDeviceVersion(DeviceInfo* device);
void install();

} // namespace VersionQueryTask
