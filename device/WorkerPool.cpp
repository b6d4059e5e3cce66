#include "device/WorkerPool.h"

#include "device/WorkThread.h"

#include <QThread>
#include <algorithm>
#include <chrono>

WorkerPool* WorkerPool::GetInstance()
{
    // Never deleted: workers may still be finishing a task when the process ends.
    static WorkerPool* const instance = new WorkerPool(DefaultThreadCount);
    return instance;
}

WorkerPool::WorkerPool(int threadCount)
{
    if (threadCount == 0)
        threadCount = 2 * QThread::idealThreadCount() + 2;
    if (threadCount < 1)
        return;
    m_threadCount = threadCount;
    m_allWorkers.reserve(threadCount);
    for (int i = 0; i < threadCount; ++i) {
        auto* worker = new WorkThread(this);
        {
            std::lock_guard<std::mutex> lock(m_workerMutex);
            m_idleWorkers.append(worker);
        }
        m_allWorkers.append(worker);
        worker->start();
    }
}

WorkerPool::~WorkerPool()
{
    shutdown(0);
    for (WorkThread* worker : qAsConst(m_allWorkers))
        delete worker; // joins

}

bool WorkerPool::addTask(WorkerTaskFunction function, void* argument, unsigned char priority,
                         WorkerTaskFunction dropped)
{
    if (!function)
        return true;
    bool queued = false;
    if (m_threadCount > 0) {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (!isStopping()) {
            (priority ? m_priorityQueue : m_normalQueue).push_back({function, argument, dropped});
            queued = true;
        }
    }
    if (!queued) {
        // Stopping, or a pool without workers: the task never runs.
        if (dropped)
            dropped(argument);
        return true;
    }

    // The task is queued before a worker is looked for, and a worker that
    // parks itself looks at the queues again afterwards: one of the two sides
    // always sees the other, so no task waits while a worker sleeps.
    WorkThread* worker = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        if (!m_idleWorkers.isEmpty()) {
            worker = m_idleWorkers.takeLast();
            m_busyWorkers.append(worker);
        }
    }
    if (worker)
        worker->wake();
    return true;
}

bool WorkerPool::takeQueued(WorkerTask& task)
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (isStopping())
        return false;
    std::deque<WorkerTask>& queue = !m_priorityQueue.empty() ? m_priorityQueue : m_normalQueue;
    if (queue.empty())
        return false;
    task = queue.front();
    queue.pop_front();
    return true;
}

bool WorkerPool::nextTask(WorkThread* worker, WorkerTask& task)
{
    for (;;) {
        if (takeQueued(task))
            return true;
        {
            std::lock_guard<std::mutex> lock(m_workerMutex);
            if (isStopping())
                return false;
            m_busyWorkers.removeOne(worker);
            m_idleWorkers.append(worker);
        }
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (isStopping() || (m_priorityQueue.empty() && m_normalQueue.empty()))
                return false;
        }
        // A task arrived while this worker was parking. Take it back unless
        // addTask already took this worker (its wake then brings it back).
        std::lock_guard<std::mutex> lock(m_workerMutex);
        if (!m_idleWorkers.removeOne(worker))
            return false;
        m_busyWorkers.append(worker);
    }
}

void WorkerPool::dropAll(std::deque<WorkerTask>& tasks)
{
    for (const WorkerTask& task : tasks) {
        if (task.dropped)
            task.dropped(task.argument);
    }
    tasks.clear();
}

bool WorkerPool::shutdown(int waitMs)
{
    m_stopCounter.fetch_add(1, std::memory_order_acq_rel);
    std::deque<WorkerTask> priority;
    std::deque<WorkerTask> normal;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        priority.swap(m_priorityQueue);
        normal.swap(m_normalQueue);
    }
    dropAll(priority);
    dropAll(normal);
    {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        m_idleWorkers.clear();
    }
    for (WorkThread* worker : qAsConst(m_allWorkers))
        worker->wake();

    // A task that shuts the pool down cannot wait for its own worker.
    int waitFor = m_allWorkers.size();
    for (WorkThread* worker : qAsConst(m_allWorkers)) {
        if (worker->isCurrentThread())
            --waitFor;
    }
    std::unique_lock<std::mutex> lock(m_endMutex);
    const bool ended = m_endCondition.wait_for(lock, std::chrono::milliseconds(std::max(0, waitMs)),
                                               [&] { return m_endedWorkers >= waitFor; });
    return ended && waitFor == m_allWorkers.size();
}

void WorkerPool::workerEnded()
{
    std::lock_guard<std::mutex> lock(m_endMutex);
    ++m_endedWorkers;
    m_endCondition.notify_all();
}

int WorkerPool::queuedTaskCount() const
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return int(m_priorityQueue.size() + m_normalQueue.size());
}

int WorkerPool::idleWorkerCount() const
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    return m_idleWorkers.size();
}
