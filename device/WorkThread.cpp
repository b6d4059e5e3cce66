#include "device/WorkThread.h"

#include "device/WorkerPool.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
thread_local const WorkThread* t_currentWorker = nullptr;
// The scheduler weight of nice 10 is about a tenth of the GUI thread's.
constexpr int kWorkerNice = 10;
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
    // Workers run below the GUI thread: thirty of them busy with proofs on
    // fewer cores would otherwise starve the window for 100 ms and more.
    ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), kWorkerNice);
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
