#pragma once
// The process-wide pool of worker threads that runs every per-device task:
// session starts, device-library calls and blocking HTTP requests. Two FIFO
// queues; the priority queue is always emptied first. The pool knows nothing
// of devices: device tasks go through DeviceInfo::addTask, which keeps the
// device alive until the task has run or was dropped.
#include <QVector>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

class WorkThread;

// The queue lock: held for a list operation only, so a contender tries a few
// times before it sleeps in the kernel (a sleep and wake-up cost far more
// than the wait).
class QueueLock final
{
public:
    void lock();
    bool try_lock() { return m_mutex.try_lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

using WorkerTaskFunction = void (*)(void*);

// One queued task. dropped (may be null) is called with the argument instead
// of the function when the pool discards the task unrun.
struct WorkerTask
{
    WorkerTaskFunction function = nullptr;
    void* argument = nullptr;
    WorkerTaskFunction dropped = nullptr;
};

class WorkerPool final
{
public:
    static constexpr int DefaultThreadCount = 30;
    // Bound of shutdown's wait for running tasks.
    static constexpr int DefaultShutdownWaitMs = 10000;

    // The process pool, created with 30 workers on the first call (main).
    static WorkerPool* GetInstance();

    // threadCount 0: 2 x idealThreadCount + 2; below 1 after that: no worker.
    explicit WorkerPool(int threadCount);
    // Shuts down (if not yet) and waits for every worker. The process pool is
    // never deleted; pools of tests and benchmarks are.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs function(argument) on a worker: priority 0 normal queue, any other
    // value the priority queue. After shutdown the task is dropped (dropped
    // is called instead). Any thread; never blocks beyond two short locks.
    // Always true.
    bool addTask(WorkerTaskFunction function, void* argument, unsigned char priority,
                 WorkerTaskFunction dropped = nullptr);

    // Stops the pool: later tasks are dropped, queued ones are dropped unrun,
    // idle workers wake and end; then waits up to waitMs for the running
    // tasks to end. True when every worker has ended. Call it before freeing
    // what tasks use (pages, device libraries, language table).
    bool shutdown(int waitMs = DefaultShutdownWaitMs);
    bool isStopping() const { return m_stopCounter.load(std::memory_order_acquire) != 0; }

    int threadCount() const { return m_threadCount; }
    int queuedTaskCount() const;
    int idleWorkerCount() const;

    // Called by a worker after each round: takes the next queued task
    // (priority queue first) into task, or parks the worker in the idle list.
    // Returns true when task holds a task to run.
    bool nextTask(WorkThread* worker, WorkerTask& task);
    // Called by a worker whose loop has ended.
    void workerEnded();

private:
    bool takeQueued(WorkerTask& task);
    bool popQueued(WorkerTask& task); // queue mutex held
    // A spinning worker's try: on success it no longer counts as spinning.
    bool spinnerTake(WorkerTask& task);
    void dropAll(std::deque<WorkerTask>& tasks);

    int m_threadCount = 0;
    std::atomic<int> m_stopCounter{0};

    // Hot fields on cache lines of their own: the queuing thread and the
    // workers touch them on every task.
    alignas(64) mutable QueueLock m_queueMutex;
    std::deque<WorkerTask> m_normalQueue;
    std::deque<WorkerTask> m_priorityQueue;
    // Length of both queues, readable without the lock (a hint for a worker
    // about to park; the locked queues decide).
    alignas(64) std::atomic<int> m_queuedHint{0};
    // Workers waiting briefly for the next task before they park.
    alignas(64) std::atomic<int> m_spinningWorkers{0};

    alignas(64) mutable std::mutex m_workerMutex;
    QVector<WorkThread*> m_idleWorkers; // a stack: the last to go idle is reused first
    alignas(64) std::atomic<int> m_idleCount{0}; // m_idleWorkers.size(), readable without the lock
    QVector<WorkThread*> m_busyWorkers;
    QVector<WorkThread*> m_allWorkers;

    std::mutex m_endMutex;
    std::condition_variable m_endCondition;
    int m_endedWorkers = 0; // guarded by m_endMutex
};
