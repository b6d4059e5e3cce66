#include "platform/devicelibs/LibEventLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace devicelibs {

LibEventLoop::LibEventLoop()
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;   // id 0: the wake-up
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    m_thread = std::thread([this] { run(); });
    m_threadId = m_thread.get_id();
}

LibEventLoop::~LibEventLoop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_wake);
    ::close(m_epoll);
}

void LibEventLoop::wake()
{
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(m_wake, &one, sizeof one);
    (void)ignored;
}

LibEventLoop::WatchId LibEventLoop::watch(int fd, std::uint32_t events, Handler handler)
{
    // Thirty threads may start sessions on a loop at once: the lock covers the
    // table only, not the allocation or the system call.
    auto shared = std::make_shared<Handler>(std::move(handler));
    WatchId id = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_nextId++;
        m_watches[id] = Watch{fd, std::move(shared)};
    }
    // The id is not known to anyone else yet, so nothing races this add.
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_watches.erase(id);
        return 0;
    }
    return id;
}

void LibEventLoop::modify(WatchId id, std::uint32_t events)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_watches.find(id);
    if (it == m_watches.end())
        return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_MOD, it->second.fd, &ev) != 0 && errno == ENOENT)
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, it->second.fd, &ev);   // closed and opened again under us
}

void LibEventLoop::unwatch(WatchId id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_watches.find(id);
    if (it == m_watches.end())
        return;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->second.fd, nullptr);
    m_watches.erase(it);
}

void LibEventLoop::forget(WatchId id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watches.erase(id);
}

void LibEventLoop::post(std::function<void()> fn)
{
    after(0, std::move(fn));
}

void LibEventLoop::after(int delayMs, std::function<void()> fn)
{
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
    bool wakeNeeded = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The loop sleeps until its earliest timer: only a new earliest one
        // needs a wake, and only one wake until the loop has seen it (a batch
        // of starts otherwise wrote the wake-up once per session).
        const bool earliest = m_timers.empty() || due < m_timers.top().due;
        m_timers.push(Timer{due, m_timerOrder++, std::move(fn)});
        if (earliest && !m_wakePending && !inLoop()) {
            m_wakePending = true;
            wakeNeeded = true;
        }
    }
    if (wakeNeeded)
        wake();
}

void LibEventLoop::run()
{
    std::vector<epoll_event> events(1024);
    for (;;) {
        int timeout = -1;
        std::vector<std::function<void()>> due;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping)
                return;
            // From here on the timers are looked at again before the loop
            // sleeps, so a timer added now needs a new wake.
            m_wakePending = false;
            const auto now = std::chrono::steady_clock::now();
            while (!m_timers.empty() && m_timers.top().due <= now) {
                due.push_back(std::move(const_cast<Timer&>(m_timers.top()).fn));
                m_timers.pop();
            }
            if (!m_timers.empty()) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_timers.top().due - now).count();
                timeout = int(wait) + 1;
            }
        }
        for (auto& fn : due) {
            try {
                fn();
            } catch (const std::exception&) {
                // Bad device data never ends the program from the loop.
            }
        }
        if (!due.empty())
            timeout = 0;   // timers may have queued more work; sockets are served in between
        const int n = ::epoll_wait(m_epoll, events.data(), int(events.size()), timeout);
        if (n < 0 && errno != EINTR)
            return;
        for (int i = 0; i < n; ++i) {
            const WatchId id = events[i].data.u64;
            if (id == 0) {
                std::uint64_t value = 0;
                ssize_t ignored = ::read(m_wake, &value, sizeof value);
                (void)ignored;
                continue;
            }
            std::shared_ptr<Handler> handler;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                auto it = m_watches.find(id);
                if (it != m_watches.end())
                    handler = it->second.handler;
            }
            if (!handler)
                continue;
            try {
                (*handler)(events[i].events);
            } catch (const std::exception&) {
            }
        }
    }
}

} // namespace devicelibs
