// Many search rounds and device jobs on every road, one wave after another, as
// a tool that searches every few seconds for hours starts them: once they have
// ended, the libraries hold nothing of theirs. The counts below check the
// shared sockets' round tables; under the AddressSanitizer build LeakSanitizer
// checks at exit that nothing they made was lost.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "platform/devicelibs/KtSDKWrapper.h"
#include "platform/devicelibs/LoopUdpRound.h"
#include "support/LibCallbacks.h"
#include "support/LibSim.h"
#include "support/TestWait.h"

using testutil::JsonCollector;
using testutil::LibSim;
using testutil::SearchCollector;

namespace {

constexpr int kWaves = 4;
constexpr int kPerWave = 8;

// One round or job: started by `start`, finished (ended or stopped) by `finish`,
// which returns false when it did not end as it should.
struct Road {
    const char* name;
    std::function<std::function<bool()>()> start;
};

std::string activationRequest(const std::string& id, int timeoutMs)
{
    Json::Value entry(Json::objectValue);
    entry["id"] = id;   // no device has it: the job ends with "no response"
    entry["key"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    entry["password"] = "New-Pass-2026";
    Json::Value list(Json::arrayValue);
    list.append(entry);
    Json::Value devices(Json::objectValue);
    devices["device"] = list;
    Json::Value outer(Json::objectValue);
    outer["data"] = Json::writeString(Json::StreamWriterBuilder(), devices);
    outer["delay"] = 50;
    outer["timeout"] = timeoutMs;
    return Json::writeString(Json::StreamWriterBuilder(), outer);
}

// An activation job for a device nobody has: it ends with "no response" at its
// time-out, or is stopped stopAfterMs after its start (when not negative).
std::function<bool()> activationJob(const std::string& id, int timeoutMs, int stopAfterMs)
{
    auto collector = std::make_shared<JsonCollector>();
    const std::string request = activationRequest(id, timeoutMs);
    const KtJobHandle job = kt_start_multi_activate(request.c_str(), &JsonCollector::callback, collector.get());
    return [collector, job, stopAfterMs] {
        bool ok = job != 0;
        if (stopAfterMs >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
        else
            ok = ok && collector->waitFor(1, 0, 5000);
        kt_stop_multi_activate(job);
        return ok;
    };
}

std::vector<Road> roads()
{
    return {
        {"KtNet search, ended by its deadline",
         [] {
             auto collector = std::make_shared<SearchCollector>();
             NetSearchBlock block;
             block.callback = &SearchCollector::callback;
             block.user = collector.get();
             KtNetSearchDev(&block);
             return std::function<bool()>([collector] { return collector->waitEnd(); });
         }},
        {"ONVIF search, stopped",
         [] {
             auto collector = std::make_shared<SearchCollector>();
             NetSearchBlock block;
             block.callback = &SearchCollector::callback;
             block.user = collector.get();
             auto handle = std::make_shared<KtOnvifHandle>(KtOnvifSearchDevStart(&block));
             return std::function<bool()>([collector, handle] {
                 const bool started = *handle != 0;
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                 KtOnvifSearchDevStop(handle.get());
                 return started;
             });
         }},
        {"wrapper multi-search, ended by its deadline",
         [] {
             auto collector = std::make_shared<JsonCollector>();
             const KtJobHandle job =
                 kt_start_multi_search(R"({"delay":50,"timeout":400})", &JsonCollector::callback, collector.get());
             return std::function<bool()>([collector, job] {
                 const bool ended = job != 0 && collector->waitFor(1, 1, 5000);
                 kt_stop_multi_search(job);
                 return ended;
             });
         }},
        {"wrapper activation job, no answer", [] { return activationJob("NOBODY", 300, -1); }},
        {"wrapper activation job, stopped early", [] { return activationJob("STOPPED", 3000, 20); }},
    };
}

class RoundsRelease : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new LibSim(8);
        ASSERT_TRUE(sim->start());
        KtNetInit();
        KtOnvifInit();
    }
    static void TearDownTestSuite()
    {
        KtOnvifRelease();
        KtNetRelease();
        delete sim;
        sim = nullptr;
    }
    static LibSim* sim;
};

LibSim* RoundsRelease::sim = nullptr;

TEST_F(RoundsRelease, EndedRoundsAndJobsLeaveNothingHeld)
{
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        for (int wave = 0; wave < kWaves; ++wave) {
            std::vector<std::function<bool()>> started;
            for (int i = 0; i < kPerWave; ++i)
                started.push_back(road.start());
            for (auto& finish : started)
                EXPECT_TRUE(finish());
        }
        // A stopped round leaves its socket at the next stop check.
        const bool released = testutil::waitFor(
            [] { return devicelibs::openLoopUdpRounds() == 0 && devicelibs::loopUdpRoundIdsHeld() == 0; }, 3000);
        EXPECT_TRUE(released) << devicelibs::openLoopUdpRounds() << " rounds open, "
                              << devicelibs::loopUdpRoundIdsHeld() << " round ids held";
    }
}

} // namespace
