// KtSDKWrapper stand-in: JSON multi-search and the activation/update jobs over
// UDP (WrapperWire.h), and the login through the device's web interface.

#include "platform/devicelibs/KtSDKWrapper.h"

#include <QLoggingCategory>
#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/devicelibs/AsyncJobs.h"
#include "device/crypto/DeviceApiCrypto.h"
#include "device/http/HttpCurlClient.h"
#include "platform/devicelibs/LibEventLoop.h"
#include "platform/devicelibs/LibLifecycle.h"
#include "platform/devicelibs/LoopHttp.h"
#include "platform/devicelibs/LoopUdpRound.h"
#include "platform/devicelibs/NetClientSocket.h"
#include "platform/devicelibs/SearchDestinations.h"
#include "platform/devicelibs/SearchRoundKeys.h"
#include "platform/devicelibs/UdpRound.h"
#include "platform/devicelibs/WrapperSeal.h"
#include "platform/devicelibs/WrapperWire.h"

using namespace devicelibs;
using wrapperwire::compact;

Q_LOGGING_CATEGORY(lcWrapper, "kt.devicelibs.wrapper", QtWarningMsg)

namespace {

// Scheme, address and port of a device's web interface as one value. An empty ip marks "no login
// has succeeded yet", which takeWebSession tests before it lets a logout go out.
struct WebAddress {
    std::string scheme;
    std::string ip;
    int port = 0;
};

// Declared ahead because a device holds its login while the login refers back to the device.
class WebLogin;

// State behind one handle. It is shared, so a call that has looked the device up can finish with
// it even if kt_destroy_device removes the handle meanwhile.
struct WrapperDevice {
    // Atomic because kt_get_device_type reads it without taking the mutex, while a login result
    // may be writing it on the loop thread.
    std::atomic<std::int32_t> deviceType{0};
    std::shared_ptr<WebLogin> login;   // guarded by mutex
    // The web session of the last successful login, closed by kt_device_logout.
    std::mutex mutex;
    // The scheme is kept along with the address because the login may have moved from http to
    // https, and the logout has to use the one that worked.
    WebAddress web;
    std::string cookie;
    std::string token;
    ~WrapperDevice()
    {
        OPENSSL_cleanse(&cookie[0], cookie.size());
        OPENSSL_cleanse(&token[0], token.size());
    }
};

// Declared here because the library's teardown needs it before WebLogin is a complete type; the
// definition follows that class.
void stopLogin(WrapperDevice& device);

// Process-wide state behind the C functions: the running jobs and the table of devices. The mutex
// guards the table and the handle counter, not the contents of a device.
class WrapperLibrary final {
public:
    // At exit without a release: threads end before the members they use.
    ~WrapperLibrary()
    {
        jobs.stopAll();
        for (auto& entry : devices)
            stopLogin(*entry.second);
    }

    AsyncJobTable jobs;
    std::mutex mutex;
    std::map<KtWrapperHandle, std::shared_ptr<WrapperDevice>> devices;
    // Handles start at 1; kt_create_device skips 0 when the counter wraps.
    KtWrapperHandle next = 1;

    // Returns a shared reference rather than a pointer into the map, so the device outlives the
    // lock even if another thread erases its entry. An unknown handle gives null.
    std::shared_ptr<WrapperDevice> device(KtWrapperHandle handle)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = devices.find(handle);
        return it == devices.end() ? nullptr : it->second;
    }
};

// Built on first use, so it does not depend on the order in which static objects of different
// source files are constructed.
WrapperLibrary& lib()
{
    static WrapperLibrary instance;
    return instance;
}

void releaseWrapper()
{
    lib().jobs.stopAll();
    // The table is swapped out under the lock and the logins are stopped after it is released.
    // Stopping waits for a callback in flight, and that callback may itself call a function that
    // needs the library mutex; holding it here could deadlock.
    std::map<KtWrapperHandle, std::shared_ptr<WrapperDevice>> devices;
    {
        std::lock_guard<std::mutex> lock(lib().mutex);
        devices.swap(lib().devices);
    }
    for (auto& entry : devices)
        stopLogin(*entry.second);
}

// The constructor of this static object installs the release hook during static initialisation,
// before any function here has to be called.
struct ReleaseRegistration {
    ReleaseRegistration() { registerReleaseHook(kLibWrapper, &releaseWrapper); }
} g_registration;

// False for a null pointer, for text that does not parse and for JSON whose top level is not an
// object, such as an array. Callers can therefore index the result by member name.
bool parseRequest(const char* json, Json::Value* root)
{
    if (!json)
        return false;
    try {
        return wrapperwire::parseText(json, root) && root->isObject();
    } catch (const std::exception&) {
        return false;
    }
}

// Compares as double before converting, so a huge number is limited instead of overflowing int.
// With limits 500 and 30000, 100 becomes 500, 1e12 becomes 30000 and 750.9 becomes 750. A missing
// or non-numeric value gives the fallback, which is not itself clamped.
int clampInt(const Json::Value& value, int fallback, int low, int high)
{
    if (!value.isNumeric())
        return fallback;
    const double v = value.asDouble();
    return v < low ? low : v > high ? high : int(v);
}

