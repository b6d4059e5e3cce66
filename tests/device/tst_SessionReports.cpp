// Session reports of the library threads reach the GUI thread in batches:
// each device gets its reports as Connect events in the order they were made,
// a device gone meanwhile gets nothing, and one turn of the event loop takes
// a bounded number of them.
#include "device/DeviceEvents.h"
#include "device/DeviceInfo.h"
#include "device/SessionReports.h"
#include "support/TestWait.h"
#include "support/TsanDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QThread>

#include <thread>
#include <vector>

namespace {

// Records the Connect events a device gets (and keeps them from its handler).
class ConnectLog final : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != DeviceEventType::Connect)
            return false;
        EXPECT_EQ(QThread::currentThread(), thread());
        codes[watched].push_back(static_cast<QConnectEvent*>(event)->code);
        ++total;
        return true;
    }
    QHash<QObject*, std::vector<int>> codes;
    int total = 0;
};

void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Turns the event loop until the log holds `count` events (false after 5 s).
bool waitForTotal(const ConnectLog& log, int count)
{
    return testutil::waitFor([&] {
        QCoreApplication::processEvents();
        return log.total >= count;
    }, 5000);
}

// Stops recording a device and retires it.
void release(ConnectLog& log, DeviceInfo* device)
{
    device->removeEventFilter(&log);
    DeviceInfo::retire(device);
}

} // namespace

// Four library threads report for four devices each at once: every device
// gets its own reports, in the order its thread made them.
TEST(SessionReports, EachDeviceGetsItsReportsInOrder)
{
    ConnectLog log;
    std::vector<DeviceInfo*> devices;
    for (int i = 0; i < 16; ++i) {
        devices.push_back(new DeviceInfo);
        devices.back()->installEventFilter(&log);
    }
    constexpr int kPerDevice = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kPerDevice; ++n)
                for (int d = t * 4; d < t * 4 + 4; ++d)
                    SessionReports::post(devices[std::size_t(d)]->id(), 1000 + n);
        });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(waitForTotal(log, 16 * kPerDevice)) << log.total;
    for (DeviceInfo* d : devices) {
        const std::vector<int>& got = log.codes.value(d);
        ASSERT_EQ(got.size(), std::size_t(kPerDevice));
        for (int n = 0; n < kPerDevice; ++n)
            EXPECT_EQ(got[std::size_t(n)], 1000 + n);
        release(log, d);
    }
    flushDeletes();
}

// A report for a device retired before the GUI thread takes it goes nowhere;
// the others still arrive.
TEST(SessionReports, RetiredDeviceGetsNothing)
{
    ConnectLog log;
    auto* kept = new DeviceInfo;
    auto* gone = new DeviceInfo;
    kept->installEventFilter(&log);
    gone->installEventFilter(&log);
    const quint64 goneId = gone->id();
    SessionReports::post(goneId, 101);
    SessionReports::post(kept->id(), 101);
    DeviceInfo::retire(gone);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(DeviceInfo::fromId(goneId));
    ASSERT_TRUE(waitForTotal(log, 1));
    QCoreApplication::processEvents();
    EXPECT_EQ(log.total, 1);
    EXPECT_EQ(log.codes.value(kept), std::vector<int>{101});
    release(log, kept);
    flushDeletes();
}

// A wave larger than one turn's share is taken a share per turn: the event
// loop's timers and window get their turns in between.
TEST(SessionReports, OneTurnTakesABoundedShare)
{
    ConnectLog log;
    auto* device = new DeviceInfo;
    device->installEventFilter(&log);
    const int count = 2 * SessionReports::kPerTurn + 10;
    for (int i = 0; i < count; ++i)
        SessionReports::post(device->id(), i);
    // One pass over what is posted now: the first share only.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    EXPECT_EQ(log.total, SessionReports::kPerTurn);
    ASSERT_TRUE(waitForTotal(log, count)) << log.total;
    EXPECT_EQ(log.total, count);
    const std::vector<int>& got = log.codes.value(device);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(got[std::size_t(i)], i);
    release(log, device);
    flushDeletes();
}
