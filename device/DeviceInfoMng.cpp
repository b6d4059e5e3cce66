#include "device/DeviceInfoMng.h"

#include "device/DeviceInfo.h"

#include <QSet>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {
std::atomic<DeviceInfoMng*> g_instance{nullptr};
std::mutex g_creationMutex;
} // namespace

DeviceInfoMng::DeviceInfoMng(QObject* parent) : QObject(parent) {}

// The devices still listed end with the process (a task may still use one):
// they go to a list that is never freed, so they stay reachable to the end
// instead of counting as lost memory.
DeviceInfoMng::~DeviceInfoMng()
{
    static auto* const kept = new QList<DeviceInfo*>;
    std::lock_guard<std::mutex> lock(m_listMutex);
    kept->append(m_lanList);
    kept->append(m_extranetList);
}

DeviceInfoMng* DeviceInfoMng::GetInstance()
{
    DeviceInfoMng* instance = g_instance.load(std::memory_order_acquire);
    if (instance)
        return instance;
    std::lock_guard<std::mutex> lock(g_creationMutex);
    instance = g_instance.load(std::memory_order_relaxed);
    if (!instance) {
        instance = new DeviceInfoMng();
        g_instance.store(instance, std::memory_order_release);
        std::atexit(&DeviceInfoMng::ReleaseInstance);
    }
    return instance;
}

void DeviceInfoMng::ReleaseInstance()
{
    std::lock_guard<std::mutex> lock(g_creationMutex);
    delete g_instance.exchange(nullptr);
}

QList<DeviceInfo*> DeviceInfoMng::lanList() const
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    return m_lanList;
}

QList<DeviceInfo*> DeviceInfoMng::extranetList() const
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    return m_extranetList;
}

void DeviceInfoMng::setLanList(const QList<DeviceInfo*>& devices)
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    m_lanList = devices;
}

void DeviceInfoMng::setExtranetList(const QList<DeviceInfo*>& devices)
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    m_extranetList = devices;
}

void DeviceInfoMng::replaceLanList(const QList<DeviceInfo*>& devices)
{
    replaceList(m_lanList, devices);
}

void DeviceInfoMng::replaceExtranetList(const QList<DeviceInfo*>& devices)
{
    replaceList(m_extranetList, devices);
}

void DeviceInfoMng::replaceList(QList<DeviceInfo*>& list, const QList<DeviceInfo*>& devices)
{
    QList<DeviceInfo*> previous;
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        previous.swap(list);
        list = devices;
    }
    // A device still used by a task, a page's work list, an open session or
    // an upload is deleted only when that use ends (see DeviceInfo.h).
    const QSet<DeviceInfo*> kept(devices.cbegin(), devices.cend());   // no list-by-list scan
    for (DeviceInfo* device : qAsConst(previous)) {
        if (!kept.contains(device))
            DeviceInfo::retire(device);
    }
}

QList<DeviceInfo*> DeviceInfoMng::takeLanList()
{
    QList<DeviceInfo*> previous;
    std::lock_guard<std::mutex> lock(m_listMutex);
    previous.swap(m_lanList);
    return previous;
}

void DeviceInfoMng::resetAllOperationStatus()
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    for (DeviceInfo* device : qAsConst(m_lanList)) {
        if (device)
            device->setStatusFields(-1);
    }
}