// Runs the callback inside the job's gate. The text pointer is valid only during the call, so a
// receiver that needs it longer must copy it.
void deliver(AsyncJob& job, KtJsonCallback callback, void* user, const std::string& text)
{
    job.gate.invoke([&] { callback(text.c_str(), user); });
}

// ---- multi-search --------------------------------------------------------

void runSearch(AsyncJob& job, const std::string& requestText, std::vector<sockaddr_in> destinations,
               KtJsonCallback callback, void* user, bool extranet)
{
    Json::Value request;
    Json::Value probe(Json::objectValue);
    int timeoutMs = 3000;
    // A request that does not parse does not cancel the search: it runs with the 3000 ms default,
    // and the probe then carries no "delay" member at all.
    if (parseRequest(requestText.c_str(), &request)) {
        timeoutMs = clampInt(request["timeout"], 3000, 500, 30000);
        probe["delay"] = clampInt(request["delay"], 200, 0, 5000);
        // Optional filters are copied only when they have the expected type; otherwise the probe
        // omits them.
        if (request["must understand"].isBool())
            probe["must understand"] = request["must understand"];
        if (request["manufactures"].isArray())
            probe["manufactures"] = request["manufactures"];
    }
    // A random number identifies this round, so that replies to another search on the same network
    // can be discarded. The mask keeps it within the positive range of a signed 32-bit integer.
    const std::uint32_t seq = randomU32() & 0x7fffffff;
    probe["ver"] = wrapperwire::kVersion;
    probe["op"] = "search";
    probe["seq"] = seq;
    UdpRoundSpec spec;
    spec.destinations = std::move(destinations);
    spec.requests.push_back(compact(probe));
    // The range search sends its probe once, the multi-search twice. A device may therefore answer
    // more than once, which the key check in the handler absorbs.
    spec.repeats = extranet ? 1 : 2;
    spec.duration = std::chrono::milliseconds(timeoutMs);
    spec.broadcast = true;
    SearchRoundKeys seen(extranet ? "wrapper range" : "wrapper");
    std::size_t unread = 0;
    runUdpRound(job, spec, [&](const char* data, std::size_t size, const sockaddr_in&) {
        Json::Value root;
        // Only a "search reply" that echoes this round's number and carries a device object
        // counts; everything else is dropped without telling the caller.
        if (!wrapperwire::parseDatagram(data, size, &root) || root["op"].asString() != "search reply"
            || !root["seq"].isUInt() || root["seq"].asUInt() != seq || !root["device"].isObject())
            return;
        const Json::Value& device = root["device"];
        const std::string mac = device["mac"].isString() ? device["mac"].asString() : std::string();
        const std::string ip = device["wired ip"].isString() ? device["wired ip"].asString() : std::string();
        // The key joins MAC and wired address, so one MAC seen at two addresses gives two
        // different keys. Replies lacking both members share the key "|".
        if (!seen.admit(mac + "|" + ip))
            return;
        // The multi-search hands on the device object with the member names the device used; only
        // the range search goes on to rename them.
        if (!extranet) {
            deliver(job, callback, user, compact(device));
            return;
        }
        // The range search reports in the extranet member names.
        static const std::pair<const char*, const char*> kNames[] = {
            {"wired ip", "ip"}, {"wired mask", "netmask"}, {"wired gateway", "gateway"}, {"wired dns1", "dns1"},
            {"wired dns2", "dns2"}, {"media port", "media port"}, {"web port", "web port"},
            {"dhcp", "network mode"}, {"dev type", "device type"}, {"software", "device version"},
            {"dev name", "device name"}, {"mac", "mac addr"}, {"channel num", "channel number"},
            {"p2pid", "p2p id"}, {"manufacture", "manufacture"}, {"rtsp port", "rtsp port"},
            {"sys channel num", "sys_channel_num"}, {"analog num", "analogy channel number"}};
        Json::Value out(Json::objectValue);
        // Values are copied unchanged under their new names. Members the device did not send stay
        // absent, and members not in the table are dropped.
        for (const auto& name : kNames)
            if (device.isMember(name.first))
                out[name.second] = device[name.first];
        // The meaning is inverted: "activated": true gives 0, while false, a missing member or a
        // value that is not a boolean gives 1.
        out["is first login"] = device["activated"].isBool() && device["activated"].asBool() ? 0 : 1;
        deliver(job, callback, user, compact(out));
    }, &unread);
    seen.noteUnread(unread);
    // A null text tells the receiver that the search is over. It is sent directly because deliver
    // can only pass a string.
    job.gate.invoke([&] { callback(nullptr, user); });
}

// ---- activation and update jobs --------------------------------------------

struct JobEntry {
    // Both the key for matching a reply's "dev id" and the name under which the result is
    // reported.
    std::string id;
    Json::Value wire;   // what goes to the device for this entry
};

