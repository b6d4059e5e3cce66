#pragma once
// A counting semaphore on the standard primitives, for tests that run under
// ThreadSanitizer (which does not see through Qt's own mutex).
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testutil {

class StdSemaphore final
{
public:
    void release(int n = 1)
    {
        // Notified under the lock: a waiter may destroy the semaphore as soon
        // as it returns.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_count += n;
        m_condition.notify_all();
    }
    void acquire(int n = 1)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [&] { return m_count >= n; });
        m_count -= n;
    }
    bool tryAcquire(int n, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_count >= n; }))
            return false;
        m_count -= n;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_count = 0;
};

} // namespace testutil
