// The KtSDKWrapper stand-in against the simulated devices: multi-search, web
// login, activation and update jobs, range search, and stop behaviour.

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

#include "platform/devicelibs/AsyncJobs.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtSDKWrapper.h"
#include "platform/devicelibs/LoopUdpRound.h"
#include "platform/devicelibs/WrapperSeal.h"
#include "platform/devicelibs/WrapperWire.h"
#include "support/LibCallbacks.h"
#include "support/LibSim.h"

using testutil::JsonCollector;
using testutil::LibSim;

namespace {

// A text that does not parse is recorded as a failure with the text in its message, but the test
// goes on: the caller gets whatever value parseText left behind.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(wrapperwire::parseText(text, &v)) << text;
    return v;
}

// Runs one search to its end and returns the records by MAC. The wait asks for no particular
// number of results, only for the end report, so a search that finds nothing comes back as an
// empty map.
std::map<std::string, Json::Value> multiSearch(const std::string& request = R"({"delay":200,"timeout":1500})")
{
    JsonCollector collector;
    const KtJobHandle job = kt_start_multi_search(request.c_str(), &JsonCollector::callback, &collector);
    EXPECT_NE(job, 0u);
    EXPECT_TRUE(collector.waitFor(0, 1));
    // The job was given a pointer to the local collector, so it is stopped before that collector
    // goes out of scope.
    kt_stop_multi_search(job);
    std::map<std::string, Json::Value> byMac;
    std::lock_guard<std::mutex> lock(collector.mutex);
    EXPECT_EQ(collector.ends, 1);
    for (const auto& t : collector.texts) {
        Json::Value v = parse(t);
        // Two answers with the same MAC leave one entry, the later one. The sizes the tests
        // compare therefore count devices and not datagrams.
        byMac[v["mac"].asString()] = v;
    }
    return byMac;
}

// {"data": "<device list text>", "delay", "timeout"} as the tool builds it.
std::string jobRequest(const Json::Value& entries, int timeoutMs)
{
    Json::Value devices(Json::objectValue);
    devices["device"] = entries;
    Json::Value outer(Json::objectValue);
    // The device list goes in as text inside the outer text, not as a nested object, so
    // writeString runs twice. Entries of [{"id":"A"}] become an object with a "device" member, and
    // that object, with its quotes escaped, is the string under "data".
    outer["data"] = Json::writeString(Json::StreamWriterBuilder(), devices);
    outer["delay"] = 200;
    outer["timeout"] = timeoutMs;
    return Json::writeString(Json::StreamWriterBuilder(), outer);
}

// Runs one activation or update job and returns the result words by device id. Callers look up the
// id with operator[], so a device that reported nothing shows as an empty word in the failed
// comparison instead of ending the test.
std::map<std::string, std::string> runJob(bool activate, const Json::Value& entries, std::size_t expected, int timeoutMs = 3000)
{
    JsonCollector collector;
    const std::string request = jobRequest(entries, timeoutMs);
    const KtJobHandle job = activate ? kt_start_multi_activate(request.c_str(), &JsonCollector::callback, &collector)
                                     : kt_start_multi_update(request.c_str(), &JsonCollector::callback, &collector);
    EXPECT_NE(job, 0u);
    // The wait outlasts the job's own time-out by 5 s, so a result reported only at that time-out
    // is still collected: a job given 800 ms is waited for up to 5800 ms.
    EXPECT_TRUE(collector.waitFor(expected, 0, timeoutMs + 5000));
    // Each kind of job has its own stop call, so the same flag that chose the start chooses the
    // stop. It has to come before the collector is destroyed.
    activate ? kt_stop_multi_activate(job) : kt_stop_multi_update(job);
    std::map<std::string, std::string> results;
    std::lock_guard<std::mutex> lock(collector.mutex);
    for (const auto& t : collector.texts) {
        const Json::Value v = parse(t);
        results[v["dev id"].asString()] = v["result"].asString();
    }
    return results;
}

// One simulator serves every test of the suite, so a change to a device outlives the test that
// made it. Tests put back the maker code, the password or the activation they patched; the device
// at index 3 keeps the address the update test gives it. A new test should restore what it changes
// or use a device no other test depends on.
class WrapperRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new LibSim(30);
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        // The library is released while the simulated devices still exist; only then is the
        // simulator deleted.
        KtNetRelease();
        delete sim;
        sim = nullptr;
    }
    // Returns a copy of the device's state at the moment of the call. A value kept from before an
    // action does not follow it, so a before-and-after comparison needs a second call.
    static Json::Value state(std::size_t i) { return sim->sim().device(sim->address(i)); }

    static LibSim* sim;
};

LibSim* WrapperRoad::sim = nullptr;

TEST_F(WrapperRoad, MultiSearchFindsEveryDevice)
{
    const auto found = multiSearch();
    // Equal sizes together with the lookup of each simulated MAC below prove an exact match: a
    // stranger, a missing device or two devices sharing a MAC would each break one of the two
    // checks.
    ASSERT_EQ(found.size(), sim->count());
    for (std::size_t i = 0; i < sim->count(); ++i) {
        const Json::Value s = state(i);
        ASSERT_TRUE(found.count(s["mac"].asString()));
        const Json::Value& r = found.at(s["mac"].asString());
        EXPECT_EQ(r["wired ip"].asString(), s["ip"].asString());
        EXPECT_EQ(r["software"].asString(), s["firmwareVersion"].asString());
        EXPECT_EQ(r["web port"].asInt(), s["webPort"].asInt());
        EXPECT_EQ(r["activated"].asBool(), s["activated"].asBool());
        EXPECT_EQ(r["dev id"].asString(), s["lib"]["devId"].asString());
        EXPECT_FALSE(r["dev enc"].asString().empty());
        EXPECT_TRUE(r["dev_limit"].isObject());
    }
}

