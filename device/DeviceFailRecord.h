#pragma once
// The record that tracks one device through a batch (the video-format
// change); the device marks it failed when a step of the flow fails.
class DeviceFailRecord
{
public:
    virtual ~DeviceFailRecord() = default;
    // Marks the record failed once; a finished record ignores it.
    virtual void fail(int reason) = 0;
};
