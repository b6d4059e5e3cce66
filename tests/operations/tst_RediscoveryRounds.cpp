// The automatic upgrade's shared re-discovery: one search per round for every
// waiting device on each road; a device still flashing is not counted, a
// device found again is matched by its whole MAC without regard to case and
// shows the firmware it reported, a device that left the chain or is gone is
// never touched; rounds that did not run whole mark no device as gone away.
#include "support/TsanDefaults.h"
#include "engine/EngineTestKit.h"
#include "support/PostedEvents.h"
#include "support/TestWait.h"

#include "device/DeviceEvents.h"
#include "device/DeviceOperation.h"
#include "discovery/SearchDevRsp.h"
#include "operations/AutoUpgradeTask.h"
#include "operations/RediscoveryRounds.h"
#include "platform/devicelibs/KtNet.h"

#include <QDateTime>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using RediscoveryRounds::Road;
using testutil::DeviceHandle;
using testutil::posted;

namespace {

constexpr int kRediscovery = 1025;
constexpr int kWrapperLimit = 6;
constexpr int kNetLimit = 4;

// The searches the rounds started: which road, with which user.
struct Searches
{
    std::mutex mutex;
    std::vector<std::pair<Road, void*>> started;
    bool fail = false;

    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return started.size();
    }
    void* lastUser()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return started.empty() ? nullptr : started.back().second;
    }
};
Searches* searches = nullptr;

std::uint32_t fakeMultiSearch(const char*, void (*)(const char*, void*), void* user)
{
    std::lock_guard<std::mutex> lock(searches->mutex);
    searches->started.emplace_back(Road::Wrapper, user);
    return searches->fail ? 0 : 77;
}

int fakeNetSearch(const NetSearchBlock* block)
{
    std::lock_guard<std::mutex> lock(searches->mutex);
    searches->started.emplace_back(Road::KtNet, block->user);
    return searches->fail ? 0 : 1;
}

class Rediscovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        searches = &m_searches;
        m_saved = RediscoveryRounds::starters;
        RediscoveryRounds::starters = {&fakeMultiSearch, &fakeNetSearch};
        AutoUpgradeTask::rediscoveryRoundMs.store(400);
        DeviceInfo::rebootWaitMs.store(60000);
        DeviceInfo::wrapperRediscoveryRounds.store(kWrapperLimit);
        DeviceInfo::netRediscoveryRounds.store(kNetLimit);
    }
    void TearDown() override
    {
        RediscoveryRounds::starters = m_saved;
        RediscoveryRounds::watchdogMarginMs.store(2000);
        AutoUpgradeTask::rediscoveryRoundMs.store(3000);
        DeviceInfo::wrapperRediscoveryRounds.store(60);
        DeviceInfo::netRediscoveryRounds.store(30);
        searches = nullptr;
    }

    // A device waiting in its re-discovery; armedAgoMs is the time since its
    // transfer ended (60 s and more: the reboot wait has passed).
    static DeviceHandle waitingDevice(const char* mac, qint64 armedAgoMs, int round = 0)
    {
        DeviceHandle d(new DeviceInfo);
        enginetest::setRecord(*d, "127.0.0.9", 80, 9000, mac);
        d->record.update([](SearchDevRsp& r) { SearchDevRsp::setField(r.software, "V1.0.0"); });
        d->operation.store(OperationAutoUpgradeRediscovery);
        d->rediscoveryFound.store(false);
        d->rediscoveryAway.store(false);
        d->rediscoveryArmedMs.store(QDateTime::currentMSecsSinceEpoch() - armedAgoMs);
        d->searchRound.store(round);
        return d;
    }

    // A round's result for a MAC, on the road's callback.
    static void result(Road road, void* user, const char* mac, const char* software)
    {
        if (road == Road::Wrapper) {
            const std::string json = std::string(R"({"wired ip":"127.0.0.9","mac":")") + mac + R"(","software":")"
                + software + "\"}";
            RediscoveryRounds::multiSearchCallback(json.c_str(), user);
            return;
        }
        SearchDevRsp r;
        std::memset(&r, 0, sizeof r);
        SearchDevRsp::setField(r.mac, mac);
        SearchDevRsp::setField(r.software, software);
        EXPECT_EQ(RediscoveryRounds::netSearchCallback(&r, user), 1);
    }
    static void roundEnd(Road road, void* user)
    {
        if (road == Road::Wrapper)
            RediscoveryRounds::multiSearchCallback(nullptr, user);
        else
            EXPECT_EQ(RediscoveryRounds::netSearchCallback(nullptr, user), 1);
    }
    // The codes of the re-discovery events posted to the device so far.
    static std::vector<int> codes(DeviceInfo* d)
    {
        std::vector<int> out;
        for (const auto& e : posted(d))
            if (e.first == kRediscovery)
                out.push_back(e.second);
        return out;
    }

    Searches m_searches;
    RediscoveryRounds::Starters m_saved{};
};

} // namespace

