// The batch state of the operation pages: which reports count for a batch,
// when a device is final and when the batch has ended.
#include "device/DeviceInfo.h"
#include "pages/OperationBatch.h"

#include "support/TsanDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>

namespace {

// Retires a device and delivers the deferred deletions at once. Nothing in these tests runs an
// event loop, so a posted deletion would otherwise stay queued past the end of a test.
struct DeviceDeleter
{
    void operator()(DeviceInfo* device) const
    {
        DeviceInfo::retire(device);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
using DeviceHandle = std::unique_ptr<DeviceInfo, DeviceDeleter>;

// The rules and the setFamilyStatus calls must name the same slot, or the batch would judge a
// status the test never wrote.
constexpr int kRebootSlot = 8;

// Rules of a reboot batch. A status outside progressStatuses ends a device: 38 keeps it open, 35
// closes it. Both bounds default to 0 for the tests that don't depend on time.
OperationBatch::Rules rebootRules(qint64 timeoutMs = 0, qint64 graceMs = 0)
{
    OperationBatch::Rules r;
    r.operation = OperationReboot;
    r.statusSlot = kRebootSlot;
    r.progressStatuses = {-1, 0, 4, 38};
    r.deviceTimeoutMs = timeoutMs;
    r.logoutGraceMs = graceMs;
    return r;
}

// One report: the fields up to finished set up the device and the call, the last two are the
// expected answer. A report that isn't ours can't be final either.
struct ReportCase
{
    const char* name;
    bool inBatch;
    bool started;
    int operation;
    int status;
    bool finished;
    bool ours;
    bool final;
};

} // namespace

TEST(OperationBatch, WhichReportsCountAndWhichEndADevice)
{
    // A report counts only if the device belongs to the batch, its starter has run and its
    // operation is the batch's own. The last three rows each break one of these while carrying the
    // finished flag, so the flag alone must not end anything.
    const ReportCase cases[] = {
        {"session opened, reboot on its way", true, true, OperationReboot, 38, false, true, false},
        {"device accepted", true, true, OperationReboot, 37, false, true, true},
        {"reboot refused", true, true, OperationReboot, 35, false, true, true},
        {"session failed (finished flag)", true, true, OperationReboot, 3, true, true, true},
        {"finished flag wins over a progress status", true, true, OperationReboot, 4, true, true, true},
        {"earlier batch: starter of this batch not run yet", true, false, OperationReboot, 35, true, false, false},
        {"another page's operation on the device", true, true, OperationChangePassword, 5, true, false, false},
        {"device not in the batch", false, true, OperationReboot, 35, true, false, false},
    };
    for (const ReportCase& c : cases) {
        DeviceHandle inside(new DeviceInfo);
        DeviceHandle outside(new DeviceInfo);
        // The batch holds only the inside device, so a report for the outside one must leave the
        // work list at 1.
        OperationBatch batch(1, rebootRules(), {inside.get()});
        DeviceInfo* reported = c.inBatch ? inside.get() : outside.get();
        if (c.started)
            batch.markStarted(inside.get());
        // The operation and status go into the device before report(), which gets only the device
        // and the flag and has to read the rest from it.
        reported->operation.store(c.operation);
        reported->setFamilyStatus(kRebootSlot, c.status);
        const OperationBatch::Report r = batch.report(reported, c.finished);
        EXPECT_EQ(r.ours, c.ours) << c.name;
        EXPECT_EQ(r.becameFinal, c.final) << c.name;
        // With one device in the batch, the report that makes it final is also the one that
        // empties the work list.
        EXPECT_EQ(r.workListEmptied, c.final) << c.name;
        EXPECT_EQ(batch.workList().size(), c.final ? 0 : 1) << c.name;
        // The run list keeps the device after it is final; only the work list shrinks.
        EXPECT_EQ(batch.runList().size(), 1) << c.name;
        // A second final report changes nothing.
        if (c.final)
            EXPECT_FALSE(batch.report(reported, true).becameFinal) << c.name;
    }
}

TEST(OperationBatch, EndsWhenAllAreFinalAndLoggedOut)
{
    DeviceHandle a(new DeviceInfo), b(new DeviceInfo);
    // The grace of 60000 ms is far longer than the test runs, so a device that is still logging
    // out holds the batch open until its busy flag clears.
    OperationBatch batch(7, rebootRules(0, 60000), {a.get(), b.get(), a.get()});
    EXPECT_EQ(batch.size(), 2) << "a device listed twice runs once";
    EXPECT_FALSE(batch.checkEnded(OperationBatch::nowMs(), nullptr)) << "nothing started yet";
    for (DeviceInfo* d : {a.get(), b.get()}) {
        batch.markStarted(d);
        d->operation.store(OperationReboot);
    }
    // Busy stands for an open session: the device becomes final below, but the batch may not end
    // before the flag is cleared.
    a->setBusy(true);
    a->setFamilyStatus(kRebootSlot, 35);
    EXPECT_TRUE(batch.report(a.get(), false).becameFinal);
    // Device b is still open here. Its bound of 0 must not count as already expired.
    EXPECT_FALSE(batch.checkEnded(OperationBatch::nowMs(), nullptr));
    // No status was written for b; the finished flag alone makes it final, and as the last open
    // device it empties the work list.
    EXPECT_TRUE(batch.report(b.get(), true).workListEmptied);
    EXPECT_FALSE(batch.checkEnded(OperationBatch::nowMs(), nullptr)) << "a is still logging out";
    a->setBusy(false);
    EXPECT_TRUE(batch.checkEnded(OperationBatch::nowMs(), nullptr));
}

// Covers the two bounds, 1000 ms for a device that never reports and 500 ms for a logout that
// never comes. Later times are passed to checkEnded instead of being slept through.
TEST(OperationBatch, BoundsEveryDevice)
{
    DeviceHandle silent(new DeviceInfo), stuck(new DeviceInfo), dropped(new DeviceInfo);
    OperationBatch batch(1, rebootRules(1000, 500), {silent.get(), stuck.get(), dropped.get()});
    // Taken before the devices are started, so t0 + 100 lies well inside both bounds and t0 +
    // 100000 well beyond them.
    const qint64 t0 = OperationBatch::nowMs();
    batch.markStarted(silent.get());
    batch.markStarted(stuck.get());
    stuck->operation.store(OperationReboot);
    stuck->setBusy(true); // final, but its logout never comes
    EXPECT_TRUE(batch.report(stuck.get(), true).becameFinal);
    EXPECT_TRUE(batch.markDropped(dropped.get()).becameFinal) << "a dropped starter is final";
    QList<DevicePtr> overdue;
    EXPECT_FALSE(batch.checkEnded(t0 + 100, &overdue));
    EXPECT_TRUE(overdue.isEmpty());
    // The silent device is overdue after its bound; the busy one after the grace.
    EXPECT_TRUE(batch.checkEnded(t0 + 100000, &overdue));
    // Only a device that was not final is handed back as overdue. The stuck one already had its
    // result, so the batch merely stops waiting for its logout.
    ASSERT_EQ(overdue.size(), 1);
    EXPECT_EQ(overdue.first().get(), silent.get());
    // The overdue device was closed by the same call, so no second check is needed to settle it.
    EXPECT_EQ(batch.openCount(), 0);
    stuck->setBusy(false);
}

// The device bound runs from the last movement of the whole batch, not from the start of each
// device, so devices queued behind others keep their time.
TEST(OperationBatch, ADeviceWaitingWhileTheBatchMovesIsNotGivenUp)
{
    DeviceHandle waiting(new DeviceInfo), moving(new DeviceInfo);
    OperationBatch batch(1, rebootRules(200, 0), {waiting.get(), moving.get()});
    const qint64 t0 = OperationBatch::nowMs();
    batch.markStarted(waiting.get());
    batch.markStarted(moving.get());
    // Uses up 150 of the 200 ms before the batch moves, so that the next check falls beyond the
    // bound as counted from the start.
    QThread::msleep(150);
    moving->operation.store(OperationReboot);
    moving->setFamilyStatus(kRebootSlot, 38);
    EXPECT_TRUE(batch.report(moving.get(), false).ours); // progress, not final
    const qint64 reported = OperationBatch::nowMs();
    QList<DevicePtr> overdue;
    // At least 250 ms after the start but only 100 ms after the report, so neither device is
    // overdue. Counted from the start, the 200 ms would be over.
    EXPECT_FALSE(batch.checkEnded(reported + 100, &overdue));
    EXPECT_TRUE(overdue.isEmpty()) << "started long ago, but the batch moved " << (reported - t0) << " ms in";
    EXPECT_TRUE(batch.checkEnded(reported + 250, &overdue));
    // Both are overdue 250 ms after the last movement: the progress report gave the moving device
    // more time but did not make it final.
    EXPECT_EQ(overdue.size(), 2);
}

// With finishNeedsFinalStatus a finished report ends a device only with a
// final status; without one the device waits for it, or for the bound.
TEST(OperationBatch, AFinishedReportWithoutAFinalStatusCanWaitForIt)
{
    // The expected result holds for a report with the finished flag set, which is what the loop
    // sends in each row.
    struct Case
    {
        const char* name;
        bool needsFinalStatus;
        int status;
        bool final;
    };
    // Status 0 is a progress status. With the rule on, the first row stays open in spite of the
    // flag; with it off, the last row ends on the same status.
    const Case cases[] = {
        {"session opened, work goes on: waits", true, 0, false},
        {"finished with its final status", true, 5, true},
        {"a final status without the flag", true, 6, true},
        {"without the rule the flag ends it", false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceHandle d(new DeviceInfo);
        OperationBatch::Rules rules;
        rules.operation = OperationRestoreFactoryDefaults;
        rules.statusSlot = 0;
        rules.progressStatuses = {-1, 0, 4};
        rules.deviceTimeoutMs = 1000;
        rules.finishNeedsFinalStatus = c.needsFinalStatus;
        OperationBatch batch(1, rules, {d.get()});
        const qint64 t0 = OperationBatch::nowMs();
        batch.markStarted(d.get());
        d->operation.store(OperationRestoreFactoryDefaults);
        d->setStatusFields(c.status);
        EXPECT_EQ(batch.report(d.get(), true).becameFinal, c.final);
        QList<DevicePtr> overdue;
        // 100 ms is inside the bound of 1000, so at this point the batch has ended only if the
        // report made its single device final.
        EXPECT_EQ(batch.checkEnded(t0 + 100, &overdue), c.final);
        if (!c.final) {
            // Nothing more comes: the bound ends it.
            EXPECT_TRUE(batch.checkEnded(t0 + 100000, &overdue));
            EXPECT_EQ(overdue.size(), 1);
        }
    }
}