TEST_F(WrapperRoad, MakerFilter)
{
    ASSERT_TRUE(sim->sim().patch(sim->address(0), std::string(R"({"makerCode":"ZQX"})")));
    // Only the first device was given ZQX and none was given ABC, so one match is enough for a
    // device to answer; it need not match the whole list.
    const auto found = multiSearch(R"({"delay":100,"timeout":1200,"must understand":true,"manufactures":["ZQX","ABC"]})");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->second["wired ip"].asString(), sim->address(0));
    // Later tests search the same simulator, so the maker code goes back to its default.
    sim->sim().patch(sim->address(0), std::string(R"({"makerCode":"default"})"));
}

struct LoginResult {
    JsonCollector collector;
    Json::Value result;
    std::int32_t type = 0;
};

// Logs in and out; `whileOpen` runs between the two.
std::string loginText(const std::string& ip, int port, const std::string& user, const std::string& password)
{
    Json::Value request(Json::objectValue);
    request["ip or id"] = ip;
    request["user"] = user;
    request["password"] = password;
    request["ddns id server addr"] = "";
    request["p2p type"] = "ip";
    request["oem type"] = "default";
    request["protocol"] = "auto";
    request["port"] = port;
    request["enable_new_cgi_check"] = true;
    return Json::writeString(Json::StreamWriterBuilder(), request);
}

// Logs in on a new device handle, waits for one result, then logs out and destroys the handle
// whether or not the login succeeded. With no result in time it returns a null value, whose
// "status" reads as an empty string and so matches none of the expected words.
Json::Value login(const std::string& ip, int port, const std::string& user, const std::string& password,
                  std::int32_t* type = nullptr, const std::function<void()>& whileOpen = {})
{
    // Kept in a named variable because the record holds only the pointer from c_str(); a temporary
    // would be gone before the login call reads it.
    const std::string text = loginText(ip, port, user, password);
    JsonCollector collector;
    WrapperLoginRecord record;
    record.device = kt_create_device();
    record.loginJson = text.c_str();
    record.resultCallback = &JsonCollector::callback;
    record.user = &collector;
    EXPECT_EQ(kt_device_login_ex(&record), 0);
    EXPECT_TRUE(collector.waitFor(1, 0));
    // The type is read before the logout, while the handle still has its session.
    if (type)
        *type = kt_get_device_type(record.device);
    if (whileOpen)
        whileOpen();
    kt_device_logout(record.device);
    kt_destroy_device(record.device);
    // The first result is the answer to the login. Anything the logout might add comes after it in
    // the list and is not looked at.
    std::lock_guard<std::mutex> lock(collector.mutex);
    return collector.texts.empty() ? Json::Value() : parse(collector.texts.front());
}

TEST_F(WrapperRoad, WebLogin)
{
    const Json::Value s = state(1);
    std::int32_t type = 0;
    // Starts at a value no session count can have, so the comparison below fails if the callback
    // never ran.
    int openSessions = -1;
    const Json::Value ok = login(sim->address(1), s["webPort"].asInt(), "admin", "admin123", &type,
                                 [&] { openSessions = state(1)["sessions"].asInt(); });
    ASSERT_EQ(ok["status"].asString(), "success");
    EXPECT_FALSE(ok["info"]["cookie"].asString().empty());
    EXPECT_FALSE(ok["info"]["token"].asString().empty());
    EXPECT_EQ(ok["info"]["is_https"].asBool(), s["https"].asBool());
    EXPECT_EQ(ok["info"]["port"].asInt(), s["webPort"].asInt());
    EXPECT_NE(type, 0);
    // The count is taken from the device itself while the login is open. With s read before the
    // login, 0 sessions must become 1 here and be 0 again after the logout.
    EXPECT_EQ(openSessions, s["sessions"].asInt() + 1);
    // The logout ended the web session on the device.
    EXPECT_EQ(state(1)["sessions"].asInt(), s["sessions"].asInt());

    EXPECT_EQ(login(sim->address(1), s["webPort"].asInt(), "admin", "wrong-password")["status"].asString(),
              "user or password error");
    // The password is the right one here: port 0 alone leads to the credentials answer, while port
    // 1 below leads to "close".
    EXPECT_EQ(login(sim->address(1), 0, "admin", "admin123")["status"].asString(), "user or password error");
    // Nothing listens: the session is reported closed.
    EXPECT_EQ(login(sim->address(1), 1, "admin", "admin123")["status"].asString(), "close");
}

// A factory-new device refuses every login as not activated: the result says
// so, whatever the password, and is no wrong password; once it has its first
// password the same login goes through.
TEST_F(WrapperRoad, FactoryNewDeviceIsReportedNotActivated)
{
    const std::string ip = sim->address(7);
    const int port = state(7)["webPort"].asInt();
    // Clears the activation and the password together, which is the state a device is in before
    // its first password.
    ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"activated":false,"password":""})")));
    for (const char* password : {"admin123", "wrong-password"})
        EXPECT_EQ(login(ip, port, "admin", password)["status"].asString(), "not activated") << password;
    // Also restores the device for the tests after this one: the thread test logs in to every
    // device as admin with admin123.
    ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"activated":true,"password":"admin123"})")));
    EXPECT_EQ(login(ip, port, "admin", "admin123")["status"].asString(), "success");
}

