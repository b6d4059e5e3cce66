/*
 * Counts the references to a device and hands out its search data as copies. A library callback
 * brings back a number, the registry turns it into a held device, and the event posted to that
 * device is handled in event() on the device's own thread. Pool tasks and the busy flag take their
 * references from the same count, m_uses, and the release that brings it to zero schedules the
 * deletion. The record accessors go through the locked record, so a task that holds the device can
 * call them too.
 */
#include "device/DeviceInfo.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "device/DeviceRegistry.h"
#include "device/WorkerPool.h"

#include <QCoreApplication>
#include <QDebug>

std::atomic<int> DeviceInfo::maxConcurrentUpgrades{0};

// Sorted by hours, with zoneIndex equal to the position in the array: 5.75 hours is entry 23. The
// offsets are multiples of a quarter, which a float holds exactly, so they can be compared with
// ==.
const std::array<DeviceInfo::GmtOffset, 34> DeviceInfo::gmtOffsets = {{
    {-12.0f, 0}, {-11.0f, 1}, {-10.0f, 2}, {-9.0f, 3}, {-8.0f, 4}, {-7.0f, 5},
    {-6.0f, 6}, {-5.0f, 7}, {-4.5f, 8}, {-4.0f, 9}, {-3.5f, 10}, {-3.0f, 11},
    {-2.0f, 12}, {-1.0f, 13}, {0.0f, 14}, {1.0f, 15}, {2.0f, 16}, {3.0f, 17},
    {3.5f, 18}, {4.0f, 19}, {4.5f, 20}, {5.0f, 21}, {5.5f, 22}, {5.75f, 23},
    {6.0f, 24}, {6.5f, 25}, {7.0f, 26}, {8.0f, 27}, {9.0f, 28}, {9.5f, 29},
    {10.0f, 30}, {11.0f, 31}, {12.0f, 32}, {13.0f, 33},
}};

DeviceInfo::DeviceInfo(QObject* parent) : QObject(parent), m_id(DeviceRegistry::add(this))
{
    // The header gives these atomics no starting value, so they are set here to -1, the value
    // status also starts with.
    for (auto& family : familyStatus)
        family.store(-1, std::memory_order_relaxed);
    const VdAppSetting* settings = VdAppSetting::GetInstance();
    user = settings->defaultUser;
    password = settings->defaultPassword;
    newPassword = settings->defaultPassword;
    videoFormatText = LanguageTable::text(317);
}

DeviceInfo::~DeviceInfo()
{
    // Acquire: what the thread that dropped the last reference wrote is
    // visible here. Deleted through its last reference, or directly by its
    // sole owner.
    const int uses = m_uses.load(std::memory_order_acquire);
    DeviceRegistry::remove(m_id);
    // After retire the owner's reference is gone and 0 must be left; a sole owner that deletes
    // directly still counts as 1. So 1 after retire, or 2 without it, gives the warning, but the
    // deletion goes on.
    if (uses > (m_retired.load() ? 0 : 1))
        qWarning("DeviceInfo deleted while still referenced");
}

// ---- lifetime ---------------------------------------------------------------

void DeviceInfo::retain()
{
    // Relaxed is enough, since taking a reference publishes no data. Nothing here checks for 0, so
    // a caller that holds no reference needs tryRetain.
    m_uses.fetch_add(1, std::memory_order_relaxed);
}

