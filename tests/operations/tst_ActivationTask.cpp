// Operation 20 against the simulated devices: a mixed batch (factory-new,
// already active, a record without key, a device that never answers, a weak
// password), each device's final status and what the device holds afterwards;
// the result reader's matching; the request text the job gets.
#include "support/TsanDefaults.h"
#include "operations/OperationSimFixture.h"

#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "device/DeviceStatus.h"
#include "operations/ActivationTask.h"
#include "table/DeviceTableKind.h"

#include <cstring>

using namespace optest;
using enginetest::RecordingPage;

namespace {

// One simulator serves the whole suite, so what a test does to a device stays for the next one.
// Tests that need a factory-new device therefore put it back into that state first.
OperationSim* sim = nullptr;
constexpr const char* kNewPassword = "Fresh2026pw";

class Activation : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Devices 0 to 6 take the batch and device 7 the login test. Later tests use some of them
        // again.
        sim = new OperationSim(8);
        ASSERT_TRUE(sim->start());
        // Needs the records start() collected, as it fills the id and key into them. Without these
        // an activation has nothing to address or seal its request with.
        ASSERT_TRUE(sim->addWrapperKeys());
    }
    static void TearDownTestSuite()
    {
        sim->stop();
        delete sim;
        sim = nullptr;
    }
    // The second value is the protocol: 0 here, the full form. A test that needs protocol 1 puts
    // another override on top for its own scope.
    void SetUp() override { m_settings = std::make_unique<testutil::SettingsOverride>(0, 0); }

    // Device i as the initialise page prepares it; edit changes its record.
    DeviceHandle prepared(std::size_t i, const QString& newPassword,
                          const std::function<void(SearchDevRsp&)>& edit = {})
    {
        DeviceHandle d(new DeviceInfo);
        d->origin = 1; // a result of the wrapper's multi-search
        SearchDevRsp r = sim->record(i);
        // Set before edit runs, so an edit has the last word on the record. The shared record in
        // sim stays as it was, since r is a copy.
        r.notActivated = 1;
        if (edit)
            edit(r);
        d->setSearchResult(&r, std::string(), false);
        d->setLoginAndStreamParams(QStringLiteral("admin"), newPassword, newPassword, newPassword, QString(),
                                   QString(), QString(), 0, 0, 0, 0, 0, 0);
        d->setInitPassword(QStringLiteral("Camera2026pw"), false);
        return d;
    }
    static void makeFactoryNew(std::size_t i)
    {
        // Changes only the simulated device. The record that a DeviceInfo works from is marked
        // separately, in prepared(), so a test can make the two disagree.
        sim->sim().patch(sim->address(i), std::string(R"({"activated":false,"password":""})"));
    }
    static int activationStatus(const DeviceInfo& d)
    {
        // Activation keeps its status in a slot of its own family, read here instead of the
        // device's general status.
        return d.familyStatusAt(DeviceStatusTable::familySlotsFor(OperationActivate).first);
    }

    std::unique_ptr<testutil::SettingsOverride> m_settings;
};

// Fills a fixed-size record field. The zeroing and the size - 1 limit keep the text terminated,
// and an empty text clears the whole field.
void setText(char* field, std::size_t size, const char* text)
{
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

} // namespace

