// The web road of the task bodies against a device whose replies are written
// byte for byte: how each reply is judged, and what reboot and password
// change make of malformed key exchanges and replies.
#include "support/TsanDefaults.h"
#include "support/LoopbackListener.h"
#include "operations/CannedHttpServer.h"

#include "device/DeviceInfo.h"
#include "device/crypto/DeviceApiCrypto.h"
#include "engine/EngineTestKit.h"
#include "operations/PasswordChangeTask.h"
#include "operations/RebootTask.h"
#include "operations/frame/TaskWebClient.h"
#include "operations/frame/TransKeyExchange.h"
#include "support/SettingsOverride.h"
#include "table/DeviceTableKind.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <memory>

using optest::CannedHttpServer;

namespace {

// A salt entry the client can prove over, and a device key it can seal to
// (the curve's base point).
const std::string kSalt = R"({"key":"c2FsdHNhbHRzYWx0c2FsdA==","iter":10,"seq":7})";
// The length is passed as 32 because the bytes hold zeros, at which a C string would end. The "0"
// is a text character set in front of the base64, and the cases with a bad key vary exactly this
// text.
const std::string kDeviceKey = "0" + base64Encode(reinterpret_cast<const unsigned char*>(
                                                      "\x09\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"),
                                                  32);

// Pastes the entries as raw JSON between the brackets without checking them, so a case can pass
// malformed ones. The caller writes the comma between two entries, as in keyReply(kSalt + "," +
// publicEntry(kDeviceKey)).
std::string keyReply(const std::string& entries)
{
    return R"({"result":"success","data":{"Key_lists":[)" + entries + "]}}";
}

// The seq is 8 where kSalt has 7, so a request body shows which of the two entries each of its
// parts was built from.
std::string publicEntry(const std::string& key)
{
    return R"({"key":")" + key + R"(","seq":8})";
}

// Points one device record at a local server with canned replies. The server is a member, so its
// port is known before SetUp writes it into the record.
class TaskFrame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The second argument selects the road: 0 is the web road that these tests need.
        m_settings = std::make_unique<testutil::SettingsOverride>(0, 0);
        m_device = new DeviceInfo;
        enginetest::setRecord(*m_device, "127.0.0.1", m_server.port(), 0, "00:11:22:33:44:55");
        // Newpass123 is the new password, and the password test later searches the written body
        // for this very text.
        m_device->setLoginAndStreamParams("admin", "admin123", "Newpass123", "Newpass123", QString(), QString(),
                                          QString(), 0, 0, 0, 0, 0, 0);
        // The session is filled in by hand, so no login takes up a canned reply and the request
        // counts cover the task's own requests only.
        m_device->cookie = QByteArrayLiteral("session=1");
        m_device->csrfToken = QByteArrayLiteral("token");
    }
    void TearDown() override { DeviceInfo::retire(m_device); }

    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const auto& r : m_server.requests())
            out.push_back(r.path);
        return out;
    }

    CannedHttpServer m_server;
    DeviceInfo* m_device = nullptr;
    // Made in SetUp, hence a pointer. As the last member it is destroyed first, but still after
    // TearDown has retired the device, so the override covers the device's whole life.
    std::unique_ptr<testutil::SettingsOverride> m_settings;
};

// One canned reply and the three verdicts expected of it. The verdicts are independent: status 500
// with a success body fails transport and statusAlone but passes result.
struct JudgeCase
{
    int status;
    const char* body;
    bool transport, result, statusAlone;
};

} // namespace

TEST_F(TaskFrame, EachReplyIsJudgedByTheThreeTests)
{
    // The rows separate the tests. "{}" parses, so transport holds, yet it names no success, so
    // result fails; it names no refusal either, so the status alone still passes. The HTML body
    // does not parse and loses transport as well.
    const JudgeCase cases[] = {
        {200, R"({"result":"success"})", true, true, true},
        // A refusal that parses is never a success, even where the status alone decides.
        {200, R"({"result":"failed"})", true, false, false},
        {200, "{}", true, false, true},
        // An empty body (a device going down to restart) keeps the status's word.
        {200, "", false, false, true},
        {200, "<html>busy</html>", false, false, true},
        {500, R"({"result":"success"})", false, true, false},
        {401, "", false, false, false},
    };
    for (const JudgeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        m_server.setReplies({{c.status, c.body}});
        TaskWebClient client(*m_device);
        const TaskWebReply reply = client.post("/API/Test/Set", std::string("{}"));
        EXPECT_EQ(reply.transportOk(), c.transport);
        EXPECT_EQ(reply.resultOk(), c.result);
        EXPECT_EQ(reply.statusAloneOk(), c.statusAlone);
    }
}

