// The device libraries' stop promise, on every kind of job: a stop call (or a
// library's release) made while a callback of that job is inside its body
// returns only after the callback has left, and no callback of the job starts
// once the stop was called. The device core frees a device once its stop has
// returned. Only the public calls are used, so the promise holds whatever
// threads the layer runs its work on.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "support/LibCallbacks.h"
#include "support/LibSim.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "platform/devicelibs/KtSDKWrapper.h"

using testutil::LibSim;

namespace {

constexpr const char* kUser = "admin";
constexpr const char* kPassword = "admin123";
constexpr int kHoldMs = 100;    // time a stop that does not wait has to return
constexpr int kAfterMs = 150;   // time a stopped job has to call back anyway

// The first callback stays inside its body until released; every call that
// starts once the stop was called is counted.
class Hold final {
public:
    void enter()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stopCalled) {
            ++m_callsAfterStop;
            return;
        }
        if (m_entered)
            return;
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_released; });
        m_left = true;
    }

    bool waitEntered(int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_entered; });
    }
    // Called by the stopping thread just before and just after the stop call.
    void stopCalled()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopCalled = true;
    }
    void stopReturned()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopReturned = true;
        m_leftBeforeStopReturned = m_left;
        m_changed.notify_all();
    }
    bool waitStopReturned(int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stopReturned; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool leftBeforeStopReturned()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_leftBeforeStopReturned;
    }
    int callsAfterStop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_callsAfterStop;
    }

    // The libraries' callback forms.
    static int search(const SearchDevRsp*, void* user)
    {
        self(user)->enter();
        return 1;
    }
    static void json(const char*, void* user) { self(user)->enter(); }
    static void status(std::uint32_t, void* user) { self(user)->enter(); }
    static void upgrade(std::int32_t, const void*, void* user) { self(user)->enter(); }
    static void message(std::uint16_t, std::uint32_t, std::uint32_t, void* user) { self(user)->enter(); }
    // A session's status, when the held callback is its message callback.
    static void noteStatus(std::uint32_t code, void* user) { testutil::StatusCollector::callback(code, &self(user)->session); }

    testutil::StatusCollector session;   // of the session whose callback is held
    testutil::StatusCollector helper;    // of a second session the case opens

private:
    static Hold* self(void* user) { return static_cast<Hold*>(user); }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
    bool m_left = false;
    bool m_stopCalled = false;
    bool m_stopReturned = false;
    bool m_leftBeforeStopReturned = false;
    int m_callsAfterStop = 0;
};

LibSim* g_sim = nullptr;

// What a started job needs for its stop: the job (or session, device)
// handle, and a helper session to close afterwards.
struct Running {
    std::uint32_t handle = 0;
    std::uint32_t helper = 0;
};

std::string address(std::size_t i) { return g_sim->address(i); }

std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// A KtNet session on device i with these callbacks; with wait, 0 unless it opened.
KtNetHandle openNetSession(std::size_t i, void* user, KtNetStatusCallback status, KtNetMessageCallback message,
                           testutil::StatusCollector* wait)
{
    const std::string ip = address(i);
    NetConnectRecord record;
    record.ip = ip.c_str();
    record.port = 9000;
    record.user = kUser;
    record.password = kPassword;
    record.userData = user;
    record.statusCallback = status;
    record.messageCallback = message;
    KtNetHandle handle = KtNetConnectionStartEx(&record);
    return wait && wait->wait() != kNetStatusConnected ? 0 : handle;
}

// A multi-device job of two entries: one the library refuses at once (its
// result is the held callback), one no device answers (its "no response"
// would follow the stop).
std::string deviceJob(bool update)
{
    Json::Value refused(Json::objectValue), silent(Json::objectValue);
    refused["id"] = "refused";
    refused["key"] = "not-a-key";
    silent["id"] = "nobody";
    silent["key"] = "CQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";   // X25519 base point
    for (Json::Value* entry : {&refused, &silent}) {
        (*entry)["password"] = "Job-Pass-1";
        if (update) {
            (*entry)["username"] = kUser;
            (*entry)["info"] = "{\"wired ip\":\"127.0.0.250\"}";
        }
    }
    Json::Value devices(Json::objectValue);
    devices["device"].append(refused);
    devices["device"].append(silent);
    Json::Value request(Json::objectValue);
    request["data"] = compact(devices);
    request["delay"] = 0;
    request["timeout"] = 3000;
    return compact(request);
}

