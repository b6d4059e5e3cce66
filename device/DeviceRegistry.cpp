#include "device/DeviceRegistry.h"

#include "device/DeviceInfo.h"

#include <QHash>
#include <atomic>
#include <mutex>

namespace {

struct Registry
{
    std::mutex mutex;
    QHash<quint64, DeviceInfo*> devices;
    std::atomic<quint64> lastId{0};
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

} // namespace

quint64 DeviceRegistry::add(DeviceInfo* device)
{
    Registry& r = registry();
    const quint64 id = r.lastId.fetch_add(1) + 1;
    std::lock_guard<std::mutex> lock(r.mutex);
    r.devices.insert(id, device);
    return id;
}

void DeviceRegistry::remove(quint64 id)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.devices.remove(id);
}

DeviceInfo* DeviceRegistry::acquire(quint64 id)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The destructor removes the entry under this mutex before the memory
    // goes, so a found device is still valid here; tryRetain refuses one
    // whose count already reached zero.
    DeviceInfo* device = r.devices.value(id, nullptr);
    return (device && device->tryRetain()) ? device : nullptr;
}

int DeviceRegistry::size()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.devices.size();
}