// The requests leave on the calling thread; the job then waits for its
// answers on a library event loop's shared socket, without a thread or a
// socket of its own, so a batch of a thousand one-device jobs holds neither
// per job. Every result reaches the callback on the loop's thread.
void startDeviceRound(const std::shared_ptr<AsyncJob>& job, const std::string& op, std::vector<JobEntry> entries,
                      const std::vector<std::string>& refused, int delayMs, int timeoutMs, KtJsonCallback callback,
                      void* user)
{
    LibEventLoop& loop = LoopHttp::instance().loop();
    // Holds the job by shared pointer, so the job lives as long as any pending step that may still
    // report a result.
    auto result = [job, callback, user](const std::string& id, const std::string& word) {
        Json::Value out(Json::objectValue);
        out["dev id"] = id;
        out["result"] = word;
        deliver(*job, callback, user, compact(out));
    };
    // Refusals are posted to the loop rather than reported inside the start call, so they arrive
    // on the same thread as the device answers. When nothing can be sent, no round will run, and
    // this step must also mark the job as done.
    if (!refused.empty() || entries.empty())
        loop.post([job, refused, result, done = entries.empty()] {
            for (const auto& id : refused)
                result(id, "check error");
            if (done)
                job->done = true;
        });
    if (entries.empty())
        return;
    // The number is reserved before the round starts because it has to be part of the request
    // text, and the round uses the same number to match replies.
    const std::uint32_t seq = reserveLoopUdpRoundId(loop);
    Json::Value request(Json::objectValue);
    request["ver"] = wrapperwire::kVersion;
    request["op"] = op;
    request["seq"] = seq;
    request["delay"] = delayMs;
    Json::Value& list = request["device"] = Json::Value(Json::arrayValue);
    // Maps each id to whether its answer is still outstanding. Shared between the reply handler
    // and the end handler, which both run after this function has returned.
    auto pending = std::make_shared<std::map<std::string, bool>>();
    for (auto& entry : entries) {
        (*pending)[entry.id] = true;
        list.append(std::move(entry.wire));
    }
    UdpRoundSpec spec;
    spec.destinations = searchDestinations({"255.255.255.255", kWrapperSearchGroup}, kWrapperSearchPort);
    spec.requests.push_back(compact(request));
    spec.repeats = 3;   // a device answers a repeated request once
    spec.duration = std::chrono::milliseconds(timeoutMs);
    spec.broadcast = true;
    // Counts distinct ids, not entries: for A, A and B the request lists three entries, but two
    // answers finish the job and two results are reported.
    auto open = std::make_shared<std::size_t>(pending->size());
    const std::string replyOp = op + " reply";
    startLoopUdpRound(
        loop, job, std::move(spec), seq,
        [replyOp, pending, open, result](const Json::Value& root, const sockaddr_in&) {
            // The socket matched "seq" and the sender; the reply names one of our devices.
            const Json::Value& id = root["dev id"];
            const Json::Value& word = root["result"];
            if (root["op"].asString() != replyOp || !id.isString() || !word.isString())
                return false;
            // An id we did not ask for, or a second answer from the same device, is ignored.
            // Without the flag, a repeated reply would lower the count twice and end the job while
            // others are still outstanding.
            auto it = pending->find(id.asString());
            if (it == pending->end() || !it->second)
                return false;
            it->second = false;
            result(it->first, word.asString());
            return --*open == 0;   // every device answered: the job is over
        },
        [job, pending, result](bool) {
            // Runs at the end of the round. Ids without an answer get "no response", so each
            // distinct id sent receives one result; if all have answered, the loop reports
            // nothing. The job is marked done only after the last result.
            for (const auto& entry : *pending)
                if (entry.second)
                    result(entry.first, "no response");
            job->done = true;
        });
}

// Parses {"data": "<{\"device\":[...]}>", "delay", "timeout"} into entries.
bool readJobRequest(const char* json, Json::Value* devices, int* delayMs, int* timeoutMs, int defaultTimeout)
{
    Json::Value request;
    if (!parseRequest(json, &request))
        return false;
    Json::Value data;
    // "data" may be JSON text inside the JSON or a plain object. Both forms lead to the same
    // value, so the checks below need not tell them apart.
    if (request["data"].isString()) {
        if (!parseRequest(request["data"].asCString(), &data))
            return false;
    } else if (request["data"].isObject()) {
        data = request["data"];
    } else {
        return false;
    }
    // The outputs are written only past this check, so a false return leaves the caller's
    // variables untouched. An empty array is accepted here; startDeviceJob then finds nothing to
    // do and returns 0.
    if (!data["device"].isArray())
        return false;
    *devices = data["device"];
    *delayMs = clampInt(request["delay"], 200, 0, 5000);
    *timeoutMs = clampInt(request["timeout"], defaultTimeout, 500, 60000);
    return true;
}

// Treats a missing member and one of another type alike, as an empty string. This avoids the
// exception jsoncpp throws when an array or object is asked for its string value.
std::string text(const Json::Value& value)
{
    return value.isString() ? value.asString() : std::string();
}

// ---- web login -------------------------------------------------------------

