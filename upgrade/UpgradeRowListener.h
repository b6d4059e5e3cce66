#pragma once
// The page of a running upgrade batch, as the manager sees it: a device's row
// is refreshed every second while it reboots or is searched for.
class DeviceInfo;

class UpgradeRowListener
{
public:
    virtual ~UpgradeRowListener() = default;
    virtual void UpdateDeviceRow(DeviceInfo* device) = 0;
};
