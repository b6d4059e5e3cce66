#include "platform/devicelibs/AsyncJobs.h"

#include <exception>
#include <vector>

namespace devicelibs {

AsyncJob::~AsyncJob()
{
    stop();
}

void AsyncJob::start(std::function<void(AsyncJob&)> body)
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    m_thread = std::thread([this, self = weak_from_this().lock(), body = std::move(body)] {
        try {
            body(*this);
        } catch (const std::exception&) {
            // Never let bad device data end the program from a library thread.
        }
        done = true;
    });
}

void AsyncJob::stop()
{
    gate.close();
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        thread = std::move(m_thread);
    }
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();   // stopped from its own callback; the body returns right after
    else
        thread.join();
}

std::uint32_t AsyncJobTable::start(std::function<void(AsyncJob&)> body)
{
    auto job = std::make_shared<AsyncJob>();
    std::uint32_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        reapLocked();
        handle = m_next++;
        if (m_next == 0)
            m_next = 1;
        m_jobs[handle] = job;
    }
    job->start(std::move(body));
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
    std::vector<std::shared_ptr<AsyncJob>> finished;
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (it->second->done) {
            finished.push_back(it->second);
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& job : finished)
        job->stop();   // already returned: join is immediate
}

} // namespace devicelibs
