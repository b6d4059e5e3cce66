#pragma once
// Event-loop aware waiting for results that arrive from worker threads.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include "device/WorkerPool.h"
#include <functional>

namespace testutil {

// Processes events until pred() holds or timeoutMs passes; returns pred().
inline bool waitFor(const std::function<bool()>& pred, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Waits until the process pool has no queued task and every worker is parked,
// so no task is still inside a page that the test is about to destroy (the
// tool itself shuts the pool down before its pages go).
inline bool waitForPoolIdle(int timeoutMs = 5000)
{
    WorkerPool* pool = WorkerPool::GetInstance();
    return waitFor([pool] { return pool->queuedTaskCount() == 0 && pool->idleWorkerCount() == pool->threadCount(); },
                   timeoutMs);
}

} // namespace testutil
