#pragma once
// The library's event loops (kLoops threads; KtNet sessions, ONVIF session starts and web requests
// are spread over them in turn), each running libcurl transfers with its own
// multi handle (the multi socket interface), so many device requests are in
// flight at once without a thread each.
// The caller prepares an easy handle (HttpCurlClient::prepareJson) and gets
// the transfer's CURLcode once, on that loop's thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

typedef void CURL;

namespace devicelibs {

class LibEventLoop;

class LoopHttp final {
public:
    // Connections open at once per loop; later transfers queue.
    static constexpr int kMaxConnections = 256;
    static constexpr int kLoops = 8;
    static constexpr int kMaxPlainConnections = 512;
    // kMaxPlainConnections, or less so that every loop's plain connections
    // together take at most half of the descriptors left beyond 1,024.
    static int plainConnectionLimit();

    using Done = std::function<void(int curlCode)>;

    // The next loop, in turn. Lives as long as the process.
    static LoopHttp& instance();
    LibEventLoop& loop() { return *m_loop; }

    // How a transfer uses its connection (bits).
    enum Flags : unsigned {
        kOwnConnection = 0,    // a new connection, closed when the answer is in
        kKeepConnection = 1,   // left open in this loop's cache for the same flow's next request
        kContinues = 2,        // a flow's next request, on the connection kept for it: opens none,
                               // so it does not wait for a free slot
    };

    // Any thread. `easy` must stay valid until `done` ran; `done` keeps what it needs.
    void start(CURL* easy, Done done, unsigned flags = kOwnConnection);
    // Transfers started and not done yet, on every loop (for the benchmarks).
    static std::size_t running();

    // The loop's own plain-HTTP connections (LoopHttpConnection) are admitted
    // as libcurl's transfers are, but with more open at once: an ONVIF start
    // holds its connection for two round trips, and at 10,000 devices 256 per
    // loop made the starts wait in generations (1.7-1.9x the ideal, 1.45-1.6x
    // with 512). 512 x 8 loops: no more connects in flight than a listen queue
    // of the usual size (somaxconn 4096) holds. Fewer where the open-file limit
    // is low (plainConnectionLimit). Any thread. takeConnectionSlot: false when none is free;
    // waitForConnectionSlot: `ready` runs on the loop once a slot is its own;
    // giveConnectionSlot: a slot taken is given back (to the next waiting).
    bool takeConnectionSlot();
    void waitForConnectionSlot(std::function<void()> ready);
    void giveConnectionSlot();

private:
    explicit LoopHttp(LibEventLoop* loop);
    void begin(CURL* easy, Done done, bool continues);
    void socketEvent(int fd, std::uint32_t events);
    void onTimeout();
    void collect();
    static int socketCallback(CURL* easy, int fd, int what, void* self, void* socketData);
    static int timerCallback(void* multi, long timeoutMs, void* self);

    LibEventLoop* m_loop;
    void* m_multi = nullptr;
    std::map<CURL*, Done> m_transfers;                 // loop thread only
    std::deque<std::pair<CURL*, Done>> m_waiting;       // loop thread only
    std::map<int, unsigned long long> m_watches;        // fd -> loop watch id; loop thread only
    unsigned long long m_timerGeneration = 0;
    std::atomic<int> m_plainOpen{0};
    std::mutex m_plainMutex;                            // guards m_plainWaiting and the hand-over of slots
    std::deque<std::function<void()>> m_plainWaiting;
};

} // namespace devicelibs