// One POST of the device's web interface through the device HTTP client;
// false unless the device answered 200.
std::unique_ptr<HttpCurlClient> webClient(const std::string& scheme, const std::string& ip, int port,
                                          const std::string& cookie = std::string(), const std::string& token = std::string())
{
    auto client = std::make_unique<HttpCurlClient>();
    client->setHttps(scheme == "https");
    client->setHost(ip);
    client->setPort(port);
    client->setTimeLimits(5, 15000);
    // The token is set only together with a cookie. The salt and login requests pass neither;
    // heartbeat and logout pass the stored pair.
    if (!cookie.empty()) {
        client->setCookie(cookie);
        client->setCsrfToken(token);
    }
    return client;
}

// The port is written out even when it is the scheme's default: "https" with port 443 gives a URL
// containing ":443" before the path.
std::string webUrl(const std::string& scheme, const std::string& ip, int port, const std::string& path)
{
    return scheme + "://" + ip + ":" + std::to_string(port) + path;
}

bool webPost(const std::string& scheme, const std::string& ip, int port, const std::string& path,
             const std::string& body, std::string* reply, const std::string& cookie = std::string(),
             const std::string& token = std::string())
{
    auto client = webClient(scheme, ip, port, cookie, token);
    // The client takes the address and the JSON body as one string, with the body directly after
    // the path, as in "/API/Web/Logout{}".
    const bool ok = client->postJson(webUrl(scheme, ip, port, path) + body);
    *reply = client->response();
    return ok;
}

Json::Value statusOnly(const char* status)
{
    Json::Value out(Json::objectValue);
    out["status"] = status;
    return out;
}

// Atomic because the application sets it from its own thread while the loop thread reads it each
// time it schedules a watch step.
std::atomic<int> g_sessionWatchMs{2000};

// The web login, step by step on the library event loop: TransKey (salt)
// without a session, the PBKDF2 proof on the job pool, then the login; plain
// HTTP first, then HTTPS. No thread waits for the device meanwhile.
//
// A kept session ("keep session" in the login request) is watched after the
// login: a heartbeat every g_sessionWatchMs. When the device stops answering
// it (a restart ends its web sessions) the result callback hears "offline"
// once; the library then logs in again with the same credentials until the
// device answers, and reports that login's result like the first one
// ("success" with the new session). Transport failures while it is away are
// not reported; an answer that refuses the login ends the watch.
class WebLogin final : public std::enable_shared_from_this<WebLogin> {
public:
    // Only stores its arguments. The steps need shared_from_this, which does not work inside a
    // constructor, so start must be called once a shared pointer owns the object. The device is
    // held weakly because it owns this login; a strong reference back would keep both alive
    // forever.
    WebLogin(std::string ip, int port, std::string user, std::string password, KtJsonCallback callback,
             void* userData, std::weak_ptr<WrapperDevice> device, bool keep)
        : m_http(LoopHttp::instance()), m_ip(std::move(ip)), m_port(port), m_user(std::move(user)), m_password(std::move(password)),
          m_callback(callback), m_userData(userData), m_device(std::move(device)), m_keep(keep)
    {
    }
    ~WebLogin()
    {
        OPENSSL_cleanse(&m_password[0], m_password.size());
        OPENSSL_cleanse(&m_user[0], m_user.size());
    }

    void start()
    {
        // Each pending step captures this shared pointer, so the login survives until the step has
        // run, even if the device has already taken a newer one.
        auto self = shared_from_this();
        m_http.loop().post([self] {
            in_addr unused{};
            // Unusable input is reported through the callback, like any other result. The address
            // must be a dotted quad, and a port of 0, which is what a missing port becomes, is
            // refused too.
            if (self->m_user.empty() || self->m_password.empty() || self->m_port < 1
                || !parseDottedQuad(self->m_ip, &unused))
                self->finish(statusOnly("user or password error"));
            else
                self->requestSalt();
        });
    }

    // No callback after it returns (it waits for one in flight, unless called from it).
    void stop() { m_gate.close(); }

private:
    const char* scheme() const { return m_scheme == 0 ? "http" : "https"; }

    // Loop thread from here on, except the proof.
    void post(const std::string& path, const std::string& body, void (WebLogin::*next)(bool))
    {
        // The client is created on demand and reused by the next request, so the login goes
        // through the client that fetched the salt. The heartbeat sets its own client first, and
        // that one is kept.
        if (!m_client)
            m_client = webClient(scheme(), m_ip, m_port);
        // A request that cannot be prepared goes to the next step as a failure at once, in the
        // same call, without passing through the loop.
        if (!m_client->prepareJson(webUrl(scheme(), m_ip, m_port, path) + body)) {
            (this->*next)(false);
            return;
        }
        auto self = shared_from_this();
        m_http.start(m_client->handle(), [self, next](int code) {
            const bool ok = self->m_client->finishJson(code);
            try {
                (self.get()->*next)(ok);
            } catch (const std::exception&) {
                self->finish(statusOnly("close"));   // a reply with members of unexpected types
            }
        });
    }

    // m_scheme doubles as the attempt counter. A failed http request raises it to 1 and tries
    // https on the same port; a failed https request raises it to 2, and the login ends with
    // "close".
    void requestSalt()
    {
        if (!m_gate.isOpen())
            return;
        if (m_scheme > 1) {
            finish(statusOnly("close"));
            return;
        }
        // Drops the client built for the previous scheme; otherwise post would reuse it for the
        // new one.
        m_client.reset();
        post("/API/Login/TransKey/Get", R"({"version":"1.0","data":{"type":["base_salt"]}})", &WebLogin::onSalt);
    }

