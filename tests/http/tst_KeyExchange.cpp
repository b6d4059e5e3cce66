// The key exchange end to end: the client's proof and encrypted password
// against a device that checks every proof against its own password and
// decrypts every password, refusing wrong proofs, reused seq values and
// ciphers that do not verify.
#include "device/crypto/DeviceApiCrypto.h"
#include "device/http/HttpCurlClient.h"
#include "device/json/JsonRead.h"
#include "device/json/ParseJsonText.h"
#include "tests/support/SimDevice.h"

#include <gtest/gtest.h>

using testutil::DeviceTarget;
using testutil::SimDevice;

namespace {

// A reply that is not JSON becomes a null value, whose "result" reads as an empty text. The
// comparison in the test then fails with a message and no exception is thrown.
Json::Value parsed(const std::string& text)
{
    Json::CharReaderBuilder builder;
    Json::Value root;
    return ParseJsonText(builder, text, &root, nullptr) ? root : Json::Value();
}

// One simulator with four devices serves the whole suite. The tests use devices 0, 1, 2 and 3
// respectively, so a password or activation changed by one does not disturb another; a new test
// that changes state needs a device of its own.
class KeyExchangeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // With a real device configured sim stays null, and the tests that change a device's state
        // check for that and skip.
        if (DeviceTarget::realDeviceConfigured())
            return;
        sim = new SimDevice({"--count", "4"});
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }

    // The JSON body is joined directly to the path because postJson is given address and body as
    // one string.
    std::string url(const DeviceTarget& t, const std::string& path, const std::string& body = {}) const
    {
        return t.baseUrl() + path + body;
    }
    void setUp(HttpCurlClient& c, const DeviceTarget& t) const
    {
        c.setCookie(t.cookie);
        c.setCsrfToken(t.csrfToken);
        c.setHttps(t.https);
        c.setHost(t.ip);
    }
    // One TransKey exchange; the Key_lists array.
    Json::Value keys(HttpCurlClient& c, const DeviceTarget& t, const std::string& path, const char* types) const
    {
        // types is already the text of a JSON array and goes in without quotes. A failed request
        // is only recorded here: ASSERT_TRUE cannot be used in a function that returns a value.
        EXPECT_TRUE(c.postJson(url(t, path, std::string(R"({"data":{"type":)") + types + "}}")));
        return JsonRead::path(parsed(c.response()), {"data", "Key_lists"});
    }
    // The proof is derived from the password, the salt in the entry's key and its iteration count.
    // The entry's seq goes back unchanged, as it ties the proof to the salt that was issued.
    static Json::Value secondaryAuth(const std::string& password, const Json::Value& saltEntry)
    {
        std::string cipher;
        deriveSecondaryAuthCipher(password, saltEntry["key"].asString(), cipher, saltEntry["iter"].asInt());
        Json::Value s(Json::objectValue);
        s["cipher"] = cipher;
        s["seq"] = saltEntry["seq"];
        return s;
    }
    static Json::Value encPassword(const std::string& password, const Json::Value& keyEntry)
    {
        const std::string key = keyEntry["key"].asString();
        std::string own, cipher;
        // The key carries one character in front of its base64 text, which is dropped here; the
        // same kind of prefix, "0", is put before both values sent back. The empty case is tested
        // first because substr(1) on an empty string throws.
        encryptPasswordX25519(password, key.empty() ? key : key.substr(1), own, cipher);
        Json::Value e(Json::objectValue);
        e["seq"] = keyEntry["seq"];
        e["cipher"] = "0" + cipher;
        // The device needs the client's public key to reach the same X25519 shared secret and
        // decrypt the cipher.
        e["peer_key"] = "0" + own;
        return e;
    }
    // A simulated device made factory-new again, and a client set up for it.
    DeviceTarget factoryNew(size_t index, HttpCurlClient& c) const
    {
        EXPECT_TRUE(sim->patch(sim->address(index), std::string(R"({"activated":false,"password":""})")));
        const DeviceTarget t = DeviceTarget::fromSimulator(*sim, index);
        setUp(c, t);
        return t;
    }
    static std::string tokenBody(const Json::Value& auth)
    {
        Json::Value body(Json::objectValue);
        body["version"] = "1.0";
        body["data"]["base_secondary_authentication"] = auth;
        body["data"]["file_name"] = "fw.sw";
        body["data"]["file_size"] = 2048;
        // Fills the head with 1024 byte values: 0 to 255, four times over.
        for (int i = 0; i < 1024; ++i)
            body["data"]["upgrade_head"].append(i % 256);
        return JsonRead::compact(body);
    }

    static SimDevice* sim;
};

SimDevice* KeyExchangeTest::sim = nullptr;

} // namespace

