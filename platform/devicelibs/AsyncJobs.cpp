#include "platform/devicelibs/AsyncJobs.h"
#include "platform/devicelibs/LoopHttp.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <vector>

namespace devicelibs {

namespace {
constexpr int kJobPoolNice = 10;
} // namespace

// Fixed-size pool: threads are started as work arrives, up to the bound, and
// kept until the process ends.
class JobPool final {
public:
    static JobPool& instance()
    {
        static JobPool pool;
        return pool;
    }

    ~JobPool()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (auto& thread : m_threads)
            if (thread.joinable())
                thread.join();
        // Dropped jobs are finished unrun (their destructors stop them).
        std::deque<Task> left;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            left.swap(m_queue);
        }
        for (Task& task : left)
            task.job->stop();
    }

    void submit(std::shared_ptr<AsyncJob> keep, AsyncJob* job, std::function<void(AsyncJob&)> body)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(Task{std::move(keep), job, std::move(body)});
        // An idle thread already woken for an earlier task has not taken it
        // yet: compare the waiting tasks with the idle threads, or a task
        // queued right after another (a round's reader) waits for a busy one.
        if (int(m_queue.size()) > m_idle && int(m_threads.size()) < kJobPoolThreads)
            m_threads.emplace_back([this] { work(); });
        if (m_idle > 0)
            m_wake.notify_one();
    }

    // Starts every thread now, on the calling thread: threads inherit its
    // scheduling priority, and a tool's worker runs below normal.
    void startAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (int(m_threads.size()) < kJobPoolThreads)
            m_threads.emplace_back([this] { work(); });
    }

    int threadCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_threads.size());
    }

private:
    struct Task {
        std::shared_ptr<AsyncJob> keep;
        AsyncJob* job;
        std::function<void(AsyncJob&)> body;
    };

    void work()
    {
        // The pool's jobs are the layer's CPU work (PBKDF2 proofs, sealing)
        // and blocking rounds: below the GUI thread and the event loops, as
        // the tool's own workers are, so a batch of proofs cannot crowd out
        // the loops that carry every session's traffic.
        ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), kJobPoolNice);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            --m_idle;
            if (m_stopping)
                return;   // at exit: what is still queued is dropped with the queue
            Task task = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            task.job->run(task.body);
            task.body = nullptr;
            task.keep.reset();   // may destroy the job: outside the pool's lock
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_queue;
    std::vector<std::thread> m_threads;
    int m_idle = 0;
    bool m_stopping = false;
};

void startJobPoolThreads()
{
    JobPool::instance().startAll();
}

int deviceLibraryThreadCount()
{
    return JobPool::instance().threadCount() + LoopHttp::kLoops;   // + the event loops
}

AsyncJob::~AsyncJob()
{
    stop();
}

void AsyncJob::start(std::function<void(AsyncJob&)> body)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_state != State::Idle)
            return;
        m_state = State::Queued;
    }
    JobPool::instance().submit(weak_from_this().lock(), this, std::move(body));
}

void AsyncJob::run(const std::function<void(AsyncJob&)>& body)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_state != State::Queued)
            return;   // stopped while queued
        m_state = State::Running;
        m_runner = std::this_thread::get_id();
    }
    try {
        if (!stopping())
            body(*this);
    } catch (const std::exception&) {
        // Never let bad device data end the program from a library thread.
    }
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_state = State::Finished;
        m_runner = std::thread::id();
    }
    done = true;
    m_finished.notify_all();
}

void AsyncJob::stop()
{
    gate.close();
    std::unique_lock<std::mutex> lock(m_stateMutex);
    if (m_state == State::Queued) {
        m_state = State::Finished;   // the pool drops it
        done = true;
        return;
    }
    if (m_state != State::Running || m_runner == std::this_thread::get_id())
        return;   // not started, over, or stopped from its own callback
    m_finished.wait(lock, [this] { return m_state == State::Finished; });
}

AsyncJobTable::AsyncJobTable()
{
    JobPool::instance();
}

std::uint32_t AsyncJobTable::start(std::function<void(AsyncJob&)> body)
{
    auto job = std::make_shared<AsyncJob>();
    const std::uint32_t handle = add(job);
    job->start(std::move(body));
    return handle;
}

std::uint32_t AsyncJobTable::add(std::shared_ptr<AsyncJob> job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    reapLocked();
    const std::uint32_t handle = m_next++;
    if (m_next == 0)
        m_next = 1;
    m_jobs[handle] = std::move(job);
    return handle;
}

void AsyncJobTable::stop(std::uint32_t handle)
{
    std::shared_ptr<AsyncJob> job;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_jobs.find(handle);
        if (it == m_jobs.end())
            return;
        job = it->second;
        m_jobs.erase(it);
    }
    job->stop();
}

void AsyncJobTable::stopAll()
{
    std::map<std::uint32_t, std::shared_ptr<AsyncJob>> jobs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        jobs.swap(m_jobs);
    }
    for (auto& entry : jobs)
        entry.second->stop();
}

void AsyncJobTable::reapLocked()
{
    // Only once the table has doubled since the last pass: a pass on every
    // add made a batch of n jobs cost n^2/2 steps under the table's lock,
    // which every starting job waits for.
    if (m_jobs.size() < m_reapAt)
        return;
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (it->second->done)
            it = m_jobs.erase(it);
        else
            ++it;
    }
    m_reapAt = std::max<std::size_t>(kReapFloor, 2 * m_jobs.size());
}

} // namespace devicelibs
