// The libcurl client against the simulated device: URL cutting, the exact
// headers and body the device receives, time-outs, faults, digest
// authentication, TLS, redirects, uploads and their progress events.
#include "device/DeviceEvents.h"
#include "device/crypto/DeviceApiCrypto.h"
#include "device/http/HttpCurlClient.h"
#include "device/json/JsonRead.h"
#include "device/json/ParseJsonText.h"
#include "tests/support/SimDevice.h"

#include <QCoreApplication>

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using testutil::SimDevice;

namespace {

// Returns a null value for text that does not parse. Reading a member of it then gives an empty
// string, so a comparison fails instead of the test stopping.
Json::Value parsed(const std::string& text)
{
    Json::CharReaderBuilder builder;
    Json::Value root;
    if (!ParseJsonText(builder, text, &root, nullptr))
        return Json::Value();
    return root;
}

// Collects the progress events in order of arrival. The client posts them, so nothing is seen
// until the test runs processEvents. The sink must outlive the client that points to it.
class ProgressSink final : public QObject {
public:
    struct Seen {
        int type, code, progress, extra;
    };
    std::vector<Seen> seen;

protected:
    // Qt sends events numbered from 1000 up to this handler. The cast is unchecked, so only
    // QUpgradeEvent objects may be posted to this sink.
    void customEvent(QEvent* e) override
    {
        auto* u = static_cast<QUpgradeEvent*>(e);
        seen.push_back({int(e->type()), u->code, u->progress, u->extra});
    }
};

// One simulator with six devices serves the whole suite. Several tests share a device, so each
// begins with device(), which undoes what an earlier test left behind.
class HttpCurlClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new SimDevice({"--count", "6"});
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }

    // Device n, reset to plain http with a fresh session in the client.
    std::string device(size_t n, HttpCurlClient& client)
    {
        const std::string ip = sim->address(n);
        // Old sessions are closed in this step, so it has to come before openSession. The other
        // way round the client would start with a dead session.
        sim->patch(ip, std::string(R"({"https":false,"faults":{},"clearLog":true,"closeSessions":true})"));
        // The pair holds the cookie first and the CSRF token second.
        const auto session = sim->openSession(ip);
        client.setCookie(session.first);
        client.setCsrfToken(session.second);
        client.setHost(ip);
        return ip;
    }
    // The body follows the path directly, without a separator, because the client takes one text
    // and finds the body by its first opening brace.
    static std::string url(const std::string& ip, int port, const std::string& path, const std::string& body = {})
    {
        return "http://" + ip + ":" + std::to_string(port) + path + body;
    }
    // With an empty log this is a null value, whose fields read as empty, and not an access before
    // the first entry.
    static Json::Value lastReceived(const std::string& ip)
    {
        const Json::Value log = sim->received(ip);
        return log.empty() ? Json::Value() : log[log.size() - 1];
    }
    // Each header is logged as a pair of name and value. A name sent twice keeps its last value,
    // and the map loses the sending order, which HeaderListsInSendingOrder checks instead.
    static std::map<std::string, std::string> headersOf(const Json::Value& rec)
    {
        std::map<std::string, std::string> out;
        for (const auto& h : rec["headers"])
            out[h[0].asString()] = h[1].asString();
        return out;
    }

    static SimDevice* sim;
};

SimDevice* HttpCurlClientTest::sim = nullptr;

} // namespace

