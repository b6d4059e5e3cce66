// Worker pool throughput and hand-off latency: 200,000 short tasks through
// 30 workers, queued by one thread as the GUI thread queues them.
// Usage: bench_worker_pool [tasks] [workers] [rounds]
#include "device/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// State shared by the queuing thread and the tasks of one round. Both vectors must have their full
// size before the first task is queued, because tasks index into them without a lock.
struct Run
{
    std::vector<std::int64_t> queuedAt;   // ns, per task
    std::vector<std::int64_t> latencyNs;  // start - queued, per task
    std::atomic<int> remaining{0};
    std::mutex mutex;
    std::condition_variable done;
};

// What a task receives through its void pointer. The pool is handed the address, so a slot has to
// stay in place until its task has run.
struct Slot
{
    Run* run;
    int index;
};

// Steady clock, so a wall clock change can't distort a latency. Only differences between two
// readings have a meaning.
std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void shortTask(void* arg)
{
    const auto* slot = static_cast<const Slot*>(arg);
    Run* run = slot->run;
    // Measured before anything else so the task's own work isn't counted. Each task writes only
    // its own element, which is why no lock is needed.
    run->latencyNs[std::size_t(slot->index)] = nowNs() - run->queuedAt[std::size_t(slot->index)];
    // fetch_sub returns the old value, so just the task that takes the count from 1 to 0 gets in
    // here. The acquire-release order makes all the latencies written by other tasks visible to
    // the thread that reads zero.
    if (run->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Taking the mutex keeps the signal from falling between the waiter's check of the count
        // and its going to sleep, where it would be lost.
        std::lock_guard<std::mutex> lock(run->mutex);
        run->done.notify_all();
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int tasks = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int workers = argc > 2 ? std::atoi(argv[2]) : 30;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

    WorkerPool pool(workers);
    // Sized once and refilled each round, so the addresses given to the pool stay valid.
    std::vector<Slot> taskSlots(static_cast<std::size_t>(tasks));
    std::vector<double> rates;
    for (int round = 0; round < rounds; ++round) {
        Run run;
        run.queuedAt.assign(std::size_t(tasks), 0);
        run.latencyNs.assign(std::size_t(tasks), 0);
        // Set to the full count before queuing starts, since workers may finish early tasks while
        // later ones are still being added.
        run.remaining = tasks;
        for (int i = 0; i < tasks; ++i)
            taskSlots[std::size_t(i)] = Slot{&run, i};

        const auto start = Clock::now();
        for (int i = 0; i < tasks; ++i) {
            // Stamped before addTask because the task may start before that call returns. The
            // latency therefore includes the hand-off itself.
            run.queuedAt[std::size_t(i)] = nowNs();
            pool.addTask(shortTask, &taskSlots[std::size_t(i)], 0);
        }
        const auto queued = Clock::now();
        {
            std::unique_lock<std::mutex> lock(run.mutex);
            // The predicate also covers the case where all tasks have ended before the wait
            // begins.
            run.done.wait(lock, [&] { return run.remaining.load() == 0; });
        }
        const auto end = Clock::now();

        const double seconds = std::chrono::duration<double>(end - start).count();
        // Wall time of the queuing loop per task, while workers are already running: 0.1 s for
        // 200,000 tasks is 0.5 us.
        const double addUs = std::chrono::duration<double, std::micro>(queued - start).count() / tasks;
        // Sorted to read percentiles by index: with 200,000 tasks the median is element 100,000
        // and p99 is element 198,000.
        std::vector<std::int64_t> latency = run.latencyNs;
        std::sort(latency.begin(), latency.end());
        double sum = 0;
        for (std::int64_t l : latency)
            sum += double(l);
        const double rate = tasks / seconds;
        rates.push_back(rate);
        std::printf("round %d: %d tasks, %d workers: %.0f tasks/s, addTask %.3f us/task, "
                    "queue-to-start latency mean %.1f us, median %.1f us, p99 %.1f us\n",
                    round + 1, tasks, workers, rate, addUs, sum / tasks / 1000.0,
                    latency[latency.size() / 2] / 1000.0, latency[latency.size() * 99 / 100] / 1000.0);
    }

    // Latency of a single task handed to an idle pool (the common case of a
    // page queuing a few devices).
    std::vector<std::int64_t> idle;
    // Each pass waits for its task before queuing the next, so no other task of this benchmark
    // competes with it.
    for (int i = 0; i < 2000; ++i) {
        Run run;
        run.queuedAt.assign(1, 0);
        run.latencyNs.assign(1, 0);
        run.remaining = 1;
        Slot slot{&run, 0};
        run.queuedAt[0] = nowNs();
        pool.addTask(shortTask, &slot, 0);
        std::unique_lock<std::mutex> lock(run.mutex);
        run.done.wait(lock, [&] { return run.remaining.load() == 0; });
        idle.push_back(run.latencyNs[0]);
    }
    std::sort(idle.begin(), idle.end());
    std::printf("idle pool: one task at a time, queue-to-start median %.1f us, p99 %.1f us\n",
                idle[idle.size() / 2] / 1000.0, idle[idle.size() * 99 / 100] / 1000.0);
    std::sort(rates.begin(), rates.end());
    // With the default 5 rounds this is the third fastest; an even number of rounds takes the
    // upper of the middle two.
    const double median = rates[rates.size() / 2];
    std::printf("RESULT worker_pool median of %d rounds %.0f tasks/s, best %.0f (target >= 300000): %s\n",
                rounds, median, rates.back(), median >= 300000 ? "met" : "NOT met");
    pool.shutdown();
    return 0;
}
