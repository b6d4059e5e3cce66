#pragma once
// Live devices by id. Device-library callbacks carry an id instead of an
// address and look the device up here: a device that is gone is not found.
#include <QtGlobal>

class DeviceInfo;

class DeviceRegistry final
{
public:
    // A new id (never reused) registered for device.
    static quint64 add(DeviceInfo* device);
    static void remove(quint64 id);
    // The device of id with a reference taken, or null when it is gone or
    // already on its way out.
    static DeviceInfo* acquire(quint64 id);
    static int size();
};