TEST_F(Activation, MixedBatchEndsEveryDeviceWithItsStatus)
{
    struct Case
    {
        const char* name;
        std::size_t device;
        bool factoryNew;         // the simulated device has no password
        bool recordSaysNew;      // the search record marks it not activated
        const char* password;
        std::function<void(SearchDevRsp&)> edit;
        int status;
        bool jobSent;            // the device received an activation
    };
    // The number is the expected final status. The two active devices differ only in their
    // records: one that says active ends with 30 before a job, while one that still says new sends
    // the job and ends with 67 from the device's answer. A missing key ends with 62 and no job.
    // The id of "never answers" belongs to none of the simulated devices, so device 4 receives
    // nothing and the status becomes 69.
    const Case cases[] = {
        {"factory-new", 0, true, true, kNewPassword, {}, 61, true},
        {"active, record says so", 1, false, false, kNewPassword, {}, 30, false},
        {"active, record still says new", 2, false, true, kNewPassword, {}, 67, true},
        {"record without key", 3, true, true, kNewPassword, [](SearchDevRsp& r) { setText(r.devEnc, sizeof r.devEnc, ""); }, 62, false},
        {"never answers", 4, true, true, kNewPassword,
         [](SearchDevRsp& r) { setText(r.devId, sizeof r.devId, "SIM000000000000"); }, 69, false},
        {"weak password", 5, true, true, "12345678", {}, 66, true},
        {"password breaks the rules", 6, true, true, "short", {}, 65, true},
    };
    RecordingPage page; // outlives the devices that call it
    std::vector<DeviceHandle> devices;
    for (const Case& c : cases) {
        if (c.factoryNew)
            makeFactoryNew(c.device);
        // Requests from the search or an earlier test would otherwise count as an activation sent
        // by this batch.
        sim->sim().clearLog(sim->address(c.device));
        devices.push_back(prepared(c.device, QString::fromLatin1(c.password), c.edit));
        // prepared() marks each record as new, so this case puts back the record as the search
        // gave it.
        if (!c.recordSaysNew) {
            SearchDevRsp r = sim->record(c.device);
            devices.back()->setSearchResult(&r, std::string(), false);
        }
        devices.back()->registerPage(InitialDeviceTable, &page);
    }
    // All devices are started before the first is waited for, so their activations overlap as they
    // do in a real batch.
    for (const DeviceHandle& d : devices)
        ASSERT_TRUE(DeviceInfo::addTask(&DeviceInfo::doActivateWork, d.get(), 0));

    for (std::size_t i = 0; i < devices.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        DeviceInfo* d = devices[i].get();
        // The status alone is not enough: the checks below read the job number and the record, so
        // the device must also have finished its work.
        ASSERT_TRUE(testutil::waitFor([&] { return activationStatus(*d) == c.status && !d->isBusy(); }, 10000))
            << "status " << activationStatus(*d) << " busy " << d->isBusy();
        EXPECT_EQ(d->activateJob.load(), 0);
        const Json::Value received = sim->sim().received(sim->address(c.device));
        bool sent = false;
        for (const Json::Value& r : received) {
            // The log holds requests of other services too; only those to the wrapper service
            // count as an activation here.
            if (r["service"].asString() != "wrapper")
                continue;
            sent = true;
            // The password travels sealed to the device's key, never as text.
            EXPECT_EQ(r["body"].asString().find(c.password), std::string::npos);
        }
        EXPECT_EQ(sent, c.jobSent);
        // A device the job activated (or found active) is activated in its
        // record too: the next batch logs in without another search.
        const bool activeNow = c.status == 61 || c.status == 67 || !c.recordSaysNew;
        EXPECT_EQ(d->isActivated(), activeNow);
    }
    // Every device that reached the job told the page finished.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // Status 30 ends the device before any job exists, so no finished report is required of
        // it.
        if (cases[i].status == 30)
            continue;
        bool finished = false;
        for (const auto& call : page.calls())
            finished |= call.device == devices[i].get() && call.finished;
        EXPECT_TRUE(finished) << cases[i].name;
    }
}

TEST_F(Activation, ActivatedDeviceTakesTheNewPasswordAndRefusesTheOldState)
{
    makeFactoryNew(7);
    RecordingPage page, other; // outlive the devices that call them
    DeviceHandle d = prepared(7, QString::fromLatin1(kNewPassword));
    d->registerPage(InitialDeviceTable, &page);
    ASSERT_TRUE(DeviceInfo::addTask(&DeviceInfo::doActivateWork, d.get(), 0));
    ASSERT_TRUE(testutil::waitFor([&] { return activationStatus(*d) == 61 && !d->isBusy(); }, 10000));
    const Json::Value state = sim->sim().device(sim->address(7));
    EXPECT_TRUE(state["activated"].asBool());

    // A login with the new password is accepted, another password is
    // refused, and so is a second activation.
    testutil::SettingsOverride library(0, 1);
    SearchDevRsp active = sim->record(7);
    // The copy is marked active by hand, because the search ran at suite start and its record does
    // not follow the activation above.
    active.notActivated = 0;
    int attempts = 0;
    // Each pair is a password and the login status it must end with: 24 for the new password, 3
    // for the refused one.
    for (const auto& attempt : {std::make_pair(QString::fromLatin1(kNewPassword), 24), std::make_pair(QStringLiteral("admin"), 3)}) {
        DeviceHandle login(new DeviceInfo);
        login->origin = 0;
        login->setSearchResult(&active, std::string(), false);
        login->setLoginAndStreamParams(QStringLiteral("admin"), attempt.first, QString(), QString(), QString(),
                                       QString(), QString(), 0, 0, 0, 0, 0, 0);
        ASSERT_TRUE(OperationSim::run(login.get(), DeviceInfo::doQueryVersionWork, SearchTable, other));
        EXPECT_EQ(login->status.load(), attempt.second);
        // The session's last notification has been made before the device goes.
        ++attempts;
        EXPECT_TRUE(testutil::waitFor([&] {
            // The page collects the calls of both logins, so the count is compared with the
            // attempts so far: 1 after the first login, 2 after the second.
            int finished = 0;
            for (const auto& call : other.calls())
                finished += call.finished ? 1 : 0;
            return finished >= attempts;
        }, 3000));
    }
    // Returns to protocol 0 on top of the library override, which is still in scope. prepared()
    // marks the record as new again, so the job is really sent and the refusal (67) comes from the
    // device.
    testutil::SettingsOverride web(0, 0);
    DeviceHandle again = prepared(7, QStringLiteral("Another2026pw"));
    again->registerPage(InitialDeviceTable, &page);
    ASSERT_TRUE(DeviceInfo::addTask(&DeviceInfo::doActivateWork, again.get(), 0));
    ASSERT_TRUE(testutil::waitFor([&] { return activationStatus(*again) == 67 && !again->isBusy(); }, 10000));
}

