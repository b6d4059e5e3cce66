// The worker pool: priority queue first and FIFO within a queue, no task
// waits while a worker sleeps, nothing runs after shut-down, and shut-down
// waits (bounded) for the running tasks.
#include "device/WorkerPool.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <mutex>
#include "support/StdSemaphore.h"
#include "support/TsanDefaults.h"
#include <QThread>
#include <QVector>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A task that blocks its worker until the test opens the gate.
struct Gate
{
    testutil::StdSemaphore entered;
    testutil::StdSemaphore open;
    // Releases entered before blocking, so a test that has acquired entered knows that this worker
    // is occupied and can queue further tasks behind it.
    static void run(void* arg)
    {
        auto* gate = static_cast<Gate*>(arg);
        gate->entered.release();
        gate->open.acquire();
    }
};

// Shared by all tasks of one test, which point to it without owning it; it has to outlive them.
struct OrderLog
{
    std::mutex mutex;
    std::vector<int> order;
    testutil::StdSemaphore done;
};

struct OrderedTask
{
    OrderLog* log;
    int id;
    static void run(void* arg)
    {
        auto* task = static_cast<OrderedTask*>(arg);
        {
            std::lock_guard<std::mutex> lock(task->log->mutex);
            task->log->order.push_back(task->id);
        }
        // Signalled after the entry is written and the lock is given up. Once the test has
        // acquired one count per task, the order is complete and can be read without the mutex.
        task->log->done.release();
    }
};

// Only run signals done; drop merely counts. Waiting on done therefore waits for tasks that really
// ran.
struct Counter
{
    std::atomic<int> runs{0};
    std::atomic<int> drops{0};
    testutil::StdSemaphore done;
    static void run(void* arg)
    {
        auto* c = static_cast<Counter*>(arg);
        c->runs.fetch_add(1);
        c->done.release();
    }
    static void drop(void* arg) { static_cast<Counter*>(arg)->drops.fetch_add(1); }
};

TEST(WorkerPool, PriorityQueueFirstThenFifoWithinEachQueue)
{
    // With a single worker, the order in the log is the order in which the pool took the tasks.
    WorkerPool pool(1);
    Gate gate;
    pool.addTask(Gate::run, &gate, 0);
    ASSERT_TRUE(gate.entered.tryAcquire(1, 5000));

    OrderLog log;
    std::vector<std::unique_ptr<OrderedTask>> tasks;
    // Ids from 100 up go to the priority queue, the others to the normal one. Queued as 0, 1, 2,
    // 100, 3, 101, 4 behind the closed gate, they must run as 100, 101, 0, 1, 2, 3, 4.
    const int ids[] = {0, 1, 2, 100, 3, 101, 4};
    for (int id : ids) {
        // Each task is allocated on its own, so the address given to the pool stays valid when the
        // vector grows.
        tasks.push_back(std::make_unique<OrderedTask>(OrderedTask{&log, id}));
        pool.addTask(OrderedTask::run, tasks.back().get(), id >= 100 ? 1 : 0);
    }
    gate.open.release();
    ASSERT_TRUE(log.done.tryAcquire(int(tasks.size()), 5000));
    EXPECT_EQ(log.order, (std::vector<int>{100, 101, 0, 1, 2, 3, 4}));
}

TEST(WorkerPool, TaskWaitingForABusyPoolRunsWhenAWorkerFrees)
{
    WorkerPool pool(2);
    Gate first;
    Gate second;
    pool.addTask(Gate::run, &first, 0);
    pool.addTask(Gate::run, &second, 0);
    ASSERT_TRUE(first.entered.tryAcquire(1, 5000));
    ASSERT_TRUE(second.entered.tryAcquire(1, 5000));
    Counter counter;
    pool.addTask(Counter::run, &counter, 0);
    // Both workers sit in a gate, so the 50 ms must pass without the task running. Opening just
    // one gate then has to be enough.
    EXPECT_FALSE(counter.done.tryAcquire(1, 50));
    first.open.release();
    EXPECT_TRUE(counter.done.tryAcquire(1, 5000));
    second.open.release();
}