// A kept session is watched: a device that ends it (as a restart does) is
// reported "offline" once and then back with a new session; a device that
// then refuses the login ends the watch; a plain session is not watched, and
// a logout ends the watch.
TEST_F(WrapperRoad, KeptSessionReportsTheDeviceBackAndEndsOnARefusal)
{
    // At 100 ms between checks, each 400 ms pause below has room for several heartbeats, so a
    // count that stays still means that nothing is watching. The last line of the test sets 2000
    // ms again.
    kt_set_session_watch_ms(100);
    const std::size_t i = 2;
    const std::string ip = sim->address(i);
    // Counts the heartbeat requests in the device's own log, adding each comparison as 0 or 1. The
    // log is cleared before the first login, so the count covers this test only.
    auto heartbeats = [&] {
        int n = 0;
        for (const Json::Value& r : sim->sim().received(ip))
            n += r["path"].asString() == "/API/Web/Heartbeat";
        return n;
    };
    // Returns once the first result is in, with the session still open; the caller must log out
    // and destroy the handle. The collector belongs to the caller because a watched session goes
    // on reporting into it after this returns.
    auto start = [&](bool keep, JsonCollector& collector) {
        Json::Value request = parse(loginText(ip, state(i)["webPort"].asInt(), "admin", "admin123"));
        if (keep)
            request["keep session"] = true;
        const std::string text = Json::writeString(Json::StreamWriterBuilder(), request);
        WrapperLoginRecord record;
        record.device = kt_create_device();
        record.loginJson = text.c_str();
        record.resultCallback = &JsonCollector::callback;
        record.user = &collector;
        EXPECT_EQ(kt_device_login_ex(&record), 0);
        EXPECT_TRUE(collector.waitFor(1, 0));
        return record.device;
    };
    // Copies the status words out under the collector's lock, in the order they were reported.
    // Callers must not hold that lock themselves, since std::mutex is not recursive.
    auto statuses = [](JsonCollector& c) {
        std::vector<std::string> out;
        std::lock_guard<std::mutex> lock(c.mutex);
        for (const auto& t : c.texts)
            out.push_back(parse(t)["status"].asString());
        return out;
    };

    sim->sim().clearLog(ip);
    JsonCollector plain;
    const KtWrapperHandle plainDevice = start(false, plain);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(heartbeats(), 0) << "a plain session is not watched";
    kt_device_logout(plainDevice);
    kt_destroy_device(plainDevice);

    JsonCollector kept;
    const KtWrapperHandle keptDevice = start(true, kept);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_GT(heartbeats(), 0);
    ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"closeSessions":true})")));
    // Waits for three reports in all, counting the first login: success, then offline, then
    // success.
    ASSERT_TRUE(kept.waitFor(3, 0, 10000));
    EXPECT_EQ(statuses(kept), (std::vector<std::string>{"success", "offline", "success"}));
    {
        // The extra block ends the lock before the next wait and the next call of statuses, which
        // need the collector themselves.
        std::lock_guard<std::mutex> lock(kept.mutex);
        // Different cookies show that the second success comes from a new login and is not the old
        // session reported again.
        EXPECT_NE(parse(kept.texts[0])["info"]["cookie"].asString(), parse(kept.texts[2])["info"]["cookie"].asString());
    }
    // The device now wants another password: the watch reports the refusal and ends.
    ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"closeSessions":true,"password":"another-one"})")));
    // The third report plus "offline" and the refusal make five. The watch logs in with the
    // password it was given at the start, which the device no longer accepts.
    ASSERT_TRUE(kept.waitFor(5, 0, 10000));
    EXPECT_EQ(statuses(kept),
              (std::vector<std::string>{"success", "offline", "success", "offline", "user or password error"}));
    // Taken after the refusal was reported. A watch still running at 100 ms would raise this
    // count, or add a sixth report, during the pause that follows.
    const int after = heartbeats();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(heartbeats(), after) << "the watch ended";
    EXPECT_EQ(statuses(kept).size(), 5u);
    kt_device_logout(keptDevice);
    kt_destroy_device(keptDevice);
    // The refused watch ended because of this password, and later tests log in to this device with
    // admin123 again.
    ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"password":"admin123"})")));

    // A logout ends the watch of a session that is still open.
    JsonCollector ended;
    const KtWrapperHandle endedDevice = start(true, ended);
    kt_device_logout(endedDevice);
    kt_destroy_device(endedDevice);
    // Here the device still accepts the password and the session was open until the logout, so
    // only the logout can explain a count that no longer rises.
    const int atLogout = heartbeats();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(heartbeats(), atLogout);
    kt_set_session_watch_ms(2000);
}