TEST_F(Rediscovery, OneSearchPerRoundServesEveryWaitingDeviceOnEachRoad)
{
    for (Road road : {Road::Wrapper, Road::KtNet}) {
        SCOPED_TRACE(road == Road::Wrapper ? "wrapper" : "KtNet");
        const int limit = road == Road::Wrapper ? kWrapperLimit : kNetLimit;
        const std::size_t before = m_searches.count();
        DeviceHandle back = waitingDevice("aa:bb:cc:00:00:01", 100000);
        DeviceHandle flashing = waitingDevice("aa:bb:cc:00:00:02", 0);
        DeviceHandle left = waitingDevice("aa:bb:cc:00:00:03", 100000);
        DeviceHandle gone = waitingDevice("aa:bb:cc:00:00:04", 100000);
        DeviceHandle lastRound = waitingDevice("aa:bb:cc:00:00:05", 0, limit);
        DeviceHandle otherSeparator = waitingDevice("aa:bb:cc:00:00:06", 100000);
        for (DeviceInfo* d : {back.get(), flashing.get(), left.get(), gone.get(), lastRound.get(), otherSeparator.get()})
            RediscoveryRounds::join(d, road);
        ASSERT_TRUE(testutil::waitFor([&] { return m_searches.count() > before; }, 2000));
        QTest::qWait(100);
        ASSERT_EQ(m_searches.count(), before + 1) << "one search for the whole batch";
        EXPECT_EQ(m_searches.started.back().first, road);
        void* user = m_searches.lastUser();

        // Its chain ended after it joined; the other device is deleted.
        left->operation.store(OperationNone);
        gone.reset();
        result(road, user, "AA:BB:CC:00:00:01", "V2.0.0");   // upper case in the answer
        result(road, user, "aa:bb:cc:00:00:02", "V1.0.0");   // answers while still flashing
        result(road, user, "AA:BB:CC:00:00:03", "V2.0.0");
        result(road, user, "aa:bb:cc:00:00:04", "V2.0.0");
        result(road, user, "aa-bb-cc-00-00-06", "V2.0.0");   // another separator is another MAC
        EXPECT_TRUE(back->rediscoveryFound.load());
        EXPECT_FALSE(flashing->rediscoveryFound.load());
        EXPECT_FALSE(left->rediscoverySeenThisRound.load()) << "a device that left is not touched";
        EXPECT_FALSE(otherSeparator->rediscoverySeenThisRound.load());
        // The found device is reported at the round's end, not before.
        EXPECT_TRUE(codes(back.get()).empty());
        roundEnd(road, user);

        EXPECT_EQ(codes(back.get()), std::vector<int>{11018});
        EXPECT_EQ(back->softwareVersionText(), "V2.0.0") << "the row shows the firmware the device reported";
        EXPECT_EQ(codes(flashing.get()), std::vector<int>{11020});
        EXPECT_EQ(flashing->softwareVersionText(), "V1.0.0");
        EXPECT_FALSE(flashing->rediscoveryAway.load()) << "seen, so it has not gone away yet";
        EXPECT_TRUE(codes(left.get()).empty());
        EXPECT_EQ(codes(lastRound.get()), std::vector<int>{11019});
        EXPECT_EQ(codes(otherSeparator.get()), std::vector<int>{11020});
        EXPECT_TRUE(otherSeparator->rediscoveryAway.load());
        // A late end marker of the same round reports nothing again.
        roundEnd(road, user);
        EXPECT_TRUE(codes(flashing.get()).empty());
    }
}

TEST_F(Rediscovery, DeviceThatJoinsDuringARoundTakesTheNextOne)
{
    DeviceHandle first = waitingDevice("aa:bb:cc:00:01:01", 100000);
    DeviceHandle late = waitingDevice("aa:bb:cc:00:01:02", 100000);
    RediscoveryRounds::join(first.get(), Road::Wrapper);
    ASSERT_TRUE(testutil::waitFor([&] { return m_searches.count() == 1; }, 2000));
    void* firstRound = m_searches.lastUser();
    RediscoveryRounds::join(late.get(), Road::Wrapper);
    // Answers of the running round do not count for a device that joined after it started.
    result(Road::Wrapper, firstRound, "aa:bb:cc:00:01:02", "V2.0.0");
    result(Road::Wrapper, firstRound, "aa:bb:cc:00:01:01", "V2.0.0");
    roundEnd(Road::Wrapper, firstRound);
    EXPECT_EQ(codes(first.get()), std::vector<int>{11018});
    EXPECT_TRUE(codes(late.get()).empty());
    EXPECT_FALSE(late->rediscoverySeenThisRound.load());

    ASSERT_TRUE(testutil::waitFor([&] { return m_searches.count() == 2; }, 2000));
    void* secondRound = m_searches.lastUser();
    EXPECT_NE(secondRound, firstRound);
    result(Road::Wrapper, secondRound, "aa:bb:cc:00:01:02", "V2.0.0");
    roundEnd(Road::Wrapper, secondRound);
    EXPECT_EQ(codes(late.get()), std::vector<int>{11018});
    EXPECT_TRUE(codes(first.get()).empty());
}

