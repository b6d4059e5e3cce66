// A replaced device is deleted exactly once, and only when no pool task,
// work list, open session or callback still uses it. Run under ASan and TSan.
#include "device/DeviceEvents.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "device/DevicePtr.h"
#include "device/DeviceRetireQueue.h"
#include "device/WorkerPool.h"
#include "support/TestWait.h"
#include "support/TsanDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include "support/StdSemaphore.h"
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Counts destructions per device.
class DeletionLog
{
public:
    // Must be called while the device is alive. The lambda captures this log, so the log has to
    // outlive every device it watches; the fixture's TearDown empties the device lists before the
    // log member goes.
    void watch(DeviceInfo* device)
    {
        // The id is copied because destroyed is emitted from the QObject destructor, when the
        // DeviceInfo part is already gone and id() can no longer be called.
        const quint64 id = device->id();
        m_deleted.insert(id, 0);
        QObject::connect(device, &QObject::destroyed, [this, id] { ++m_deleted[id]; });
    }
    // Gives -1 for an id that was never watched, so an expectation of 0 means "watched and still
    // alive" and also fails on a wrong id.
    int deletions(quint64 id) const { return m_deleted.value(id, -1); }
    // A second deletion fails this just as a missing one does. An empty log passes.
    bool allDeletedOnce() const
    {
        for (int n : m_deleted)
            if (n != 1)
                return false;
        return true;
    }

private:
    // No lock guards the counts: the handler runs in whichever thread destroys the device, so the
    // tests depend on deletions happening on their own thread.
    QHash<quint64, int> m_deleted;
};

void flushDeletes()
{
    // Outside a running event loop, deferred deletes run only on request.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Runs the other posted events after the deletes. A deletion that one of them asks for may
    // have to wait for the next flush.
    QCoreApplication::processEvents();
}

// For references dropped by another thread, where the moment of the deletion is not known. Each
// poll flushes before it asks, so a delete that is already posted counts in the same poll.
bool waitForDeletes(const std::function<bool()>& done, int ms = 5000)
{
    return testutil::waitFor([&] {
        flushDeletes();
        return done();
    }, ms);
}

// Tests share the process-wide DeviceInfoMng, so each one starts and ends with both lists empty.
class DeviceLifetime : public ::testing::Test
{
protected:
    // Replacing with an empty list retires what an earlier test left listed, and the flush then
    // carries out those deletions.
    void SetUp() override
    {
        DeviceInfoMng::GetInstance()->replaceLanList({});
        DeviceInfoMng::GetInstance()->replaceExtranetList({});
        flushDeletes();
    }
    void TearDown() override { SetUp(); }

    // Nothing in the fixture owns the result: a test has to put the device in a list or retire it
    // itself, or it is never deleted.
    DeviceInfo* newDevice()
    {
        auto* d = new DeviceInfo;
        log.watch(d);
        return d;
    }
    DeletionLog log;
};

TEST_F(DeviceLifetime, ReplaceDeletesEachDeviceOnceAndSetDeletesNone)
{
    DeviceInfoMng* mng = DeviceInfoMng::GetInstance();
    QList<DeviceInfo*> round1 = {newDevice(), newDevice(), newDevice()};
    mng->setLanList(round1);
    QList<DeviceInfo*> round2 = {newDevice()};
    mng->setLanList(round2); // a set only hands over
    flushDeletes();
    for (DeviceInfo* d : round1)
        EXPECT_EQ(log.deletions(d->id()), 0);
    EXPECT_EQ(mng->lanList(), round2);

    // Ids are copied while the devices live; after the flush below, the pointers in round1 dangle
    // and only the ids can be used to look up counts.
    QList<quint64> ids;
    for (DeviceInfo* d : round1)
        ids << d->id();
    // Puts the three old devices back and takes round2 off the list without deleting it. The
    // replace that follows therefore retires only round1, and round2[0] is left to the test.
    mng->setLanList(round1);
    mng->replaceLanList({});
    mng->replaceLanList({}); // nothing left to delete twice
    flushDeletes();
    EXPECT_TRUE(mng->lanList().isEmpty());
    for (quint64 id : ids)
        EXPECT_EQ(log.deletions(id), 1);
    EXPECT_EQ(log.deletions(round2[0]->id()), 0); // still alive
    // Retired twice before any flush, while the object still exists because its deletion is only
    // scheduled. The log must still count one.
    DeviceInfo::retire(round2[0]);
    DeviceInfo::retire(round2[0]);
    flushDeletes();
    EXPECT_TRUE(log.allDeletedOnce());
}

