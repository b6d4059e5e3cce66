#include "device/DeviceRegistry.h"

#include "device/DeviceInfo.h"

#include <QHash>
#include <array>
#include <atomic>
#include <mutex>

namespace {

// Shards by id, each with its own lock: the library loops look devices up
// for every session answer, eight at once in a wave of a thousand answers,
// and one lock for all made them queue (and sleep) on it.
constexpr int kShards = 64;

struct Shard
{
    alignas(64) std::mutex mutex;
    QHash<quint64, DeviceInfo*> devices;
};

struct Registry
{
    std::array<Shard, kShards> shards;
    std::atomic<quint64> lastId{0};
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

Shard& shardOf(quint64 id)
{
    return registry().shards[std::size_t(id % kShards)];
}

} // namespace

quint64 DeviceRegistry::add(DeviceInfo* device)
{
    const quint64 id = registry().lastId.fetch_add(1) + 1;
    Shard& s = shardOf(id);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.devices.insert(id, device);
    return id;
}

void DeviceRegistry::remove(quint64 id)
{
    Shard& s = shardOf(id);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.devices.remove(id);
}

DeviceInfo* DeviceRegistry::acquire(quint64 id)
{
    Shard& s = shardOf(id);
    std::lock_guard<std::mutex> lock(s.mutex);
    // The destructor removes the entry under this mutex before the memory
    // goes, so a found device is still valid here; tryRetain refuses one
    // whose count already reached zero.
    DeviceInfo* device = s.devices.value(id, nullptr);
    return (device && device->tryRetain()) ? device : nullptr;
}

int DeviceRegistry::size()
{
    int count = 0;
    for (Shard& s : registry().shards) {
        std::lock_guard<std::mutex> lock(s.mutex);
        count += s.devices.size();
    }
    return count;
}
