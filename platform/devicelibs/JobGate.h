#pragma once
// Lets a library thread call back into the tool only while the work is not
// stopped. close() waits for a callback in flight (unless called from inside
// that callback), so once a stop call returns no further callback runs.

#include <atomic>
#include <mutex>

namespace devicelibs {

class JobGate final {
public:
    JobGate() = default;
    JobGate(const JobGate&) = delete;
    JobGate& operator=(const JobGate&) = delete;

    template <typename Fn>
    bool invoke(Fn&& fn)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Closed as soon as close() began: the job's thread may take the lock
        // again before the closing thread does, and must not call back then.
        if (m_closing)
            return false;
        fn();
        return true;
    }

    void close()
    {
        m_closing = true;
        std::lock_guard<std::recursive_mutex> lock(m_mutex);   // waits for a callback in flight
    }

    bool isOpen() const { return !m_closing.load(); }

private:
    std::recursive_mutex m_mutex;
    std::atomic<bool> m_closing{false};
};

} // namespace devicelibs
