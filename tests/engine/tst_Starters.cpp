// The operation starters, the activation check and the upgrade admission.
#include "support/TsanDefaults.h"
#include "engine/EngineTestKit.h"
#include "support/PostedEvents.h"
#include "support/SettingsOverride.h"
#include "support/TestWait.h"

#include "app/LanguageTable.h"
#include "device/DeviceEvents.h"
#include "device/EventTables.h"
#include "upgrade/UpgradeManager.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace enginetest;
using testutil::DeviceHandle;
using testutil::EventCatcher;
using testutil::deliver;

namespace {

// Builds a device that is never reached over the network: a loopback record, with the MAC as what
// tells the devices of a test apart. The activated flag goes into the record, where the starters
// look before they log in. The caller owns the device through the returned handle.
DeviceHandle makeDevice(const char* mac, bool activated = true)
{
    DeviceHandle device(new DeviceInfo);
    setRecord(*device, "127.0.0.9", 80, 9000, mac, activated);
    // Web road with no user: a login posts 103 at once, with no network.
    device->user = QString();
    return device;
}

TEST(Starters, NullDeviceDoesNothing)
{
    // Starters that take different paths before any login are mixed here, including those that
    // check activation, recovery mode or upgrade admission, because each of these paths has to
    // cope with null by itself.
    void (*starters[])(DeviceInfo*) = {
        DeviceInfo::doModifyWork, DeviceInfo::doUpgradeWork, DeviceInfo::doRebootWork,
        DeviceInfo::doActivateWork, DeviceInfo::doAutoUpgradeWork, DeviceInfo::doVideoFormatWork,
        DeviceInfo::doFactoryResetWork, DeviceInfo::doRestoreDeviceWork,
    };
    // The counts are compared with a snapshot, not with zero, because the admission state is
    // static and shared by all tests in the process.
    const DeviceInfo::UpgradeAdmission before = DeviceInfo::upgradeAdmission();
    for (auto starter : starters)
        starter(nullptr);
    const DeviceInfo::UpgradeAdmission after = DeviceInfo::upgradeAdmission();
    EXPECT_EQ(after.running, before.running);
    EXPECT_EQ(after.waiting, before.waiting);
}

TEST(Starters, StartersWriteTheOperationAndLogIn)
{
    // Selects the web road until the end of the test. Without it, the empty user set by makeDevice
    // would not make the login post its event locally.
    testutil::SettingsOverride settings(0, 0);
    struct Row
    {
        void (*starter)(DeviceInfo*);
        int operation;
    };
    const Row rows[] = {
        {DeviceInfo::doSetDeviceInfoWork, 2}, {DeviceInfo::doRestoreDefaultsWork, 3},
        {DeviceInfo::doPtzDefaultWork, 4},    {DeviceInfo::doExportWork, 5},
        {DeviceInfo::doImportWork, 6},        {DeviceInfo::doEnableNtpWork, 7},
        {DeviceInfo::doModifyOnvifWork, 8},   {DeviceInfo::doQueryOnvifWork, 9},
        {DeviceInfo::doQueryVersionWork, 10}, {DeviceInfo::doMatchVersionWork, 11},
        {DeviceInfo::doChangePasswordWork, 13}, {DeviceInfo::doQueryStreamWork, 14},
        {DeviceInfo::doSetStreamWork, 15},    {DeviceInfo::doSetTimeWork, 16},
        {DeviceInfo::doSetOsdWork, 17},       {DeviceInfo::doQueryOsdWork, 18},
        {DeviceInfo::doRebootWork, 21},       {DeviceInfo::doRecoveryRebootWork, 22},
        {DeviceInfo::doChangeDeviceWork, 23}, {DeviceInfo::doQueryDeveloperWork, 24},
        {DeviceInfo::doSetDeveloperWork, 25}, {DeviceInfo::doAutoUpgradeWork, 26},
    };
    for (const Row& row : rows) {
        // A new device for each row, so that an operation number or a queued event from one
        // starter can't satisfy the checks of the next.
        DeviceHandle device = makeDevice("aa:00:00:00:00:01");
        // A non-zero start value makes the reset visible: the automatic upgrade, operation 26,
        // must bring it from 5 to 0.
        device->retryCount.store(5);
        row.starter(device.get());
        // Read before any event is delivered, so the starter itself has to write the operation;
        // the login's handler can't have done it.
        EXPECT_EQ(device->operation.load(), row.operation);
        EventCatcher catcher;
        // The catcher can come after the starter because the login event is posted and stays
        // queued until it is delivered here.
        deliver(device.get(), catcher);
        EXPECT_TRUE(catcher.has(1000, 103)) << "operation " << row.operation << " did not log in";
        if (row.operation == 26) {
            EXPECT_EQ(device->retryCount.load(), 0);
        }
    }
}

// A device whose search record says it is not activated has no password:
// every starter that would log in ends it at once with "not activated"
// instead (no login, which would read as a wrong password); the manual
// upgrade gives its admission place back.
TEST(Starters, NotActivatedDeviceEndsWithoutALogin)
{
    testutil::SettingsOverride settings(0, 0);
    void (*starters[])(DeviceInfo*) = {
        DeviceInfo::doSetDeviceInfoWork, DeviceInfo::doExportWork,       DeviceInfo::doChangePasswordWork,
        DeviceInfo::doSetStreamWork,     DeviceInfo::doSetOsdWork,        DeviceInfo::doRebootWork,
        DeviceInfo::doRecoveryRebootWork, DeviceInfo::doChangeDeviceWork, DeviceInfo::doSetDeveloperWork,
        DeviceInfo::doQueryVersionWork,  DeviceInfo::doUpgradeWork,
    };
    // The limit is a static shared by all tests, so it is saved here and put back after the loop.
    const int limit = DeviceInfo::maxConcurrentUpgrades.load();
    DeviceInfo::useSerialUpgrade();
    // The baseline for every pass. If the manual upgrade kept its place after ending early,
    // running would stay one above it.
    const int running = DeviceInfo::upgradeAdmission().running;
    for (auto starter : starters) {
        DeviceHandle device = makeDevice("aa:00:00:00:00:06", false);
        device->user = QStringLiteral("admin"); // a login would go out
        // The operation is read straight after the start, before the queued events run, so that
        // the trace names the starter of a failing pass.
        const int operation = [&] {
            starter(device.get());
            return device->operation.load();
        }();
        SCOPED_TRACE(testing::Message() << "operation " << operation);
        RecordingPage page;
        // The starters belong to different operations, so one page is registered under each kind
        // from 0 to 15 and hears the end whichever of them is notified.
        for (int kind = 0; kind < 16; ++kind)
            device->registerPage(kind, &page);
        // Type 0 means posted events of every type. No catcher is used, because the device's own
        // handling has to set the status and notify the page.
        QCoreApplication::sendPostedEvents(device.get(), 0);
        EXPECT_EQ(device->status.load(), EventTables::NotActivatedStatus);
        EXPECT_EQ(device->statusText(0), LanguageTable::text(427));
        EXPECT_TRUE(page.heardFinished());
        EXPECT_FALSE(device->isBusy());
        EXPECT_EQ(device->wrapperHandle.load(), 0) << "a login was started";
        EXPECT_EQ(DeviceInfo::upgradeAdmission().running, running);
    }
    DeviceInfo::maxConcurrentUpgrades.store(limit);
}

// Both starters share operation 19, so only the recovery mode decides which may run: factory reset
// needs mode 2, restore takes 0 or 1. A refused start, such as restore in mode 2, posts no login
// and leaves the operation unwritten.
TEST(Starters, RecoveryStartersCheckTheirMode)
{
    testutil::SettingsOverride settings(0, 0);
    struct Row
    {
        void (*starter)(DeviceInfo*);
        int mode;
        bool starts;
    };
    const Row rows[] = {
        {DeviceInfo::doFactoryResetWork, 2, true},  {DeviceInfo::doFactoryResetWork, 1, false},
        {DeviceInfo::doFactoryResetWork, 0, false}, {DeviceInfo::doRestoreDeviceWork, 0, true},
        {DeviceInfo::doRestoreDeviceWork, 1, true}, {DeviceInfo::doRestoreDeviceWork, 2, false},
    };
    for (const Row& row : rows) {
        DeviceHandle device = makeDevice("aa:00:00:00:00:02");
        device->recoveryMode = row.mode;
        row.starter(device.get());
        EventCatcher catcher;
        deliver(device.get(), catcher);
        EXPECT_EQ(catcher.has(1000, 103), row.starts) << "mode " << row.mode;
        EXPECT_EQ(device->operation.load() == 19, row.starts);
    }
}

// An activated device ends at once with status 30, no event and not busy. A fresh one goes on with
// operation 30 and status 34; the two 30s are unrelated, one being a status and the other an
// operation.
TEST(Starters, ActivationCheck)
{
    DeviceHandle activated = makeDevice("aa:00:00:00:00:03", true);
    DeviceInfo::doActivateWork(activated.get());
    EventCatcher quiet;
    deliver(activated.get(), quiet);
    EXPECT_EQ(activated->status.load(), 30);
    EXPECT_TRUE(quiet.seen.isEmpty());
    EXPECT_FALSE(activated->isBusy());

    DeviceHandle fresh = makeDevice("aa:00:00:00:00:04", false);
    DeviceInfo::doAutoActivateWork(fresh.get());
    EventCatcher catcher;
    deliver(fresh.get(), catcher);
    EXPECT_EQ(fresh->operation.load(), 30);
    EXPECT_EQ(fresh->status.load(), 34);
    EXPECT_TRUE(fresh->isBusy());
    EXPECT_TRUE(catcher.has(1000, 101));
    // Nothing answers this activation, so the test ends the session itself; the logout has to
    // clear the busy flag set by the start.
    fresh->logoutDevice(__LINE__);
    EXPECT_FALSE(fresh->isBusy());
}

TEST(Starters, VideoFormatStartsWithoutLogin)
{
    DeviceHandle device = makeDevice("aa:00:00:00:00:05");
    DeviceInfo::doVideoFormatWork(device.get());
    EventCatcher catcher;
    deliver(device.get(), catcher);
    EXPECT_EQ(device->operation.load(), 31);
    // Exactly one event is allowed, so a login event next to the format's own would fail here.
    ASSERT_EQ(catcher.seen.size(), 1);
    EXPECT_TRUE(catcher.has(1030, 1031));
}

// Admission counts and limit are static, so each test starts from zero running upgrades and leaves
// the limit as it found it.
class Admission : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before the assertion: TearDown runs even when SetUp fails, and would otherwise
        // store 0 as the limit.
        m_limit = DeviceInfo::maxConcurrentUpgrades.load();
        ASSERT_EQ(DeviceInfo::upgradeAdmission().running, 0);
    }
    void TearDown() override { DeviceInfo::maxConcurrentUpgrades.store(m_limit); }
    testutil::SettingsOverride m_settings{0, 0};
    int m_limit = 0;
};