TEST(HttpCurlClientSplit, SplitUrlCases)
{
    HttpCurlClient http;
    HttpCurlClient tls;
    tls.setHttps(true);
    const struct {
        HttpCurlClient* client;
        const char* input;
        bool ok;
        const char *host, *port, *path, *body;
    } cases[] = {
        {&http, "http://10.1.2.3:8080/API/AccountRules/Get", true, "10.1.2.3", "8080", "/API/AccountRules/Get", ""},
        {&http, "http://10.1.2.3:80/API/X/Set{\"a\":{\"b\":1}}\n", true, "10.1.2.3", "80", "/API/X/Set",
         "{\"a\":{\"b\":1}}"},
        {&http, "https://10.1.2.3/API/X", true, "10.1.2.3", "80", "/API/X", ""},
        {&tls, "http://10.1.2.3/API/X", true, "10.1.2.3", "443", "/API/X", ""},
        {&http, "http://10.1.2.3:81", true, "10.1.2.3", "81", "/", ""},
        {&http, "http://10.1.2.3", true, "10.1.2.3", "80", "/", ""},
        {&http, "http://10.1.2.3:81/API{\"open\":1", true, "10.1.2.3", "81", "/API", "{\"open\":1"},
        {&http, "http://10.1.2.3/API/a:b/c", true, "10.1.2.3", "80", "/API/a:b/c", ""},
        {&http, "ftp://10.1.2.3/API", false, "-", "-", "-", ""},
        {&http, "10.1.2.3:80/API{}", false, "-", "-", "-", "{}"},
        {&http, "", false, "-", "-", "-", ""},
    };
    for (const auto& c : cases) {
        std::string host = "-", port = "-", path = "-", body = "-";
        EXPECT_EQ(c.client->splitUrl(c.input, host, port, path, body), c.ok) << c.input;
        EXPECT_EQ(host, c.host) << c.input;
        EXPECT_EQ(port, c.port) << c.input;
        EXPECT_EQ(path, c.path) << c.input;
        EXPECT_EQ(body, c.body) << c.input;
    }
}

TEST(HttpCurlClientSplit, HeaderListsInSendingOrder)
{
    HttpCurlClient c;
    c.setCookie("session=abc");
    c.setCsrfToken("tok");
    // The lists are compared as vectors, so a changed order fails just like a changed text.
    const std::vector<std::string> json = {
        "Accept: */*",
        "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko",
        "Host: 10.0.0.9",
        "Content-Length: 12",
        "Connection: Keep-Alive",
        "Cache-Control: no-cache",
        "Content-Type: application/json",
        "X-Requested-With: XMLHttpRequest",
        "X-csrftoken: tok",
        "Cookie: session=abc"};
    EXPECT_EQ(c.jsonHeaders("10.0.0.9", 12), json);
    c.setHttps(true);
    // An upload carries its token and a Referer whose scheme follows setHttps, and leaves out
    // Content-Type and X-Requested-With.
    const std::vector<std::string> upload = {
        "Accept: application/json,text/plain,*/*",
        "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko",
        "Host: 10.0.0.9",
        "Content-Length: 4096",
        "Referer: https://10.0.0.9/",
        "Connection: Keep-Alive",
        "Cache-Control: no-cache",
        "X-csrftoken: tok",
        "Cookie: session=abc",
        "X-Upgrade-Token: up"};
    EXPECT_EQ(c.uploadHeaders("10.0.0.9", 4096, "up"), upload);
}