// ---- starts: each makes `hold` the job's callback ----------------------------

Running startNetSearch(Hold& hold)
{
    NetSearchBlock block;
    block.callback = &Hold::search;
    block.user = &hold;
    KtNetSearchDev(&block);
    return {};
}

Running startOnvifSearch(Hold& hold)
{
    NetSearchBlock block;
    block.callback = &Hold::search;
    block.user = &hold;
    return {KtOnvifSearchDevStart(&block)};
}

Running startMultiSearch(Hold& hold)
{
    return {kt_start_multi_search(R"({"delay":0,"timeout":1500})", &Hold::json, &hold)};
}

Running startNetSession(Hold& hold)
{
    return {openNetSession(0, &hold, &Hold::status, nullptr, nullptr)};
}

Running startOnvifSession(Hold& hold)
{
    const std::string ip = address(1);
    OnvifConnectRecord record;
    record.ip = ip.c_str();
    record.port = g_sim->sim().httpPort();
    record.user = kUser;
    record.password = kPassword;
    record.userData = &hold;
    record.statusCallback = &Hold::status;
    return {KtOnvifConnectionStart(&record)};
}

Running startWebLogin(Hold& hold)
{
    Json::Value login(Json::objectValue);
    login["ip or id"] = address(2);
    login["port"] = g_sim->sim().httpPort();
    login["user"] = kUser;
    login["password"] = kPassword;
    const std::string text = compact(login);
    WrapperLoginRecord record;
    record.device = kt_create_device();
    record.loginJson = text.c_str();
    record.resultCallback = &Hold::json;
    record.user = &hold;
    EXPECT_EQ(kt_device_login_ex(&record), 0);
    return {record.device};
}

Running startActivation(Hold& hold)
{
    return {kt_start_multi_activate(deviceJob(false).c_str(), &Hold::json, &hold)};
}

Running startUpdate(Hold& hold)
{
    return {kt_start_multi_update(deviceJob(true).c_str(), &Hold::json, &hold)};
}

// Progress of an upgrade over an open session: more chunks follow the held one.
Running startUpgrade(Hold& hold)
{
    Running running;
    running.helper = openNetSession(3, &hold.helper, &testutil::StatusCollector::callback, nullptr, &hold.helper);
    static const std::vector<unsigned char> package(512 * 1024, 0x5a);
    KtNetRemoteUpgradeParamEx param;
    param.fileName = "package.bin";
    param.callback = &Hold::upgrade;
    param.user = &hold;
    param.bufferLength = std::uint32_t(package.size());
    param.buffer = package.data();
    running.handle = KtNetStartRemoteUpgradeEx(running.helper, &param);
    return running;
}

// The library's own watch over idle sessions: a password change through a
// second session makes the device send the first one its forced-logout
// notice, which reaches the first session's message callback.
Running startNotice(Hold& hold)
{
    Running running;
    running.handle = openNetSession(4, &hold, &Hold::noteStatus, &Hold::message, &hold.session);
    running.helper = openNetSession(4, &hold.helper, &testutil::StatusCollector::callback, nullptr, &hold.helper);
    UserAccountRecord account{};
    std::strcpy(account.name, kUser);
    std::strcpy(account.password, kPassword);   // the same password: the device still ends the others
    account.modified = 1;
    NetSetParamRequest set;
    set.command = kCmdUsers;
    set.records = &account;
    set.recordCount = 1;
    EXPECT_EQ(KtNetSetParam(running.helper, &set), 1);
    return running;
}

// ---- stops -------------------------------------------------------------------

