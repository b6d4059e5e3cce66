#pragma once
// The manager of a running manual upgrade batch, as the device reports
// upload results to it (DeviceInfo::setStatus on operation 1).
class DeviceInfo;

class DeviceUpgradeListener
{
public:
    virtual ~DeviceUpgradeListener() = default;
    virtual void onDeviceUploadFinished(DeviceInfo* device) = 0;
    virtual void onDeviceUpgradeFailed(DeviceInfo* device, int reason) = 0;
};