TEST(HttpCurlClientSplit, ProgressPostsPercentOnlyWithATotal)
{
    // Declared before the client, so it is destroyed after it.
    ProgressSink sink;
    HttpCurlClient c;
    // libcurl aborts a transfer when this callback returns anything but 0, so 0 is expected in
    // each case, also when there is nothing to report.
    EXPECT_EQ(HttpCurlClient::progressCallback(&c, 0, 0, 200, 50), 0); // no receiver: nothing
    c.setProgressReceiver(&sink);
    // The total can still be 0 while the upload size is unknown. No percentage can be computed
    // then, so no event is posted.
    EXPECT_EQ(HttpCurlClient::progressCallback(&c, 0, 0, 0, 0), 0);
    EXPECT_EQ(HttpCurlClient::progressCallback(&c, 0, 0, 200, 50), 0);
    // From here on progress is posted as event type 1024 instead of 1001.
    c.setAutoUpgrade(true);
    EXPECT_EQ(HttpCurlClient::progressCallback(&c, 0, 0, 200, 200), 0);
    EXPECT_EQ(HttpCurlClient::progressCallback(nullptr, 0, 0, 200, 50), 0);
    QCoreApplication::processEvents();
    // Of the five calls only two had a client, a receiver and a total: 50 of 200 gives 25 percent,
    // 200 of 200 gives 100. The check stops the test because the lines below index both entries.
    ASSERT_EQ(sink.seen.size(), 2u);
    EXPECT_EQ(sink.seen[0].type, 1001);
    EXPECT_EQ(sink.seen[0].code, 394);
    EXPECT_EQ(sink.seen[0].progress, 25);
    EXPECT_EQ(sink.seen[0].extra, -1);
    EXPECT_EQ(sink.seen[1].type, 1024);
    EXPECT_EQ(sink.seen[1].progress, 100);
}

TEST_F(HttpCurlClientTest, JsonPostSendsExactlyTheHeadersAndTheBody)
{
    HttpCurlClient c;
    const std::string ip = device(0, c);
    // The JSON writer's line end behind the last "}" is not sent.
    ASSERT_TRUE(c.postJson(url(ip, sim->httpPort(), "/API/AccountRules/Get", "{\"data\":{\"k\":[1,2]}}\n")));
    EXPECT_EQ(c.status(), 200);
    EXPECT_EQ(parsed(c.response())["result"].asString(), "success");

    const Json::Value rec = lastReceived(ip);
    EXPECT_EQ(rec["path"].asString(), "/API/AccountRules/Get");
    EXPECT_EQ(rec["body"].asString(), "{\"data\":{\"k\":[1,2]}}");
    auto h = headersOf(rec);
    EXPECT_EQ(h["Accept"], "*/*");
    EXPECT_EQ(h["User-Agent"], "Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko");
    EXPECT_EQ(h["Host"], ip);
    // The body has 20 characters. Counting the line end that was cut off would make it 21, and the
    // device would wait for a byte that never comes.
    EXPECT_EQ(h["Content-Length"], "20");
    EXPECT_EQ(h["Connection"], "Keep-Alive");
    EXPECT_EQ(h["Cache-Control"], "no-cache");
    EXPECT_EQ(h["Content-Type"], "application/json");
    EXPECT_EQ(h["X-Requested-With"], "XMLHttpRequest");
    // Token and cookie come from the simulator's session, so only the length of one and the prefix
    // of the other are checked.
    EXPECT_EQ(h["X-csrftoken"].size(), 32u);
    EXPECT_EQ(h["Cookie"].rfind("session=", 0), 0u);
    std::set<std::string> names;
    for (const auto& kv : h)
        names.insert(kv.first);
    // libcurl adds only the encodings it decodes; no Authorization, no Expect.
    const std::set<std::string> expected = {"Accept", "User-Agent", "Host", "Content-Length", "Connection",
                                            "Cache-Control", "Content-Type", "X-Requested-With", "X-csrftoken",
                                            "Cookie", "Accept-Encoding"};
    // Comparing the whole set of names finds a missing header as well as an extra one.
    EXPECT_EQ(names, expected);
}

TEST_F(HttpCurlClientTest, NoBodyMeansContentLengthZeroAndNoPathMeansSlash)
{
    HttpCurlClient c;
    const std::string ip = device(1, c);
    ASSERT_TRUE(c.postJson(url(ip, sim->httpPort(), "/API/AccountRules/Get")));
    Json::Value rec = lastReceived(ip);
    EXPECT_EQ(headersOf(rec)["Content-Length"], "0");
    EXPECT_EQ(rec["body"].asString(), "");

    // An HTTP error status makes postJson return false although the device answered, and status()
    // tells the two kinds of failure apart.
    EXPECT_FALSE(c.postJson(url(ip, sim->httpPort(), "")));
    EXPECT_EQ(c.status(), 404);
    EXPECT_EQ(lastReceived(ip)["path"].asString(), "/");
}