// Web logins share the library's loops: many at once add no thread per device,
// and each reports once.
TEST_F(WrapperRoad, LoginsDoNotAddThreadsPerDevice)
{
    const Json::Value s = state(2);
    // A first login before the count, so that threads the library starts once, on first use, are
    // already in the baseline and are not taken for threads of the many logins.
    ASSERT_EQ(login(sim->address(2), s["webPort"].asInt(), "admin", "admin123")["status"].asString(), "success");
    const int before = testutil::threadsOfThisProcess();
    // Held by pointer because each address is handed to the library as the callback's user value:
    // when the vector grows, the pointers move but the collectors stay where they are.
    std::vector<std::unique_ptr<JsonCollector>> collectors;
    std::vector<KtWrapperHandle> devices;
    std::vector<std::string> texts;
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < sim->count(); ++i)
            texts.push_back(loginText(sim->address(i), state(i)["webPort"].asInt(), "admin", "admin123"));
    // All request texts are built before the first login starts, so the vector no longer grows
    // while records point into its strings. Three rounds over 30 devices make 90 logins.
    for (const std::string& text : texts) {
        collectors.push_back(std::make_unique<JsonCollector>());
        WrapperLoginRecord record;
        record.device = kt_create_device();
        record.loginJson = text.c_str();
        record.resultCallback = &JsonCollector::callback;
        record.user = collectors.back().get();
        devices.push_back(record.device);
        ASSERT_EQ(kt_device_login_ex(&record), 0);
    }
    // Counted right after the last start and before waiting for any result, when the logins are
    // most likely still under way.
    const int running = testutil::threadsOfThisProcess();
    int answered = 0;
    for (auto& c : collectors) {
        if (c->waitFor(1, 0)) {
            std::lock_guard<std::mutex> lock(c->mutex);
            // Counts only collectors holding exactly one result. A login that reported twice is
            // missing from the total just like one that never reported.
            answered += c->texts.size() == 1 ? 1 : 0;
        }
    }
    for (KtWrapperHandle d : devices) {
        // Done only after every collector was waited for. The collectors are declared before the
        // handles are used and live to the end of the test, past these logouts.
        kt_device_logout_async(d);
        kt_destroy_device(d);
    }
    EXPECT_EQ(answered, int(texts.size()));
    // The proofs may still grow the job pool to its bound, never past it.
    EXPECT_LE(running, before + devicelibs::kJobPoolThreads);
    // Guards the check above: with more than twice as many logins as pool threads, one thread per
    // login would clearly exceed the allowed growth. With too few logins that check could pass
    // without proving anything.
    EXPECT_GT(texts.size(), std::size_t(devicelibs::kJobPoolThreads) * 2);
}

// A web interface that answers with members of unexpected types: the login
// reports a closed session instead of ending the program.
TEST_F(WrapperRoad, OddLoginRepliesReportAClosedSession)
{
    // Each case is the pair of bodies the two web paths answer with. The third and fourth give a
    // well-formed key list, so that the login gets past the first step and meets the odd reply in
    // the second; the others already go wrong in the key list.
    struct Case {
        const char* transKey;
        const char* login;
    } cases[] = {
        {R"({"data":"text"})", "{}"},
        {R"({"data":{"Key_lists":"text"}})", "{}"},
        {R"({"data":{"Key_lists":[{"key":"c2FsdHNhbHRzYWx0c2FsdA==","iter":1,"seq":1}]}})", R"({"result":"success","data":"text"})"},
        {R"({"data":{"Key_lists":[{"key":"c2FsdHNhbHRzYWx0c2FsdA==","iter":1,"seq":1}]}})", "not json"},
        {R"({"data":{"Key_lists":[{"key":7,"iter":"x","seq":[]}]}})", "{}"},
    };
    const std::string host = "127." + std::to_string(sim->addressBlock()) + ".0.97";
    for (const auto& c : cases) {
        httplib::Server server;
        server.Post("/API/Login/TransKey/Get", [&](const httplib::Request&, httplib::Response& r) {
            r.set_content(c.transKey, "application/json");
        });
        server.Post("/API/Web/Login", [&](const httplib::Request&, httplib::Response& r) {
            r.set_content(c.login, "application/json");
        });
        // The port is bound before the serving thread starts, so its number is known here and the
        // thread only has to accept connections.
        const int port = server.bind_to_any_port(host);
        ASSERT_GT(port, 0);
        std::thread serving([&] { server.listen_after_bind(); });
        // Waits until the accept loop runs, so that the login meets a serving host and the later
        // stop() has a running server to end.
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Json::Value result = login(host, port, "admin", "admin123");
        // listen_after_bind returns only once the server is stopped, so the stop must precede the
        // join. Both happen inside the loop body because the handlers refer to this round's case.
        server.stop();
        serving.join();
        EXPECT_EQ(result["status"].asString(), "close") << c.transKey << " / " << c.login;
    }
}

TEST_F(WrapperRoad, ActivationSetsTheFirstPassword)
{
    const std::string ip = sim->address(2);
    ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"activated":false,"password":""})")));
    const auto found = multiSearch();
    const Json::Value device = found.at(state(2)["mac"].asString());
    EXPECT_FALSE(device["activated"].asBool());

    // The id and key come from the search record, as the job needs the key the device itself
    // announced. The password is the only part that varies.
    auto entry = [&](const std::string& password) {
        Json::Value e(Json::objectValue);
        e["id"] = device["dev id"];
        e["key"] = device["dev enc"];
        e["password"] = password;
        e["is sync pwd"] = false;
        e["conn ipc pwd"] = "";
        Json::Value list(Json::arrayValue);
        list.append(e);
        return list;
    };
    const std::string id = device["dev id"].asString();
    // The order matters: the two refused passwords leave the device unactivated, the third
    // activates it, and only then can a fourth, acceptable password be answered with "device is
    // activated".
    EXPECT_EQ(runJob(true, entry("short"), 1)[id], "rule not met");
    EXPECT_EQ(runJob(true, entry("12345678"), 1)[id], "weak password dictionary");
    EXPECT_EQ(runJob(true, entry("New-Pass-2026"), 1)[id], "success");
    EXPECT_TRUE(state(2)["activated"].asBool());
    EXPECT_EQ(state(2)["password"].asString(), "New-Pass-2026");
    EXPECT_EQ(runJob(true, entry("Other-Pass-2026"), 1)[id], "device is activated");

    // A key that is not the device's: the entry cannot be sealed.
    Json::Value bad = entry("New-Pass-2026");
    bad[0]["key"] = "not-a-key";
    // The device is activated by now, yet the word is not "device is activated": the entry fails
    // on its key before the device's state comes into it.
    EXPECT_EQ(runJob(true, bad, 1)[id], "check error");
    // An id no device has: no response once the job's time-out passed.
    Json::Value unknown = entry("New-Pass-2026");
    unknown[0]["id"] = "SIM000000000000";
    // The short 800 ms time-out keeps the test quick, since this result is only reported when the
    // time is up.
    EXPECT_EQ(runJob(true, unknown, 1, 800)["SIM000000000000"], "no response");
    // Activation replaced the password in the shared simulator; the other tests expect admin123.
    sim->sim().patch(ip, std::string(R"({"password":"admin123"})"));
}