TEST_F(KeyExchangeTest, BothPathsIssueSaltsIterationsKeysAndFreshSeqs)
{
    // This test only asks for keys and changes nothing on the device, so it also runs against a
    // real one.
    const DeviceTarget t = sim ? DeviceTarget::fromSimulator(*sim, 0) : DeviceTarget::fromEnvironment();
    HttpCurlClient c;
    setUp(c, t);
    for (const char* path : {"/API/Login/TransKey/Get", "/API/Maintenance/TransKey/Get"}) {
        // The entries are expected in the order asked for, salt first, which the fixed indexes
        // below rely on.
        const Json::Value list = keys(c, t, path, R"(["base_salt","base_x_public"])");
        ASSERT_EQ(list.size(), 2u) << path;
        EXPECT_EQ(list[0]["type"].asString(), "base_salt");
        EXPECT_GE(list[0]["iter"].asInt(), 1);
        EXPECT_FALSE(list[0]["key"].asString().empty());
        EXPECT_EQ(list[1]["type"].asString(), "base_x_public");
        const std::string key = list[1]["key"].asString();
        // Stops the test unless something follows the prefix character; the pointer and length on
        // the next line depend on it.
        ASSERT_GT(key.size(), 1u);
        // An X25519 public key is 32 bytes once the prefix is skipped and the base64 decoded.
        EXPECT_EQ(base64Decode(key.data() + 1, int(key.size() - 1)).size(), 32u);
        EXPECT_NE(list[0]["seq"].asInt(), list[1]["seq"].asInt());
    }
}

TEST_F(KeyExchangeTest, FirstPasswordIsDecryptedByTheDeviceAndSeqIsSingleUse)
{
    if (!sim)
        GTEST_SKIP() << "activates the device";
    HttpCurlClient c;
    const DeviceTarget t = factoryNew(1, c);
    const std::string ip = t.ip;
    // Sends one encrypted password and returns the device's result word, so each attempt below
    // differs only in what it passes in.
    const auto firstPassword = [&](const Json::Value& enc) {
        Json::Value body(Json::objectValue);
        body["version"] = "1.0";
        body["data"]["base_enc_password"] = enc;
        EXPECT_TRUE(c.postJson(url(t, "/API/FirstLogin/Password/Set", JsonRead::compact(body))));
        return parsed(c.response())["result"].asString();
    };

    // A cipher with one character changed does not verify.
    Json::Value entry = keys(c, t, "/API/Login/TransKey/Get", R"(["base_x_public"])")[0];
    Json::Value enc = encPassword("Start#2026", entry);
    std::string cipher = enc["cipher"].asString();
    // Swapping to 'A', or to 'B' where 'A' already stands, changes the text for certain and keeps
    // it valid base64. Index 5 lies past the "0" prefix, so the encrypted data itself is altered.
    cipher[5] = cipher[5] == 'A' ? 'B' : 'A';
    enc["cipher"] = cipher;
    EXPECT_EQ(firstPassword(enc), "enc_password_failed");
    EXPECT_FALSE(sim->device(ip)["activated"].asBool());

    // A new entry is fetched so that this attempt does not depend on what the failed one did to
    // its seq.
    entry = keys(c, t, "/API/Login/TransKey/Get", R"(["base_x_public"])")[0];
    enc = encPassword("Start#2026", entry);
    EXPECT_EQ(firstPassword(enc), "success");
    Json::Value d = sim->device(ip);
    EXPECT_TRUE(d["activated"].asBool());
    // Comparing the stored password shows that the device really decrypted it, not merely that it
    // answered "success".
    EXPECT_EQ(d["password"].asString(), "Start#2026");

    // The same seq again: refused even with a fresh, valid cipher.
    ASSERT_TRUE(sim->patch(ip, std::string(R"({"activated":false})")));
    // The device was set back to not activated just before, so the refusal comes from the used seq
    // and not from the device already having a password.
    EXPECT_EQ(firstPassword(encPassword("Other#2026", entry)), "enc_password_failed");
    EXPECT_EQ(sim->device(ip)["password"].asString(), "Start#2026");

    // A salt entry's seq is not a key entry's.
    const Json::Value salt = keys(c, t, "/API/Login/TransKey/Get", R"(["base_salt"])")[0];
    Json::Value wrongKind = encPassword("Other#2026", entry);
    // The salt's seq has not been used yet, so this refusal is about the kind of entry and not
    // about reuse.
    wrongKind["seq"] = salt["seq"];
    EXPECT_EQ(firstPassword(wrongKind), "enc_password_failed");
}

