// Work handed to a library loop in batches (LoopBatch) and watches forgotten
// before their socket closes (LibEventLoop::forget).

#include <gtest/gtest.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/devicelibs/LibEventLoop.h"
#include "platform/devicelibs/LoopBatch.h"

using devicelibs::LibEventLoop;
using devicelibs::LoopBatch;

namespace {

// Waits (bounded) until `done` holds; true when it did.
template <typename Done>
bool waitUntil(Done done, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Items of one batch from many threads: each runs once, on the loop, in the
// order each thread added them; one added on the loop runs after add() returned.
TEST(LoopBatch, ItemsRunOnceOnTheLoopInTheOrderAdded)
{
    LibEventLoop loop;
    LoopBatch batch(loop, 8);
    constexpr int kThreads = 6;
    constexpr int kPerThread = 500;
    std::mutex mutex;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> ran{0};
    std::atomic<int> offLoop{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                batch.add([&, t, i] {
                    if (!loop.inLoop())
                        ++offLoop;
                    std::lock_guard<std::mutex> lock(mutex);
                    seen[std::size_t(t)].push_back(i);
                    ++ran;
                });
        });
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(waitUntil([&] { return ran.load() == kThreads * kPerThread; }));
    EXPECT_EQ(offLoop.load(), 0);
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), std::size_t(kPerThread));
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_EQ(list[std::size_t(i)], i);
    }
    // A batch added from the loop's own thread runs later, not inside add().
    std::atomic<bool> addReturned{false};
    std::atomic<bool> ranBeforeReturn{false};
    std::atomic<bool> inner{false};
    batch.add([&] {
        batch.add([&] {
            ranBeforeReturn = !addReturned.load();
            inner = true;
        });
        addReturned = true;
    });
    ASSERT_TRUE(waitUntil([&] { return inner.load(); }));
    EXPECT_FALSE(ranBeforeReturn.load());
}

// A long batch leaves the loop free for its sockets: a socket that becomes
// readable while the batch runs is served before the batch's last item.
TEST(LoopBatch, SocketEventsAreServedBetweenSlices)
{
    LibEventLoop loop;
    LoopBatch batch(loop, 4);
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(wake, 0);
    std::atomic<int> itemsRun{0};
    std::atomic<int> itemsWhenServed{-1};
    const auto id = loop.watch(wake, EPOLLIN, [&](std::uint32_t) {
        std::uint64_t value = 0;
        ssize_t ignored = ::read(wake, &value, sizeof value);
        (void)ignored;
        itemsWhenServed = itemsRun.load();
    });
    ASSERT_NE(id, 0u);
    constexpr int kItems = 400;
    for (int i = 0; i < kItems; ++i)
        batch.add([&, i] {
            if (i == 0) {
                const std::uint64_t one = 1;
                ssize_t ignored = ::write(wake, &one, sizeof one);
                (void)ignored;
            }
            ++itemsRun;
        });
    ASSERT_TRUE(waitUntil([&] { return itemsRun.load() == kItems && itemsWhenServed.load() >= 0; }));
    EXPECT_LT(itemsWhenServed.load(), kItems);
    loop.unwatch(id);
    ::close(wake);
}

// A forgotten watch sees no further event, even while its socket is still
// open; once the socket is closed, its number is watched afresh by a new
// watch alone.
TEST(LibEventLoop, ForgottenWatchSeesNoFurtherEvent)
{
    LibEventLoop loop;
    int first[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, first), 0);
    std::atomic<int> oldEvents{0};
    std::atomic<int> newEvents{0};
    const auto oldId = loop.watch(first[0], EPOLLIN, [&](std::uint32_t) { ++oldEvents; });
    ASSERT_NE(oldId, 0u);
    loop.forget(oldId);
    // Readable (level-triggered) while still registered with epoll.
    ASSERT_EQ(::send(first[1], "x", 1, MSG_NOSIGNAL), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(oldEvents.load(), 0);
    const int number = first[0];
    ::close(first[0]);
    ::close(first[1]);

    int second[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, second), 0);
    EXPECT_TRUE(second[0] == number || second[1] == number);   // the lowest free numbers come back
    const int reused = second[1] == number ? second[1] : second[0];
    const int peer = reused == second[0] ? second[1] : second[0];
    const auto newId = loop.watch(reused, EPOLLIN, [&](std::uint32_t) {
        char byte = 0;
        ssize_t n = ::read(reused, &byte, 1);
        (void)n;
        ++newEvents;
    });
    ASSERT_NE(newId, 0u);   // closing took the old socket out of epoll
    ASSERT_EQ(::send(peer, "y", 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(waitUntil([&] { return newEvents.load() > 0; }));
    EXPECT_EQ(oldEvents.load(), 0);
    loop.unwatch(newId);
    ::close(second[0]);
    ::close(second[1]);
}

} // namespace