void releaseNet(Running&) { KtNetRelease(); }
void releaseOnvif(Running&) { KtOnvifRelease(); }
void stopOnvifSearch(Running& r) { KtOnvifSearchDevStop(&r.handle); }
void stopMultiSearch(Running& r) { kt_stop_multi_search(r.handle); }
void stopNetSession(Running& r) { KtNetConnectionStop(&r.handle); }
void stopOnvifSession(Running& r) { KtOnvifConnectionStop(&r.handle); }
void destroyDevice(Running& r) { kt_destroy_device(r.handle); }
void stopActivation(Running& r) { kt_stop_multi_activate(r.handle); }
void stopUpdate(Running& r) { kt_stop_multi_update(r.handle); }
void stopUpgrade(Running& r) { KtNetStopRemoteUpgrade(&r.handle); }

struct StopCase {
    const char* name;
    Running (*start)(Hold&);
    void (*stop)(Running&);
};

const StopCase kCases[] = {
    {"KtNetSearchDev_by_KtNetRelease", startNetSearch, releaseNet},
    {"onvif_search_by_its_stop", startOnvifSearch, stopOnvifSearch},
    {"onvif_search_by_KtOnvifRelease", startOnvifSearch, releaseOnvif},
    {"multi_search_by_its_stop", startMultiSearch, stopMultiSearch},
    {"multi_search_by_KtNetRelease", startMultiSearch, releaseNet},
    {"KtNet_session_start_by_its_stop", startNetSession, stopNetSession},
    {"KtNet_session_start_by_KtNetRelease", startNetSession, releaseNet},
    {"onvif_session_start_by_its_stop", startOnvifSession, stopOnvifSession},
    {"onvif_session_start_by_KtOnvifRelease", startOnvifSession, releaseOnvif},
    {"web_login_by_kt_destroy_device", startWebLogin, destroyDevice},
    {"activation_by_its_stop", startActivation, stopActivation},
    {"network_update_by_its_stop", startUpdate, stopUpdate},
    {"upgrade_progress_by_its_stop", startUpgrade, stopUpgrade},
    {"forced_logout_notice_by_the_session_stop", startNotice, stopNetSession},
    {"forced_logout_notice_by_KtNetRelease", startNotice, releaseNet},
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class StopWaitsForCallback : public ::testing::TestWithParam<StopCase> {
protected:
    static void SetUpTestSuite()
    {
        g_sim = new LibSim(5);
        ASSERT_TRUE(g_sim->start());
    }
    static void TearDownTestSuite()
    {
        KtOnvifRelease();
        KtNetRelease();
        delete g_sim;
        g_sim = nullptr;
    }
    void SetUp() override
    {
        // A release ends the libraries' work; each case starts them again.
        KtNetInit();
        KtNetSetEncryption(1);
        KtOnvifInit();
    }
};

TEST_P(StopWaitsForCallback, StopReturnsAfterTheCallbackLeftAndNoneFollows)
{
    const StopCase& c = GetParam();
    Hold hold;
    Running running = c.start(hold);
    if (!hold.waitEntered(10000)) {
        c.stop(running);   // the hold goes with this test
        KtNetConnectionStop(&running.helper);
        FAIL() << "no callback came";
    }

    std::thread stopper([&] {
        hold.stopCalled();
        c.stop(running);
        hold.stopReturned();
    });
    const bool returnedWhileHeld = hold.waitStopReturned(kHoldMs);
    hold.release();
    stopper.join();
    EXPECT_FALSE(returnedWhileHeld) << "the stop returned while the callback was inside its body";
    EXPECT_TRUE(hold.leftBeforeStopReturned()) << "the stop returned before the callback left";
    std::this_thread::sleep_for(std::chrono::milliseconds(kAfterMs));
    EXPECT_EQ(hold.callsAfterStop(), 0) << "callbacks that started after the stop was called";

    KtNetConnectionStop(&running.helper);
}

std::string caseName(const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Jobs, StopWaitsForCallback, ::testing::ValuesIn(kCases), caseName);

} // namespace