bool DeviceInfo::tryRetain()
{
    int uses = m_uses.load(std::memory_order_relaxed);
    // A failed exchange reloads uses, and the loop tests it again. If the count was read as 1 and
    // a release makes it 0 before the exchange, uses becomes 0 and the result is false.
    while (uses > 0) {
        if (m_uses.compare_exchange_weak(uses, uses + 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

// fetch_sub returns the count before the subtraction, so 1 means that none is left.
void DeviceInfo::release()
{
    // The last reference deletes the device on its own thread, after the
    // current event (a release inside the device's own handler is safe).
    if (m_uses.fetch_sub(1, std::memory_order_acq_rel) == 1)
        deleteLater();
}

void DeviceInfo::retire(DeviceInfo* device)
{
    // The exchange lets only the first call through. A second release would take away a reference
    // that belongs to someone else.
    if (device && !device->m_retired.exchange(true))
        device->release();
}

DevicePtr DeviceInfo::fromId(quint64 id)
{
    return DevicePtr::adopt(DeviceRegistry::acquire(id));
}

DevicePtr DeviceInfo::fromCallbackUser(void* user)
{
    // Reverses callbackUser. The value is a number and is not dereferenced, so a callback that
    // comes late ends in a failed lookup, not in a read of freed memory.
    return fromId(static_cast<quint64>(reinterpret_cast<quintptr>(user)));
}

// Takes over the event in both cases, so the caller must not touch it afterwards. True means
// queued, not handled: the local pointer holds the device only during the post.
bool DeviceInfo::postEvent(void* user, QEvent* event)
{
    const DevicePtr device = fromCallbackUser(user);
    if (!device) {
        delete event;
        return false;
    }
    postDeviceEvent(device.get(), event);
    return true;
}

bool DeviceInfo::event(QEvent* event)
{
    acceptDeviceEvent(event);
    // Qt's own types, DeferredDelete among them, must pass before self is made. That event
    // destroys the object, and self would then release a device that no longer exists.
    if (event->type() < QEvent::User)
        return QObject::event(event);
    // The device stays alive while it handles its own events, also through
    // a nested event loop inside a handler (a file dialog): a deletion that
    // comes due meanwhile waits for the handler's return.
    const DevicePtr self(this);
    return QObject::event(event);
}

namespace {

// Carries one reference through the pool. Either function below gives it back and frees the
// struct, so just one of them may run, once.
struct PendingDeviceTask
{
    void (*task)(DeviceInfo*);
    DeviceInfo* device; // holds a reference
};

void runDeviceTask(void* argument)
{
    auto* pending = static_cast<PendingDeviceTask*>(argument);
    pending->task(pending->device);
    pending->device->release();
    delete pending;
}

void dropDeviceTask(void* argument)
{
    auto* pending = static_cast<PendingDeviceTask*>(argument);
    pending->device->release();
    delete pending;
}

} // namespace

bool DeviceInfo::addTask(void (*task)(DeviceInfo*), DeviceInfo* device, unsigned char priority,
                         WorkerPool* pool)
{
    // tryRetain is tested last, so a refused call has no reference to undo.
    if (!task || !device || !device->tryRetain())
        return false;
    auto* pending = new PendingDeviceTask{task, device};
    if (!pool)
        pool = WorkerPool::GetInstance();
    return pool->addTask(runDeviceTask, pending, priority, dropDeviceTask);
}

void DeviceInfo::setBusy(bool busy)
{
    // An open session holds the device: its closing step still needs it.
    const bool was = m_busy.exchange(busy);
    // Only a real change moves the count: setBusy(true) twice takes one reference, and the first
    // setBusy(false) returns it.
    if (busy && !was)
        retain();
    else if (!busy && was)
        release();
}

// ---- page slots -------------------------------------------------------------

bool DeviceInfo::registerPage(int kind, DeviceTaskListener* page)
{
    DeviceTaskListener* expected = nullptr;
    std::atomic<DeviceTaskListener*>& slot = pageSlot(kind).page;
    // On failure the exchange puts the slot's present page into expected, so registering the same
    // page again also gives true, while another page is refused.
    return slot.compare_exchange_strong(expected, page) || expected == page;
}

void DeviceInfo::notifyPages(bool finished)
{
    // Table kinds: search, upgrade, import/export, change password, Excel,
    // device information, extranet, stream, OSD, recovery, initial device,
    // reboot, change device, developer, auto upgrade. Video format (15) is
    // the caller's row update.
    static constexpr int kNotifyOrder[] = {0, 1, 3, 4, 5, 2, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    for (int kind : kNotifyOrder) {
        // Loaded once, so the pointer that is tested is the one that is called.
        if (DeviceTaskListener* page = pageSlots[kind].page.load())
            page->OnDeviceTaskDone(this, finished);
    }
}

// ---- record accessors -------------------------------------------------------

QString DeviceInfo::ip() const
{
    // The text is made inside read, so the caller gets its own string; the text accessors below do
    // the same.
    return record.read([](const SearchDevRsp& r) { return SearchDevRsp::fieldText(r.ip); });
}

QString DeviceInfo::mac() const
{
    return record.read([](const SearchDevRsp& r) { return SearchDevRsp::fieldText(r.mac); });
}

QString DeviceInfo::devName() const
{
    return record.read([](const SearchDevRsp& r) { return SearchDevRsp::fieldText(r.devName); });
}

QString DeviceInfo::devId() const
{
    return record.read([](const SearchDevRsp& r) { return SearchDevRsp::fieldText(r.devId); });
}

QString DeviceInfo::devEnc() const
{
    return record.read([](const SearchDevRsp& r) { return SearchDevRsp::fieldText(r.devEnc); });
}

QString DeviceInfo::p2pId() const
{
    const QString id =
        record.read([](const SearchDevRsp& r) { return SearchDevRsp::fieldText(r.p2pId); });
    if (id.isEmpty())
        return QString();
    const QChar first = id.at(0);
    // isLetterOrNumber also accepts letters outside ASCII, hence the limit of 128. An id that
    // starts with '-' gives an empty string.
    const bool asciiAlnum = first.unicode() < 128 && first.isLetterOrNumber();
    return asciiAlnum ? id : QString();
}

bool DeviceInfo::isActivated() const
{
    return record.read([](const SearchDevRsp& r) { return r.notActivated == 0; });
}

int DeviceInfo::channelCount() const
{
    const int edition = VdAppSetting::GetInstance()->edition;
    return record.read([edition](const SearchDevRsp& r) {
        if ((edition == 43 || edition == 44) && r.analogNum != 0)
            return int(r.analogNum);
        // The system count is used only when it is lower than channelNum: 8 of 16 gives 8, while 0
        // or 32 gives 16.
        if (r.sysChannelNum >= 1 && r.sysChannelNum < r.channelNum)
            return int(r.sysChannelNum);
        return int(r.channelNum);
    });
}

QString DeviceInfo::serialNumberText() const
{
    return record.read([](const SearchDevRsp& r) { return SearchDevRsp::fieldText(r.serialNumber); });
}

QString DeviceInfo::devTypeText() const
{
    return record.read([](const SearchDevRsp& r) { return SearchDevRsp::fieldText(r.devType); });
}

QString DeviceInfo::softwareVersionText() const
{
    return record.read([](const SearchDevRsp& r) { return SearchDevRsp::fieldText(r.software); });
}

QString DeviceInfo::gatewayText() const
{
    return record.read([](const SearchDevRsp& r) { return SearchDevRsp::fieldText(r.gateway); });
}

QString DeviceInfo::manufactureText() const
{
    return record.read([](const SearchDevRsp& r) { return SearchDevRsp::fieldText(r.manufacture); });
}

QString DeviceInfo::netmaskText() const
{
    return record.read([](const SearchDevRsp& r) { return SearchDevRsp::fieldText(r.netmask); });
}

int DeviceInfo::mediaPort() const
{
    return record.read([](const SearchDevRsp& r) { return int(r.mediaPort); });
}

int DeviceInfo::webPort() const
{
    return record.read([](const SearchDevRsp& r) { return int(r.webPort); });
}

int DeviceInfo::netMode() const
{
    return record.read([](const SearchDevRsp& r) { return int(r.netMode); });
}

int DeviceInfo::streamBitrate() const
{
    return bitrateMode.load() != 0 ? customBitrate.load() : bitrate.load();
}

bool DeviceInfo::holdsStreamValues() const
{
    return !streamFrameRateText.get().isEmpty();
}

QDebug operator<<(QDebug debug, const DeviceInfo* device)
{
    // Restores the caller's spacing, which nospace() changes.
    QDebugStateSaver saver(debug);
    if (!device)
        debug.nospace() << "DeviceInfo(null)";
    else
        debug.nospace() << "DeviceInfo(" << device->mac() << ')';
    return debug;
}
