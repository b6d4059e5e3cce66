#include "device/WorkerPool.h"

#include "device/WorkThread.h"

#include <QThread>
#include <algorithm>
#include <chrono>
#include <thread>

namespace {
// Rounds of waiting for the next task before a worker parks (some tens of
// microseconds in all), and how many workers may do so at once.
constexpr int kSpinBeforePark = 2048;
constexpr int kMaxSpinningWorkers = 4;

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}
} // namespace

void QueueLock::lock()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (m_mutex.try_lock())
            return;
        cpuRelax();
    }
    m_mutex.lock();
}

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
            m_idleCount.store(m_idleWorkers.size(), std::memory_order_seq_cst);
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
        std::lock_guard<QueueLock> lock(m_queueMutex);
        if (!isStopping()) {
            (priority ? m_priorityQueue : m_normalQueue).push_back({function, argument, dropped});
            m_queuedHint.fetch_add(1);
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
    // always sees the other, so no task waits while a worker sleeps. A
    // spinning worker also looks again, so a wake (a system call) is needed
    // only when the queue outgrows the spinning workers. The queue length is
    // read before the spinner count (one total order): a spinner that took a
    // task had stopped counting before.
    const int queuedNow = m_queuedHint.load();
    const int spinning = m_spinningWorkers.load();
    if (spinning > 0 && queuedNow <= spinning)
        return true;
    if (m_idleCount.load(std::memory_order_seq_cst) == 0)
        return true;
    WorkThread* worker = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        if (!m_idleWorkers.isEmpty()) {
            worker = m_idleWorkers.takeLast();
            m_idleCount.store(m_idleWorkers.size(), std::memory_order_seq_cst);
            m_busyWorkers.append(worker);
        }
    }
    if (worker)
        worker->wake();
    return true;
}

bool WorkerPool::popQueued(WorkerTask& task)
{
    if (isStopping())
        return false;
    std::deque<WorkerTask>& queue = !m_priorityQueue.empty() ? m_priorityQueue : m_normalQueue;
    if (queue.empty())
        return false;
    task = queue.front();
    queue.pop_front();
    m_queuedHint.fetch_sub(1);
    return true;
}

bool WorkerPool::takeQueued(WorkerTask& task)
{
    std::lock_guard<QueueLock> lock(m_queueMutex);
    return popQueued(task);
}

bool WorkerPool::spinnerTake(WorkerTask& task)
{
    // Only tried: a busy queue means another worker is at it.
    std::unique_lock<QueueLock> lock(m_queueMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    m_spinningWorkers.fetch_sub(1);
    if (popQueued(task))
        return true;
    m_spinningWorkers.fetch_add(1);
    return false;
}

bool WorkerPool::nextTask(WorkThread* worker, WorkerTask& task)
{
    for (;;) {
        if (takeQueued(task))
            return true;
        // Under a stream of short tasks, waiting a few microseconds for the
        // next one is far cheaper than parking and being woken again.
        // A few workers at most, so that spinning never crowds out the thread
        // that queues. A spinner stops counting as one before it takes a
        // task: addTask skips a wake only for tasks that a counted spinner
        // will still take, never for one behind a task that may block.
        if (m_spinningWorkers.fetch_add(1) < kMaxSpinningWorkers) {
            for (int spin = 0; spin < kSpinBeforePark && !isStopping(); ++spin) {
                if (m_queuedHint.load(std::memory_order_relaxed) > 0) {
                    if (spinnerTake(task))
                        return true;
                } else if (spin % 64 == 63) {
                    std::this_thread::yield();
                } else {
                    cpuRelax();
                }
            }
            m_spinningWorkers.fetch_sub(1);
        } else {
            m_spinningWorkers.fetch_sub(1);
        }
        if (takeQueued(task))
            return true;
        {
            std::lock_guard<std::mutex> lock(m_workerMutex);
            if (isStopping())
                return false;
            m_busyWorkers.removeOne(worker);
            m_idleWorkers.append(worker);
            m_idleCount.store(m_idleWorkers.size(), std::memory_order_seq_cst);
        }
        {
            std::lock_guard<QueueLock> lock(m_queueMutex);
            if (isStopping() || (m_priorityQueue.empty() && m_normalQueue.empty()))
                return false;
        }
        // A task arrived while this worker was parking. Take it back unless
        // addTask already took this worker (its wake then brings it back).
        std::lock_guard<std::mutex> lock(m_workerMutex);
        if (!m_idleWorkers.removeOne(worker))
            return false;
        m_idleCount.store(m_idleWorkers.size(), std::memory_order_seq_cst);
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
        std::lock_guard<QueueLock> lock(m_queueMutex);
        priority.swap(m_priorityQueue);
        normal.swap(m_normalQueue);
        m_queuedHint.store(0, std::memory_order_relaxed);
    }
    dropAll(priority);
    dropAll(normal);
    {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        m_idleWorkers.clear();
        m_idleCount.store(0, std::memory_order_seq_cst);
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
    std::lock_guard<QueueLock> lock(m_queueMutex);
    return int(m_priorityQueue.size() + m_normalQueue.size());
}

int WorkerPool::idleWorkerCount() const
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    return m_idleWorkers.size();
}