TEST_F(HttpCurlClientTest, SchemeFollowsTheClientFlagAndFixedPortWins)
{
    HttpCurlClient c;
    const std::string ip = device(2, c);
    // "https://" in the text, but the client speaks plain http.
    ASSERT_TRUE(c.postJson("https://" + ip + ":" + std::to_string(sim->httpPort()) + "/API/AccountRules/Get"));
    // The log names the listener that took the request, which proves that the scheme in the text
    // was not used.
    EXPECT_EQ(lastReceived(ip)["service"].asString(), "http");
    // After setPort the URL's port is ignored.
    c.setPort(sim->httpPort());
    // The URL says port 1, so the request can only succeed through the port set above.
    EXPECT_TRUE(c.postJson(url(ip, 1, "/API/AccountRules/Get")));
}

TEST_F(HttpCurlClientTest, TimeOutGivesTheTimeOutText)
{
    HttpCurlClient c;
    const std::string ip = device(3, c);
    // The limit has to lie well below the 3000 ms delay set next, so that the client gives up
    // before the answer comes.
    c.setTimeLimits(5, 300);
    sim->setFaults(ip, parsed(R"({"delayMs":3000})"));
    EXPECT_FALSE(c.postJson(url(ip, sim->httpPort(), "/API/AccountRules/Get")));
    // 28 is libcurl's code for a timed-out operation.
    EXPECT_EQ(c.lastResult(), 28);
    EXPECT_EQ(c.response(), "Connection timed out");
    Json::CharReaderBuilder b;
    Json::Value root;
    // The time-out text takes the place of an answer in response(). It must not parse as JSON, or
    // a caller could take it for one.
    EXPECT_FALSE(ParseJsonText(b, c.response(), &root, nullptr));
}

TEST_F(HttpCurlClientTest, DeviceFaultsReachTheCaller)
{
    HttpCurlClient c;
    const std::string ip = device(3, c);
    const std::string target = url(ip, sim->httpPort(), "/API/AccountRules/Get");

    // The fault is used up after one request, so the second post to the same address succeeds.
    sim->setFaults(ip, parsed(R"({"result":"failed","remaining":1})"));
    EXPECT_TRUE(c.postJson(target)); // HTTP 200, refused by "result"
    EXPECT_EQ(parsed(c.response())["result"].asString(), "failed");
    EXPECT_TRUE(c.postJson(target));
    EXPECT_EQ(parsed(c.response())["result"].asString(), "success");

    // postJson returns true because the status is fine. Whether the body is JSON is left to the
    // caller.
    sim->setFaults(ip, parsed(R"({"badJson":true})"));
    EXPECT_TRUE(c.postJson(target));
    EXPECT_TRUE(parsed(c.response()).isNull());

    sim->setFaults(ip, parsed(R"({"drop":true})"));
    EXPECT_FALSE(c.postJson(target));
    // The same client had status 200 just before, so the 0 shows that the status is reset for each
    // request. Unlike after a time-out, the response stays empty.
    EXPECT_EQ(c.status(), 0);
    EXPECT_NE(c.lastResult(), 0);
    EXPECT_EQ(c.response(), "");
}

