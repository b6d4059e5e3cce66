/*
 * Runs floods of numbered sends on one worker thread, created by the first accepted start() and
 * joined by the destructor. A new flood replaces a pending or running one: start() overwrites the
 * request under the mutex and raises the generation, which the worker compares as it sends.
 */
#include "simdevice/ktnet/SimFloodSender.h"

#include <utility>

namespace sim {

SimFloodSender::~SimFloodSender()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SimFloodSender::start(int count, std::function<void(int n)> sendOne)
{
    if (count <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping)
        return;
    m_count = count;
    m_sendOne = std::move(sendOne);
    ++m_generation;
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    m_changed.notify_one();
}

void SimFloodSender::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || m_count > 0; });
        if (m_stopping)
            return;
        // The request is taken and the lock released, so start() need not wait while sendOne runs.
        const int count = std::exchange(m_count, 0);
        const std::function<void(int)> sendOne = std::move(m_sendOne);
        const unsigned generation = m_generation;
        lock.unlock();
        for (int n = 0; n < count; ++n) {
            // A count of 1000 checks at 0, 256, 512 and 768, so up to 256 more sends can follow a
            // stop.
            if (n % 256 == 0) {
                std::lock_guard<std::mutex> check(m_mutex);
                if (m_stopping || m_generation != generation)
                    break;   // stopped, or replaced by the next probe's flood
            }
            sendOne(n);
        }
        lock.lock();
    }
}

} // namespace sim