// With a limit of one, three starts give 1 running and 2 waiting. Each end hands the place to the
// longest waiting device, so the counts go 1/2, 1/1, 1/0 and finally 0/0.
TEST_F(Admission, SerialLimitQueuesInOrderAndReleasesOnce)
{
    DeviceInfo::useSerialUpgrade();
    DeviceHandle first = makeDevice("aa:00:00:00:01:01");
    DeviceHandle second = makeDevice("aa:00:00:00:01:02");
    DeviceHandle third = makeDevice("aa:00:00:00:01:03");
    DeviceInfo::doUpgradeWork(first.get());
    DeviceInfo::doUpgradeWork(second.get());
    DeviceInfo::doUpgradeWork(third.get());
    EXPECT_EQ(DeviceInfo::upgradeAdmission().running, 1);
    EXPECT_EQ(DeviceInfo::upgradeAdmission().waiting, 2);

    EventCatcher c1, c2, c3;
    deliver(first.get(), c1);
    deliver(second.get(), c2);
    deliver(third.get(), c3);
    EXPECT_TRUE(c1.has(1000, 103)); // logged in at once
    // A waiting device gets this notice in place of a login.
    EXPECT_TRUE(c2.has(1001, 20002));
    EXPECT_TRUE(c3.has(1001, 20002));
    EXPECT_FALSE(c2.has(1000, 103));

    // The first one's end admits the second, not the third; a second report
    // of the same end gives back nothing more.
    DeviceInfo::finishUpgrade(first.get());
    DeviceInfo::finishUpgrade(first.get());
    EventCatcher c2b, c3b;
    deliver(second.get(), c2b);
    deliver(third.get(), c3b);
    EXPECT_TRUE(c2b.has(1000, 103));
    EXPECT_FALSE(c3b.has(1000, 103));
    EXPECT_EQ(DeviceInfo::upgradeAdmission().running, 1);
    // Had the repeated report counted, the third device would have been admitted too and waiting
    // would be 0.
    EXPECT_EQ(DeviceInfo::upgradeAdmission().waiting, 1);

    DeviceInfo::finishUpgrade(second.get());
    EventCatcher c3c;
    deliver(third.get(), c3c);
    EXPECT_TRUE(c3c.has(1000, 103));
    DeviceInfo::finishUpgrade(third.get());
    EXPECT_EQ(DeviceInfo::upgradeAdmission().running, 0);
    EXPECT_EQ(DeviceInfo::upgradeAdmission().waiting, 0);
}