TEST_F(HttpCurlClientTest, UncheckedDeviceTextsStopTheRequest)
{
    HttpCurlClient c;
    const std::string ip = device(4, c);
    const std::string port = std::to_string(sim->httpPort());
    // The device's own request counter is read before and after. Equal values prove that the
    // client stopped these requests itself, before anything was sent.
    const uint64_t before = sim->device(ip)["requestCount"].asUInt64();
    // The host must be a plain numeric address. The texts try a host name, an address that only
    // begins a longer name, an address in the user part before "@", a leading zero, which some
    // parsers read as octal, and a text without a scheme.
    for (const std::string& bad : {"http://localhost:" + port + "/API/AccountRules/Get",
                                   "http://" + ip + ".example:" + port + "/API/AccountRules/Get",
                                   "http://" + ip + "@evil:" + port + "/API/AccountRules/Get",
                                   "http://0" + ip + ":" + port + "/API/AccountRules/Get",
                                   std::string("no scheme at all")}) {
        EXPECT_FALSE(c.postJson(bad)) << bad;
        EXPECT_EQ(c.status(), 0);
    }
    HttpCurlClient injected;
    // A line break inside a header value would end that header and begin a new one, so the whole
    // request is refused.
    injected.setCookie("session=1\r\nX-Admin: 1");
    EXPECT_FALSE(injected.postJson(url(ip, sim->httpPort(), "/API/AccountRules/Get")));
    HttpCurlClient injectedToken;
    // A single line feed without a carriage return is enough for refusal.
    injectedToken.setCsrfToken("tok\n");
    EXPECT_FALSE(injectedToken.postJson(url(ip, sim->httpPort(), "/API/AccountRules/Get")));
    // The upload token ends up in a header too, so it is held to the same rule as cookie and CSRF
    // token.
    EXPECT_FALSE(c.uploadFile(url(ip, sim->httpPort(), "/API/Maintenance/SystemUpgrade/Upgrade"), "t\r\nX: y", "",
                              "data", 4, 16));
    EXPECT_EQ(sim->device(ip)["requestCount"].asUInt64(), before);
}

TEST_F(HttpCurlClientTest, WithoutSessionTheDeviceRefuses)
{
    HttpCurlClient c;
    const std::string ip = device(4, c);
    // Has neither cookie nor token. The client c is there because device() needs one to reset the
    // device.
    HttpCurlClient anonymous;
    EXPECT_FALSE(anonymous.postJson(url(ip, sim->httpPort(), "/API/AccountRules/Get")));
    EXPECT_EQ(anonymous.status(), 401);
    // The key exchange before login needs none.
    EXPECT_TRUE(anonymous.postJson(url(ip, sim->httpPort(), "/API/Login/TransKey/Get", R"({"data":{"type":["base_salt"]}})")));
}

TEST_F(HttpCurlClientTest, DigestOnlyWhenCredentialsAreGiven)
{
    HttpCurlClient c;
    const std::string ip = device(5, c);
    const Json::Value d = sim->device(ip);
    const std::string target =
        url(ip, sim->httpPort(), "/API/Maintenance/Customfactory/Set", R"({"data":{"device_type":"NVR-X"}})");

    // The session is valid and the answer is still 401, so this path asks for digest credentials
    // on top of it. Without any, the client must not send an Authorization header.
    EXPECT_FALSE(c.postJson(target));
    EXPECT_EQ(c.status(), 401);
    EXPECT_EQ(headersOf(lastReceived(ip)).count("Authorization"), 0u);

    c.setDigestCredentials(d["user"].asString(), "wrong");
    EXPECT_FALSE(c.postJson(target));
    EXPECT_EQ(c.status(), 401);

    c.setDigestCredentials(d["user"].asString(), d["password"].asString());
    ASSERT_TRUE(c.postJson(target));
    // The changed model shows that the device carried out the request and did not merely answer
    // it.
    EXPECT_EQ(sim->device(ip)["model"].asString(), "NVR-X");
    // rfind with position 0 tests the prefix. Digest is answered after a challenge, and the last
    // logged request is the one with the credentials.
    EXPECT_EQ(headersOf(lastReceived(ip))["Authorization"].rfind("Digest ", 0), 0u);

    // Half the credentials: no digest.
    HttpCurlClient half;
    // An empty password counts as no credentials, so the request goes out as if none had been set.
    half.setDigestCredentials(d["user"].asString(), "");
    EXPECT_FALSE(half.postJson(target));
    EXPECT_EQ(headersOf(lastReceived(ip)).count("Authorization"), 0u);
}

