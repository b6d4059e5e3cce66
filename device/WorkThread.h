#pragma once
// One worker of the WorkerPool: sleeps on its own condition until the pool
// wakes it, then runs queued tasks until both queues are empty.
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

class WorkerPool;

class WorkThread final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WorkThread)

public:
    explicit WorkThread(WorkerPool* pool, QObject* parent = nullptr);
    ~WorkThread() override;

    // Wakes the worker (under its wake mutex, so a wake before its first
    // wait is not lost).
    void wake();

protected:
    void run() override;

private:
    QWaitCondition m_wakeCondition;
    QMutex m_wakeMutex;
    WorkerPool* const m_pool;
    bool m_woken = false; // guarded by m_wakeMutex
};
