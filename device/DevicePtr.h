#pragma once
// A counted reference that keeps a DeviceInfo alive. Whatever keeps a device
// beyond the current GUI-thread call, or hands it to another thread, holds
// one: pool tasks, page work lists, upload threads, table rows.
#include <QtGlobal>
#include <utility>

class DeviceInfo;

class DevicePtr final
{
public:
    DevicePtr() = default;
    // Takes a reference; null when the device is already being deleted.
    explicit DevicePtr(DeviceInfo* device);
    DevicePtr(const DevicePtr& other);
    DevicePtr(DevicePtr&& other) noexcept : m_device(std::exchange(other.m_device, nullptr)) {}
    DevicePtr& operator=(DevicePtr other) noexcept
    {
        std::swap(m_device, other.m_device);
        return *this;
    }
    ~DevicePtr();

    // Adopts a reference already taken (DeviceInfo::tryRetain).
    static DevicePtr adopt(DeviceInfo* retained);

    DeviceInfo* get() const { return m_device; }
    DeviceInfo* operator->() const { return m_device; }
    DeviceInfo& operator*() const { return *m_device; }
    explicit operator bool() const { return m_device != nullptr; }
    void reset();

    friend bool operator==(const DevicePtr& a, const DevicePtr& b) { return a.m_device == b.m_device; }
    friend bool operator!=(const DevicePtr& a, const DevicePtr& b) { return a.m_device != b.m_device; }
    friend bool operator==(const DevicePtr& a, const DeviceInfo* b) { return a.m_device == b; }

private:
    DeviceInfo* m_device = nullptr;
};
