#pragma once
// Owns the threads of a library's asynchronous work (search rounds, session
// starts, multi-device jobs) by handle. A stop closes the job's gate and joins
// its thread; Release stops everything.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/devicelibs/JobGate.h"

namespace devicelibs {

class AsyncJob final : public std::enable_shared_from_this<AsyncJob> {
public:
    AsyncJob() = default;
    AsyncJob(const AsyncJob&) = delete;
    AsyncJob& operator=(const AsyncJob&) = delete;
    ~AsyncJob();

    JobGate gate;
    std::atomic<bool> done{false};

    bool stopping() const { return !gate.isOpen(); }
    // When the job is owned by a shared_ptr, its thread keeps it alive, so a
    // stop from inside a callback cannot free it under the running body.
    void start(std::function<void(AsyncJob&)> body);
    // Closes the gate and joins (detaches when called from the job's own thread).
    void stop();

private:
    std::thread m_thread;
    std::mutex m_threadMutex;
};

class AsyncJobTable final {
public:
    AsyncJobTable() = default;
    AsyncJobTable(const AsyncJobTable&) = delete;
    AsyncJobTable& operator=(const AsyncJobTable&) = delete;

    // Starts `body` on a new thread; returns its non-zero handle.
    std::uint32_t start(std::function<void(AsyncJob&)> body);
    void stop(std::uint32_t handle);
    void stopAll();

private:
    void reapLocked();

    std::mutex m_mutex;
    std::map<std::uint32_t, std::shared_ptr<AsyncJob>> m_jobs;
    std::uint32_t m_next = 1;
};

} // namespace devicelibs