// Devices an interrupted batch left waiting are not admitted when a later
// batch's devices finish.
TEST_F(Admission, NewBatchForgetsTheDevicesAnEarlierOneLeftWaiting)
{
    DeviceInfo::useSerialUpgrade();
    DeviceHandle running = makeDevice("aa:00:00:00:04:01");
    DeviceHandle left = makeDevice("aa:00:00:00:04:02");
    DeviceInfo::doUpgradeWork(running.get());
    DeviceInfo::doUpgradeWork(left.get());
    ASSERT_EQ(DeviceInfo::upgradeAdmission().waiting, 1);
    EventCatcher before;
    // Empties the queue of the waiting device, so that the later catcher holds only what follows
    // the new batch.
    deliver(left.get(), before);
    {
        UpgradeManager manager;
        DeviceHandle fresh = makeDevice("aa:00:00:00:04:03");
        ASSERT_TRUE(manager.startBatch({fresh.get()}, nullptr, 0));
        EXPECT_EQ(DeviceInfo::upgradeAdmission().waiting, 0);
    }
    DeviceInfo::finishUpgrade(running.get());
    EventCatcher after;
    deliver(left.get(), after);
    EXPECT_FALSE(after.has(1000, 103)) << "the left-over device logged in";
    EXPECT_FALSE(left->isUpgradeAdmitted());
    // In the queue test an end keeps running at 1 by admitting the next device. Here nobody is
    // left to admit, so it drops to 0.
    EXPECT_EQ(DeviceInfo::upgradeAdmission().running, 0);
    EXPECT_EQ(DeviceInfo::upgradeAdmission().waiting, 0);
}