TEST_F(Rediscovery, MalformedResultEndsTheRoundsDevicesRoundsThatDidNotRunMarkNoneAway)
{
    // A result that does not parse ends the re-discovery of every member.
    DeviceHandle a = waitingDevice("aa:bb:cc:00:02:01", 0);
    DeviceHandle b = waitingDevice("aa:bb:cc:00:02:02", 0);
    RediscoveryRounds::join(a.get(), Road::Wrapper);
    RediscoveryRounds::join(b.get(), Road::Wrapper);
    ASSERT_TRUE(testutil::waitFor([&] { return m_searches.count() == 1; }, 2000));
    RediscoveryRounds::multiSearchCallback("{not json", m_searches.lastUser());
    EXPECT_EQ(codes(a.get()), std::vector<int>{11016});
    EXPECT_EQ(codes(b.get()), std::vector<int>{11016});
    a->operation.store(OperationNone); // as the event handler leaves it
    b->operation.store(OperationNone);
    // Device a starts another chain while the old round still runs: the old
    // round's answers and end are not its any more.
    void* oldRound = m_searches.lastUser();
    a->operation.store(OperationAutoUpgradeRediscovery);
    a->rediscoveryArmedMs.store(0);
    RediscoveryRounds::join(a.get(), Road::Wrapper);
    ASSERT_TRUE(testutil::waitFor([&] { return m_searches.count() == 2; }, 2000));
    result(Road::Wrapper, oldRound, "aa:bb:cc:00:02:01", "V2.0.0");
    roundEnd(Road::Wrapper, oldRound);
    EXPECT_FALSE(a->rediscoveryFound.load());
    EXPECT_TRUE(codes(a.get()).empty());
    roundEnd(Road::Wrapper, m_searches.lastUser());
    EXPECT_EQ(codes(a.get()), std::vector<int>{11020});

    // A search that does not start: the round ends at once, and an unseen
    // device has not gone away. (The catchers keep the events from the
    // devices' own handlers while the loop runs.)
    m_searches.fail = true;
    DeviceHandle notStarted = waitingDevice("aa:bb:cc:00:02:03", 0);
    testutil::EventCatcher notStartedEvents;
    notStarted->installEventFilter(&notStartedEvents);
    RediscoveryRounds::join(notStarted.get(), Road::KtNet);
    ASSERT_TRUE(testutil::waitFor([&] { return m_searches.count() == 3; }, 2000));
    QCoreApplication::sendPostedEvents(notStarted.get(), 0);
    EXPECT_EQ(notStartedEvents.seen, (QVector<QPair<int, int>>{{kRediscovery, 11020}}));
    EXPECT_FALSE(notStarted->rediscoveryAway.load());
    notStarted->removeEventFilter(&notStartedEvents);

    // A search whose end marker never comes: its watchdog ends the round.
    m_searches.fail = false;
    RediscoveryRounds::watchdogMarginMs.store(50);
    DeviceHandle silent = waitingDevice("aa:bb:cc:00:02:04", 0);
    testutil::EventCatcher silentEvents;
    silent->installEventFilter(&silentEvents);
    RediscoveryRounds::join(silent.get(), Road::Wrapper);
    ASSERT_TRUE(testutil::waitFor([&] { return m_searches.count() == 4; }, 2000));
    void* user = m_searches.lastUser();
    EXPECT_TRUE(testutil::waitFor([&] { return !silentEvents.seen.isEmpty(); }, 3000));
    EXPECT_EQ(silentEvents.seen, (QVector<QPair<int, int>>{{kRediscovery, 11020}}));
    EXPECT_FALSE(silent->rediscoveryAway.load());
    roundEnd(Road::Wrapper, user);
    QCoreApplication::sendPostedEvents(silent.get(), 0);
    EXPECT_EQ(silentEvents.seen.size(), 1) << "the late end marker finds the round ended";
    silent->removeEventFilter(&silentEvents);
}