    void onSalt(bool ok)
    {
        if (!m_gate.isOpen())
            return;
        if (!ok) {
            ++m_scheme;   // a device that only speaks https refuses plain http
            requestSalt();
            return;
        }
        Json::Value keys;
        // The device did answer, so the scheme is right. Unusable content ends the login here
        // instead of trying the other scheme.
        if (!wrapperwire::parseText(m_client->response(), &keys) || !keys.isObject()) {
            finish(statusOnly("close"));
            return;
        }
        const Json::Value& list = keys["data"]["Key_lists"];
        if (!list.isArray() || list.empty() || !list[0].isObject()) {
            finish(statusOnly("close"));
            return;
        }
        const int iterations = list[0]["iter"].isInt() ? list[0]["iter"].asInt() : 0;
        const std::string salt = text(list[0]["key"]);
        // Sent back with the proof in requestLogin, next to the cipher derived from this entry's
        // salt.
        m_seq = list[0]["seq"].isInt() ? list[0]["seq"].asInt() : 0;
        // The proof is CPU work: on the job pool, never on the loop.
        auto self = shared_from_this();
        auto proof = std::make_shared<AsyncJob>();   // kept alive by the pool while it runs
        proof->start([self, salt, iterations](AsyncJob&) {
            // Starts out empty, and requestLogin treats an empty cipher as a failed derivation.
            std::string cipher;
            deriveSecondaryAuthCipher(self->m_password, salt, cipher, iterations);
            // The lambda carries its own copy of the cipher, so there are two to wipe: one here
            // after the login request is made and one on the pool thread. It is mutable so that it
            // can overwrite its copy.
            self->m_http.loop().post([self, cipher]() mutable {
                self->requestLogin(cipher);
                OPENSSL_cleanse(&cipher[0], cipher.size());
            });
            OPENSSL_cleanse(&cipher[0], cipher.size());
        });
    }

    void requestLogin(const std::string& cipher)
    {
        if (!m_gate.isOpen())
            return;
        if (cipher.empty()) {
            finish(statusOnly("close"));
            return;
        }
        Json::Value body(Json::objectValue);
        body["version"] = "1.0";
        body["data"]["username"] = m_user;
        body["data"]["base_secondary_authentication"]["cipher"] = cipher;
        body["data"]["base_secondary_authentication"]["seq"] = m_seq;
        std::string bodyText = compact(body);
        post("/API/Web/Login", bodyText, &WebLogin::onLogin);
        // The text contains the proof. It can be wiped now because post has already joined it to
        // the URL in a separate string.
        OPENSSL_cleanse(&bodyText[0], bodyText.size());
    }

    void onLogin(bool posted)
    {
        if (!m_gate.isOpen())
            return;
        Json::Value answer;
        // A failed transfer and an answer that is not a JSON object both count as "close", which a
        // watched session treats as "device still away".
        if (!posted || !wrapperwire::parseText(m_client->response(), &answer) || !answer.isObject()) {
            finish(statusOnly("close"));
            return;
        }
        // The device's word is mapped to the status the caller sees. Any word not listed below
        // ends up as "user or password error".
        const std::string word = text(answer["result"]);
        if (word == "success") {
            const Json::Value& data = answer["data"];
            Json::Value result = statusOnly("success");
            result["info"]["cookie"] = text(data["cookie"]);
            result["info"]["token"] = text(data["token"]);
            result["info"]["is_https"] = data["is_https"].isBool() && data["is_https"].asBool();
            // The device may name a port for the caller to use; without one, the port of this
            // login is reported. The logout keeps using the login's own port from m_web.
            result["info"]["port"] = data["port"].isInt() ? data["port"].asInt() : m_port;
            m_deviceType = data["device_type"].isInt() ? data["device_type"].asInt() : 0;
            m_web = {scheme(), m_ip, m_port};
            finish(result);
        } else if (word == "locked" || word == "login_failed_or_block") {
            finish(statusOnly("login_failed_or_block"));
        } else if (word == "not_activated") {
            // No password to check yet: not a wrong one.
            finish(statusOnly("not activated"));
        } else {
            finish(statusOnly("user or password error"));
        }
    }

    void finish(const Json::Value& result)
    {
        // Only the first result of an attempt counts; relogin clears the flag for the next
        // attempt.
        if (m_finished)
            return;
        m_finished = true;
        // The client's response is gone from here on, so callers must have copied what they need
        // into the result first.
        m_client.reset();
        const std::string status = text(result["status"]);
        // A kept session whose device is away: no answer yet, try again later.
        if (m_keep && m_away && status == "close") {
            scheduleWatch(&WebLogin::relogin);
            return;
        }
        // A kept session holds on to the password, since relogin needs it to derive a new proof.
        // Any other outcome, including a refusal during a new login, ends the watch and wipes it.
        if (m_keep && status == "success") {
            m_away = false;
            scheduleWatch(&WebLogin::heartbeat);
        } else {
            m_keep = false;
            OPENSSL_cleanse(&m_password[0], m_password.size());
        }
        // Failures are stored as well: they carry no cookie or token, so the device's stored
        // session becomes empty and a later logout sends nothing.
        report(result, true);
    }