// A taken list retired through the queue: a slice per event-loop turn, every
// device exactly once, one that is still held kept, the rest retired when
// the queue goes.
TEST_F(DeviceLifetime, RetireQueueRetiresATakenListInSlices)
{
    DeviceInfoMng* mng = DeviceInfoMng::GetInstance();
    QList<DeviceInfo*> devices;
    // Seven more than a slice, so that one turn of the event loop leaves exactly 7 pending.
    for (int i = 0; i < DeviceRetireQueue::SliceSize + 7; ++i)
        devices << newDevice();
    mng->setLanList(devices);
    // Ids read now: a retired device is gone.
    const quint64 firstId = devices.first()->id();
    // Position SliceSize + 5, which is among the 7 left after the first slice; this device is
    // deleted only because the queue's destructor retires the remainder.
    const quint64 lastButOneId = devices.at(devices.size() - 2)->id();
    // A reference to the last device, also one of the 7, shows that retiring does not delete a
    // device in use.
    DevicePtr held(devices.last());
    auto queue = std::make_unique<DeviceRetireQueue>();
    queue->add(mng->takeLanList());
    EXPECT_TRUE(mng->lanList().isEmpty());
    EXPECT_EQ(queue->pending(), devices.size()) << "nothing retired before the event loop turns";
    QCoreApplication::processEvents();
    EXPECT_EQ(queue->pending(), 7) << "one slice per turn";
    // Only the deferred deletes are sent here. A full flushDeletes() would also process events and
    // let the queue take its next slice.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(log.deletions(firstId), 1);
    EXPECT_EQ(log.deletions(held->id()), 0);
    // Added while 7 are still pending, so the queue holds 8 devices when it is destroyed.
    QList<DeviceInfo*> more = {newDevice()};
    const quint64 moreId = more.first()->id();
    queue->add(more);
    queue.reset();   // what is left goes at once
    flushDeletes();
    EXPECT_EQ(log.deletions(moreId), 1);
    EXPECT_EQ(log.deletions(lastButOneId), 1);
    EXPECT_EQ(log.deletions(held->id()), 0) << "still held";
    // Read before the reset, which drops the last reference and so leads to the deletion.
    const quint64 heldId = held->id();
    held.reset();
    flushDeletes();
    EXPECT_EQ(log.deletions(heldId), 1);
    EXPECT_TRUE(log.allDeletedOnce());
}

TEST_F(DeviceLifetime, ExtranetAndLanRoundsDeleteOnlyTheirOwnDevices)
{
    DeviceInfoMng* mng = DeviceInfoMng::GetInstance();
    DeviceInfo* lan = newDevice();
    DeviceInfo* extranet = newDevice();
    const quint64 lanId = lan->id();
    const quint64 extranetId = extranet->id();
    mng->setLanList({lan});
    mng->setExtranetList({extranet});
    // Emptying one list must leave the device of the other alone; the LAN device goes only with
    // its own replace below.
    mng->replaceExtranetList({});
    flushDeletes();
    EXPECT_EQ(log.deletions(extranetId), 1);
    EXPECT_EQ(log.deletions(lanId), 0);
    mng->replaceLanList({});
    flushDeletes();
    EXPECT_EQ(log.deletions(lanId), 1);
}

// The state is static because run receives nothing but the device. Each semaphore is released once
// and acquired once, so both counts are back at zero after the test.
struct HeldTask
{
    static testutil::StdSemaphore entered;
    static testutil::StdSemaphore proceed;
    static std::atomic<int> finished;
    static void run(DeviceInfo* device)
    {
        // Tells the test that the task is running, then blocks, so that the replace happens in the
        // middle of the task.
        entered.release();
        proceed.acquire();
        // Writes the device after the GUI thread replaced its list.
        device->operation = OperationReboot;
        device->setStatus(35);
        device->deviceVersion = QStringLiteral("V2");
        finished.fetch_add(1);
    }
};
testutil::StdSemaphore HeldTask::entered;
testutil::StdSemaphore HeldTask::proceed;
std::atomic<int> HeldTask::finished{0};

TEST_F(DeviceLifetime, RunningTaskKeepsItsDeviceAcrossAReplace)
{
    DeviceInfoMng* mng = DeviceInfoMng::GetInstance();
    DeviceInfo* device = newDevice();
    const quint64 id = device->id();
    mng->setLanList({device});
    WorkerPool pool(2);
    ASSERT_TRUE(DeviceInfo::addTask(HeldTask::run, device, 0, &pool));
    ASSERT_TRUE(HeldTask::entered.tryAcquire(1, 5000));

    // The list gives up its device here, which leaves the running task's reference as the only
    // thing keeping it.
    mng->replaceLanList({});
    flushDeletes();
    EXPECT_EQ(log.deletions(id), 0) << "deleted while its task still runs";

    HeldTask::proceed.release();
    // The worker drops its reference some time after the task body ends, so the deletion is polled
    // for and not expected after a single flush.
    ASSERT_TRUE(waitForDeletes([&] { return log.deletions(id) == 1; }));
    EXPECT_EQ(HeldTask::finished.load(), 1);
    // One more flush would bring out a second deletion of the same device.
    flushDeletes();
    EXPECT_EQ(log.deletions(id), 1);
}

