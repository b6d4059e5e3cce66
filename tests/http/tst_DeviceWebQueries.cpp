// DeviceInfo::checkPasswordRules and DeviceInfo::getOsdRange through the real
// client: against the simulator, or against a real device when
// KT_TEST_DEVICE_IP is set (see tests/support/SimDevice.h; read-only requests).
#include "device/DeviceInfo.h"
#include "device/json/JsonRead.h"
#include "device/json/PasswordRules.h"
#include "support/SettingsOverride.h"
#include "tests/support/SimDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using testutil::DeviceTarget;
using testutil::SimDevice;

namespace {

struct DeviceDeleter {
    void operator()(DeviceInfo* d) const { delete d; }
};
using DeviceHolder = std::unique_ptr<DeviceInfo, DeviceDeleter>;

// Builds a DeviceInfo that already carries the target's session, so no login is made here. The
// channel count matters to getOsdRange, which names every channel in its request.
DeviceHolder deviceFor(const DeviceTarget& t, int channels)
{
    DeviceHolder d(new DeviceInfo);
    // The record is filled in a local copy and handed over in one set call once address, port and
    // channel count are complete.
    SearchDevRsp r = SearchDevRsp::zeroed();
    SearchDevRsp::setField(r.ip, QByteArray::fromStdString(t.ip));
    r.webPort = t.port;
    r.channelNum = channels;
    d->record.set(r);
    d->https = t.https;
    d->cookie = QByteArray::fromStdString(t.cookie);
    d->csrfToken = QByteArray::fromStdString(t.csrfToken);
    d->user = QString::fromStdString(t.user);
    d->password = QString::fromStdString(t.password);
    return d;
}

// A parse error is not reported, since the parser's result is dropped. Pass only well-formed
// literals.
Json::Value json(const char* text)
{
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    Json::Value v;
    r->parse(text, text + std::strlen(text), &v, nullptr);
    return v;
}

// A null sim means that the tests run against a real device. Tests that change settings, set
// faults or read the request log must check it first.
class DeviceWebQueriesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (DeviceTarget::realDeviceConfigured())
            return;
        sim = new SimDevice({"--count", "2"});
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    // Faults and the request log are cleared before each test, so entry 0 of the log is the first
    // request of the running test.
    void SetUp() override
    {
        target = sim ? DeviceTarget::fromSimulator(*sim) : DeviceTarget::fromEnvironment();
        if (sim)
            sim->patch(target.ip, std::string(R"({"faults":{},"clearLog":true})"));
    }
    // Needs the simulator: sim is used without a check, so callers skip before they get here.
    void setRules(const char* passwordRules)
    {
        Json::Value p(Json::objectValue);
        p["settings"]["AccountRules"] = json(passwordRules);
        ASSERT_TRUE(sim->patch(target.ip, p));
    }
    size_t requestsSeen() const { return sim->received(target.ip).size(); }

    static SimDevice* sim;
    DeviceTarget target;
};

SimDevice* DeviceWebQueriesTest::sim = nullptr;

} // namespace

TEST_F(DeviceWebQueriesTest, RulesOnlyForEditionsThatHaveThem)
{
    DeviceHolder d = deviceFor(target, 1);
    d->newPassword = QStringLiteral("x");
    // With edition 12 even the one-character password is accepted, and the empty log below shows
    // that the device was not asked at all.
    testutil::SettingsOverride edition(12, 0);
    EXPECT_EQ(d->checkPasswordRules(), PasswordRules::Accepted);
    if (sim) {
        EXPECT_EQ(requestsSeen(), 0u);
    }
}

