// Operation 13 against the simulated devices: the status of each outcome on
// both roads, the device's account rules (checked before anything of the
// change is sent), what the device received and that the new password is
// the one it wants at the next login.
#include "support/TsanDefaults.h"
#include "operations/OperationSimFixture.h"

#include "operations/PasswordChangeTask.h"
#include "table/DeviceTableKind.h"

using namespace optest;
using enginetest::RecordingPage;

namespace {

// Changes passwords end to end on simulated devices and judges each change from three sides: the
// status the task leaves, the password the device then holds and the requests in its log. One
// simulator, started before the first device test and stopped after the last, is shared through
// this pointer. A case resets its device, plants its faults, calls change() and compares; the
// reset comes first because it also clears faults. SettingsOverride picks the edition with its
// first number and the road with its second, 0 for web and 1 for library. The last test calls
// static checks and needs no device.
OperationSim* sim = nullptr;

Json::Value parsed(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

class PasswordChange : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The tests divide these devices by index: the web road takes 0 to 6, the library road 8
        // to 18 and the device rules 20. A new table row takes one more index, so the ranges must
        // stay apart and below 24.
        sim = new OperationSim(24);
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        sim->stop();
        delete sim;
        sim = nullptr;
    }

    // Changes the password of device index to newPassword on the road of the
    // settings; the device's state afterwards.
    static Json::Value change(std::size_t index, const QString& newPassword, int* status,
                              const QString& confirmation = QString())
    {
        DeviceHandle d = sim->device(index);
        // A null confirmation means "repeat the new password"; an empty string that is not null
        // would be passed on as given.
        d->setLoginAndStreamParams(QString::fromLatin1(kUser), QString::fromLatin1(kPassword), newPassword,
                                   confirmation.isNull() ? newPassword : confirmation, QString(), QString(), QString(),
                                   0, 0, 0, 0, 0, 0);
        RecordingPage page;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function has to return the device's state.
        EXPECT_TRUE(OperationSim::run(d.get(), DeviceInfo::doChangePasswordWork, ChangePasswordTable, page));
        *status = d->status.load();
        EXPECT_EQ(page.lastFinished(), 0);
        return sim->sim().device(sim->address(index));
    }

    // The status of a session opened with password (0: it opened).
    static int loginWith(std::size_t index, const char* password)
    {
        DeviceHandle d = sim->device(index, QString::fromLatin1(password));
        RecordingPage page;
        d->registerPage(UpgradeTable, &page);
        EXPECT_TRUE(DeviceInfo::addTask(DeviceInfo::doMatchVersionWork, d.get(), 0));
        // Waits for both signs of the end, so that the status is final when read and the local
        // page is not destroyed while the task can still call it.
        EXPECT_TRUE(testutil::waitFor([&] { return page.heardFinished() && !d->isBusy(); }, 20000));
        return d->status.load();
    }

    // Gives a device back its usual password and an empty log, and removes both kinds of fault:
    // web faults through clearFaults, the library fault by patching in an empty object. Account
    // layout and extra accounts are not touched, so a test that changes them restores them itself.
    static void reset(std::size_t index)
    {
        const std::string ip = sim->address(index);
        sim->sim().clearFaults(ip);
        Json::Value patch;
        patch["password"] = kPassword;
        patch["clearLog"] = true;
        patch["lib"]["fault"] = Json::Value(Json::objectValue);
        sim->sim().patch(ip, patch);
    }
};

// No request body the device received holds the new password in clear.
void expectNoClearPassword(const std::string& ip, const std::string& password)
{
    // The raw body text is searched, so the password is found whichever field holds it. The log
    // reaches back to the last reset, which keeps earlier cases out.
    for (const Json::Value& r : sim->sim().received(ip))
        EXPECT_EQ(r["body"].asString().find(password), std::string::npos) << r["path"].asString();
}

// The three expectations are separate because they can disagree: when the write's reply is not
// JSON, the task reports Failed although the write was sent and the device has already taken the
// new password.
struct WebCase
{
    const char* name;
    const char* newPassword;
    const char* faults; // web faults, or null
    int status;
    bool writeSent;
    bool changed;
};

} // namespace

