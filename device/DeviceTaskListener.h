#pragma once
// A page that registers in a device's page slot. The device calls its
// task-done function, from any thread, whenever a step of an operation ends.
class DeviceInfo;

class DeviceTaskListener
{
public:
    virtual ~DeviceTaskListener() = default;
    // finished: the device leaves the page's work list. The search page's
    // own function also takes a row flag; it receives finished here as that
    // flag and treats the call as finished.
    virtual void OnDeviceTaskDone(DeviceInfo* device, bool finished) = 0;
};
