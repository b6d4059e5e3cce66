#pragma once
// Short calls asked for from any thread (often the GUI thread, a thousand in
// a burst), run on the worker pool by a few tasks that take them from one
// list in chunks: a task and a worker wake each would keep thirty workers
// switching in and out beside the device libraries' loops.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

class PooledCalls final
{
public:
    // At most `mostTasks` pool tasks at once, each taking up to `chunk` calls
    // at a time, queued with `priority` (see WorkerPool::addTask).
    PooledCalls(int mostTasks, std::size_t chunk, unsigned char priority);
    PooledCalls(const PooledCalls&) = delete;
    PooledCalls& operator=(const PooledCalls&) = delete;

    // Any thread. Once the pool has shut down, the pool runs the task that
    // takes the calls at once, on this thread.
    void add(std::function<void()> call);

private:
    static void run(void* self);

    const int m_mostTasks;
    const std::size_t m_chunk;
    const unsigned char m_priority;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
    int m_tasks = 0;   // queued or running pool tasks that take calls
};