TEST_F(PasswordChange, WebRoadStatusOfEachOutcome)
{
    testutil::SettingsOverride settings(0, 0);
    // A dropped account read stops the change before the write, while a read answered with
    // "failed" does not: the write then goes out without the account's other fields.
    const WebCase cases[] = {
        {"changed", "Newpass123", nullptr, PasswordChangeTask::Changed, true, true},
        {"device refuses the write", "Newpass123",
         R"({"path":"/API/SystemConfig/User/Set","result":"failed"})", PasswordChangeTask::Failed, true, false},
        {"device's own rules refuse it", "short", nullptr, PasswordChangeTask::Failed, true, false},
        {"account read unanswered", "Newpass123", R"({"path":"/API/SystemConfig/User/Get","drop":true})",
         PasswordChangeTask::Failed, false, false},
        {"key exchange not JSON", "Newpass123", R"({"path":"/API/Maintenance/TransKey/Get","badJson":true})",
         PasswordChangeTask::Failed, false, false},
        {"write reply not JSON", "Newpass123", R"({"path":"/API/SystemConfig/User/Set","badJson":true})",
         PasswordChangeTask::Failed, true, true},
        {"account read refused: the write still goes", "Newpass123",
         R"({"path":"/API/SystemConfig/User/Get","result":"failed"})", PasswordChangeTask::Changed, true, true},
    };
    // A device for each row, so device 0 still holds the password of the first row when the logins
    // at the end try it.
    std::size_t index = 0;
    for (const WebCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ip = sim->address(index);
        reset(index);
        if (c.faults)
            sim->sim().setFaults(ip, parsed(c.faults));
        int status = -1;
        const Json::Value state = change(index, QString::fromLatin1(c.newPassword), &status);
        EXPECT_EQ(status, c.status);
        // Compares the password stored in the device, not the status, which shows a change that
        // happened behind a failed reply.
        EXPECT_EQ(state["password"].asString(), c.changed ? c.newPassword : kPassword);
        const Json::Value write = sim->lastReceived(ip, "/API/SystemConfig/User/Set");
        EXPECT_EQ(!write.isNull(), c.writeSent);
        expectNoClearPassword(ip, c.newPassword);
        if (!write.isNull()) {
            const Json::Value body = parsed(write["body"].asString());
            EXPECT_EQ(body["version"].asString(), "1.0");
            EXPECT_EQ(body["data"]["type"].asString(), "SavePassword");
            EXPECT_TRUE(body["data"]["base_secondary_authentication"].isObject());
            const Json::Value& admin = body["data"]["user_info"]["ADMIN"];
            EXPECT_TRUE(admin["base_enc_password"]["cipher"].isString());
            // What the account read gave goes back unchanged beside the password.
            const bool readGave = std::string(c.name).find("account read refused") == std::string::npos;
            // readGave comes from the text of the case name, so renaming that row changes what is
            // expected here. Without a read the member is absent, and asString() of an absent
            // member is empty.
            EXPECT_EQ(admin["username"].asString(), readGave ? kUser : "");
            // Four members when the account read succeeded, the encrypted password alone when it
            // was refused. The count holds because admin is a const reference: reading a missing
            // member through a non-const value would insert it.
            EXPECT_EQ(admin.size(), readGave ? 4u : 1u);
        }
        ++index;
    }
    // The changed device wants the new password at its next login.
    EXPECT_EQ(loginWith(0, kPassword), 3);
    EXPECT_EQ(loginWith(0, "Newpass123"), 0);
}

// setSent tells whether the log holds a "set-records" entry, which is not quite the same as a set
// having gone out: the row where the set is answered with 2 expects none.
struct LibraryCase
{
    const char* name;
    const char* libPatch; // "lib" patch of the device, or null
    const char* newPassword;
    const char* confirmation;
    int status;
    bool setSent;
    int records; // records the set carried
};

