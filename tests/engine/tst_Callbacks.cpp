// What the library callbacks make of device-supplied texts: the wrapper login
// result, the job results and the configuration export.
#include "support/TsanDefaults.h"
#include "engine/EngineTestKit.h"
#include "support/PostedEvents.h"

#include "device/DeviceEvents.h"
#include "device/EventTables.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace enginetest;
using testutil::DeviceHandle;
using testutil::posted;

namespace {

// The values the tests compare with: web port 80 is what a login may replace, and dev-1 is the id
// that job results are matched against.
DeviceHandle makeDevice()
{
    DeviceHandle d(new DeviceInfo);
    setRecord(*d, "127.0.0.9", 80, 9000, "AA:BB:CC:00:00:10", true, "dev-1", "key-1");
    return d;
}

// An expected status equal to statusBefore means that the result must leave the status alone.
struct LoginCase
{
    const char* name;
    const char* json;
    int statusBefore;
    int expectCode; // -1: nothing posted
    int expectStatus;
    // The device is busy when the result arrives, so false means that the result has to release
    // it.
    bool expectBusy;
};

TEST(LoginResult, CaseTable)
{
    // A wrong password and a block set a status of their own, 3 and 1. Text that cannot be used,
    // which includes a cookie with a line break and a token that is a number, posts code 3, keeps
    // status 4 and releases the device. A close does the same at status 4, but at status 0 it is
    // ignored, as is an unknown word.
    const LoginCase cases[] = {
        {"success", R"({"status":"success","info":{"cookie":"c1","token":"t1","is_https":true,"port":8443}})", 4, 101, 4, true},
        {"not JSON", "{nope", 4, 3, 4, false},
        {"blocked", R"({"status":"login_failed_or_block"})", 4, 105, 1, false},
        {"wrong password", R"({"status":"user or password error"})", 4, 104, 3, false},
        {"factory-new device", R"({"status":"not activated"})", 4, EventTables::NotActivatedCode,
         EventTables::NotActivatedStatus, false},
        {"close while logging in", R"({"status":"close"})", 4, 3, 4, false},
        {"late close", R"({"status":"close"})", 0, -1, 0, true},
        {"unknown status", R"({"status":"maybe"})", 4, -1, 4, true},
        {"cookie breaking the header", R"({"status":"success","info":{"cookie":"a\r\nX-Evil: 1","token":"t"}})", 4, 3, 4, false},
        {"token of the wrong type", R"({"status":"success","info":{"cookie":"c","token":7}})", 4, 3, 4, false},
    };
    for (const LoginCase& c : cases) {
        DeviceHandle d = makeDevice();
        d->setBusy(true);
        d->status.store(c.statusBefore);
        d->onLoginResult(c.json, d.get());
        // Takes the posted events out of the queue as pairs of event type and code.
        const auto events = posted(d.get());
        if (c.expectCode < 0) {
            EXPECT_TRUE(events.isEmpty()) << c.name;
        } else {
            ASSERT_EQ(events.size(), 1) << c.name;
            EXPECT_EQ(events.first().second, c.expectCode) << c.name;
        }
        EXPECT_EQ(d->status.load(), c.expectStatus) << c.name;
        EXPECT_EQ(d->isBusy(), c.expectBusy) << c.name;
        // Some cases expect the device to stay busy, so the flag is cleared before the handle lets
        // go of it.
        d->setBusy(false);
    }
}

// After a login with a port, webPort() answers with the new port instead of the one in the search
// record.
TEST(LoginResult, SuccessFillsTheWebSession)
{
    DeviceHandle d = makeDevice();
    d->onLoginResult(R"({"status":"success","info":{"cookie":"c1","token":"t1","is_https":true,"port":8443}})",
                     d.get());
    EXPECT_EQ(d->cookie.reveal(), QByteArray("c1"));
    EXPECT_EQ(d->csrfToken.reveal(), QByteArray("t1"));
    EXPECT_TRUE(d->https.load());
    EXPECT_EQ(d->newWebPort.load(), 8443);
    EXPECT_EQ(d->webPort(), 8443);
    posted(d.get());
    // A port of 0 keeps the one the device was found with.
    DeviceHandle zero = makeDevice();
    // 65536 is one above the highest port and would become 0 in 16 bits, so the 80 from the record
    // has to stay.
    zero->onLoginResult(R"({"status":"success","info":{"cookie":"c","token":"t","port":65536}})", zero.get());
    EXPECT_EQ(zero->webPort(), 80);
    posted(zero.get());
}

TEST(JobResults, WordsAndDevices)
{
    struct Row
    {
        const char* result;
        int eventType;
        int status;
        int code;
    };
    // The same word can give different codes. Status 70 turns "need auth" from 11009 into 11012,
    // but just for event 1023. "update failed" is known to 1023 and "ipc rule not met" to 1022;
    // elsewhere both fall back to 11011, as does an empty word.
    const Row rows[] = {
        {"success", 1023, -1, 11000},          {"need auth", 1023, -1, 11009},
        {"need auth", 1023, 70, 11012},
        // Activation has no "need auth" word of its own: any other word, 11011.
        {"need auth", 1022, -1, 11011},        {"need auth", 1022, 70, 11011},
        {"need auth", 1027, -1, 11011},
        {"update failed", 1023, -1, 11010},    {"update failed", 1022, -1, 11011},
        {"ipc rule not met", 1022, -1, 11013}, {"ipc rule not met", 1023, -1, 11011},
        {"device is activated", 1027, -1, 11006}, {"", 1023, -1, 11011},
    };
    for (const Row& r : rows)
        EXPECT_EQ(DeviceInfo::jobResultCode(r.result, r.eventType, r.status), r.code)
            << r.result << " / " << r.eventType;
}

// A job number other than 0 marks the job as running, and a result without one is dropped.
TEST(JobResults, PostedOnlyWhileTheJobRuns)
{
    DeviceHandle d = makeDevice();
    d->onUpdateResult(R"({"dev id":"dev-1","result":"success"})");
    EXPECT_TRUE(posted(d.get()).isEmpty()); // no job: a late result

    // Of the three results that follow, two are posted: the text that is not JSON names no device
    // and is ignored, while a result for dev-2 is reported with a code of its own.
    d->updateJob.store(5);
    d->onUpdateResult(R"({"dev id":"dev-1","result":"success"})");
    d->onUpdateResult(R"({"dev id":"dev-2","result":"success"})");
    d->onUpdateResult("not json");
    auto events = posted(d.get());
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0], qMakePair(1023, 11000));
    EXPECT_EQ(events[1], qMakePair(1023, 11008)); // another device's result

    // Each kind of result checks its own job number and posts its own event type, 1022 for the
    // activation and 1027 for the automatic one.
    d->activateJob.store(6);
    d->onActivateResult(R"({"dev id":"dev-1","result":"rule not met"})");
    d->autoActivateJob.store(7);
    d->onAutoActivateResult(R"({"dev id":"dev-1","result":"weak password dictionary"})");
    events = posted(d.get());
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0], qMakePair(1022, 11004));
    EXPECT_EQ(events[1], qMakePair(1027, 11005));
    // The numbers belong to no real job, so they are cleared before the device goes.
    d->updateJob.store(0);
    d->activateJob.store(0);
    d->autoActivateJob.store(0);
}

TEST(ExportCallback, KeepsTheBytesAfterTheHeadAndOpensNoDialog)
{
    DeviceHandle d = makeDevice();
    d->status.store(0);
    // The callback gets a head of 40 bytes followed by the data, and its length counts the data
    // alone: 13 is the length of "configuration", although the buffer holds 53 bytes.
    QByteArray data(40, 'h');
    data += "configuration";
    bool dialog = false;
    // The chooser refers to a local variable, so it is taken out again at the end of the test.
    DevicePageContracts::setSaveFileChooser([&](const QString&, const QString&, const QString&) {
        dialog = true;
        return QString();
    });
    DeviceInfo::exportConfigCallback(data.constData(), 13, d->callbackUser());
    EXPECT_FALSE(dialog) << "the callback runs inside the library's call";
    // The callback just stores the bytes and sets the delivered flag.
    EXPECT_TRUE(d->exportDelivered.load());
    EXPECT_EQ(d->exportedConfig.get(), QByteArray("configuration"));
    EXPECT_EQ(d->status.load(), 0);
    DevicePageContracts::setSaveFileChooser(nullptr);
}

} // namespace