// The replies are served in order, one for each request. A request count of 1 means the task
// stopped after the key exchange and sent no reboot command.
struct RebootReplyCase
{
    const char* name;
    std::vector<std::pair<int, std::string>> replies;
    int status;
    std::size_t requests;
};

TEST_F(TaskFrame, RebootStatusForEachReply)
{
    // Refused needs a reply that parses without reporting success, so "{}" counts as refused. A
    // reply that does not parse, such as an empty body or the timed-out text, gives NoReply even
    // with status 200. A key exchange without a usable salt entry also ends in NoReply, because
    // the command cannot be sent without its proof.
    const RebootReplyCase cases[] = {
        {"accepted", {{200, keyReply(kSalt)}, {200, R"({"result":"success"})"}}, RebootTask::Accepted, 2},
        {"accepted whatever the HTTP status", {{200, keyReply(kSalt)}, {500, R"({"result":"success"})"}},
         RebootTask::Accepted, 2},
        {"refused", {{200, keyReply(kSalt)}, {200, R"({"result":"failed"})"}}, RebootTask::Refused, 2},
        {"no result member", {{200, keyReply(kSalt)}, {200, "{}"}}, RebootTask::Refused, 2},
        {"empty reply", {{200, keyReply(kSalt)}, {200, ""}}, RebootTask::NoReply, 2},
        {"timed-out text", {{200, keyReply(kSalt)}, {200, "Connection timed out"}}, RebootTask::NoReply, 2},
        {"key exchange 401", {{401, R"({"result":"unauthorized"})"}}, RebootTask::NoReply, 1},
        {"no salt delivered", {{200, R"({"result":"failed"})"}}, RebootTask::NoReply, 1},
        {"empty salt", {{200, keyReply(R"({"key":"","iter":10,"seq":1})")}}, RebootTask::NoReply, 1},
        {"Key_lists not a list", {{200, R"({"data":{"Key_lists":{"key":"c2FsdA=="}}})"}}, RebootTask::NoReply, 1},
        {"seq as text", {{200, keyReply(R"({"key":"c2FsdA==","iter":10,"seq":"1"})")}}, RebootTask::NoReply, 1},
        {"no iteration count", {{200, keyReply(R"({"key":"c2FsdA==","seq":1})")}}, RebootTask::NoReply, 1},
    };
    for (const RebootReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.setReplies(c.replies);
        EXPECT_EQ(RebootTask::reboot(*m_device), c.status);
        // The count is for this case alone, so the check relies on setReplies starting the request
        // list afresh.
        EXPECT_EQ(m_server.requests().size(), c.requests);
    }
}

// The request count tells how far the change got: 1 is the account read, 2 adds the key exchange,
// 3 adds the write.
struct PasswordReplyCase
{
    const char* name;
    std::vector<std::pair<int, std::string>> replies;
    int status;
    std::size_t requests;
};

