// Operations 21 and 22 against the simulated devices on both roads: the
// status of each outcome (accepted, refused, no usable reply), what the
// device received, its silence while it restarts, and the page it tells.
#include "support/TsanDefaults.h"
#include "operations/OperationSimFixture.h"

#include "device/DeviceStatus.h"
#include "operations/RebootTask.h"
#include "table/DeviceTableKind.h"

using namespace optest;
using enginetest::RecordingPage;

namespace {

OperationSim* sim = nullptr;

class RebootRoads : public ::testing::TestWithParam<Road>
{
protected:
    static void SetUpTestSuite()
    {
        sim = new OperationSim(10);
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        sim->stop();
        delete sim;
        sim = nullptr;
    }
    void SetUp() override { m_settings = std::make_unique<testutil::SettingsOverride>(0, road() == Road::Web ? 0 : 1); }
    void TearDown() override
    {
        for (std::size_t i = 0; i < sim->count(); ++i) {
            sim->sim().clearFaults(sim->address(i));
            sim->sim().patch(sim->address(i), std::string(R"({"lib":{"fault":{}}})"));
        }
    }
    Road road() const { return GetParam(); }
    // Devices 0..4 serve the web road, 5..9 the library road.
    std::size_t deviceIndex(std::size_t n) const { return (road() == Road::Web ? 0 : 5) + n; }

    std::unique_ptr<testutil::SettingsOverride> m_settings;
};

struct RebootCase
{
    const char* name;
    Road road;
    const char* webFault; // faults of the web interface, or null
    const char* libFault; // library-side fault, or null
    int status;
    bool rebooted;        // the device went down to restart
    bool rebootSent;      // the reboot request reached the device (web road)
};

const RebootCase kCases[] = {
    {"accepted", Road::Web, nullptr, nullptr, RebootTask::Accepted, true, true},
    {"refused", Road::Web, R"({"path":"/API/Maintenance/DeviceReboot/Set","result":"failed"})", nullptr,
     RebootTask::Refused, false, true},
    {"key exchange unanswered", Road::Web, R"({"path":"/API/Maintenance/TransKey/Get","drop":true})", nullptr,
     RebootTask::NoReply, false, false},
    {"reply not JSON", Road::Web, R"({"path":"/API/Maintenance/DeviceReboot/Set","badJson":true})", nullptr,
     RebootTask::NoReply, true, true},
    {"went down before answering", Road::Web, R"({"path":"/API/Maintenance/DeviceReboot/Set","emptyBody":true})",
     nullptr, RebootTask::NoReply, true, true},
    {"accepted", Road::Library, nullptr, nullptr, RebootTask::Accepted, true, false},
    {"refused", Road::Library, nullptr, R"({"command":303,"result":0})", RebootTask::Refused, false, false},
    {"connection lost", Road::Library, nullptr, R"({"command":303,"drop":true})", RebootTask::Refused, false, false},
};

Json::Value parsed(const char* text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

} // namespace

TEST_P(RebootRoads, StatusOfEachOutcome)
{
    std::size_t n = 0;
    for (const RebootCase& c : kCases) {
        if (c.road != road())
            continue;
        SCOPED_TRACE(c.name);
        const std::string ip = sim->address(deviceIndex(n++));
        sim->sim().clearLog(ip);
        const int reboots = sim->sim().device(ip)["lib"]["rebootCount"].asInt();
        if (c.webFault)
            sim->sim().setFaults(ip, parsed(c.webFault));
        if (c.libFault) {
            Json::Value patch;
            patch["lib"]["fault"] = parsed(c.libFault);
            sim->sim().patch(ip, patch);
        }
        DeviceHandle d = sim->device(deviceIndex(n - 1));
        RecordingPage page;
        ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doRebootWork, RebootTable, page));
        EXPECT_EQ(d->status.load(), c.status);
        EXPECT_EQ(d->familyStatusAt(DeviceStatusTable::familySlotsFor(OperationReboot).first), c.status);
        // The page hears the task with finished = false; its busy poll ends the batch.
        EXPECT_EQ(page.lastFinished(), 0);
        const Json::Value state = sim->sim().device(ip);
        EXPECT_EQ(state["lib"]["rebootCount"].asInt() - reboots, c.rebooted ? 1 : 0);
        if (road() == Road::Web) {
            const Json::Value sent = sim->lastReceived(ip, "/API/Maintenance/DeviceReboot/Set");
            EXPECT_EQ(!sent.isNull(), c.rebootSent);
            if (!sent.isNull()) {
                // Only the proof goes out, and the device checked it.
                Json::Value body;
                ASSERT_TRUE(Json::Reader().parse(sent["body"].asString(), body));
                EXPECT_EQ(body["version"].asString(), "1.0");
                EXPECT_EQ(body["data"].getMemberNames(), std::vector<std::string>{"base_secondary_authentication"});
                EXPECT_EQ(sent["note"].asString().find("proof"), std::string::npos) << sent["note"].asString();
            }
        } else {
            EXPECT_TRUE(contains(sim->receivedPaths(ip, "ktnet"), c.libFault ? "fault" : "remote-test"));
        }
        sim->sim().clearFaults(ip);
        sim->sim().patch(ip, std::string(R"({"lib":{"fault":{}}})"));
    }
}

