#include "platform/devicelibs/LoopHttp.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <sys/epoll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/devicelibs/LibEventLoop.h"

namespace devicelibs {
namespace {

std::atomic<std::size_t> g_running{0};

} // namespace

LoopHttp& LoopHttp::instance()
{
    // The loops stop (and join) at exit; the multi handles are never freed,
    // so a loop never calls into freed state before it stops.
    // OpenSSL's exit clean-up is registered first (any option but the base
    // one registers it), so it runs after the loops have ended: each loop
    // thread's OpenSSL state (error queue, random generators) is freed as the
    // thread ends, not left behind by a clean-up that ran under it.
    static const bool openssl = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
    (void)openssl;
    static LibEventLoop loops[kLoops];
    static LoopHttp* https[kLoops] = {};
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < kLoops; ++i)
            https[i] = new LoopHttp(&loops[i]);
    });
    static std::atomic<unsigned> next{0};
    return *https[next++ % kLoops];
}

LoopHttp::LoopHttp(LibEventLoop* loop) : m_loop(loop)
{
    curl_global_init(CURL_GLOBAL_ALL);
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &LoopHttp::socketCallback);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &LoopHttp::timerCallback);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
}

void LoopHttp::start(CURL* easy, Done done, unsigned flags)
{
    // No idle connections pile up in the multi handle's cache (a file handle
    // each, for thousands of devices): only a flow that sends another request
    // at once keeps its connection, and its last request closes it.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, (flags & kKeepConnection) ? 0L : 1L);
    // Devices are addressed by IP; a name cache shared by thousands of them
    // only costs (libcurl walks all of it on every new host).
    curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    ++g_running;
    const bool continues = (flags & kContinues) != 0;
    m_loop->post([this, easy, continues, done = std::move(done)]() mutable { begin(easy, std::move(done), continues); });
}

std::size_t LoopHttp::running()
{
    return g_running.load();
}

int LoopHttp::plainConnectionLimit()
{
    static const int limit = [] {
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
            return kMaxPlainConnections;
        const long long spare = (static_cast<long long>(files.rlim_cur) - 1024) / (2 * kLoops);
        return int(std::max<long long>(32, std::min<long long>(kMaxPlainConnections, spare)));
    }();
    return limit;
}

bool LoopHttp::takeConnectionSlot()
{
    const int limit = plainConnectionLimit();
    int open = m_plainOpen.load();
    while (open < limit)
        if (m_plainOpen.compare_exchange_weak(open, open + 1))
            return true;
    return false;
}

void LoopHttp::waitForConnectionSlot(std::function<void()> ready)
{
    {
        // Under the lock a slot given back meanwhile is seen here, or it
        // finds this waiter in the queue.
        std::lock_guard<std::mutex> lock(m_plainMutex);
        if (!takeConnectionSlot()) {
            m_plainWaiting.push_back(std::move(ready));
            return;
        }
    }
    m_loop->post(std::move(ready));
}

void LoopHttp::giveConnectionSlot()
{
    std::function<void()> next;
    {
        std::lock_guard<std::mutex> lock(m_plainMutex);
        if (m_plainWaiting.empty()) {
            --m_plainOpen;
            return;
        }
        next = std::move(m_plainWaiting.front());   // the slot passes on
        m_plainWaiting.pop_front();
    }
    m_loop->post(std::move(next));
}

void LoopHttp::begin(CURL* easy, Done done, bool continues)
{
    // Thousands of logins at once would overrun the devices' listen queues
    // (and libcurl's own queue is slow at that size): later ones wait here,
    // their time limits not yet running. A flow's next request goes on: its
    // connection is open already, and would sit idle while it waited.
    if (!continues && m_transfers.size() >= std::size_t(kMaxConnections)) {
        m_waiting.emplace_back(easy, std::move(done));
        return;
    }
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK) {
        --g_running;
        done(CURLE_FAILED_INIT);
        return;
    }
    m_transfers[easy] = std::move(done);
}

int LoopHttp::socketCallback(CURL*, int fd, int what, void* selfPointer, void*)
{
    auto* self = static_cast<LoopHttp*>(selfPointer);
    auto& loop = *self->m_loop;
    auto it = self->m_watches.find(fd);
    if (what == CURL_POLL_REMOVE) {
        if (it != self->m_watches.end()) {
            loop.unwatch(it->second);
            self->m_watches.erase(it);
        }
        return 0;
    }
    std::uint32_t events = 0;
    if (what & CURL_POLL_IN)
        events |= EPOLLIN;
    if (what & CURL_POLL_OUT)
        events |= EPOLLOUT;
    if (it == self->m_watches.end())
        self->m_watches[fd] = loop.watch(fd, events, [self, fd](std::uint32_t e) { self->socketEvent(fd, e); });
    else
        loop.modify(it->second, events);
    return 0;
}

int LoopHttp::timerCallback(void*, long timeoutMs, void* selfPointer)
{
    auto* self = static_cast<LoopHttp*>(selfPointer);
    const unsigned long long generation = ++self->m_timerGeneration;
    if (timeoutMs < 0)
        return 0;   // no timer
    // From inside a curl call: the timeout runs on a later turn of the loop.
    self->m_loop->after(int(timeoutMs), [self, generation] {
        if (generation == self->m_timerGeneration)
            self->onTimeout();
    });
    return 0;
}

void LoopHttp::socketEvent(int fd, std::uint32_t events)
{
    int mask = 0;
    if (events & EPOLLIN)
        mask |= CURL_CSELECT_IN;
    if (events & EPOLLOUT)
        mask |= CURL_CSELECT_OUT;
    if (events & (EPOLLERR | EPOLLHUP))
        mask |= CURL_CSELECT_ERR;
    int running = 0;
    curl_multi_socket_action(m_multi, fd, mask, &running);
    collect();
}

void LoopHttp::onTimeout()
{
    int running = 0;
    curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
    collect();
}

void LoopHttp::collect()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* easy = message->easy_handle;
        const int code = int(message->data.result);
        curl_multi_remove_handle(m_multi, easy);
        auto it = m_transfers.find(easy);
        if (it == m_transfers.end())
            continue;
        Done done = std::move(it->second);
        m_transfers.erase(it);
        --g_running;
        done(code);   // may free the easy handle's owner
    }
    while (!m_waiting.empty() && m_transfers.size() < std::size_t(kMaxConnections)) {
        auto next = std::move(m_waiting.front());
        m_waiting.pop_front();
        begin(next.first, std::move(next.second), false);
    }
}

} // namespace devicelibs