TEST_F(Activation, JobThatDoesNotStartEndsTheDevice)
{
    // Short form (the protocol changed to 1 after the page started): a record
    // without id gives the library nothing to start.
    testutil::SettingsOverride library(0, 1);
    RecordingPage page;
    DeviceHandle d = prepared(0, QString::fromLatin1(kNewPassword),
                              [](SearchDevRsp& r) { setText(r.devId, sizeof r.devId, ""); });
    d->registerPage(InitialDeviceTable, &page);
    ASSERT_TRUE(DeviceInfo::addTask(&DeviceInfo::doActivateWork, d.get(), 0));
    // No device is asked here: the empty id stops the job from starting, and the device must still
    // get a final status and become idle.
    ASSERT_TRUE(testutil::waitFor([&] { return activationStatus(*d) == ActivationTask::JobNotStarted && !d->isBusy(); }, 5000));
    EXPECT_EQ(page.lastFinished(), 0);
}

// The automatic upgrade's activation (operation 30) in the short form (the
// protocol became 1 after the page started) has nothing to send: the page
// leaves the pending new password empty.
TEST_F(Activation, AutomaticActivationSendsOnlyInTheFullForm)
{
    struct Case
    {
        const char* name;
        int protocol;
        bool sent;
    };
    const Case cases[] = {{"full form", 0, true}, {"short form", 1, false}};
    // The setting belongs to a process-wide object, so its value is kept and put back at the end.
    // The devices below are prepared with an empty password, which leaves this setting as the
    // test's one source of a new password.
    const QString savedPassword = VdAppSetting::GetInstance()->activationPassword;
    VdAppSetting::GetInstance()->activationPassword = QString::fromLatin1(kNewPassword);
    // The first case uses device 6 and the second device 7, so an activation in the full form
    // cannot make the short form's device look activated.
    std::size_t index = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::SettingsOverride road(0, c.protocol);
        makeFactoryNew(index);
        sim->sim().clearLog(sim->address(index));
        RecordingPage page;
        DeviceHandle d = prepared(index, QString());
        d->registerPage(AutoUpgradeTable, &page);
        ASSERT_TRUE(DeviceInfo::addTask(&DeviceInfo::doAutoActivateWork, d.get(), 0));
        // The page must have heard something first: a job number of 0 and an idle device could
        // also be seen before the work has begun.
        ASSERT_TRUE(testutil::waitFor([&] { return page.count() > 0 && d->autoActivateJob.load() == 0 && !d->isBusy(); }, 10000));
        // Checked from both sides: the request in the device's log and the state it holds
        // afterwards.
        EXPECT_EQ(contains(sim->receivedPaths(sim->address(index), "wrapper"), "activate"), c.sent);
        EXPECT_EQ(sim->sim().device(sim->address(index))["activated"].asBool(), c.sent);
        // Nothing handed to the library (which would leave 32 when it starts no
        // job): the device ends as not supported.
        if (!c.sent)
            EXPECT_EQ(d->status.load(), ActivationTask::NoIdOrKey);
        ++index;
    }
    VdAppSetting::GetInstance()->activationPassword = savedPassword;
}

