#pragma once
// Installs every task body of this build in the device's task-body table.
// Called once at start-up (and by tests); installing again changes nothing.
namespace DeviceOperations {

void installAll();

} // namespace DeviceOperations