// One device more than the limit of 30. They all have the same MAC, so the counts also show that
// admission goes by device object and not by address.
TEST_F(Admission, ParallelLimitLetsThirtyThrough)
{
    DeviceInfo::useParallelUpgrade();
    std::vector<DeviceHandle> devices;
    for (int i = 0; i < 31; ++i) {
        devices.push_back(makeDevice("aa:00:00:00:02:00"));
        DeviceInfo::doUpgradeWork(devices.back().get());
    }
    EXPECT_EQ(DeviceInfo::upgradeAdmission().running, 30);
    EXPECT_EQ(DeviceInfo::upgradeAdmission().waiting, 1);
    // The failed session's end (event 1001 teardown) gives the place back.
    for (DeviceHandle& device : devices)
        DeviceInfo::finishUpgrade(device.get());
    // The first end admits the 31st device and running stays at 30; the next 29 ends bring it to
    // 1, and the 31st device's own end to 0.
    EXPECT_EQ(DeviceInfo::upgradeAdmission().running, 0);
    EXPECT_EQ(DeviceInfo::upgradeAdmission().waiting, 0);
    // Takes the events still queued for each device before the handles go.
    for (DeviceHandle& device : devices) {
        EventCatcher catcher;
        deliver(device.get(), catcher);
    }
}

// Here the place comes back through the device's event handler, not through a direct call to
// finishUpgrade as in the tests above.
TEST_F(Admission, UploadEndReleasesThePlace)
{
    DeviceInfo::useSerialUpgrade();
    DeviceHandle first = makeDevice("aa:00:00:00:03:01");
    DeviceHandle second = makeDevice("aa:00:00:00:03:02");
    DeviceInfo::doUpgradeWork(first.get());
    DeviceInfo::doUpgradeWork(second.get());
    EventCatcher ignore;
    deliver(first.get(), ignore);
    // The upload's end reaches the handler without an upgrade manager.
    QUpgradeEvent failed(DeviceEventType::Upgrade, 390);
    // sendEvent runs the handler before it returns and doesn't take ownership, so the event can
    // live on the stack and the status can be checked at once.
    QCoreApplication::sendEvent(first.get(), &failed);
    EXPECT_EQ(first->status.load(), 7);
    EventCatcher catcher;
    deliver(second.get(), catcher);
    EXPECT_TRUE(catcher.has(1000, 103));
    // The second one's session fails: that ends its upload too.
    QConnectEvent refused(DeviceEventType::Connect, 104);
    QCoreApplication::sendEvent(second.get(), &refused);
    EXPECT_EQ(second->status.load(), 3);
    EXPECT_EQ(DeviceInfo::upgradeAdmission().running, 0);
    // The handler has already given the place back, so this further report must not push the count
    // below zero.
    DeviceInfo::finishUpgrade(second.get());
    EXPECT_EQ(DeviceInfo::upgradeAdmission().running, 0);
}

} // namespace