TEST_F(WrapperRoad, UpdateChangesTheNetworkSeenByTheNextSearch)
{
    const std::string mac = state(3)["mac"].asString();
    const Json::Value device = multiSearch().at(mac);
    // Lies inside the simulator's own 127.x block, unlike the addresses refused further down.
    const std::string newIp = "127." + std::to_string(sim->addressBlock()) + ".201.3";
    const int newWebPort = testutil::LibSim::freePort();
    ASSERT_GT(newWebPort, 0);
    auto entry = [&](const std::string& password, const std::string& ip) {
        Json::Value info(Json::objectValue);
        info["wired ip"] = ip;
        info["media port"] = 9000;
        info["web port"] = newWebPort;
        info["wired gateway"] = "127.9.9.1";
        info["wired mask"] = "255.255.255.0";
        info["dhcp"] = "static";
        info["wired dns1"] = "127.0.0.53";
        info["wired dns2"] = "";
        Json::Value e(Json::objectValue);
        e["id"] = device["dev id"];
        e["key"] = device["dev enc"];
        e["username"] = "admin";
        e["password"] = password;
        // The network settings are text once more, inside an entry that itself travels as text
        // under "data". The device's settings are therefore nested three levels deep in the
        // request.
        e["info"] = Json::writeString(Json::StreamWriterBuilder(), info);
        Json::Value list(Json::arrayValue);
        list.append(e);
        return list;
    };
    const std::string id = device["dev id"].asString();
    EXPECT_EQ(runJob(false, entry("wrong-password", newIp), 1)[id], "need auth");
    // Looks again from outside: after the refused password a new search must still give the old
    // address.
    EXPECT_EQ(multiSearch().at(mac)["wired ip"].asString(), device["wired ip"].asString());
    // Addresses the device could not be reached at are refused, and nothing changes.
    const Json::Value before = state(3);
    for (const char* unreachable : {"192.168.1.50", "10.0.0.5", "127.0.0.1"}) {
        EXPECT_EQ(runJob(false, entry("admin123", unreachable), 1)[id], "update failed") << unreachable;
        EXPECT_EQ(state(3)["ip"], before["ip"]) << unreachable;
        EXPECT_EQ(state(3)["webPort"], before["webPort"]) << unreachable;
    }
    EXPECT_EQ(runJob(false, entry("admin123", newIp), 1)[id], "success");
    // The record is looked up by MAC because that is what stays the same when the address and the
    // port change.
    const Json::Value moved = multiSearch().at(mac);
    EXPECT_EQ(moved["wired ip"].asString(), newIp);
    EXPECT_EQ(moved["wired mask"].asString(), "255.255.255.0");
    EXPECT_EQ(moved["web port"].asInt(), newWebPort);
    // The web interface and the control channel moved with it.
    EXPECT_EQ(sim->movedProblems(mac, device["wired ip"].asString(), newIp, newWebPort), "");
}

TEST_F(WrapperRoad, MalformedRequestsAreNotStarted)
{
    JsonCollector collector;
    EXPECT_EQ(kt_start_multi_activate("not json", &JsonCollector::callback, &collector), 0u);
    // The outer text is valid here and so is the inner one; only the type of "device" is wrong.
    // The next line has the right type with no entries. A returned handle of 0 means no job, so
    // nothing has to be stopped.
    EXPECT_EQ(kt_start_multi_update(R"({"data":"{\"device\":3}"})", &JsonCollector::callback, &collector), 0u);
    EXPECT_EQ(kt_start_multi_activate(R"({"data":"{\"device\":[]}"})", &JsonCollector::callback, &collector), 0u);
}

TEST_F(WrapperRoad, RangeSearchReportsExtranetMembers)
{
    Json::Value request(Json::objectValue);
    request["oem type"] = "default";
    request["start ip"] = sim->address(4);
    request["stop ip"] = sim->address(6);
    const std::string text = Json::writeString(Json::StreamWriterBuilder(), request);
    JsonCollector collector;
    EXPECT_NE(kt_search_device(text.c_str(), &JsonCollector::callback, &collector), 0u);
    ASSERT_TRUE(collector.waitFor(0, 1));
    std::set<std::string> ips;
    std::lock_guard<std::mutex> lock(collector.mutex);
    for (const auto& t : collector.texts) {
        const Json::Value v = parse(t);
        ips.insert(v["ip"].asString());
        EXPECT_TRUE(v["mac addr"].isString());
        EXPECT_TRUE(v["is first login"].isInt());
    }
    // Both ends of the range are included: asking for devices 4 to 6 must give 4, 5 and 6. Being a
    // set, it does not mind a device that answers twice.
    EXPECT_EQ(ips, (std::set<std::string>{sim->address(4), sim->address(5), sim->address(6)}));
}

// A fake device that answers a probe with junk first, then one good record.
TEST_F(WrapperRoad, MalformedAnswersAreDropped)
{
    const std::string fakeHost = "127." + std::to_string(sim->addressBlock()) + ".0.99";
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(9011);
    inet_pton(AF_INET, fakeHost.c_str(), &at.sin_addr);
    // Bound before the search starts, so a probe that arrives before the thread reaches recvfrom
    // waits in the socket instead of being lost.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    std::thread fake([fd] {
        char buffer[4096];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0)
            return;
        Json::Value probe;
        wrapperwire::parseText(std::string(buffer, std::size_t(n)), &probe);
        // An answer must carry the number of the probe it belongs to, so the fake device reads it
        // out of the probe first.
        const std::string seq = std::to_string(probe["seq"].asUInt());
        // In order: broken text, a device that is not an object, another version, another
        // request's number, 3000 nested arrays, and the one proper record. The good one goes last,
        // so finding it also proves that the junk ahead of it did not end the reading.
        const std::string answers[] = {
            "{not json",
            R"({"ver":1,"op":"search reply","seq":)" + seq + R"(,"device":"a text"})",
            R"({"ver":2,"op":"search reply","seq":)" + seq + R"(,"device":{"mac":"v2"}})",
            R"({"ver":1,"op":"search reply","seq":1,"device":{"mac":"wrong seq"}})",
            std::string(3000, '['),
            R"({"ver":1,"op":"search reply","seq":)" + seq + R"(,"device":{"mac":"good","wired ip":"127.0.0.9"}})",
        };
        for (const auto& a : answers)
            ::sendto(fd, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    });
    ::setenv("DEVICE_SEARCH_HOSTS", fakeHost.c_str(), 1);
    // The search hosts were just pointed at the fake device alone, so none of the simulated
    // devices can answer and the only possible records are those sent above.
    const auto found = multiSearch(R"({"delay":0,"timeout":800})");
    ::setenv("DEVICE_SEARCH_HOSTS", sim->group().c_str(), 1);
    // The thread is joined before the socket is closed, so the descriptor is not taken away while
    // the thread still uses it.
    fake.join();
    ::close(fd);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->first, "good");
}

