#pragma once
// One worker of the WorkerPool: sleeps on its own condition until the pool
// wakes it, then runs queued tasks until both queues are empty. It runs on a
// standard thread with standard primitives, so thread checkers follow every
// hand-off (Qt's thread and mutex internals are opaque to them).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class WorkerPool;

class WorkThread final
{
public:
    explicit WorkThread(WorkerPool* pool);
    // Joins the thread; the pool deletes a worker only after its loop ended.
    ~WorkThread();
    WorkThread(const WorkThread&) = delete;
    WorkThread& operator=(const WorkThread&) = delete;

    void start();
    // Wakes the worker (under its wake mutex, so a wake before its first
    // wait is not lost).
    void wake();
    // True on this worker's own thread.
    bool isCurrentThread() const;
    bool loopEnded() const { return m_loopEnded.load(std::memory_order_acquire); }

private:
    void run();

    std::condition_variable m_wakeCondition;
    std::mutex m_wakeMutex;
    WorkerPool* const m_pool;
    bool m_woken = false; // guarded by m_wakeMutex
    std::atomic<bool> m_loopEnded{false};
    std::thread m_thread;
};