TEST(WorkerPool, MostRecentlyIdledWorkerIsReusedFirst)
{
    WorkerPool pool(4);
    struct ThreadOf
    {
        std::atomic<QThread*> thread{nullptr};
        testutil::StdSemaphore done;
        static void run(void* arg)
        {
            auto* t = static_cast<ThreadOf*>(arg);
            t->thread = QThread::currentThread();
            t->done.release();
        }
    };
    ThreadOf a;
    pool.addTask(ThreadOf::run, &a, 0);
    ASSERT_TRUE(a.done.tryAcquire(1, 5000));
    QElapsedTimer timer;
    timer.start();
    // The task signals done before its worker is idle again. Without waiting for all four, the
    // second task could go to another worker simply because the first was not ready.
    while (pool.idleWorkerCount() != 4 && timer.elapsed() < 5000)
        QThread::msleep(1);
    ASSERT_EQ(pool.idleWorkerCount(), 4);
    ThreadOf b;
    pool.addTask(ThreadOf::run, &b, 0);
    ASSERT_TRUE(b.done.tryAcquire(1, 5000));
    EXPECT_EQ(a.thread.load(), b.thread.load());
}

TEST(WorkerPool, NoWakeUpIsLostWhenWorkersKeepGoingIdle)
{
    // One task at a time: every task meets workers that are just parking.
    WorkerPool pool(3);
    Counter counter;
    for (int i = 0; i < 2000; ++i) {
        if (i % 40 == 0)
            QThread::msleep(1); // past the workers' short wait: they park
        // Alternates between the two queues, so that a wake-up is checked for both.
        pool.addTask(Counter::run, &counter, static_cast<unsigned char>(i & 1));
        // Only one task is outstanding at a time, so no later task can wake a worker for a
        // forgotten one. The time limit turns a lost wake-up into a failure and not a hang.
        ASSERT_TRUE(counter.done.tryAcquire(1, 5000)) << "task " << i << " was never run";
    }
    EXPECT_EQ(counter.runs.load(), 2000);
}

