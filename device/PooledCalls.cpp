/*
 * Spreads a burst of short calls over a few pool tasks. add appends a call under the mutex and, if
 * the backlog calls for another task, counts it and hands run to the pool. Each run takes chunks
 * until the list is empty, then uncounts itself.
 */
#include "device/PooledCalls.h"

#include "device/WorkerPool.h"

#include <algorithm>
#include <vector>

PooledCalls::PooledCalls(int mostTasks, std::size_t chunk, unsigned char priority)
    : m_mostTasks(std::max(1, mostTasks)), m_chunk(std::max<std::size_t>(1, chunk)), m_priority(priority)
{
}

void PooledCalls::add(std::function<void()> call)
{
    bool queue = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
        // One more task for every chunk waiting beyond those being taken.
        const std::size_t wanted = (m_calls.size() + m_chunk - 1) / m_chunk;
        // With a chunk of 8, the ninth waiting call makes wanted 2.
        queue = m_tasks < m_mostTasks && std::size_t(m_tasks) < wanted;
        if (queue)
            ++m_tasks;
    }
    // Outside the lock, because a stopping pool calls run right here, and run locks the same
    // mutex.
    if (queue)
        WorkerPool::GetInstance()->addTask(&PooledCalls::run, this, m_priority, &PooledCalls::run);
}

void PooledCalls::run(void* self)
{
    auto* calls = static_cast<PooledCalls*>(self);
    std::vector<std::function<void()>> chunk;
    for (;;) {
        chunk.clear();
        {
            std::lock_guard<std::mutex> lock(calls->m_mutex);
            if (calls->m_calls.empty()) {
                // Same lock as the empty check, so the next add sees the lower count.
                --calls->m_tasks;
                return;
            }
            const std::size_t taken = std::min(calls->m_chunk, calls->m_calls.size());
            std::move(calls->m_calls.begin(), calls->m_calls.begin() + std::ptrdiff_t(taken),
                      std::back_inserter(chunk));
            calls->m_calls.erase(calls->m_calls.begin(), calls->m_calls.begin() + std::ptrdiff_t(taken));
        }
        for (auto& call : chunk)
            call();
    }
}