TEST_F(WrapperRoad, StopWithResultsInFlight)
{
    for (int round = 0; round < 5; ++round) {
        JsonCollector collector;
        const KtJobHandle job = kt_start_multi_search(R"({"delay":300,"timeout":2000})", &JsonCollector::callback, &collector);
        // The stop comes after 0, 40, 80, 120 and 160 ms in the five rounds, to hit the search at
        // different stages.
        std::this_thread::sleep_for(std::chrono::milliseconds(40 * round));
        kt_stop_multi_search(job);
        // Set only after the stop has returned, so a callback that was still running during the
        // stop is not counted, while any later one is. The 100 ms pause gives such a late call
        // time to show up.
        collector.stopped = true;
        kt_stop_multi_search(job);   // idempotent
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(collector.callsAfterStop, 0);
    }
}

// ---- device jobs on the shared socket --------------------------------------

// A device key the jobs can seal to (the fake devices below never unseal).
std::string someDeviceKey()
{
    // Makes a fresh X25519 pair and returns only the 32-byte public half in base64. The private
    // half is freed, so nothing sealed to this key can be opened again. Both free calls accept
    // null, so a failed step needs no branch of its own.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    EVP_PKEY* pkey = nullptr;
    std::string pub(32, '\0');
    std::size_t len = 32;
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &pkey) == 1)
        EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(&pub[0]), &len);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(ctx);
    return devicelibs::base64Encode(pub);
}

Json::Value activationEntry(const std::string& id, const std::string& key)
{
    Json::Value e(Json::objectValue);
    e["id"] = id;
    e["key"] = key;
    e["password"] = "New-Pass-2026";
    Json::Value list(Json::arrayValue);
    list.append(e);
    return list;
}

