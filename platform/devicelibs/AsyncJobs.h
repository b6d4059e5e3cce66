#pragma once
// Runs a library's asynchronous work (search rounds, logins over HTTP,
// multi-device jobs, upgrades) by handle on one bounded pool of threads, so the
// thread count does not grow with the number of devices. A stop closes the
// job's gate and waits for a running body (a queued one never runs); Release
// stops everything.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/devicelibs/JobGate.h"

namespace devicelibs {

// Threads of the job pool; jobs beyond it wait in the queue.
constexpr int kJobPoolThreads = 32;

class AsyncJob final : public std::enable_shared_from_this<AsyncJob> {
public:
    AsyncJob() = default;
    AsyncJob(const AsyncJob&) = delete;
    AsyncJob& operator=(const AsyncJob&) = delete;
    ~AsyncJob();

    JobGate gate;
    std::atomic<bool> done{false};

    bool stopping() const { return !gate.isOpen(); }
    // Queues `body` on the pool. When the job is owned by a shared_ptr the pool
    // keeps it alive, so a stop from inside a callback cannot free it under
    // the running body.
    void start(std::function<void(AsyncJob&)> body);
    // Closes the gate; waits for a body running on another thread, drops a
    // queued one. From the job's own body it returns at once.
    void stop();

private:
    friend class JobPool;
    enum class State { Idle, Queued, Running, Finished };
    void run(const std::function<void(AsyncJob&)>& body);

    std::mutex m_stateMutex;
    std::condition_variable m_finished;
    State m_state = State::Idle;
    std::thread::id m_runner;
};

class AsyncJobTable final {
public:
    // Starts the pool first, so it outlives the library that owns this table.
    AsyncJobTable();
    AsyncJobTable(const AsyncJobTable&) = delete;
    AsyncJobTable& operator=(const AsyncJobTable&) = delete;

    // Queues `body`; returns its non-zero handle.
    std::uint32_t start(std::function<void(AsyncJob&)> body);
    // Takes a job whose work runs elsewhere (on an event loop, through its
    // gate); a stop closes the gate. It is dropped once it sets `done`.
    std::uint32_t add(std::shared_ptr<AsyncJob> job);
    void stop(std::uint32_t handle);
    void stopAll();

private:
    void reapLocked();

    std::mutex m_mutex;
    // Finished jobs are dropped when the table reaches m_reapAt.
    static constexpr std::size_t kReapFloor = 64;
    std::map<std::uint32_t, std::shared_ptr<AsyncJob>> m_jobs;
    std::size_t m_reapAt = kReapFloor;
    std::uint32_t m_next = 1;
};

// Starts all of the pool's threads on the calling thread (library start-up).
void startJobPoolThreads();

// Threads the device libraries hold now (pool threads started so far, and the
// event loop's), for the benchmarks.
int deviceLibraryThreadCount();

} // namespace devicelibs
