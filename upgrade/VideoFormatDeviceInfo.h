#pragma once
// The record of one device of the video-format page: the base record's
// data and life cycle, driven by the page through setPhase, timeoutFor, fail
// and succeed; its failures carry no reason text.
#include "upgrade/SearchDeviceInfo.h"

class VideoFormatDeviceInfo final : public SearchDeviceInfo
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VideoFormatDeviceInfo)

public:
    explicit VideoFormatDeviceInfo(DeviceInfo* device) : SearchDeviceInfo(device) {}
};