TEST_F(PasswordChange, LibraryRoadStatusOfEachOutcome)
{
    testutil::SettingsOverride settings(0, 1);
    // The limits are tested from both sides or just past them: the short layout carries the 8
    // bytes of "Short123" but not the 9 of "Short1234", and the long layout refuses a password of
    // 33. Refusals by length or character leave no set in the log, whereas "onlylower" is sent and
    // turned down by the device.
    const LibraryCase cases[] = {
        {"long layout", R"({"longAccountLayout":true})", "Longpass12345678", nullptr, PasswordChangeTask::Changed,
         true, 1},
        {"short layout, 8 bytes", R"({"longAccountLayout":false})", "Short123", nullptr, PasswordChangeTask::Changed,
         true, 1},
        {"short layout, too long to carry: refused, not cut", R"({"longAccountLayout":false})", "Short1234", nullptr,
         PasswordChangeTask::TooLong, false, 0},
        {"long layout, too long to carry", R"({"longAccountLayout":true})", "Abcdefghij1234567890abcdefghij123",
         nullptr, PasswordChangeTask::TooLong, false, 0},
        {"several accounts: all go back, only the first changes", R"({"extraAccounts":2})", "Several123", nullptr,
         PasswordChangeTask::Changed, true, 3},
        {"no account delivered", R"({"fault":{"command":505,"op":2,"noRecords":true}})", "Newpass123", nullptr,
         PasswordChangeTask::Failed, false, 0},
        {"account read refused", R"({"fault":{"command":505,"op":2,"result":0}})", "Newpass123", nullptr,
         PasswordChangeTask::Failed, false, 0},
        {"set answered 2", R"({"fault":{"command":505,"op":4,"result":2}})", "Newpass123", nullptr,
         PasswordChangeTask::Failed, false, 0},
        {"device's own rules refuse it", nullptr, "onlylower", nullptr, PasswordChangeTask::Failed, true, 1},
        // Offset 16 of the short layout is the user name, as 112 is in the
        // long one: the confirmation never reaches the record.
        {"short layout: the record names the session's user", R"({"longAccountLayout":false})", "Short123",
         "Short124", PasswordChangeTask::Changed, true, 1},
        {"not Latin-1: refused before sending", nullptr, "Pass\u20ac1234", nullptr,
         PasswordChangeTask::CharacterNotAllowed, false, 0},
    };
    // Starts past the devices of the web test, whose passwords and logs are therefore left alone.
    // Device 8 gets the first row's password and is logged into at the end.
    std::size_t index = 8;
    for (const LibraryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ip = sim->address(index);
        reset(index);
        // Has to follow reset(), which would wipe a library fault patched in before it. A null
        // patch leaves the device's library settings as they are.
        if (c.libPatch) {
            Json::Value patch;
            patch["lib"] = parsed(c.libPatch);
            sim->sim().patch(ip, patch);
        }
        int status = -1;
        const QString confirmation = c.confirmation ? QString::fromLatin1(c.confirmation) : QString();
        // Read as UTF-8 for the row with the euro sign: taken as Latin-1, its bytes would become
        // separate Latin-1 characters and the refusal would not be reached.
        const Json::Value state = change(index, QString::fromUtf8(c.newPassword), &status, confirmation);
        EXPECT_EQ(status, c.status);
        // No row here changes the password behind a failed status, so the status alone decides
        // which password is expected.
        EXPECT_EQ(state["password"].asString(), status == PasswordChangeTask::Changed ? c.newPassword : kPassword);
        const Json::Value set = sim->lastReceived(ip, "set-records");
        EXPECT_EQ(!set.isNull(), c.setSent);
        if (!set.isNull()) {
            const Json::Value detail = parsed(set["body"].asString());
            EXPECT_EQ(detail["records"].asInt(), c.records);
            EXPECT_TRUE(detail["modified"].asBool());
            // Holds for the row confirmed with "Short124" too, so the name in the record comes
            // from the session and not from the confirmation.
            EXPECT_EQ(detail["name"].asString(), kUser);
        }
        // Takes back what reset() leaves alone, the account layout and the extra accounts.
        Json::Value undo;
        undo["lib"]["longAccountLayout"] = true;
        undo["lib"]["extraAccounts"] = 0;
        sim->sim().patch(ip, undo);
        ++index;
    }
    // The changed device wants the new password at its next login.
    EXPECT_EQ(loginWith(8, kPassword), 3);
    EXPECT_EQ(loginWith(8, "Longpass12345678"), 0);
}

struct RuleCase
{
    const char* newPassword;
    const char* classes; // character classes the device allows, JSON list; null: its defaults
    int status;
};

