// The device libraries' job pool: a job queued while the pool's idle threads
// are already claimed by earlier jobs gets a thread of its own, so it never
// waits for a long job (a search or update round) to end.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/devicelibs/AsyncJobs.h"

using devicelibs::AsyncJob;

namespace {

struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    bool wait(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return open; });
    }
};

TEST(JobPool, JobsQueuedBackToBackRunAtTheSameTime)
{
    for (int round = 0; round < 20; ++round) {
        // Leave the pool's started threads idle.
        auto warm = std::make_shared<AsyncJob>();
        Latch warmed;
        warm->start([&warmed](AsyncJob&) { warmed.release(); });
        ASSERT_TRUE(warmed.wait(2000));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

        // A long job and, straight after, a short one (as a UDP round queues
        // its reader): the short one runs while the long one still holds its thread.
        Latch longRelease, shortRan;
        auto longJob = std::make_shared<AsyncJob>();
        auto shortJob = std::make_shared<AsyncJob>();
        longJob->start([&longRelease](AsyncJob&) { longRelease.wait(5000); });
        shortJob->start([&shortRan](AsyncJob&) { shortRan.release(); });
        const bool ran = shortRan.wait(2000);
        longRelease.release();
        longJob->stop();
        shortJob->stop();
        ASSERT_TRUE(ran) << "round " << round << ": the second job waited for the first";
    }
}

} // namespace