// A UDP socket of the test's own on host:port, for a fake device or a sender
// that only pretends to be one.
struct FakeSocket {
    // Stays at -1 when the bind fails, which is what the tests check before using the socket. Port
    // 0 lets the kernel choose a free port.
    int fd = -1;
    sockaddr_in at{};
    FakeSocket(const std::string& host, int port)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        at.sin_family = AF_INET;
        at.sin_port = htons(std::uint16_t(port));
        inet_pton(AF_INET, host.c_str(), &at.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            ::close(fd);
            fd = -1;
        }
        // A read gives up after 200 ms, so that a reader's loop can look at its own deadline even
        // when nothing arrives.
        timeval wait{0, 200 * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~FakeSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void sendTo(const std::string& text, const sockaddr_in& to) const
    {
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

// One job request as the fake device got it.
struct JobRequest {
    std::uint32_t seq = 0;
    std::string id;
    // The address the request came from, which is the job's own socket; the replies have to be
    // sent there.
    sockaddr_in from{};
};

// Reads job requests until `count` devices whose id starts with `prefix`
// were seen or 5 s passed.
std::map<std::string, JobRequest> readJobRequests(const FakeSocket& device, std::size_t count, const std::string& prefix)
{
    // Keyed by device id, so a request that is sent again replaces the earlier one and does not
    // count twice towards `count`.
    std::map<std::string, JobRequest> byId;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[8192];
    while (byId.size() < count && std::chrono::steady_clock::now() < until) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(device.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        Json::Value request;
        // A read that timed out and a datagram that does not parse are treated alike: the loop
        // goes round and checks the clock again. The function can therefore overrun its 5 s by
        // about one 200 ms read.
        if (n <= 0 || !wrapperwire::parseDatagram(buffer, std::size_t(n), &request))
            continue;
        JobRequest r;
        r.seq = request["seq"].asUInt();
        r.id = request["device"][0]["id"].asString();
        r.from = from;
        // Drops requests that other jobs may still be sending to the same address: with "MORE" a
        // late "SILENT" is ignored. An empty prefix lets every id through.
        if (r.id.compare(0, prefix.size(), prefix) == 0)
            byId[r.id] = r;
    }
    return byId;
}

std::string jobReply(const std::string& op, std::uint32_t seq, const std::string& id, const std::string& word)
{
    Json::Value reply(Json::objectValue);
    reply["ver"] = 1;
    reply["op"] = op;
    reply["seq"] = seq;
    reply["dev id"] = id;
    reply["result"] = word;
    return wrapperwire::compact(reply);
}

struct StartedJob {
    // On the heap because the running job holds its address: the struct is returned and moved into
    // vectors, and the collector must not move with it.
    std::unique_ptr<JsonCollector> collector = std::make_unique<JsonCollector>();
    KtJobHandle handle = 0;
};

// The caller has to stop the job before the returned collector goes away. A handle of 0 means that
// the request was not taken.
StartedJob startActivation(const std::string& id, const std::string& key, int timeoutMs)
{
    StartedJob job;
    const std::string request = jobRequest(activationEntry(id, key), timeoutMs);
    job.handle = kt_start_multi_activate(request.c_str(), &JsonCollector::callback, job.collector.get());
    return job;
}

// Gives "id word" strings in the order of arrival. Comparing the whole vector checks the word, the
// device and that there was no further result, all at once.
std::vector<std::string> resultsOf(StartedJob& job)
{
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(job.collector->mutex);
    for (const auto& t : job.collector->texts) {
        const Json::Value v = parse(t);
        out.push_back(v["dev id"].asString() + " " + v["result"].asString());
    }
    return out;
}

sockaddr_in endpoint(const char* host, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

// Where a job's reply may come from: the unicast device it went to, or any
// device on the job's port when it went to a broadcast or multicast address.
TEST(LoopUdpRound, RepliesOnlyFromWhereTheRoundSent)
{
    struct Case {
        std::vector<sockaddr_in> sentTo;
        sockaddr_in from;
        bool taken;
    };
    // The two unicast addresses in the fourth case show that any one of the targets is enough. In
    // the broadcast and multicast cases the sender's address is free but the port still has to
    // match, as 5353 against 9011 shows. With nothing sent, no sender is accepted.
    const std::vector<Case> cases = {
        {{endpoint("127.0.0.5", 9011)}, endpoint("127.0.0.5", 9011), true},
        {{endpoint("127.0.0.5", 9011)}, endpoint("127.0.0.6", 9011), false},
        {{endpoint("127.0.0.5", 9011)}, endpoint("127.0.0.5", 9012), false},
        {{endpoint("127.0.0.5", 9011), endpoint("127.0.0.7", 9011)}, endpoint("127.0.0.7", 9011), true},
        {{endpoint("255.255.255.255", 9011)}, endpoint("192.168.1.20", 9011), true},
        {{endpoint("255.255.255.255", 9011)}, endpoint("192.168.1.20", 5353), false},
        {{endpoint("239.255.42.43", 9011)}, endpoint("10.1.2.3", 9011), true},
        {{endpoint("192.168.1.255", 9011)}, endpoint("192.168.1.20", 9011), true},
        {{}, endpoint("127.0.0.5", 9011), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(devicelibs::loopUdpRoundAccepts(cases[i].sentTo, cases[i].from), cases[i].taken) << "case " << i;
}

// More jobs than the library has loops, so some share a loop's socket: each
// job takes only the reply with its own request id, from the device it sent to
// (address and port), naming its own device.
TEST_F(WrapperRoad, JobRepliesAreMatchedToTheirJobAndSender)
{
    const std::string host = "127." + std::to_string(sim->addressBlock()) + ".0.97";
    const std::string impostorHost = "127." + std::to_string(sim->addressBlock()) + ".0.96";
    // Three senders: the real device, the same address with a port chosen by the kernel, and the
    // right port on a neighbouring address. Each of the last two differs from the device in one
    // respect only.
    FakeSocket device(host, 9011), otherPort(host, 0), impostor(impostorHost, 9011);
    ASSERT_GE(device.fd, 0);
    ASSERT_GE(otherPort.fd, 0);
    ASSERT_GE(impostor.fd, 0);
    ::setenv("DEVICE_SEARCH_HOSTS", host.c_str(), 1);
    const std::string key = someDeviceKey();
    constexpr int kJobs = 12;
    std::vector<StartedJob> jobs;
    for (int i = 0; i < kJobs; ++i) {
        jobs.push_back(startActivation("FAKE" + std::to_string(i), key, 3000));
        ASSERT_NE(jobs.back().handle, 0u);
    }
    // The search hosts stay on the fake device until every job's request has arrived, and are set
    // back before the first check that could end the test.
    const auto requests = readJobRequests(device, kJobs, "FAKE");
    ::setenv("DEVICE_SEARCH_HOSTS", sim->group().c_str(), 1);
    ASSERT_EQ(requests.size(), std::size_t(kJobs));
    std::set<std::uint32_t> seqs;
    for (const auto& r : requests)
        seqs.insert(r.second.seq);
    EXPECT_EQ(seqs.size(), std::size_t(kJobs));   // every job its own request id

    for (int i = 0; i < kJobs; ++i) {
        const JobRequest& mine = requests.at("FAKE" + std::to_string(i));
        // The neighbour wraps round: job 11 is paired with job 0, so each job has another live
        // job's id and number to be confused with.
        const JobRequest& next = requests.at("FAKE" + std::to_string((i + 1) % kJobs));
        // Ignored: another address, another port, another job's device under
        // this job's id, this device under another job's id, another op.
        impostor.sendTo(jobReply("activate reply", mine.seq, mine.id, "success"), mine.from);
        // Every wrong reply says "success" and goes out before the right one, which says something
        // else. If any of them were taken, it would show as "success" in the result.
        otherPort.sendTo(jobReply("activate reply", mine.seq, mine.id, "success"), mine.from);
        device.sendTo(jobReply("activate reply", mine.seq, next.id, "success"), mine.from);
        device.sendTo(jobReply("activate reply", next.seq, mine.id, "success"), mine.from);
        device.sendTo(jobReply("update reply", mine.seq, mine.id, "success"), mine.from);
        // Taken.
        device.sendTo(jobReply("activate reply", mine.seq, mine.id, i % 2 ? "rule not met" : "key error"), mine.from);
        // A second answer for the same device is not a second result.
        device.sendTo(jobReply("activate reply", mine.seq, mine.id, "success"), mine.from);
    }
    for (int i = 0; i < kJobs; ++i) {
        ASSERT_TRUE(jobs[i].collector->waitFor(1, 0, 5000)) << i;
    }
    // Leaves time for a wrongly accepted extra reply to be reported before the results are
    // compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < kJobs; ++i) {
        const std::string id = "FAKE" + std::to_string(i);
        // Exactly one entry is expected for each job: FAKE0 "key error", FAKE1 "rule not met", and
        // so on by turns.
        EXPECT_EQ(resultsOf(jobs[i]), std::vector<std::string>{id + (i % 2 ? " rule not met" : " key error")});
        kt_stop_multi_activate(jobs[i].handle);
    }
}

// Jobs on a shared socket end on their own: one whose device never answers
// reports "no response" at its time-out without holding up a job that was
// answered, a stopped one calls back no more and leaves the socket, and the
// socket serves the next job.
TEST_F(WrapperRoad, SharedSocketTimeOutsAndStops)
{
    const std::string host = "127." + std::to_string(sim->addressBlock()) + ".0.95";
    FakeSocket device(host, 9011);
    ASSERT_GE(device.fd, 0);
    ::setenv("DEVICE_SEARCH_HOSTS", host.c_str(), 1);
    const std::string key = someDeviceKey();
    // Rounds of earlier tests end within a stop check.
    for (int i = 0; i < 50 && devicelibs::openLoopUdpRounds() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The number still open is a baseline, not assumed to be zero; the wait before it gives
    // earlier rounds up to 1 s to leave.
    const std::size_t openBefore = devicelibs::openLoopUdpRounds();
    // Taken before the first job starts, because both time checks below measure from here.
    const auto started = std::chrono::steady_clock::now();
    StartedJob silent = startActivation("SILENT", key, 700);
    StartedJob answered = startActivation("ANSWERED", key, 3000);
    StartedJob stopped = startActivation("STOPPED", key, 3000);
    const auto requests = readJobRequests(device, 3, "");
    ::setenv("DEVICE_SEARCH_HOSTS", sim->group().c_str(), 1);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(devicelibs::openLoopUdpRounds(), openBefore + 3);

    const JobRequest& a = requests.at("ANSWERED");
    device.sendTo(jobReply("activate reply", a.seq, a.id, "success"), a.from);
    ASSERT_TRUE(answered.collector->waitFor(1, 0, 2000));
    // Under 650 ms is before the silent job's 700 ms time-out, so the answered job cannot have
    // been waiting for the silent one.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(650));
    EXPECT_EQ(resultsOf(answered), std::vector<std::string>{"ANSWERED success"});

    kt_stop_multi_activate(stopped.handle);
    stopped.collector->stopped = true;
    const JobRequest& s = requests.at("STOPPED");
    // The reply is correct in every respect and the job's 3 s are not over, so only the stop can
    // keep it from being reported.
    device.sendTo(jobReply("activate reply", s.seq, s.id, "success"), s.from);

    ASSERT_TRUE(silent.collector->waitFor(1, 0, 3000));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(700));
    EXPECT_EQ(resultsOf(silent), std::vector<std::string>{"SILENT no response"});
    // The stopped round leaves the socket at the next stop check, well before its deadline.
    for (int i = 0; i < 50 && devicelibs::openLoopUdpRounds() > openBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Back at the baseline, so all three rounds are gone: one answered, one timed out and one
    // stopped.
    EXPECT_EQ(devicelibs::openLoopUdpRounds(), openBefore);
    EXPECT_EQ(stopped.collector->callsAfterStop.load(), 0);
    EXPECT_TRUE(resultsOf(stopped).empty());
    kt_stop_multi_activate(silent.handle);
    kt_stop_multi_activate(answered.handle);

    // The sockets still serve jobs, on every loop.
    ::setenv("DEVICE_SEARCH_HOSTS", host.c_str(), 1);
    std::vector<StartedJob> more;
    for (int i = 0; i < 9; ++i)
        more.push_back(startActivation("MORE" + std::to_string(i), key, 3000));
    // The prefix keeps requests of the three earlier jobs, which went to the same fake device, out
    // of the count of nine.
    const auto moreRequests = readJobRequests(device, 9, "MORE");
    ::setenv("DEVICE_SEARCH_HOSTS", sim->group().c_str(), 1);
    ASSERT_EQ(moreRequests.size(), 9u);
    for (const auto& r : moreRequests)
        device.sendTo(jobReply("activate reply", r.second.seq, r.second.id, "success"), r.second.from);
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(more[i].collector->waitFor(1, 0, 2000)) << i;
        EXPECT_EQ(resultsOf(more[i]), std::vector<std::string>{"MORE" + std::to_string(i) + " success"});
        kt_stop_multi_activate(more[i].handle);
    }
}

} // namespace