    void scheduleWatch(void (WebLogin::*next)())
    {
        if (!m_gate.isOpen())
            return;
        auto self = shared_from_this();
        // The interval is read anew for every step and is at least 10 ms, so setting 0 or a
        // negative value cannot make the watch spin. The gate is checked again when the timer
        // fires because stop may have been called during the wait.
        m_http.loop().after(std::max(10, g_sessionWatchMs.load()), [self, next] {
            if (self->m_gate.isOpen())
                (self.get()->*next)();
        });
    }

    void heartbeat()
    {
        std::string cookie, token;
        if (auto d = m_device.lock()) {
            std::lock_guard<std::mutex> lock(d->mutex);
            cookie = d->cookie;
            token = d->token;
        }
        // Set before post, which would otherwise build a client without the session's cookie and
        // token.
        m_client = webClient(scheme(), m_ip, m_port, cookie, token);
        OPENSSL_cleanse(&cookie[0], cookie.size());
        OPENSSL_cleanse(&token[0], token.size());
        post("/API/Web/Heartbeat", "{}", &WebLogin::onHeartbeat);
    }

    void onHeartbeat(bool ok)
    {
        if (!m_gate.isOpen())
            return;
        Json::Value answer;
        // Alive means a transferred answer whose result is "success". A device that responds but
        // no longer accepts the session therefore counts as away too, and a new login follows.
        const bool alive = ok && wrapperwire::parseText(m_client->response(), &answer) && answer.isObject()
            && text(answer["result"]) == "success";
        m_client.reset();
        if (alive) {
            scheduleWatch(&WebLogin::heartbeat);
            return;
        }
        m_away = true;
        // Passes false so that the stored session stays as it is; only the outcome of a login
        // replaces it.
        report(statusOnly("offline"), false);
        scheduleWatch(&WebLogin::relogin);
    }

    void relogin()
    {
        // Without this, finish would discard the result of the new attempt. The scheme also
        // returns to http, so the whole sequence is run again.
        m_finished = false;
        m_scheme = 0;
        requestSalt();
    }

    // storeSession: the result replaces the device's stored web session.
    void report(const Json::Value& result, bool storeSession)
    {
        // Storing and reporting share one pass through the gate, so once stop has returned, a late
        // result can neither overwrite the session nor reach the callback.
        m_gate.invoke([&] {
            auto d = storeSession ? m_device.lock() : nullptr;
            if (d) {
                d->deviceType = m_deviceType;
                // Held only while the session is stored and released before the callback, which
                // may call functions that lock the same device.
                std::lock_guard<std::mutex> lock(d->mutex);
                d->web = m_web;
                d->cookie = text(result["info"]["cookie"]);
                d->token = text(result["info"]["token"]);
            }
            std::string out = compact(result);
            m_callback(out.c_str(), m_userData);
            // The text may contain the cookie and token, so it is overwritten as soon as the
            // callback returns; the receiver must have copied it by then.
            OPENSSL_cleanse(&out[0], out.size());
        });
    }

    // Closed by stop. The steps check it when they begin, so a stopped login does not continue to
    // its next request.
    JobGate m_gate;
    LoopHttp& m_http;         // every step runs on this loop
    const std::string m_ip;
    const int m_port;
    std::string m_user;
    std::string m_password;   // wiped once the proof is made... and at the end
    const KtJsonCallback m_callback;
    void* const m_userData;
    const std::weak_ptr<WrapperDevice> m_device;
    bool m_keep;              // loop thread: the session is watched after the login
    bool m_away = false;      // loop thread: the watched device stopped answering
    int m_scheme = 0;         // 0 http, 1 https
    int m_seq = 0;
    std::int32_t m_deviceType = 0;
    // Filled in when the login succeeds and copied to the device by report.
    WebAddress m_web;
    bool m_finished = false;
    // Null between attempts; owned here so that it lives until its request completes.
    std::unique_ptr<HttpCurlClient> m_client;
};

void stopLogin(WrapperDevice& device)
{
    // The login is copied out and stopped without the device mutex. stop waits for a callback in
    // flight, and report takes that same mutex inside the gate, so holding it here could deadlock.
    std::shared_ptr<WebLogin> login;
    {
        std::lock_guard<std::mutex> lock(device.mutex);
        login = device.login;
    }
    if (login)
        login->stop();
}

// Addresses are converted to host byte order so the range can be counted as plain numbers. If
// either end is missing or malformed, the list is empty.
std::vector<sockaddr_in> rangeDestinations(const Json::Value& request)
{
    in_addr low{}, high{};
    if (!parseDottedQuad(text(request["start ip"]), &low) || !parseDottedQuad(text(request["stop ip"]), &high))
        return {};
    return rangeSearchDestinations(ntohl(low.s_addr), ntohl(high.s_addr), kWrapperSearchPort);
}

