#pragma once
// One event-loop thread of the device libraries: non-blocking sockets watched
// with epoll, timers and posted functions. The library's few loops (LoopHttp)
// serve the session starts, idle sessions and web requests of every device, so
// the thread count does not grow with the number of devices. Handlers run on
// the loop thread and must not block.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace devicelibs {

class LibEventLoop final {
public:
    using Handler = std::function<void(std::uint32_t events)>;
    using WatchId = std::uint64_t;

    LibEventLoop();
    ~LibEventLoop();
    LibEventLoop(const LibEventLoop&) = delete;
    LibEventLoop& operator=(const LibEventLoop&) = delete;

    // Any thread. The handler runs on the loop thread; an id that was
    // unwatched never sees another event, even one already taken off epoll.
    WatchId watch(int fd, std::uint32_t events, Handler handler);
    void modify(WatchId id, std::uint32_t events);
    // Does not close the socket. From another thread, a handler of this id
    // may still be running when unwatch returns.
    void unwatch(WatchId id);
    // For a socket its caller closes right after (the kernel takes a closed
    // socket out of epoll itself): forgets the watch without a system call,
    // so threads closing many sockets do not queue on the kernel's epoll
    // lock. Same guarantees as unwatch.
    void forget(WatchId id);
    void post(std::function<void()> fn);
    void after(int delayMs, std::function<void()> fn);

    bool inLoop() const { return std::this_thread::get_id() == m_threadId; }

private:
    struct Watch {
        int fd = -1;
        std::shared_ptr<Handler> handler;
    };
    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::uint64_t order;
        std::function<void()> fn;
        bool operator>(const Timer& other) const { return due != other.due ? due > other.due : order > other.order; }
    };
    void run();
    void wake();

    int m_epoll = -1;
    int m_wake = -1;
    bool m_stopping = false;
    std::thread m_thread;
    std::thread::id m_threadId;
    std::mutex m_mutex;   // guards everything below
    std::map<WatchId, Watch> m_watches;
    WatchId m_nextId = 1;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> m_timers;
    std::uint64_t m_timerOrder = 0;
    bool m_wakePending = false;   // a wake is written and the loop has not looked at the timers since
};

} // namespace devicelibs
