#include "device/WorkThread.h"

#include "device/WorkerPool.h"

namespace {
thread_local const WorkThread* t_currentWorker = nullptr;
} // namespace

WorkThread::WorkThread(WorkerPool* pool) : m_pool(pool) {}

bool WorkThread::isCurrentThread() const
{
    return t_currentWorker == this;
}

WorkThread::~WorkThread()
{
    if (m_thread.joinable() && !isCurrentThread())
        m_thread.join();
}

void WorkThread::start()
{
    m_thread = std::thread([this] { run(); });
}

void WorkThread::wake()
{
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_woken = true;
    m_wakeCondition.notify_one();
}

void WorkThread::run()
{
    t_currentWorker = this;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            m_wakeCondition.wait(lock, [this] { return m_woken || m_pool->isStopping(); });
            m_woken = false;
        }
        if (m_pool->isStopping())
            break;
        WorkerTask task;
        while (m_pool->nextTask(this, task))
            task.function(task.argument);
    }
    m_loopEnded.store(true, std::memory_order_release);
    m_pool->workerEnded();
}
