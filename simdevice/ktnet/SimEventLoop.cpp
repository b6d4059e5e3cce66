/*
 * Runs socket handlers and timed functions on one thread. run() sleeps in epoll until a socket is
 * ready, the eventfd is written or the next timer is due, then calls the handlers and after them
 * the due timers. handlers_ has no lock because it belongs to the loop thread while that runs; the
 * timer queue has a mutex, and after() is the way in for other threads.
 */
#include "simdevice/ktnet/SimEventLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sim {
namespace {
thread_local SimEventLoop* t_current = nullptr;
} // namespace

SimEventLoop* SimEventLoop::current()
{
    return t_current;
}

SimEventLoop::SimEventLoop()
{
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
}

SimEventLoop::~SimEventLoop()
{
    stop();
    for (auto& entry : handlers_)
        ::close(entry.first);
    ::close(wake_);
    ::close(epoll_);
}

bool SimEventLoop::start()
{
    if (epoll_ < 0 || wake_ < 0)
        return false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void SimEventLoop::stop()
{
    if (!thread_.joinable())
        return;
    // The flag is cleared on the loop thread itself, so a plain bool is enough. The call must come
    // from another thread, as a thread cannot join itself.
    after(0, [this] { running_ = false; });
    thread_.join();
}

void SimEventLoop::watch(int fd, std::uint32_t events, Handler handler)
{
    handlers_[fd] = std::move(handler);
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
}

void SimEventLoop::modify(int fd, std::uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
}

void SimEventLoop::unwatch(int fd)
{
    // Removed from epoll while the descriptor is still open; once closed, its number may go to a
    // new socket.
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    handlers_.erase(fd);
    ::close(fd);
}

void SimEventLoop::after(int delayMs, std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lock(timerMutex_);
        // timerOrder_ breaks ties, so functions due at the same instant run in the order they were
        // added.
        timers_.push({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), timerOrder_++, std::move(fn)});
    }
    // The loop looks at its timers before it sleeps again: no wake needed
    // from its own thread (a thousand answers each wrote one).
    if (std::this_thread::get_id() == thread_.get_id())
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

void SimEventLoop::run()
{
    t_current = this;
    std::vector<epoll_event> events(256);
    while (running_) {
        // To the microsecond: a whole-millisecond wait made every added
        // latency up to a millisecond longer than asked.
        timespec timeout{1, 0};
        {
            std::lock_guard<std::mutex> lock(timerMutex_);
            if (!timers_.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                    timers_.top().due - std::chrono::steady_clock::now()).count();
                // Clamped to 0..1 s: 1500 us left gives tv_nsec 1500000, while 2.5 s left sleeps 1
                // s and looks again.
                const long long us = left < 0 ? 0 : (left < 1000000 ? left : 1000000);
                timeout.tv_sec = time_t(us / 1000000);
                timeout.tv_nsec = long(us % 1000000) * 1000;
            }
        }
        const int n = epoll_pwait2(epoll_, events.data(), int(events.size()), &timeout, nullptr);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake_) {
                std::uint64_t value = 0;
                // Reading resets the counter; left unread, it would keep epoll returning at once.
                [[maybe_unused]] ssize_t r = ::read(wake_, &value, sizeof value);
                continue;
            }
            // A handler earlier in this batch may have unwatched this descriptor, so it can be
            // absent.
            auto it = handlers_.find(fd);
            if (it != handlers_.end()) {
                Handler handler = it->second;   // the handler may unwatch itself
                handler(events[i].events);
            }
        }
        // Due timers, in order; new ones added meanwhile wait for the next pass.
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::function<void()>> due;
        {
            std::lock_guard<std::mutex> lock(timerMutex_);
            while (!timers_.empty() && timers_.top().due <= now) {
                due.push_back(timers_.top().fn);
                timers_.pop();
            }
        }
        // Run without the mutex, because a function may call after(), which locks it.
        for (auto& fn : due)
            fn();
    }
}

} // namespace sim