TEST(WorkerPool, ManyProducersLoseNoTask)
{
    WorkerPool pool(8);
    Counter counter;
    constexpr int producers = 6;
    constexpr int perProducer = 5000;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&pool, &counter, p] {
            for (int i = 0; i < perProducer; ++i) {
                // Adding p makes neighbouring producers use different queues for the same i, so
                // both fill at the same time.
                pool.addTask(Counter::run, &counter, static_cast<unsigned char>((i + p) % 2));
                if (i % 500 == 0)
                    QThread::usleep(200); // let workers park now and then
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // All 6 * 5000 = 30000 tasks have been handed over by now, so this waits only for their
    // execution.
    ASSERT_TRUE(counter.done.tryAcquire(producers * perProducer, 20000));
    EXPECT_EQ(counter.runs.load(), producers * perProducer);
}

// Blocking tasks (device sessions, HTTP requests) each get a worker of their
// own at once: eight tasks that only finish when all eight run together.
TEST(WorkerPool, BlockingTasksRunSideBySide)
{
    // Pool size and task count are the same, so the round completes only if every worker takes one
    // task; one worker taking two in turn would block on the first.
    constexpr int kTasks = 8;
    WorkerPool pool(kTasks);
    for (int round = 0; round < 20; ++round) {
        struct Rendezvous
        {
            std::mutex mutex;
            std::condition_variable all;
            int arrived = 0;
            int timedOut = 0;
            testutil::StdSemaphore done;
            static void run(void* arg)
            {
                auto* r = static_cast<Rendezvous*>(arg);
                std::unique_lock<std::mutex> lock(r->mutex);
                ++r->arrived;
                r->all.notify_all();
                // The wait gives up the mutex so that the others can arrive, and the predicate
                // covers a last arrival that came before the wait began. On a timeout the task
                // still signals done, so the test sees a count and does not hang.
                if (!r->all.wait_for(lock, std::chrono::seconds(5), [r] { return r->arrived == kTasks; }))
                    ++r->timedOut;
                // Unlocked before done is released, because the rendezvous is a local of this
                // round and goes once the test has acquired all eight counts.
                lock.unlock();
                r->done.release();
            }
        } rendezvous;
        for (int i = 0; i < kTasks; ++i)
            pool.addTask(Rendezvous::run, &rendezvous, static_cast<unsigned char>(i % 2));
        ASSERT_TRUE(rendezvous.done.tryAcquire(kTasks, 10000)) << "round " << round;
        EXPECT_EQ(rendezvous.timedOut, 0) << "round " << round;
        if (round % 5 == 4)
            QThread::msleep(5); // let the workers park between some rounds
    }
}

TEST(WorkerPool, NothingRunsAfterShutdownAndDroppedTasksAreReported)
{
    WorkerPool pool(1);
    Gate gate;
    pool.addTask(Gate::run, &gate, 0);
    ASSERT_TRUE(gate.entered.tryAcquire(1, 5000));
    Counter queued;
    // Three tasks land in the normal queue and two in the priority queue, so the 5 drops expected
    // below cover both.
    for (int i = 0; i < 5; ++i)
        pool.addTask(Counter::run, &queued, static_cast<unsigned char>(i % 2), Counter::drop);
    EXPECT_EQ(pool.queuedTaskCount(), 5);

    // The running task holds its worker past the bound: shutdown reports it.
    QElapsedTimer timer;
    timer.start();
    // Returns false because the gate is still closed. The queued tasks are dropped all the same,
    // before the call returns.
    EXPECT_FALSE(pool.shutdown(100));
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(queued.drops.load(), 5);
    EXPECT_EQ(pool.queuedTaskCount(), 0);

    Counter late;
    // True does not mean that the task will run: after shutdown the drop callback is called within
    // addTask itself, which is why the count is checked without a wait.
    EXPECT_TRUE(pool.addTask(Counter::run, &late, 0, Counter::drop));
    EXPECT_EQ(late.drops.load(), 1);

    gate.open.release(); // the running task runs to its end
    // Gives the freed worker time to take another task, if it were going to, before the run counts
    // are checked.
    QThread::msleep(50);
    EXPECT_EQ(queued.runs.load(), 0);
    EXPECT_EQ(late.runs.load(), 0);
}

TEST(WorkerPool, ShutdownWaitsForRunningTasks)
{
    WorkerPool pool(4);
    struct Slow
    {
        std::atomic<bool> finished{false};
        testutil::StdSemaphore started;
        static void run(void* arg)
        {
            auto* s = static_cast<Slow*>(arg);
            // Signalled before the sleep, so shutdown is called while the task is still at work.
            // Its 200 ms fit well within the 5000 ms bound.
            s->started.release();
            QThread::msleep(200);
            s->finished = true;
        }
    };
    Slow slow;
    pool.addTask(Slow::run, &slow, 0);
    ASSERT_TRUE(slow.started.tryAcquire(1, 5000));
    EXPECT_TRUE(pool.shutdown(5000));
    EXPECT_TRUE(slow.finished.load());
    EXPECT_TRUE(pool.isStopping());
}

TEST(WorkerPool, ThreadCountRules)
{
    {
        // Zero asks for a count derived from the machine: with an ideal thread count of 8, the
        // pool has 2 * 8 + 2 = 18 workers.
        WorkerPool pool(0);
        EXPECT_EQ(pool.threadCount(), 2 * QThread::idealThreadCount() + 2);
    }
    // A negative count gives a pool without workers. It still accepts a task but drops it at once,
    // so the caller can release the argument.
    WorkerPool none(-3);
    EXPECT_EQ(none.threadCount(), 0);
    Counter counter;
    EXPECT_TRUE(none.addTask(Counter::run, &counter, 0, Counter::drop));
    EXPECT_EQ(counter.drops.load(), 1);
    EXPECT_EQ(counter.runs.load(), 0);
}

TEST(WorkerPool, ProcessPoolHasThirtyWorkers)
{
    // Repeated calls must return the same pool, since the whole process shares it.
    EXPECT_EQ(WorkerPool::GetInstance(), WorkerPool::GetInstance());
    EXPECT_EQ(WorkerPool::GetInstance()->threadCount(), 30);
}

} // namespace