TEST_F(DeviceWebQueriesTest, DeviceRulesDecide)
{
    if (!sim)
        GTEST_SKIP() << "changes the device's rules";
    setRules(R"({"password":{"min_length":8,"max_length":16,"character_combinations_num":2,"character_combinations":["alpha","digit"]}})");
    DeviceHolder d = deviceFor(target, 1);
    // With these rules "abcdefgh" is long enough but has one class, and "abcd1234" has the two
    // needed. "Abcd1234" fails on its capital, as "alpha" covers lower case only, and the last
    // password has 18 characters where 16 are allowed.
    const struct {
        int edition;
        const char* password;
        int expected;
    } cases[] = {
        {43, "abcdefgh", PasswordRules::TooFewClasses},
        {44, "abcd1234", PasswordRules::Accepted},
        {43, "Abcd1234", PasswordRules::UpperNotAllowed},
        {44, "abcdefghij12345678", PasswordRules::TooLong},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that each case runs under its own edition.
        testutil::SettingsOverride edition(c.edition, 0);
        d->newPassword = QString::fromLatin1(c.password);
        EXPECT_EQ(d->checkPasswordRules(), c.expected) << c.password;
    }
    // The first logged request belongs to the first case. The rules are asked for with an empty
    // body.
    const Json::Value rec = sim->received(target.ip)[0];
    EXPECT_EQ(rec["path"].asString(), "/API/AccountRules/Get");
    EXPECT_EQ(rec["body"].asString(), "");

    setRules(R"({})"); // an answer without data.password allows no character class
    testutil::SettingsOverride edition(43, 0);
    d->newPassword = QStringLiteral("abc");
    // Length is judged before character classes: "abc" is reported as too short although its
    // letters are not allowed either. The eight letters below pass the length check and fail on
    // the class.
    EXPECT_EQ(d->checkPasswordRules(), PasswordRules::TooShort);
    d->newPassword = QStringLiteral("abcdefgh");
    EXPECT_EQ(d->checkPasswordRules(), PasswordRules::LowerNotAllowed);
}

TEST_F(DeviceWebQueriesTest, NoUsableAnswerGives201)
{
    if (!sim)
        GTEST_SKIP() << "needs fault switches";
    testutil::SettingsOverride edition(43, 0);
    DeviceHolder d = deviceFor(target, 1);
    d->newPassword = QStringLiteral("abcd1234");
    // In one case an answer arrives that is not JSON, in the other none arrives. Callers get the
    // same code for both.
    for (const char* fault : {R"({"badJson":true})", R"({"drop":true})"}) {
        sim->setFaults(target.ip, json(fault));
        EXPECT_EQ(d->checkPasswordRules(), PasswordRules::NoAnswer) << fault;
    }
    // The faults go first, so that the stale session alone causes the next failure.
    sim->clearFaults(target.ip);
    d->cookie = QByteArray("session=stale"); // HTTP 401
    EXPECT_EQ(d->checkPasswordRules(), PasswordRules::NoAnswer);
}

TEST_F(DeviceWebQueriesTest, OsdRangeAsksEveryChannelAndReadsTheFirst)
{
    DeviceHolder d = deviceFor(target, 4);
    if (sim) {
        sim->patch(target.ip, std::string(R"({"channelCount":4,"settings":{"OSDRange":{"x_max":0,"y_max":1080}}})"));
    }
    // Both are input and output: getOsdRange overwrites a value only when the device supplies a
    // usable one.
    int x = 704, y = 576;
    d->getOsdRange(&x, &y);
    // The range of a real device is not known beforehand, so only its sign is checked. The return
    // also keeps the code below from using a null sim.
    if (!sim) {
        EXPECT_GT(x, 0);
        EXPECT_GT(y, 0);
        return;
    }
    EXPECT_EQ(x, 704); // 0 from the device keeps the caller's value
    EXPECT_EQ(y, 1080);
    const Json::Value rec = sim->received(target.ip)[0];
    EXPECT_EQ(rec["path"].asString(), "/API/ChannelConfig/OSD/Range");
    // Four channels in the record give CH1 to CH4. The text is compared whole, so key order and
    // spacing count too.
    EXPECT_EQ(rec["body"].asString(), R"({"channel":["CH1","CH2","CH3","CH4"],"version":"1.0"})");
    EXPECT_EQ(rec["result"].asString(), "success");

    sim->patch(target.ip, std::string(R"({"settings":{"OSDRange":{"x_max":2560,"y_max":1440}}})"));
    d->getOsdRange(&x, &y);
    EXPECT_EQ(x, 2560);
    EXPECT_EQ(y, 1440);

    sim->setFaults(target.ip, json(R"({"badJson":true})"));
    // Two different small values, so a swap or a partial write after the unreadable answer would
    // be noticed.
    x = 1, y = 2;
    d->getOsdRange(&x, &y);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
}
