/*
 * Pairs each reference held on a DeviceInfo with one release: copying adds one, adopt takes over
 * one already counted, and reset gives it back.
 */
#include "device/DevicePtr.h"

#include "device/DeviceInfo.h"

DevicePtr::DevicePtr(DeviceInfo* device)
{
    if (device && device->tryRetain())
        m_device = device;
}

DevicePtr::DevicePtr(const DevicePtr& other) : m_device(other.m_device)
{
    if (m_device)
        m_device->retain();
}

DevicePtr::~DevicePtr()
{
    reset();
}

DevicePtr DevicePtr::adopt(DeviceInfo* retained)
{
    DevicePtr ptr;
    ptr.m_device = retained;
    return ptr;
}

void DevicePtr::reset()
{
    if (DeviceInfo* device = std::exchange(m_device, nullptr))
        device->release();
}
