/*
 * Tracks the devices of one batch through Queued, Started and Final, with one mutex over the
 * entries and the open count. The constructor fills the entries and their index; afterwards the
 * list no longer grows, so a pointer from find stays valid while the caller holds the lock. A
 * starter marks its device started, later reports may make it final, and checkEnded closes those
 * that ran out of time. The open count falls only in makeFinal.
 */
#include "pages/OperationBatch.h"

#include "device/DeviceInfo.h"


#include <chrono>

OperationBatch::OperationBatch(quint64 number, Rules rules, const QList<DeviceInfo*>& devices)
    : m_number(number), m_rules(std::move(rules))
{
    m_entries.reserve(devices.size());
    for (DeviceInfo* device : devices) {
        DevicePtr held(device);
        // A device listed twice or already on its way out is left out.
        if (!held || m_indexOf.contains(device))
            continue;
        // The size before the append is the position the entry is about to get: 0 for the first
        // device, 1 for the second.
        m_indexOf.insert(device, m_entries.size());
        Entry entry;
        entry.device = std::move(held);
        m_entries.append(std::move(entry));
    }
    m_open = m_entries.size();
}

qint64 OperationBatch::nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

OperationBatch::Entry* OperationBatch::find(const DeviceInfo* device)
{
    const auto it = m_indexOf.constFind(device);
    return it == m_indexOf.constEnd() ? nullptr : &m_entries[it.value()];
}

const OperationBatch::Entry* OperationBatch::find(const DeviceInfo* device) const
{
    const auto it = m_indexOf.constFind(device);
    return it == m_indexOf.constEnd() ? nullptr : &m_entries[it.value()];
}

QList<DeviceInfo*> OperationBatch::runList() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<DeviceInfo*> list;
    list.reserve(m_entries.size());
    for (const Entry& e : m_entries)
        list.append(e.device.get());
    return list;
}

QList<DeviceInfo*> OperationBatch::workList() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<DeviceInfo*> list;
    for (const Entry& e : m_entries) {
        if (e.state != State::Final)
            list.append(e.device.get());
    }
    return list;
}

int OperationBatch::openCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

OperationBatch::State OperationBatch::stateOf(const DeviceInfo* device) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Entry* e = find(device);
    // A device outside the batch counts as Final, so a caller does not wait for it.
    return e ? e->state : State::Final;
}

void OperationBatch::markStarted(const DeviceInfo* device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry* e = find(device);
    // Only a queued device moves on; a repeated call neither restarts its time nor reopens a final
    // one.
    if (e && e->state == State::Queued) {
        e->state = State::Started;
        e->startedAt = nowMs();
        m_lastProgress = e->startedAt;
    }
}

OperationBatch::Report OperationBatch::markDropped(const DeviceInfo* device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry* e = find(device);
    if (!e || e->state == State::Final)
        return {};
    return makeFinal(*e, nowMs());
}

// The caller holds the mutex and has ruled out Final. A second call for one entry would count it
// down twice, and the test for zero would go wrong.
OperationBatch::Report OperationBatch::makeFinal(Entry& entry, qint64 now)
{
    entry.state = State::Final;
    entry.finalAt = now;
    --m_open;
    Report r;
    r.ours = true;
    r.becameFinal = true;
    r.workListEmptied = m_open == 0;
    return r;
}

bool OperationBatch::isFinalStatus(const DeviceInfo* device) const
{
    // A negative code is no final status. With progress statuses {4}, code 4 means still running
    // and code 0 is final.
    const int code = device->familyStatusAt(m_rules.statusSlot);
    return code >= 0 && !m_rules.progressStatuses.contains(code);
}

OperationBatch::Report OperationBatch::report(DeviceInfo* device, bool finished)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry* e = find(device);
    // Not this batch's device, or its starter of this batch has not run: a
    // report of an earlier batch or of another page.
    if (!e || e->state != State::Started)
        return {};
    const int operation = device->operation.load();
    const bool chain = !m_rules.chainOperations.isEmpty();
    if (operation != m_rules.operation && !m_rules.chainOperations.contains(operation))
        return {};
    Report r;
    r.ours = true;
    m_lastProgress = nowMs();
    const bool finalStatus = isFinalStatus(device);
    // Without a chain a final status is enough, even in an unfinished report. In a chain the
    // report must be finished as well.
    if ((finished && (finalStatus || !m_rules.finishNeedsFinalStatus)) || (!chain && finalStatus))
        r = makeFinal(*e, m_lastProgress);
    return r;
}

bool OperationBatch::checkEnded(qint64 now, QList<DevicePtr>* overdue)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    bool ended = true;
    for (Entry& e : m_entries) {
        switch (e.state) {
        case State::Queued:
            // Waiting for a worker; the pool runs or drops every task.
            ended = false;
            break;
        case State::Started:
            // With a bound of 360000, a device started at 0 while the batch last moved at 300000
            // is kept until 660000.
            if (m_rules.deviceTimeoutMs > 0 && now - e.startedAt >= m_rules.deviceTimeoutMs
                && now - m_lastProgress >= m_rules.deviceTimeoutMs) {
                makeFinal(e, now);
                e.overdue = true;
                if (overdue)
                    overdue->append(e.device);
            } else {
                ended = false;
            }
            break;
        case State::Final:
            // A device final at 1000 and still busy holds the batch until 3000 with a grace of
            // 2000. An overdue one is not waited for.
            if (!e.overdue && e.device->isBusy() && now - e.finalAt < m_rules.logoutGraceMs)
                ended = false;
            break;
        }
    }
    return ended;
}
