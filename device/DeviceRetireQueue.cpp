/*
 * Spreads the retiring of devices over event-loop turns. add appends to the waiting list and
 * starts a single-shot timer; each timeout retires one slice and restarts the timer while devices
 * remain.
 */
#include "device/DeviceRetireQueue.h"

#include "device/DeviceInfo.h"
#include "device/FreedMemory.h"

DeviceRetireQueue::DeviceRetireQueue(QObject* parent)
    : QObject(parent)
{
    m_turn.setSingleShot(true);
    m_turn.setInterval(0);
    connect(&m_turn, &QTimer::timeout, this, [this] { retireSlice(); });
}

DeviceRetireQueue::~DeviceRetireQueue()
{
    for (DeviceInfo* device : qAsConst(m_waiting))
        DeviceInfo::retire(device);
}

void DeviceRetireQueue::add(const QList<DeviceInfo*>& devices)
{
    m_waiting.append(devices);
    if (!m_waiting.isEmpty() && !m_turn.isActive())
        m_turn.start();
}

void DeviceRetireQueue::retireSlice()
{
    // With 1200 waiting, the turns take 500, 500 and 200.
    const int count = qMin(SliceSize, m_waiting.size());
    for (int i = 0; i < count; ++i)
        DeviceInfo::retire(m_waiting.at(i));
    m_waiting.erase(m_waiting.begin(), m_waiting.begin() + count);
    if (!m_waiting.isEmpty())
        m_turn.start();
    else
        FreedMemory::returnSoon();   // the list was made on library threads
}
