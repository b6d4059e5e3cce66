/*
 * Queues items from any thread and runs them in order on one event loop, with at most one drain
 * posted: the first add posts it, and a drain that leaves items behind posts the next.
 */
#include "platform/devicelibs/LoopBatch.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "platform/devicelibs/LibEventLoop.h"

namespace devicelibs {

// A slice of 0 would take nothing and post drains forever, so it becomes 1.
LoopBatch::LoopBatch(LibEventLoop& loop, std::size_t slice) : m_loop(loop), m_slice(slice == 0 ? 1 : slice) {}

LoopBatch& LoopBatch::lasting(LibEventLoop& loop)
{
    static std::mutex mutex;
    // Holds pointers, so a returned reference stays valid when the vector grows.
    static auto* const kept = new std::vector<std::unique_ptr<LoopBatch>>;
    std::lock_guard<std::mutex> lock(mutex);
    kept->push_back(std::make_unique<LoopBatch>(loop));
    return *kept->back();
}

void LoopBatch::add(Item item)
{
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(std::move(item));
        post = !m_posted;
        m_posted = true;
    }
    if (post)
        m_loop.post([this] { drain(); });
}

void LoopBatch::drain()
{
    // Items run outside the lock, so one may call add; 40 items at slice 32 run as 32, then 8.
    std::vector<Item> slice;
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t n = std::min(m_slice, m_items.size());
        slice.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            slice.push_back(std::move(m_items.front()));
            m_items.pop_front();
        }
        more = !m_items.empty();
        m_posted = more;
    }
    // The rest waits for the next pass: the loop serves its sockets first.
    if (more)
        m_loop.post([this] { drain(); });
    for (Item& item : slice) {
        try {
            item();
        } catch (const std::exception&) {
            // Bad device data never ends the program from the loop.
        }
    }
}

} // namespace devicelibs
