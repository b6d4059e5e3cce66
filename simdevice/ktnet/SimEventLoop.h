#pragma once
// One epoll thread serving many sockets, with a timer queue. The device-library
// services each run one of these for all devices, so the thread count stays
// fixed however many devices the simulator holds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace sim {

class SimEventLoop final {
public:
    using Handler = std::function<void(std::uint32_t events)>;

    SimEventLoop();
    ~SimEventLoop();
    SimEventLoop(const SimEventLoop&) = delete;
    SimEventLoop& operator=(const SimEventLoop&) = delete;

    bool start();
    void stop();

    // Loop thread only (or before start).
    void watch(int fd, std::uint32_t events, Handler handler);
    void modify(int fd, std::uint32_t events);
    void unwatch(int fd);   // also closes fd
    // Any thread: runs `fn` on the loop after `delayMs`.
    void after(int delayMs, std::function<void()> fn);
    // The loop whose thread calls this, or null.
    static SimEventLoop* current();

private:
    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::uint64_t order;
        std::function<void()> fn;
        bool operator>(const Timer& other) const { return due != other.due ? due > other.due : order > other.order; }
    };
    void run();

    int epoll_ = -1;
    int wake_ = -1;
    bool running_ = false;
    std::thread thread_;
    std::map<int, Handler> handlers_;
    std::mutex timerMutex_;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
    std::uint64_t timerOrder_ = 0;
};

} // namespace sim
