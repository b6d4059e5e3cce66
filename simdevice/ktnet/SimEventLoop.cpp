#include "simdevice/ktnet/SimEventLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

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
    for (std::size_t fd = 0; fd < handlers_.size(); ++fd)
        if (handlers_[fd])
            ::close(int(fd));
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
    after(0, [this] { running_ = false; });
    thread_.join();
}

void SimEventLoop::watch(int fd, std::uint32_t events, Handler handler)
{
    if (fd < 0)
        return;
    if (std::size_t(fd) >= handlers_.size())
        handlers_.resize(std::max<std::size_t>(std::size_t(fd) + 1, handlers_.size() * 2));
    handlers_[std::size_t(fd)] = std::make_shared<Handler>(std::move(handler));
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
    // No EPOLL_CTL_DEL: the close below takes the socket out of epoll (the
    // simulator never duplicates one), one system call less per connection.
    if (fd >= 0 && std::size_t(fd) < handlers_.size())
        handlers_[std::size_t(fd)].reset();
    ::close(fd);
}

void SimEventLoop::after(int delayMs, std::function<void()> fn)
{
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
    {
        std::lock_guard<std::mutex> lock(timerMutex_);
        // The loop sleeps until its earliest timer and looks at its timers
        // before it sleeps again: a wake is needed only for a new earliest
        // timer from another thread, and only one until the loop has looked
        // (a wave of accepts handed to other loops otherwise wrote one each).
        const bool earliest = timers_.empty() || due < timers_.top().due;
        timers_.push({due, timerOrder_++, std::move(fn)});
        if (!earliest || wakePending_ || std::this_thread::get_id() == thread_.get_id())
            return;
        wakePending_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

void SimEventLoop::run()
{
    t_current = this;
    std::vector<epoll_event> events(256);
    std::vector<std::function<void()>> due;
    while (running_) {
        // To the microsecond: a whole-millisecond wait made every added
        // latency up to a millisecond longer than asked.
        timespec timeout{1, 0};
        {
            std::lock_guard<std::mutex> lock(timerMutex_);
            // From here on the timers are looked at again before the loop
            // sleeps, so a timer added now needs a new wake.
            wakePending_ = false;
            if (!timers_.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                    timers_.top().due - std::chrono::steady_clock::now()).count();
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
                [[maybe_unused]] ssize_t r = ::read(wake_, &value, sizeof value);
                continue;
            }
            if (fd < 0 || std::size_t(fd) >= handlers_.size() || !handlers_[std::size_t(fd)])
                continue;
            const std::shared_ptr<Handler> handler = handlers_[std::size_t(fd)];   // the handler may unwatch itself
            (*handler)(events[i].events);
        }
        // Due timers, in order; new ones added meanwhile wait for the next pass.
        const auto now = std::chrono::steady_clock::now();
        due.clear();
        {
            std::lock_guard<std::mutex> lock(timerMutex_);
            while (!timers_.empty() && timers_.top().due <= now) {
                // Moved out, not copied: the top is popped right after.
                due.push_back(std::move(const_cast<Timer&>(timers_.top()).fn));
                timers_.pop();
            }
        }
        for (auto& fn : due)
            fn();
    }
}

} // namespace sim