TEST_F(KeyExchangeTest, ProofIsCheckedAgainstTheStoredPasswordOnce)
{
    if (!sim)
        GTEST_SKIP() << "requests an upgrade token";
    const std::string ip = sim->address(2);
    DeviceTarget t = DeviceTarget::fromSimulator(*sim, 2);
    HttpCurlClient c;
    setUp(c, t);
    const std::string tokenPath = "/API/Maintenance/SystemUpgrade/Token";
    // Reads the client's latest reply, so it has to be called before the next request is sent.
    const auto result = [&] { return parsed(c.response())["result"].asString(); };

    for (int iterations : {1, 1000, 50000}) {
        // The count is changed before the salt is requested, because the salt entry tells the
        // client how many iterations to use.
        ASSERT_TRUE(sim->patch(ip, "{\"iterations\":" + std::to_string(iterations) + "}"));
        const Json::Value salt = keys(c, t, "/API/Maintenance/TransKey/Get", R"(["base_salt"])")[0];
        EXPECT_EQ(salt["iter"].asInt(), iterations);
        // postJson returning true means only that a reply arrived; a refused proof also comes back
        // this way, and the result word tells the two apart.
        ASSERT_TRUE(c.postJson(url(t, tokenPath, tokenBody(secondaryAuth(t.password, salt)))));
        EXPECT_EQ(result(), "success") << iterations;
        // Reusing the seq of an accepted proof.
        ASSERT_TRUE(c.postJson(url(t, tokenPath, tokenBody(secondaryAuth(t.password, salt)))));
        EXPECT_EQ(result(), "secondary_auth_failed");
    }

    Json::Value salt = keys(c, t, "/API/Maintenance/TransKey/Get", R"(["base_salt"])")[0];
    ASSERT_TRUE(c.postJson(url(t, tokenPath, tokenBody(secondaryAuth("not-the-password", salt)))));
    EXPECT_EQ(result(), "secondary_auth_failed");
    // The wrong attempt used the seq up.
    ASSERT_TRUE(c.postJson(url(t, tokenPath, tokenBody(secondaryAuth(t.password, salt)))));
    EXPECT_EQ(result(), "secondary_auth_failed");

    // An empty Key_lists gives an empty proof with seq 0: it goes out, the device refuses it.
    Json::Value empty(Json::objectValue);
    empty["cipher"] = "";
    empty["seq"] = 0;
    ASSERT_TRUE(c.postJson(url(t, tokenPath, tokenBody(empty))));
    EXPECT_EQ(result(), "secondary_auth_failed");

    // After a password change on the device the old proof no longer passes.
    ASSERT_TRUE(sim->patch(ip, std::string(R"({"password":"Changed#1"})")));
    // t still holds the password from before the change. The fresh salt rules out a used seq as
    // the reason for the refusal.
    salt = keys(c, t, "/API/Maintenance/TransKey/Get", R"(["base_salt"])")[0];
    ASSERT_TRUE(c.postJson(url(t, tokenPath, tokenBody(secondaryAuth(t.password, salt)))));
    EXPECT_EQ(result(), "secondary_auth_failed");
    // The failed attempt used up the previous seq, so the right password needs a salt of its own.
    salt = keys(c, t, "/API/Maintenance/TransKey/Get", R"(["base_salt"])")[0];
    ASSERT_TRUE(c.postJson(url(t, tokenPath, tokenBody(secondaryAuth("Changed#1", salt)))));
    EXPECT_EQ(result(), "success");
}

TEST_F(KeyExchangeTest, FactoryNewDeviceAnswersOnlyTheActivationPaths)
{
    if (!sim)
        GTEST_SKIP() << "needs a factory-new device";
    HttpCurlClient c;
    const DeviceTarget t = factoryNew(3, c);
    ASSERT_TRUE(c.postJson(url(t, "/API/AccountRules/Get")));
    EXPECT_EQ(parsed(c.response())["result"].asString(), "not_activated");
    // Key requests must work before activation, since the first password cannot be encrypted
    // without the device's key.
    EXPECT_EQ(keys(c, t, "/API/Login/TransKey/Get", R"(["base_salt"])").size(), 1u);
    // Unknown key types and malformed requests are refused, not crashed on.
    ASSERT_TRUE(c.postJson(url(t, "/API/Login/TransKey/Get", R"({"data":{"type":["base_other"]}})")));
    EXPECT_EQ(parsed(c.response())["result"].asString(), "bad_request");
    // JSON cut off in the middle is refused at the HTTP level: postJson returns false and the
    // status is 400. The unknown key type above still got a normal reply with "bad_request" in it.
    EXPECT_FALSE(c.postJson(url(t, "/API/Login/TransKey/Get", R"({"data":)")));
    EXPECT_EQ(c.status(), 400);
}