TEST_F(Activation, ResultsAreMatchedByDeviceId)
{
    struct Case
    {
        const char* name;
        const char* json; // %1: the device's id
        bool lowerId;
        int status;       // -2: nothing posted
    };
    // Ids match whatever their case, but result words do not: "Success" counts as unlisted and
    // gives 72, just as "maybe" does. A result that names another device is no answer for this
    // one, hence 69. The codes -2 and -3 both mean the status must not change; -3 also leaves the
    // job number at 0.
    const Case cases[] = {
        {"success", R"({"dev id":"%1","result":"success"})", false, 61},
        {"id in other case", R"({"dev id":"%1","result":"success"})", true, 61},
        {"another device", R"({"dev id":"SIM0","result":"success"})", false, 69},
        {"word in other case", R"({"dev id":"%1","result":"Success"})", false, 72},
        {"unlisted word", R"({"dev id":"%1","result":"maybe"})", false, 72},
        {"ipc rule", R"({"dev id":"%1","result":"ipc rule not met"})", false, 74},
        {"not JSON", "success", false, -2},
        {"no job running", R"({"dev id":"%1","result":"success"})", false, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceHandle d = prepared(1, QString::fromLatin1(kNewPassword));
        d->activateJob.store(c.status == -3 ? 0 : 12345); // no library job behind it
        // A known starting status, so that a result which is ignored can be told from one that was
        // handled: it stays 34.
        d->setFamilyStatus(DeviceStatusTable::familySlotsFor(OperationActivate).first, 34);
        d->operation.store(OperationActivate);
        const QString id = c.lowerId ? d->devId().toLower() : d->devId();
        QByteArray json(c.json);
        json.replace("%1", id.toLatin1());
        // Called directly in place of the library, with the same user value a real job would pass.
        DeviceInfo::activateCallback(json.constData(), d->callbackUser());
        // The callback only posts its result to the device. Delivering the posted events here
        // makes the new status readable on the next line without running an event loop.
        QCoreApplication::sendPostedEvents(d.get());
        const int expected = c.status < 0 ? 34 : c.status;
        EXPECT_EQ(activationStatus(*d), expected);
        // The made-up job number is cleared before the handle retires the device, as no library
        // job will ever end it.
        d->activateJob.store(0);
    }
}

TEST_F(Activation, ResultThatNeverComesEndsAtTheBound)
{
    // The limit is shared by every device in the process, so it is shortened to 300 ms before the
    // watchdog is armed and put back at the end.
    const int saved = DeviceInfo::jobTimeoutMs.load();
    DeviceInfo::jobTimeoutMs.store(300);
    DeviceHandle d = prepared(1, QString::fromLatin1(kNewPassword));
    d->operation.store(OperationActivate);
    d->activateJob.store(4242);
    // Armed with the same number that activateJob holds. No result is ever delivered, so only the
    // watchdog can bring the status to 69 and the job number back to 0.
    d->armJobWatchdog(DeviceEventType::MultiActivate, 4242);
    EXPECT_TRUE(testutil::waitFor([&] { return activationStatus(*d) == 69; }, 3000));
    EXPECT_EQ(d->activateJob.load(), 0);
    DeviceInfo::jobTimeoutMs.store(saved);
}

TEST(ActivationRequest, DataIsTheDeviceObjectAsText)
{
    ActivationTask::Entry full{"SIMAABB", "a2V5", "Fresh2026pw", true, true, "Camera2026pw"};
    ActivationTask::Entry brief{"SIMAABB", "a2V5", "Fresh2026pw", false, false, ""};
    for (const auto& entry : {full, brief}) {
        // The request is JSON within JSON: "data" is a string that holds a second document, so it
        // takes two parses to reach the device's fields.
        Json::Value outer, inner;
        ASSERT_TRUE(Json::Reader().parse(ActivationTask::requestText(entry), outer));
        EXPECT_EQ(outer["delay"].asInt(), 200);
        EXPECT_EQ(outer["timeout"].asInt(), 3000);
        ASSERT_TRUE(outer["data"].isString());
        EXPECT_NE(outer["data"].asString().find('\t'), std::string::npos); // indented text
        ASSERT_TRUE(Json::Reader().parse(outer["data"].asString(), inner));
        ASSERT_TRUE(inner["device"].isArray());
        ASSERT_EQ(inner["device"].size(), 1u);
        const Json::Value& d = inner["device"][0];
        EXPECT_EQ(d["id"].asString(), "SIMAABB");
        EXPECT_EQ(d["key"].asString(), "a2V5");
        EXPECT_EQ(d["password"].asString(), "Fresh2026pw");
        if (entry.fullForm) {
            // The names come back sorted, and comparing the whole list also catches a member that
            // should not be there.
            EXPECT_EQ(d.getMemberNames(),
                      (std::vector<std::string>{"conn ipc pwd", "id", "is sync pwd", "key", "password"}));
            EXPECT_TRUE(d["is sync pwd"].asBool());
            EXPECT_EQ(d["conn ipc pwd"].asString(), "Camera2026pw");
        } else {
            // The short form leaves out the two camera password members altogether; sending them
            // empty or false would fail here.
            EXPECT_EQ(d.getMemberNames(), (std::vector<std::string>{"id", "key", "password"}));
        }
    }
}