// Editions 43 and 44 check the new password against the device's rules before
// anything of the change goes out.
TEST_F(PasswordChange, DeviceRulesDecideBeforeAnythingIsSent)
{
    testutil::SettingsOverride settings(43, 0);
    // Where a class list is given, it leaves out one class the password uses: "abcdEFgh1" against
    // alpha and ALPHA fails on its digit and gives 57. Rows without a list are judged by the
    // device's default rules.
    const RuleCase cases[] = {
        {"admin", nullptr, 52},
        {"Ab1", nullptr, 53},
        {"Abcdefgh123456789", nullptr, 54},
        {"abcdEF12", R"(["ALPHA","digit"])", 55},
        {"ABCDef12", R"(["alpha","digit"])", 56},
        {"abcdEFgh1", R"(["alpha","ALPHA"])", 57},
        {"abcd12!!", R"(["alpha","digit"])", 58},
        {"abcd12()", nullptr, 59},
        {"abcdefgh", nullptr, 60},
        {"Abcd1234", nullptr, PasswordChangeTask::Changed},
    };
    const std::size_t index = 20;
    const std::string ip = sim->address(index);
    // Taken before the first patch. Each case edits a copy of it, so the class list of one row
    // does not carry over to the next.
    const Json::Value defaults = sim->sim().device(ip)["settings"]["AccountRules"];
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.newPassword);
        reset(index);
        Json::Value rules = defaults;
        if (c.classes)
            rules["password"]["character_combinations"] = parsed(c.classes);
        Json::Value patch;
        patch["settings"]["AccountRules"] = rules;
        sim->sim().patch(ip, patch);
        int status = -1;
        const Json::Value state = change(index, QString::fromLatin1(c.newPassword), &status);
        EXPECT_EQ(status, c.status);
        const std::vector<std::string> paths = sim->receivedPaths(ip, "http");
        EXPECT_TRUE(contains(paths, "/API/AccountRules/Get"));
        EXPECT_EQ(contains(paths, "/API/SystemConfig/User/Set"), c.status == PasswordChangeTask::Changed);
        // The key exchange is checked as well as the write: a refused password must not even start
        // the exchange that precedes sending it.
        EXPECT_EQ(contains(paths, "/API/Maintenance/TransKey/Get"), c.status == PasswordChangeTask::Changed);
    }
    // Rules that cannot be read end the task with 30.
    reset(index);
    sim->sim().setFaults(ip, parsed(R"({"path":"/API/AccountRules/Get","badJson":true})"));
    int status = -1;
    change(index, QStringLiteral("Abcd1234"), &status);
    EXPECT_EQ(status, PasswordChangeTask::RulesUnavailable);
    // Leaves the device with the rules it started with, not those of the last patch.
    Json::Value patch;
    patch["settings"]["AccountRules"] = defaults;
    sim->sim().patch(ip, patch);
}

TEST(PasswordChangeChecks, RuleResultsAndTransferChecksAsStatuses)
{
    // Results 249 to 257 map to the status 197 lower, so 249 gives 52 and 257 gives 60. The
    // neighbours 248 and 258 test both ends of that range and fall to 30, as 201 does.
    const std::pair<int, int> rules[] = {{79, 0}, {249, 52}, {253, 56}, {257, 60}, {201, 30}, {248, 30}, {258, 30}};
    for (const auto& r : rules)
        EXPECT_EQ(PasswordChangeTask::statusForRulesResult(r.first), r.second) << r.first;
    struct Transfer { QString password; int maxBytes; int status; };
    // Length counts one byte a character, so the eight letters with an umlaut fit in 8, and the
    // limit itself is allowed: 32 passes, 33 gives 54. The explicit length 9 keeps the embedded
    // null character, at which the literal would otherwise end.
    const Transfer transfers[] = {
        {QString(), 0, 53},
        {QStringLiteral("p\u00e4sswort"), 8, 0},
        {QStringLiteral("pass\u20acword"), 0, 59},
        {QString::fromLatin1("pass\0word", 9), 0, 59},
        {QStringLiteral("12345678"), 8, 0},
        {QStringLiteral("123456789"), 8, 54},
        {QString(32, QLatin1Char('a')), 32, 0},
        {QString(33, QLatin1Char('a')), 32, 54},
    };
    for (const Transfer& t : transfers)
        EXPECT_EQ(PasswordChangeTask::transferCheck(t.password, t.maxBytes), t.status) << t.password.size();
}
