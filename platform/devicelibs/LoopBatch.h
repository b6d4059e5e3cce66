#pragma once
// Work handed to one library loop in batches. Any thread adds items; the loop
// runs them in order, a slice at a time with its socket events served in
// between, and a whole batch costs one posted call (and at most one wake)
// instead of one per item. Thousands of session starts or closes at once then
// never queue on a loop's lock, and their epoll changes come from the loop's
// own thread, so the kernel's epoll lock is not fought over.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace devicelibs {

class LibEventLoop;

class LoopBatch final {
public:
    using Item = std::function<void()>;

    // Lives as long as the loop may still run it (the process, for the
    // library's loops).
    explicit LoopBatch(LibEventLoop& loop, std::size_t slice = 32);
    LoopBatch(const LoopBatch&) = delete;
    LoopBatch& operator=(const LoopBatch&) = delete;

    // A batch for a loop that runs to the process's end: never freed (a
    // drain may still be posted at exit) and held by a process-wide list,
    // so it stays reachable instead of counting as lost memory.
    static LoopBatch& lasting(LibEventLoop& loop);

    LibEventLoop& loop() { return m_loop; }
    // Any thread; the item runs on the loop, never inside this call.
    void add(Item item);

private:
    void drain();

    LibEventLoop& m_loop;
    const std::size_t m_slice;
    std::mutex m_mutex;         // guards the two below
    std::deque<Item> m_items;
    bool m_posted = false;      // a drain is posted and has not taken the last item yet
};

} // namespace devicelibs