TEST_F(HttpCurlClientTest, HttpsDeviceWithSelfSignedCertificate)
{
    HttpCurlClient c;
    const std::string ip = device(0, c);
    // Has to follow device(), which switches the device to plain http.
    sim->patch(ip, std::string(R"({"https":true})"));
    const std::string path = "/API/AccountRules/Get";
    EXPECT_FALSE(c.postJson(url(ip, sim->httpsPort(), path))); // plain http to a TLS port
    c.setHttps(true);
    // The certificate is self-signed, so this succeeds only if the client accepts one without a
    // known issuer.
    ASSERT_TRUE(c.postJson("https://" + ip + ":" + std::to_string(sim->httpsPort()) + path));
    EXPECT_EQ(lastReceived(ip)["service"].asString(), "https");
    // Leaves the device on plain http for later tests. If an assertion above ends the test early,
    // device() does the same on the next use.
    sim->patch(ip, std::string(R"({"https":false})"));
}

TEST_F(HttpCurlClientTest, RedirectsAreNotFollowedWithCredentials)
{
    httplib::Server other;
    // Atomic because the handlers run on the server's threads while the test thread reads the
    // count.
    std::atomic<int> targetHits{0};
    other.Post("/API/Moved", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/API/Target");
    });
    // Registered for POST and GET, since libcurl may turn a POST into a GET when it follows a 302.
    // Either way the hit is counted.
    auto target = [&](const httplib::Request&, httplib::Response& res) {
        ++targetHits;
        res.set_content(R"({"result":"success"})", "application/json");
    };
    other.Post("/API/Target", target);
    other.Get("/API/Target", target);
    // Binding before the thread starts makes the port known to the clients below.
    const int port = other.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { other.listen_after_bind(); });

    {
    HttpCurlClient withCookie;
    withCookie.setCookie("session=1");
    EXPECT_FALSE(withCookie.postJson(url("127.0.0.1", port, "/API/Moved")));
    EXPECT_EQ(withCookie.status(), 302);
    // This client has no cookie, but its body carries a proof, and that alone must keep the
    // redirect from being followed.
    HttpCurlClient withProof;
    EXPECT_FALSE(withProof.postJson(
        url("127.0.0.1", port, "/API/Moved", R"({"data":{"base_secondary_authentication":{"cipher":"x","seq":1}}})")));
    // Zero hits mean that neither client passed its cookie or proof on to the second address.
    EXPECT_EQ(targetHits.load(), 0);

    HttpCurlClient plain;
    // Without credentials the redirect is followed, so the result is that of the target and no
    // longer the 302.
    EXPECT_TRUE(plain.postJson(url("127.0.0.1", port, "/API/Moved")));
    EXPECT_EQ(targetHits.load(), 1);
    } // the clients close their connections before the server stops

    other.stop();
    // stop makes listen_after_bind return, which lets join finish. Destroying a thread that was
    // not joined would end the program.
    serving.join();
}

