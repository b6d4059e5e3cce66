// A host that answers every search probe with thousands of made-up devices:
// each road's search reports at most its bound, and the tool's search round
// and the upgrade manager's searcher keep at most theirs, with one run-log
// line for the round.
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "discovery/DeviceSearcher.h"
#include "discovery/LanSearchRound.h"
#include "platform/devicelibs/DeviceLibsTestHooks.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "platform/devicelibs/KtSDKWrapper.h"
#include "support/ConfigFixture.h"
#include "support/LibSim.h"
#include "support/SettingsOverride.h"
#include "support/TestWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <atomic>
#include <string>

namespace {

constexpr int kFlood = 5000;     // made-up devices per probe
constexpr int kBound = 2000;     // the bound the tests set

class SearchFlood : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sim = new testutil::LibSim(3);   // sets DEVICE_SEARCH_HOSTS to its loopback group
        ASSERT_TRUE(sim->start());
        ASSERT_TRUE(sim->sim().patch(sim->address(0), "{\"lib\":{\"searchFlood\":" + std::to_string(kFlood) + "}}"));
        ASSERT_TRUE(testutil::startSearchLibraries());
    }
    static void TearDownTestSuite()
    {
        KtOnvifRelease();
        KtNetRelease();
        delete sim;
        sim = nullptr;
    }
    void TearDown() override
    {
        devicelibs::setSearchRoundDeviceBound(0);
        LanSearchRound::maxDevices.store(LanSearchRound::kMaxDevices);
    }

    // Run-log lines about dropped answers so far.
    static int droppedLines()
    {
        return testutil::readFile(VdAppSetting::GetInstance()->logFilePath()).count("more answers dropped");
    }

    static testutil::LibSim* sim;
};

testutil::LibSim* SearchFlood::sim = nullptr;

// What one library search delivered.
struct Delivered
{
    std::atomic<int> records{0};
    std::atomic<bool> ended{false};
};

int netCallback(const SearchDevRsp* record, void* user)
{
    auto* d = static_cast<Delivered*>(user);
    if (record)
        ++d->records;
    else
        d->ended = true;
    return 1;
}

void multiCallback(const char* json, void* user)
{
    auto* d = static_cast<Delivered*>(user);
    if (json)
        ++d->records;
    else
        d->ended = true;
}

TEST_F(SearchFlood, EveryRoadReportsAtMostItsBound)
{
    devicelibs::setSearchRoundDeviceBound(kBound);
    const struct {
        const char* road;
        void (*start)(Delivered* delivered);
    } roads[] = {
        {"KtNet",
         [](Delivered* d) {
             NetSearchBlock block;
             block.callback = &netCallback;
             block.user = d;
             KtNetSearchDev(&block);
         }},
        {"wrapper",
         [](Delivered* d) { kt_start_multi_search(R"({"delay":200,"timeout":3000})", &multiCallback, d); }},
        {"ONVIF",
         [](Delivered* d) {
             NetSearchBlock block;
             block.callback = &netCallback;
             block.user = d;
             KtOnvifSearchDevStart(&block);
         }},
    };
    for (const auto& r : roads) {
        Delivered delivered;
        r.start(&delivered);
        ASSERT_TRUE(testutil::waitFor([&] { return delivered.ended.load(); }, 15000)) << r.road;
        // The flood did arrive (well past the bound), and the bound held.
        EXPECT_EQ(delivered.records.load(), kBound) << r.road;
    }
}

// Receives the round's end the way the search page does.
class RoundReceiver final : public QObject
{
public:
    LanSearchRound* round = nullptr;
    QList<DeviceInfo*> devices;
    int ends = 0;

protected:
    void customEvent(QEvent* event) override
    {
        if (round->takeFinished(event, &devices))
            ++ends;
    }
};

TEST_F(SearchFlood, SearchRoundKeepsAtMostItsBound)
{
    testutil::SettingsOverride settings(0, 1);   // the KtNet search alone
    LanSearchRound::maxDevices.store(kBound);
    const int linesBefore = droppedLines();
    RoundReceiver receiver;
    LanSearchRound round(&receiver);
    receiver.round = &round;
    round.start(0, 1, false);
    ASSERT_TRUE(testutil::waitFor([&] { return receiver.ends == 1; }, 15000));
    EXPECT_EQ(receiver.devices.size(), kBound);
    EXPECT_EQ(droppedLines() - linesBefore, 1);
    for (DeviceInfo* d : receiver.devices)
        DeviceInfo::retire(d);
}

TEST_F(SearchFlood, UpgradeSearcherKeepsAtMostItsBound)
{
    testutil::SettingsOverride settings(0, 0);   // multi-search and KtNet search
    LanSearchRound::maxDevices.store(kBound);
    const int linesBefore = droppedLines();
    DeviceSearcher searcher;
    QSignalSpy searched(&searcher, &DeviceSearcher::searched);
    searcher.start();
    ASSERT_TRUE(testutil::waitFor([&] { return searched.count() == 1; }, 15000));
    EXPECT_EQ(searcher.results().size(), kBound);
    EXPECT_EQ(droppedLines() - linesBefore, 1);
}

} // namespace