TEST_F(TaskFrame, PasswordChangeStatusForEachReply)
{
    // The member x stands for account data the task has no use for. It must come back unchanged in
    // the write, which the end of the test checks.
    const std::string account = R"({"result":"success","data":{"user_info":{"ADMIN":{"username":"admin","x":[1]}}}})";
    // A device key that is empty, too short or absent must stop the change before the write, hence
    // 2 requests. The write itself is judged by its result member, so status 500 with success
    // still counts as Changed.
    const PasswordReplyCase cases[] = {
        {"changed, reply not 200", {{200, account}, {200, keyReply(kSalt + "," + publicEntry(kDeviceKey))},
                                    {500, R"({"result":"success"})"}},
         PasswordChangeTask::Changed, 3},
        {"empty device key", {{200, account}, {200, keyReply(kSalt + "," + publicEntry(""))}},
         PasswordChangeTask::Failed, 2},
        {"one-character device key", {{200, account}, {200, keyReply(kSalt + "," + publicEntry("0"))}},
         PasswordChangeTask::Failed, 2},
        {"short device key", {{200, account}, {200, keyReply(kSalt + "," + publicEntry("0c2hvcnQ="))}},
         PasswordChangeTask::Failed, 2},
        {"no public-key entry", {{200, account}, {200, keyReply(kSalt)}}, PasswordChangeTask::Failed, 2},
        {"no salt", {{200, account}, {200, keyReply(R"({"iter":10,"seq":1},)" + publicEntry(kDeviceKey))}},
         PasswordChangeTask::Failed, 2},
        {"ADMIN not an object", {{200, R"({"result":"success","data":{"user_info":{"ADMIN":"admin"}}})"}},
         PasswordChangeTask::Failed, 1},
        {"account read 404", {{404, ""}}, PasswordChangeTask::Failed, 1},
        {"write refused", {{200, account}, {200, keyReply(kSalt + "," + publicEntry(kDeviceKey))},
                           {200, R"({"result":"rule not met"})"}},
         PasswordChangeTask::Failed, 3},
    };
    enginetest::RecordingPage page;
    // Registered under the table kind of the password change, so the page hears the task finish.
    // It hears 0 for failed cases too; the outcome is told by the device's status.
    m_device->registerPage(ChangePasswordTable, &page);
    for (const PasswordReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.setReplies(c.replies);
        PasswordChangeTask::changeDevicePassword(m_device);
        EXPECT_EQ(m_device->status.load(), c.status);
        EXPECT_EQ(m_server.requests().size(), c.requests);
        EXPECT_EQ(page.lastFinished(), 0);
    }
    // The write of the first case carried the device's ADMIN members back.
    m_server.setReplies({{200, account}, {200, keyReply(kSalt + "," + publicEntry(kDeviceKey))},
                         {200, R"({"result":"success"})"}});
    PasswordChangeTask::changeDevicePassword(m_device);
    const auto requests = m_server.requests();
    // An assertion that stops the test, since the checks below index all three requests.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body, "{}");
    // Salt and public key are asked for in one exchange, which is why a single canned reply
    // carries both entries.
    EXPECT_EQ(requests[1].body, R"({"data":{"type":["base_salt","base_x_public"]}})");
    Json::Value body;
    ASSERT_TRUE(Json::Reader().parse(requests[2].body, body));
    // The new password must not travel as plain text anywhere in the body.
    EXPECT_EQ(requests[2].body.find("Newpass123"), std::string::npos);
    // rfind with position 0 can match only at the start, so this tests a prefix. It reads the raw
    // text because the order of members is lost once the body is parsed.
    EXPECT_EQ(requests[2].body.rfind(R"({"data":{"base_secondary_authentication":{"cipher":")", 0), 0u);
    const Json::Value& admin = body["data"]["user_info"]["ADMIN"];
    EXPECT_EQ(admin["username"].asString(), "admin");
    EXPECT_EQ(admin["x"][0].asInt(), 1);
    // 8 is the seq of the public-key entry, which the encrypted password must name; the
    // authentication proof below names the salt's 7.
    EXPECT_EQ(admin["base_enc_password"]["seq"].asInt(), 8);
    EXPECT_EQ(admin["base_enc_password"]["peer_key"].asString().substr(0, 1), "0");
    EXPECT_EQ(body["data"]["base_secondary_authentication"]["seq"].asInt(), 7);
    EXPECT_EQ(body["version"].asString(), "1.0");
}

// A device that never answers: each request ends at the client's limit with
// the timed-out text, and the task with its no-reply status.
TEST_F(TaskFrame, SilentDeviceEndsTheTaskAtTheTimeLimit)
{
    // The limit is shared by every client in the process, so it is saved here and put back at the
    // end.
    const int saved = TaskWebClient::totalTimeoutMs.load();
    TaskWebClient::totalTimeoutMs.store(300);
    int port = 0;
    const int silent = testutil::listenOnLoopback(&port); // accepts connections, never reads or answers
    ASSERT_GE(silent, 0);
    // Replaces the port set in SetUp, so the canned server takes no part in this test.
    enginetest::setRecord(*m_device, "127.0.0.1", port, 0, "00:11:22:33:44:55");
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(RebootTask::reboot(*m_device), RebootTask::NoReply);
    PasswordChangeTask::changeDevicePassword(m_device);
    EXPECT_EQ(m_device->status.load(), PasswordChangeTask::Failed);
    // Each task gives up at its first request, so two limits of 300 ms make about 600 ms. The
    // bound of 3000 leaves room for a slow machine.
    EXPECT_LT(clock.elapsed(), 3000);
    ::close(silent);
    TaskWebClient::totalTimeoutMs.store(saved);
}

// The bodies are compared as whole text, so the order of the types and the absence of spaces count
// too.
TEST(TransKeyRequest, BodyNamesTheTypesInOrder)
{
    using K = TransKeyExchange::KeyType;
    EXPECT_EQ(TransKeyExchange::requestBody({K::Salt}), R"({"data":{"type":["base_salt"]}})");
    EXPECT_EQ(TransKeyExchange::requestBody({K::Salt, K::PublicKey}),
              R"({"data":{"type":["base_salt","base_x_public"]}})");
}