TEST_F(HttpCurlClientTest, UploadAfterTokenReportsProgressAndReachesTheWebPort)
{
    HttpCurlClient c;
    const std::string ip = device(1, c);
    const Json::Value d = sim->device(ip);

    // Salt, proof, token: the chain that precedes an upload.
    ASSERT_TRUE(c.postJson(url(ip, sim->httpPort(), "/API/Maintenance/TransKey/Get", R"({"data":{"type":["base_salt"]}})")));
    // The first list entry supplies the salt as "key", the iteration count as "iter" and a "seq"
    // that goes back to the device together with the proof.
    const Json::Value entry = parsed(c.response())["data"]["Key_lists"][0];
    std::string proof;
    // The result is not checked here. An empty proof would be sent on and show up when the token
    // request is asserted.
    deriveSecondaryAuthCipher(d["password"].asString(), entry["key"].asString(), proof, entry["iter"].asInt());
    std::string package(300000, '\0');
    // The pattern covers all 256 byte values, zero included, so handling the package as text would
    // damage it.
    for (size_t i = 0; i < package.size(); ++i)
        package[i] = char(i * 7);
    Json::Value body(Json::objectValue);
    body["version"] = "1.0";
    body["data"]["base_secondary_authentication"]["cipher"] = proof;
    body["data"]["base_secondary_authentication"]["seq"] = entry["seq"];
    body["data"]["file_name"] = "fw.sw";
    body["data"]["file_size"] = int(package.size());
    // The first 1024 bytes are sent as numbers from 0 to 255. Where char is signed, byte 19 (19 *
    // 7 = 133) would become -123 without the cast.
    for (int i = 0; i < 1024; ++i)
        body["data"]["upgrade_head"].append(int(static_cast<unsigned char>(package[size_t(i)])));
    ASSERT_TRUE(c.postJson(url(ip, sim->httpPort(), "/API/Maintenance/SystemUpgrade/Token", JsonRead::compact(body))));
    const std::string token = parsed(c.response())["data"]["upgrade_token"].asString();
    // A missing field reads as an empty string, so this stops the test before an upload without a
    // token.
    ASSERT_FALSE(token.empty());

    ProgressSink sink;
    HttpCurlClient uploader;
    // The second client takes over the session from the headers the device logged for the token
    // request. Both lines must run before the uploader sends anything of its own.
    uploader.setCookie(headersOf(lastReceived(ip))["Cookie"]);
    uploader.setCsrfToken(headersOf(lastReceived(ip))["X-csrftoken"]);
    uploader.setHost(ip);
    uploader.setPort(sim->httpPort());
    uploader.setProgressReceiver(&sink);
    // The URL names another port; the fixed port wins.
    ASSERT_TRUE(uploader.uploadFile(url(ip, 9, "/API/Maintenance/SystemUpgrade/Upgrade"), token, "fw.sw",
                                    package.data(), int(package.size()), 16))
        << uploader.status() << " " << uploader.lastResult() << " " << uploader.response();
    // The upload has returned, but its progress events are still queued and reach the sink only
    // now.
    QCoreApplication::processEvents();
    ASSERT_FALSE(sink.seen.empty());
    for (const auto& s : sink.seen) {
        EXPECT_EQ(s.type, 1001);
        EXPECT_EQ(s.code, 394);
        EXPECT_GE(s.progress, 0);
        EXPECT_LE(s.progress, 100);
    }
    // The last event has to report completion, or a progress display would stop short of the end.
    EXPECT_EQ(sink.seen.back().progress, 100);

    const Json::Value up = sim->device(ip)["upgrades"][0];
    EXPECT_TRUE(up["accepted"].asBool());
    // Equal sizes show that the package was not cut at a zero byte.
    EXPECT_EQ(up["receivedSize"].asInt64(), int64_t(package.size()));
    const auto h = headersOf(lastReceived(ip));
    // The map is const, so at is used. It throws if the header is missing.
    EXPECT_EQ(h.at("X-Upgrade-Token"), token);
    EXPECT_EQ(h.at("Referer"), "http://" + ip + "/");
    EXPECT_EQ(h.count("X-Requested-With"), 0u);
    // libcurl adds a form Content-Type to a POST by default, so its absence shows that the client
    // suppresses it.
    EXPECT_EQ(h.count("Content-Type"), 0u);

    // The token is single-use: the device refuses a second upload.
    EXPECT_FALSE(uploader.uploadFile(url(ip, 9, "/API/Maintenance/SystemUpgrade/Upgrade"), token, "", package.data(),
                                     int(package.size()), 16));
    // The status shows that the device received the request and refused it, so the false above is
    // not a connection failure.
    EXPECT_EQ(uploader.status(), 403);
}