// Starts an activation or update job: one wire entry per requested device;
// an entry that cannot be sent is answered "check error" at once.
KtJobHandle startDeviceJob(const char* json, KtJsonCallback callback, void* user, const std::string& op, int defaultTimeout,
                           const std::function<const char*(const Json::Value&, Json::Value*)>& makeWire)
{
    // makeWire fills in the wire entry and returns null, or returns the reason it cannot be sent.
    // The result is 0 if there is no callback, the request is unusable or no entry has an id. If
    // all entries are refused, a job still exists to report them.
    Json::Value devices;
    int delayMs = 200, timeoutMs = defaultTimeout;
    if (!callback || !readJobRequest(json, &devices, &delayMs, &timeoutMs, defaultTimeout))
        return 0;
    std::vector<JobEntry> entries;
    std::vector<std::string> refused;
    for (const auto& d : devices) {
        // Without an id there is no name to report a result under, so such entries are skipped
        // silently.
        if (!d.isObject() || text(d["id"]).empty())
            continue;
        JobEntry entry;
        entry.id = text(d["id"]);
        entry.wire["id"] = entry.id;
        if (const char* why = makeWire(d, &entry.wire)) {
            qCDebug(lcWrapper) << op.c_str() << "entry not sent:" << why;   // never the entry itself
            refused.push_back(entry.id);
        } else {
            entries.push_back(entry);
        }
    }
    if (entries.empty() && refused.empty())
        return 0;
    auto job = std::make_shared<AsyncJob>();
    // The job enters the table before its round starts, so the handle can already stop it. Results
    // come from the loop thread and may arrive before the caller has received this handle.
    const KtJobHandle handle = lib().jobs.add(job);
    startDeviceRound(job, op, std::move(entries), std::move(refused), delayMs, timeoutMs, callback, user);
    return handle;
}

} // namespace

KtWrapperHandle kt_create_device()
{
    std::lock_guard<std::mutex> lock(lib().mutex);
    KtWrapperHandle handle = lib().next++;
    // After the counter wraps, numbering resumes at 1, which keeps 0 free.
    if (lib().next == 0)
        lib().next = 1;
    lib().devices[handle] = std::make_shared<WrapperDevice>();
    return handle;
}

// Returns -1, without a callback, only if the record, its callback, its JSON or the device is
// missing. 0 means that the login was started; its outcome, including a complaint about bad input,
// arrives through the callback.
int kt_device_login_ex(const WrapperLoginRecord* record)
{
    if (!record || !record->resultCallback || !record->loginJson)
        return -1;
    auto device = lib().device(record->device);
    if (!device)
        return -1;
    Json::Value login;
    // Text that does not parse leaves the fields empty, and WebLogin::start then reports "user or
    // password error".
    const bool parsed = parseRequest(record->loginJson, &login);
    const std::string ip = parsed ? text(login["ip or id"]) : std::string();
    const int port = parsed ? clampInt(login["port"], 0, 0, 65535) : 0;
    std::string user = parsed ? text(login["user"]) : std::string();
    std::string password = parsed ? text(login["password"]) : std::string();
    const bool keep = parsed && login["keep session"].isBool() && login["keep session"].asBool();
    auto flow = std::make_shared<WebLogin>(ip, port, user, password, record->resultCallback, record->user,
                                           std::weak_ptr<WrapperDevice>(device), keep);
    // The login has its own copy by now, so the local one is wiped.
    OPENSSL_cleanse(&password[0], password.size());
    std::shared_ptr<WebLogin> previous;
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        previous = device->login;
        device->login = flow;
    }
    // The old login is stopped outside the mutex, because stop may wait for a callback that needs
    // it, and before the new one starts, so results of the two do not mix.
    if (previous)
        previous->stop();   // a new login replaces one still running
    flow->start();
    return 0;
}

namespace {

// Takes the web session of the device's last login; false when it has none.
bool takeWebSession(KtWrapperHandle handle, WebAddress* web, std::string* cookie, std::string* token)
{
    auto device = lib().device(handle);
    if (!device)
        return false;
    // Stopping comes first, so no watch step or late result can store a new session after this one
    // is taken. It must also precede the lock, since stopLogin takes the same mutex.
    stopLogin(*device);
    std::lock_guard<std::mutex> lock(device->mutex);
    // Swapping leaves the device without a session, so a second logout finds none and sends
    // nothing.
    std::swap(*web, device->web);
    cookie->swap(device->cookie);
    token->swap(device->token);
    return !web->ip.empty() && !cookie->empty();
}

} // namespace

void kt_device_logout(KtWrapperHandle handle)
{
    WebAddress web;
    std::string cookie, token;
    if (takeWebSession(handle, &web, &cookie, &token)) {
        // Ends the web session on the device, so logins do not pile up there.
        std::string reply;
        // Waits for the device on the calling thread. The reply is not used: the session is
        // already forgotten locally, whatever the device answers.
        webPost(web.scheme, web.ip, web.port, "/API/Web/Logout", "{}", &reply, cookie, token);
    }
    OPENSSL_cleanse(&cookie[0], cookie.size());
    OPENSSL_cleanse(&token[0], token.size());
}