// A password outside ASCII (set in the settings window, so no page field
// filtered it): the login and the proof carry it alike, so a device that
// takes the login also takes the proof.
TEST_P(RebootRoads, APasswordOutsideAsciiProvesAsItLogsIn)
{
    const std::size_t index = road() == Road::Web ? 8 : 9;
    const std::string ip = sim->address(index);
    const QString password = QString::fromUtf8("P\xC3\xA4sswort1!");
    Json::Value patch;
    patch["password"] = password.toStdString();
    ASSERT_TRUE(sim->sim().patch(ip, patch));
    DeviceHandle d = sim->device(index, password);
    RecordingPage page;
    ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doRebootWork, RebootTable, page));
    EXPECT_EQ(d->status.load(), RebootTask::Accepted);
    if (road() == Road::Web) {
        const Json::Value sent = sim->lastReceived(ip, "/API/Maintenance/DeviceReboot/Set");
        EXPECT_EQ(sent["result"].asString(), "success") << sent["result"].asString();
    }
    // The device is back, with its usual password, for the tests after this one.
    testutil::waitFor([&] { return !sim->sim().device(ip)["lib"]["offline"].asBool(); }, 5000);
    sim->sim().patch(ip, std::string(R"({"password":"admin123"})"));
}

TEST_P(RebootRoads, DeviceIsSilentWhileItRestartsThenAnswersAgain)
{
    const std::size_t index = deviceIndex(4);
    const std::string ip = sim->address(index);
    sim->sim().patch(ip, std::string(R"({"lib":{"rebootMs":1500}})"));
    DeviceHandle d = sim->device(index);
    RecordingPage page;
    ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doRebootWork, RebootTable, page));
    ASSERT_EQ(d->status.load(), RebootTask::Accepted);
    std::string reply;
    const int port = sim->sim().webPort(ip);
    EXPECT_TRUE(sim->sim().device(ip)["lib"]["offline"].asBool());
    EXPECT_EQ(sim->sim().webPost(ip, port, "/API/Login/TransKey/Get", R"({"data":{"type":["base_salt"]}})", &reply), 0);
    // A session tried meanwhile fails; once the device is back one opens.
    DeviceHandle again = sim->device(index);
    RecordingPage pageAgain;
    ASSERT_TRUE(OperationSim::run(again.get(), DeviceInfo::doRebootWork, RebootTable, pageAgain));
    EXPECT_NE(again->status.load(), RebootTask::Accepted);
    ASSERT_TRUE(testutil::waitFor([&] { return !sim->sim().device(ip)["lib"]["offline"].asBool(); }, 5000));
    EXPECT_EQ(sim->sim().webPost(ip, port, "/API/Login/TransKey/Get", R"({"data":{"type":["base_salt"]}})", &reply), 200);
    sim->sim().patch(ip, std::string(R"({"lib":{"rebootMs":400}})"));
}

TEST_P(RebootRoads, RecoveryRebootTellsOnlyTheRecoveryPage)
{
    const std::size_t index = deviceIndex(3);
    DeviceHandle d = sim->device(index);
    RecordingPage reboot, recovery;
    d->registerPage(RebootTable, &reboot);
    ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doRecoveryRebootWork, RecoveryTable, recovery));
    EXPECT_EQ(d->status.load(), RebootTask::Accepted);
    const DeviceStatusTable::FamilySlots families = DeviceStatusTable::familySlotsFor(OperationRecoveryReboot);
    EXPECT_EQ(d->familyStatusAt(families.first), RebootTask::Accepted);
    EXPECT_EQ(d->familyStatusAt(families.second), RebootTask::Accepted);
    // Both pages hear the handler; only the recovery page hears the task's end.
    EXPECT_EQ(recovery.count(), reboot.count() + 1);
    testutil::waitFor([&] { return !sim->sim().device(sim->address(index))["lib"]["offline"].asBool(); }, 5000);
}

INSTANTIATE_TEST_SUITE_P(Roads, RebootRoads, ::testing::Values(Road::Library, Road::Web),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(roadName(info.param)); });