TEST_F(DeviceLifetime, QueuedTaskDroppedAtShutdownReleasesItsDevice)
{
    DeviceInfo* device = newDevice();
    const quint64 id = device->id();
    WorkerPool pool(1);
    // Occupies the only worker, so that the device's task stays in the queue until shutdown.
    struct Gate
    {
        testutil::StdSemaphore entered, open;
        static void run(void* arg)
        {
            static_cast<Gate*>(arg)->entered.release();
            static_cast<Gate*>(arg)->open.acquire();
        }
    } gate;
    pool.addTask(Gate::run, &gate, 0);
    ASSERT_TRUE(gate.entered.tryAcquire(1, 5000));
    // Static so that the lambda can use it without a capture and still convert to a plain function
    // pointer.
    static std::atomic<int> ran{0};
    ASSERT_TRUE(DeviceInfo::addTask([](DeviceInfo*) { ran.fetch_add(1); }, device, 0, &pool));
    // One reference belongs to the device's owner and one to the queued task. The retire below
    // gives up the first, and the second keeps the device.
    EXPECT_EQ(device->useCount(), 2);
    DeviceInfo::retire(device);
    flushDeletes();
    EXPECT_EQ(log.deletions(id), 0);
    // A bound of 0 does not wait for the blocked worker but does drop the queued task and its
    // reference. The gate opens only afterwards; opened earlier, the worker could take the task
    // and run it.
    pool.shutdown(0);
    gate.open.release();
    flushDeletes();
    EXPECT_EQ(log.deletions(id), 1);
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(DeviceLifetime, WorkListAndOpenSessionKeepTheDevice)
{
    DeviceInfo* device = newDevice();
    const quint64 id = device->id();
    // The device gets three holders here: this work list, the open session and the manager's list.
    // They are released one at a time, and only the last release may delete it.
    QList<DevicePtr> workList{DevicePtr(device)};
    device->setBusy(true);
    device->setBusy(true); // one session, one reference
    DeviceInfoMng::GetInstance()->setLanList({device});
    DeviceInfoMng::GetInstance()->replaceLanList({});
    flushDeletes();
    EXPECT_EQ(log.deletions(id), 0);
    workList.clear();
    flushDeletes();
    EXPECT_EQ(log.deletions(id), 0) << "deleted with its session open";
    // A single false ends the session although true was set twice; if each true had taken a
    // reference, the device would survive this flush.
    device->setBusy(false);
    flushDeletes();
    EXPECT_EQ(log.deletions(id), 1);
}

TEST_F(DeviceLifetime, CallbackForADeletedDeviceFindsNothing)
{
    DeviceInfo* device = newDevice();
    // The callback pointer carries the device's id, not its address: the cast further down turns
    // it back into the key of the log. It can outlive the device and must not be dereferenced.
    void* user = device->callbackUser();
    ASSERT_TRUE(DeviceInfo::fromCallbackUser(user));
    EXPECT_EQ(DeviceInfo::fromCallbackUser(user).get(), device);
    DeviceInfo::retire(device);
    flushDeletes();
    ASSERT_EQ(log.deletions(reinterpret_cast<quintptr>(user)), 1);

    EXPECT_FALSE(DeviceInfo::fromCallbackUser(user));
    EXPECT_FALSE(DeviceInfo::postEvent(user, new QConnectEvent(DeviceEventType::Connect, 101)));
    const unsigned char header[DeviceInfo::UserHeaderSize] = {1, 2, 3};
    DeviceInfo::userHeaderCallback(header, user); // no effect, no crash
    EXPECT_FALSE(DeviceInfo::fromCallbackUser(nullptr));
}

TEST_F(DeviceLifetime, CallbackCopiesIntoALiveDevice)
{
    DeviceInfo* device = newDevice();
    unsigned char header[DeviceInfo::UserHeaderSize];
    // Byte i holds i + 1, so index 0 gives 1 and index 47 gives 48. A copy shifted by one byte or
    // left at zero would show.
    for (int i = 0; i < DeviceInfo::UserHeaderSize; ++i)
        header[i] = static_cast<unsigned char>(i + 1);
    DeviceInfo::userHeaderCallback(header, device->callbackUser());
    EXPECT_EQ(device->userHeader[0], 1);
    EXPECT_EQ(device->userHeader[47], 48);
    // Not flushed here; TearDown runs the deletion while the log still exists.
    DeviceInfo::retire(device);
}

// The registry is split by id: devices spread over every part are each found
// as themselves, and a retired one is gone while its neighbours stay.
TEST_F(DeviceLifetime, EveryDeviceIsFoundByItsOwnIdUntilRetired)
{
    std::vector<DeviceInfo*> devices;
    for (int i = 0; i < 200; ++i)
        devices.push_back(newDevice());
    for (DeviceInfo* d : devices)
        EXPECT_EQ(DeviceInfo::fromId(d->id()).get(), d);
    std::vector<quint64> retired;
    // Retires indexes 0, 3, ... 198, which is 67 of the 200 devices, and leaves 133 that must
    // still be found.
    for (std::size_t i = 0; i < devices.size(); i += 3) {
        retired.push_back(devices[i]->id());
        DeviceInfo::retire(devices[i]);
    }
    flushDeletes();
    for (quint64 id : retired)
        EXPECT_FALSE(DeviceInfo::fromId(id)) << id;
    // The pointers at multiples of 3 dangle by now, so the loop skips them and touches only the
    // devices still alive.
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (i % 3 != 0) {
            EXPECT_EQ(DeviceInfo::fromId(devices[i]->id()).get(), devices[i]);
            DeviceInfo::retire(devices[i]);
        }
    flushDeletes();
    EXPECT_TRUE(log.allDeletedOnce());
}

// Library threads keep calling back while the GUI thread drops the device.
TEST_F(DeviceLifetime, CallbacksRacingTheDeletionNeverReachAFreedDevice)
{
    for (int round = 0; round < 20; ++round) {
        DeviceInfo* device = newDevice();
        void* user = device->callbackUser();
        std::atomic<bool> stop{false};
        std::atomic<int> posted{0};
        std::vector<std::thread> callbacks;
        for (int t = 0; t < 3; ++t) {
            callbacks.emplace_back([&] {
                while (!stop.load()) {
                    // The pointer holds a reference for the whole block, so a device found here
                    // cannot be deleted between the lookup and the writes, even if it is retired
                    // meanwhile.
                    if (DevicePtr d = DeviceInfo::fromCallbackUser(user)) {
                        d->status = 4;
                        d->deviceVersion = QStringLiteral("cb");
                    }
                    if (DeviceInfo::postEvent(user, new QConnectEvent(DeviceEventType::Connect, 3)))
                        posted.fetch_add(1);
                }
            });
        }
        // Gives the threads time to get going, so that the retire meets callbacks in progress.
        QThread::msleep(2);
        DeviceInfo::retire(device);
        // The result is kept and asserted only after the joins: a failing ASSERT returns at once,
        // and destroying a joinable std::thread terminates the process.
        const bool deleted = waitForDeletes([&] { return log.deletions(quintptr(user)) == 1; });
        stop = true;
        for (auto& t : callbacks)
            t.join();
        ASSERT_TRUE(deleted);
        EXPECT_FALSE(DeviceInfo::fromCallbackUser(user));
    }
    EXPECT_TRUE(log.allDeletedOnce());
}

// The GUI thread paints shared fields while a task writes them.
TEST_F(DeviceLifetime, SharedFieldsAreSafeAcrossThreads)
{
    DeviceInfo* device = newDevice();
    WorkerPool pool(4);
    static std::atomic<bool> stop{false};
    // The static keeps its value when the test is repeated in one process; left at true, it would
    // end the tasks at once.
    stop = false;
    for (int i = 0; i < 4; ++i) {
        DeviceInfo::addTask(
            [](DeviceInfo* d) {
                // Each of the four tasks counts for itself, so they write different values to the
                // same fields of one device at the same time.
                int n = 0;
                while (!stop.load()) {
                    d->setStatus(n % 90);
                    d->uploadPercent = n % 100;
                    d->osdNamePosition = QStringLiteral("%1,%2").arg(n).arg(n);
                    d->record.update([n](SearchDevRsp& r) { r.webPort = n; });
                    d->cookie = QByteArray::number(n);
                    ++n;
                }
            },
            device, 0, &pool);
    }
    // The values read are of no interest: the loop exists to overlap reads with the writes, so
    // that a thread sanitizer can report a race.
    for (int i = 0; i < 2000; ++i) {
        (void)device->statusText(0);
        (void)device->osdNamePosition.get();
        (void)device->webPort();
        (void)device->ip();
    }
    stop = true;
    // The shutdown waits for the tasks to end and give up their references. Only then is one flush
    // after the retire enough to delete the device.
    EXPECT_TRUE(pool.shutdown(5000));
    DeviceInfo::retire(device);
    flushDeletes();
    EXPECT_TRUE(log.allDeletedOnce());
}

} // namespace