void kt_device_logout_async(KtWrapperHandle handle)
{
    WebAddress web;
    std::string cookie, token;
    if (takeWebSession(handle, &web, &cookie, &token)) {
        // Shared so that the completion handler can own the client; it must live until the loop
        // has finished the request, long after this function has returned.
        std::shared_ptr<HttpCurlClient> client = webClient(web.scheme, web.ip, web.port, cookie, token);
        if (client->prepareJson(webUrl(web.scheme, web.ip, web.port, "/API/Web/Logout") + "{}"))
            LoopHttp::instance().start(client->handle(), [client](int code) { client->finishJson(code); });
    }
    OPENSSL_cleanse(&cookie[0], cookie.size());
    OPENSSL_cleanse(&token[0], token.size());
}

// Removes the handle under the library lock and stops the login after releasing it, since stopping
// may wait for a callback. No logout request is sent here; a caller who wants the session on the
// device closed must log out first.
void kt_destroy_device(KtWrapperHandle handle)
{
    std::shared_ptr<WrapperDevice> device;
    {
        std::lock_guard<std::mutex> lock(lib().mutex);
        auto it = lib().devices.find(handle);
        if (it == lib().devices.end())
            return;
        device = it->second;
        lib().devices.erase(it);
    }
    stopLogin(*device);
}

// Returns 0 both for an unknown handle and for a device whose login has not yet stored a type.
std::int32_t kt_get_device_type(KtWrapperHandle handle)
{
    auto device = lib().device(handle);
    return device ? device->deviceType.load() : 0;
}

KtJobHandle kt_start_multi_search(const char* json, KtJsonCallback callback, void* user)
{
    if (!callback)
        return 0;
    // A null request becomes an empty string, which does not parse, so the search runs with its
    // defaults.
    const std::string request = json ? json : "";
    auto destinations = searchDestinations({"255.255.255.255", kWrapperSearchGroup}, kWrapperSearchPort);
    // The lambda captures everything by value, so the caller may free its JSON as soon as this
    // function returns.
    return lib().jobs.start([=](AsyncJob& job) { runSearch(job, request, destinations, callback, user, false); });
}

void kt_stop_multi_search(KtJobHandle job)
{
    lib().jobs.stop(job);
}

KtJobHandle kt_start_multi_activate(const char* json, KtJsonCallback callback, void* user)
{
    return startDeviceJob(json, callback, user, "activate", 3000, [](const Json::Value& d, Json::Value* wire) -> const char* {
        // Both passwords go to the same device in the same request: one key agreement.
        const DeviceSealer sealer(text(d["key"]));
        std::string sealed, sealedIpc;
        // A failure refuses this entry only: it is reported as "check error", and the other
        // devices are still activated.
        if (!sealer.seal(text(d["password"]), &sealed))
            return "the device key is not a usable X25519 key";
        (*wire)["password"] = sealed;
        if (d["is sync pwd"].isBool())
            (*wire)["is sync pwd"] = d["is sync pwd"];
        const std::string ipc = text(d["conn ipc pwd"]);
        // The second password is optional; when it is empty, the member is left out of the
        // request.
        if (!ipc.empty() && sealer.seal(ipc, &sealedIpc))
            (*wire)["conn ipc pwd"] = sealedIpc;
        return nullptr;
    });
}

void kt_stop_multi_activate(KtJobHandle job)
{
    lib().jobs.stop(job);
}

KtJobHandle kt_start_multi_update(const char* json, KtJsonCallback callback, void* user)
{
    return startDeviceJob(json, callback, user, "update", 8000, [](const Json::Value& d, Json::Value* wire) -> const char* {
        // "info" travels as text inside the request; the device gets it as an object.
        Json::Value info;
        // Settings given as text are parsed here. A missing member, or text that is not a JSON
        // object, refuses the entry before the password is sealed.
        if (d["info"].isObject())
            info = d["info"];
        else if (!d["info"].isString() || !parseRequest(d["info"].asCString(), &info) || !info.isObject())
            return "the network settings are not a JSON object";
        std::string sealed;
        if (!sealToDevice(text(d["password"]), text(d["key"]), &sealed))
            return "the device key is not a usable X25519 key";
        (*wire)["username"] = text(d["username"]);
        (*wire)["password"] = sealed;
        (*wire)["info"] = info;
        return nullptr;
    });
}

void kt_stop_multi_update(KtJobHandle job)
{
    lib().jobs.stop(job);
}

KtJobHandle kt_search_device(const char* json, KtJsonCallback callback, void* user)
{
    if (!callback)
        return 0;
    Json::Value request;
    std::vector<sockaddr_in> destinations;
    // A bad range does not make the call fail. The job starts with no destinations, and the
    // callback still gets the closing null.
    if (parseRequest(json, &request))
        destinations = rangeDestinations(request);
    // Only "start ip" and "stop ip" are taken from the caller's request; delay and timeout are
    // fixed here.
    const std::string probe = R"({"delay":200,"timeout":3000})";
    return lib().jobs.start([=](AsyncJob& job) { runSearch(job, probe, destinations, callback, user, true); });
}

void kt_set_session_watch_ms(int ms)
{
    // Stored as given; the lower limit is applied where the value is used. Running watches pick it
    // up when they schedule their next step.
    g_sessionWatchMs.store(ms);
}
