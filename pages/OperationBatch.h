#pragma once
// One batch of an operation page: the devices it started (runList), those
// that have not reached a final status yet (workList), and when each one's
// starter ran. Widget-free and thread-safe: the page's task-done function
// reports into it from worker threads, the pool's start tasks mark it, and
// the page's timer asks it on the GUI thread whether the batch has ended.
//
// A report counts for the batch only when it is the batch's own: the device
// is in the batch, its starter of this batch has run, and its pending
// operation is the batch's. Reports of an earlier batch, or of another
// page's operation on a device this page registered on, refresh the row but
// never end or shorten the batch. Every device ends in bounded time: one
// whose starter ran but that never reaches a final status is overdue after
// deviceTimeoutMs, and a starter the pool drops counts as final.
#include "device/DevicePtr.h"

#include <QHash>
#include <QList>
#include <QVector>

#include <cstdint>
#include <memory>
#include <mutex>

class DeviceInfo;

class OperationBatch final
{
public:
    // What decides whether a device is done.
    struct Rules
    {
        int operation = -1;           // DeviceOperation the batch's starters write
        int statusSlot = 0;           // the table's status slot (0: current status)
        QVector<int> progressStatuses; // statuses of that slot that mean "still running"
        qint64 deviceTimeoutMs = 0;   // bound from a device's start to its final status
        qint64 logoutGraceMs = 0;     // how long a final device may stay busy (logging out)
        // A chain of operations: reports of these count too, and a device is
        // final only when a report says so (its statuses pass through steps).
        QVector<int> chainOperations;
        // A finished report ends a device only with a final status; without
        // one the device waits for it, or for the no-progress bound.
        bool finishNeedsFinalStatus = false;
    };

    enum class State : std::uint8_t { Queued, Started, Final };

    // What a report meant for the batch.
    struct Report
    {
        bool ours = false;          // counted for this batch
        bool becameFinal = false;   // this report made the device final
        bool workListEmptied = false; // ... and it was the last one
    };

    OperationBatch(quint64 number, Rules rules, const QList<DeviceInfo*>& devices);
    OperationBatch(const OperationBatch&) = delete;
    OperationBatch& operator=(const OperationBatch&) = delete;

    quint64 number() const { return m_number; }
    const Rules& rules() const { return m_rules; }

    // Copies of the lists (raw pointers, valid while the batch holds them).
    QList<DeviceInfo*> runList() const;
    QList<DeviceInfo*> workList() const;
    State stateOf(const DeviceInfo* device) const;
    // Devices not final yet (the work list's size).
    int openCount() const;
    int size() const { return m_entries.size(); }

    // The pool started the device's starter (worker thread, before it runs).
    void markStarted(const DeviceInfo* device);
    // The pool dropped the starter unrun: the device is final.
    Report markDropped(const DeviceInfo* device);
    // A task-done call (any thread).
    Report report(DeviceInfo* device, bool finished);

    // The batch has ended when every device is final and logged out (or
    // final for longer than the logout grace). Devices overdue at nowMs are
    // made final first and returned in overdue, so the page can mark them:
    // a device is overdue when both its start and the batch's last progress
    // (a start or a report of any of its devices) lie deviceTimeoutMs back,
    // so a device whose task still waits behind others in a long batch is
    // not given up while the batch moves.
    bool checkEnded(qint64 nowMs, QList<DevicePtr>* overdue);

    // Milliseconds of a monotonic clock (the clock of the rules' bounds).
    static qint64 nowMs();

private:
    struct Entry
    {
        DevicePtr device;
        State state = State::Queued;
        qint64 startedAt = 0;
        qint64 finalAt = 0;
        bool overdue = false; // made final by the bound, not by a report
    };
    Entry* find(const DeviceInfo* device);
    const Entry* find(const DeviceInfo* device) const;
    bool isFinalStatus(const DeviceInfo* device) const;
    Report makeFinal(Entry& entry, qint64 now);

    const quint64 m_number;
    const Rules m_rules;
    // The page mutex of this batch: guards the entries and m_open (a
    // standard mutex, so thread checkers see it).
    mutable std::mutex m_mutex;
    QVector<Entry> m_entries;
    QHash<const DeviceInfo*, int> m_indexOf;
    int m_open = 0; // entries not yet final (the work list's size)
    qint64 m_lastProgress = 0;
};

using OperationBatchPtr = std::shared_ptr<OperationBatch>;
