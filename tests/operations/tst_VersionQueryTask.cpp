// Operation 10 against the simulated devices: the version text read through
// the device library, a refused query keeping the earlier text, and the web
// road, where the library call has no session and fails.
#include "support/TsanDefaults.h"
#include "operations/OperationSimFixture.h"

#include "operations/VersionQueryTask.h"
#include "table/DeviceTableKind.h"

using namespace optest;
using enginetest::RecordingPage;

namespace {

struct VersionCase
{
    const char* name;
    int protocol;
    const char* firmware; // the device's version text
    const char* libFault; // library-side fault, or null
    int status;
    const char* shown;    // the device's version text afterwards
};

} // namespace

TEST(VersionQuery, StatusAndTextOfEachOutcome)
{
    OperationSim sim(2);
    ASSERT_TRUE(sim.start());
    const VersionCase cases[] = {
        {"queried", 1, "V5.2.1_build77", nullptr, VersionQueryTask::Queried, "V5.2.1_build77"},
        {"empty text", 1, "", nullptr, VersionQueryTask::Queried, ""},
        {"refused: the earlier text stays", 1, "V6", R"({"command":502,"result":0})", VersionQueryTask::Failed,
         "earlier"},
        {"connection lost", 1, "V6", R"({"command":502,"drop":true})", VersionQueryTask::Failed, "earlier"},
        {"web road: no library session", 0, "V6", nullptr, VersionQueryTask::Failed, "earlier"},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::SettingsOverride settings(0, c.protocol);
        const std::string ip = sim.address(0);
        Json::Value patch;
        patch["firmwareVersion"] = c.firmware;
        Json::Value fault;
        if (c.libFault)
            Json::Reader().parse(c.libFault, fault);
        patch["lib"]["fault"] = c.libFault ? fault : Json::Value(Json::objectValue);
        sim.sim().patch(ip, patch);
        DeviceHandle d = sim.device(0);
        d->deviceVersion = QStringLiteral("earlier");
        RecordingPage page;
        ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doQueryVersionWork, UpgradeTable, page));
        EXPECT_EQ(d->status.load(), c.status);
        EXPECT_EQ(d->deviceVersion.get(), QString::fromLatin1(c.shown));
        // The handler logs out and tells the page the device is finished.
        EXPECT_TRUE(testutil::waitFor([&] { return page.heardFinished(); }, 3000));
    }
    sim.stop();
}
