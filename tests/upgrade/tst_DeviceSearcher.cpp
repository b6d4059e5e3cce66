// The re-discovery searcher: what it keeps per MAC, when a round counts as
// complete, and a real round against the simulated devices on its thread.
#include "support/TsanDefaults.h"
#include "support/LibSim.h"
#include "support/SettingsOverride.h"
#include "support/TestWait.h"

#include "discovery/DeviceSearcher.h"
#include "platform/devicelibs/KtNet.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

namespace {

SearchDevRsp recordOf(const char* mac, const char* software, std::int8_t analog = 0)
{
    SearchDevRsp r = SearchDevRsp::zeroed();
    SearchDevRsp::setField(r.mac, mac);
    SearchDevRsp::setField(r.software, software);
    SearchDevRsp::setField(r.devId, "wrapper-id");
    SearchDevRsp::setField(r.devEnc, "wrapper-key");
    r.analogCount = analog;
    return r;
}

QString softwareOf(const DeviceSearcher::SearchRspMap& map, const char* mac)
{
    return QString::fromUtf8(SearchDevRsp::fieldBytes(map.value(QString::fromLatin1(mac)).software));
}

} // namespace

TEST(DeviceSearcher, MultiSearchRecordWinsWhateverCameFirst)
{
    testutil::SettingsOverride settings(0, 0);
    DeviceSearcher searcher;
    const SearchDevRsp nativeA = recordOf("AA", "native", -3);
    const SearchDevRsp multiA = recordOf("AA", "multi");
    searcher.addDeviceInfo(&nativeA, 0);
    searcher.addDeviceInfo(&multiA, 1);
    const SearchDevRsp multiB = recordOf("BB", "multi");
    const SearchDevRsp nativeB = recordOf("BB", "native");
    searcher.addDeviceInfo(&multiB, 1);
    searcher.addDeviceInfo(&nativeB, 0);
    const SearchDevRsp nativeC = recordOf("CC", "native", -3);
    searcher.addDeviceInfo(&nativeC, 0);

    const DeviceSearcher::SearchRspMap map = searcher.results();
    EXPECT_EQ(softwareOf(map, "AA"), "multi");
    EXPECT_EQ(softwareOf(map, "BB"), "multi");
    const SearchDevRsp c = map.value(QStringLiteral("CC"));
    EXPECT_EQ(SearchDevRsp::fieldBytes(c.devId), QByteArray()) << "native records lose the wrapper id and key";
    EXPECT_EQ(SearchDevRsp::fieldBytes(c.devEnc), QByteArray());
    EXPECT_EQ(c.analogNum, -3) << "negative counts stay negative";
}

TEST(DeviceSearcher, RoundIsCompleteOnEverySecondCountedMarker)
{
    struct Case
    {
        int edition;
        std::vector<int> markers; // protocols of the end markers of two rounds
        int searched;
    } cases[] = {
        {0, {0, 1, 1, 0}, 2},       // either order
        {42, {1, 1, 0, 1, 0, 1}, 2}, // one of the two multi-search markers counts
    };
    for (const Case& c : cases) {
        testutil::SettingsOverride settings(c.edition, 0);
        DeviceSearcher searcher;
        QSignalSpy searched(&searcher, &DeviceSearcher::searched);
        for (int protocol : c.markers)
            searcher.addDeviceInfo(nullptr, protocol);
        EXPECT_EQ(searched.count(), c.searched) << "edition " << c.edition;
    }
}

// The searcher on a thread of its own, as the upgrade manager runs it, with
// three simulated devices and the device library started.
class DeviceSearcherOnThread : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lib.start());
        KtNetInit();
        searcher = new DeviceSearcher;
        searcher->moveToThread(&thread);
        thread.start();
        // The signal comes on a library thread: counted here, queued.
        QObject::connect(searcher, &DeviceSearcher::searched, &counter, [this] { onSearched(); },
                         Qt::QueuedConnection);
    }

    void TearDown() override
    {
        if (searcher) {
            searcher->deleteLater();
            thread.quit();
            thread.wait();
        }
        KtNetRelease();
        lib.stop();
    }

    virtual void onSearched() { ++searched; }

    testutil::LibSim lib{3};
    testutil::SettingsOverride settings{0, 0};
    QThread thread;
    DeviceSearcher* searcher = nullptr;
    QObject counter;
    int searched = 0;
};

// A round restarted after its native search ended and before its multi-search
// did: the new round is complete only when both of its own searches end, with
// the multi-search's records in it (not at its native search's end).
class RestartedRound : public DeviceSearcherOnThread
{
protected:
    void onSearched() override
    {
        if (++searched == 1) {
            searchedAfterMs = sinceRestart.elapsed();
            multiRecords = true;
            for (const SearchDevRsp& r : searcher->results())
                multiRecords = multiRecords && !SearchDevRsp::fieldBytes(r.devId).isEmpty();
        }
    }

    QElapsedTimer sinceRestart;
    qint64 searchedAfterMs = -1;
    bool multiRecords = false;
};

TEST_F(RestartedRound, WaitsForBothOfItsSearches)
{
    QMetaObject::invokeMethod(searcher, "start", Qt::QueuedConnection);
    // The native search's round (1.5 s) has ended, the multi-search's (3 s) has not.
    testutil::waitFor([] { return false; }, 2000);
    ASSERT_EQ(searched, 0);
    sinceRestart.start();
    QMetaObject::invokeMethod(searcher, "start", Qt::BlockingQueuedConnection);
    ASSERT_TRUE(testutil::waitFor([&] { return searched == 1; }, 8000));
    EXPECT_GE(searchedAfterMs, 2500) << "the round counted as complete at its native search's end";
    EXPECT_TRUE(multiRecords) << "the multi-search's records are in the round";
    QMetaObject::invokeMethod(searcher, "stop", Qt::BlockingQueuedConnection);
}

TEST_F(DeviceSearcherOnThread, FindsTheSimulatedDevicesAndStopsTwice)
{
    QMetaObject::invokeMethod(searcher, "start", Qt::QueuedConnection);
    ASSERT_TRUE(testutil::waitFor([&] { return searched == 1; }, 8000));
    const DeviceSearcher::SearchRspMap map = searcher->results();
    EXPECT_EQ(map.size(), 3);
    for (const SearchDevRsp& r : map)
        EXPECT_FALSE(SearchDevRsp::fieldBytes(r.devId).isEmpty()) << "the multi-search record is kept";
    QMetaObject::invokeMethod(searcher, "stop", Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(searcher, "stop", Qt::BlockingQueuedConnection);
    // A round still running when the searcher goes (TearDown): its late answers find nothing.
    QMetaObject::invokeMethod(searcher, "start", Qt::QueuedConnection);
}
