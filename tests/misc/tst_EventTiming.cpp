// The benchmarks' event timing: the longest event's type and receiver class,
// also when delivering the event deleted its receiver (a deferred delete).

#include "bench/EventTiming.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// A receiver whose handling of an event, or its deletion, takes a while, so
// that event is the longest one.
class SlowReceiver final : public QTimer
{
public:
    ~SlowReceiver() override { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return QTimer::event(e);
    }
};

struct Case {
    const char* name;
    QEvent::Type type;
};

class EventTimingTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(EventTimingTest, LongestEventNamesItsReceiverClass)
{
    bench::EventTiming timing;
    QObject quick;
    QEvent first(QEvent::User);
    timing.time(&quick, &first, [&] { return QCoreApplication::instance()->notify(&quick, &first); });

    auto* slow = new SlowReceiver;
    QPointer<QObject> watch(slow);
    QEvent event(GetParam().type);
    timing.time(slow, &event, [&] { return QCoreApplication::instance()->notify(slow, &event); });

    EXPECT_EQ(timing.longestType, int(GetParam().type));
    EXPECT_STREQ(timing.longestReceiver, "QTimer");
    EXPECT_GE(timing.longestNs, 20'000'000);
    EXPECT_GE(timing.busyNs, timing.longestNs);
    EXPECT_EQ(watch.isNull(), GetParam().type == QEvent::DeferredDelete);
    delete watch.data();
}

INSTANTIATE_TEST_SUITE_P(Receivers, EventTimingTest,
                         ::testing::Values(Case{"live", QEvent::User}, Case{"deleted", QEvent::DeferredDelete}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
