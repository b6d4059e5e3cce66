// The KtNet stand-in against the simulated devices: search, sessions,
// parameter blocks, network change, upgrade, backup and stop behaviour.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

#include "support/KtNetAccounts.h"
#include "support/LibCallbacks.h"
#include "support/LibSim.h"
#include "support/LoopbackListener.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/NetWire.h"

using testutil::LibSim;
using testutil::SearchCollector;
using testutil::StatusCollector;

namespace {

// The simulated devices accept this login. Tests that change a password either patch it back or
// leave that device changed: device 6 keeps its new password, so a later test that must log in
// should use another one.
constexpr const char* kUser = "admin";
constexpr const char* kPassword = "admin123";

// Runs one whole search round and blocks until its end is reported. The records are returned by
// value, so callers may keep them after the collector is gone.
std::vector<SearchDevRsp> searchAll(int* ends = nullptr)
{
    SearchCollector collector;
    NetSearchBlock block;
    block.callback = &SearchCollector::callback;
    block.user = &collector;
    KtNetSearchDev(&block);
    EXPECT_TRUE(collector.waitEnd());
    EXPECT_FALSE(collector.calledOnCaller);
    // The collector is filled from library threads, so its fields are read under its mutex.
    std::lock_guard<std::mutex> lock(collector.mutex);
    if (ends)
        *ends = collector.ends;
    return collector.records;
}

// The result points into the given vector, so it is valid only while that vector lives and is not
// reassigned. It is null when no record matches, and the first match wins.
const SearchDevRsp* findByMac(const std::vector<SearchDevRsp>& records, const std::string& mac)
{
    for (const auto& r : records)
        if (SearchDevRsp::fieldBytes(r.mac).toStdString() == mac)
            return &r;
    return nullptr;
}

// A nonzero handle says only that the start was accepted. Whether the login worked arrives later
// through the status collector, so a refused password still yields a handle here.
KtNetHandle connect(const std::string& ip, int port, const char* user, const char* password, StatusCollector* status)
{
    NetConnectRecord record = testutil::connectRecord<NetConnectRecord>(ip, port, user, password, status);
    return KtNetConnectionStartEx(&record);
}

// One simulator and one initialised library serve the whole suite, so what a test changes on a
// device, in the environment or in the encryption setting is seen by the tests after it. Tests
// that alter a device therefore pick their own index or undo the change.
class KtNetRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new LibSim(40);
        // A fatal failure here keeps the tests from running against a simulator that never
        // started.
        ASSERT_TRUE(sim->start());
        KtNetInit();
        // Sessions are encrypted by default in this suite. The test that switches the setting ends
        // with 1 again.
        KtNetSetEncryption(1);
    }
    static void TearDownTestSuite()
    {
        // The library is released while the simulator still exists, so no session is left talking
        // to deleted devices. The last test has already released it once, so a second release must
        // be harmless.
        KtNetRelease();
        delete sim;
        sim = nullptr;
    }

    // An open session on device i, or 0.
    KtNetHandle open(std::size_t i, const char* password = kPassword)
    {
        StatusCollector status;
        KtNetHandle handle = connect(sim->address(i), 9000, kUser, password, &status);
        // gtest's fatal assertions need a function returning void, so this helper records failures
        // and carries on to return the handle.
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(status.wait(), 101u);
        return handle;
    }

    // It is static because the suite set-up runs once, before any fixture object exists.
    static LibSim* sim;
};

LibSim* KtNetRoad::sim = nullptr;

// The simulator's own state is the reference that each search record is compared with.
TEST_F(KtNetRoad, SearchFindsEveryDeviceWithItsRecord)
{
    int ends = 0;
    const auto records = searchAll(&ends);
    EXPECT_EQ(ends, 1);
    // An exact count also catches duplicates: an extra record would make 41 out of 40 devices.
    ASSERT_EQ(records.size(), sim->count());
    for (std::size_t i = 0; i < sim->count(); ++i) {
        const Json::Value state = sim->sim().device(sim->address(i));
        // Answers may arrive in any order, so each device is looked up by its MAC address and not
        // by position.
        const SearchDevRsp* r = findByMac(records, state["mac"].asString());
        ASSERT_NE(r, nullptr) << state["mac"].asString();
        EXPECT_EQ(SearchDevRsp::fieldBytes(r->ip).toStdString(), state["ip"].asString());
        EXPECT_EQ(SearchDevRsp::fieldBytes(r->devName).toStdString(), state["name"].asString());
        EXPECT_EQ(SearchDevRsp::fieldBytes(r->software).toStdString(), state["firmwareVersion"].asString());
        EXPECT_EQ(r->webPort, state["webPort"].asInt());
        EXPECT_EQ(r->mediaPort, 9000);
        EXPECT_EQ(r->channelNum, state["channelCount"].asInt());
        // The record stores the opposite of the simulator's flag: an activated device gives 0.
        EXPECT_EQ(r->notActivated, state["activated"].asBool() ? 0 : 1);
        // A native record carries no wrapper id or key.
        EXPECT_EQ(r->devId[0], 0);
    }
}

// Sessions share the library's threads: starting and holding one on every
// device adds no thread per device.
TEST_F(KtNetRoad, SessionsDoNotAddThreadsPerDevice)
{
    const KtNetHandle warm = open(0);   // the library's own threads exist from here
    KtNetHandle first = warm;
    KtNetConnectionStop(&first);
    // The baseline is taken after one session has come and gone, so threads the library starts
    // once are already in it.
    const int before = testutil::threadsOfThisProcess();
    std::vector<std::unique_ptr<StatusCollector>> collectors;
    std::vector<KtNetHandle> handles;
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < sim->count(); ++i) {
            // Each collector has its own allocation because the library holds its address, and
            // growing the vector would otherwise move it.
            collectors.push_back(std::make_unique<StatusCollector>());
            handles.push_back(connect(sim->address(i), 9000, kUser, kPassword, collectors.back().get()));
        }
    // The count is taken twice, here while the logins may still be under way and again when every
    // session is open. Neither may exceed the baseline.
    const int starting = testutil::threadsOfThisProcess();
    for (auto& c : collectors)
        EXPECT_EQ(c->wait(), 101u);
    const int open = testutil::threadsOfThisProcess();
    for (auto& h : handles)
        KtNetConnectionStop(&h);
    EXPECT_LE(starting, before);
    EXPECT_LE(open, before);
    // Three rounds over 40 devices give 120 sessions. The check guards against a smaller simulator
    // making the thread comparison meaningless.
    EXPECT_GT(handles.size(), 100u);
}

// Device 0 becomes kind 7 and device 1 kind 4, while the others stay at kind 0. A search for kind
// 7 must then hear 39 of the 40 devices.
TEST_F(KtNetRoad, ProbeFilterByDeviceKind)
{
    ASSERT_TRUE(sim->sim().patch(sim->address(0), std::string(R"({"lib":{"deviceKind":7}})")));
    ASSERT_TRUE(sim->sim().patch(sim->address(1), std::string(R"({"lib":{"deviceKind":4}})")));
    SearchCollector collector;
    NetSearchBlock block;
    block.callback = &SearchCollector::callback;
    block.user = &collector;
    block.deviceKind = 7;
    KtNetSearchDev(&block);
    ASSERT_TRUE(collector.waitEnd());
    std::set<std::string> ips;
    for (const auto& r : collector.records)
        ips.insert(SearchDevRsp::fieldBytes(r.ip).toStdString());
    EXPECT_TRUE(ips.count(sim->address(0)));
    EXPECT_FALSE(ips.count(sim->address(1)));   // another family
    EXPECT_EQ(ips.size(), sim->count() - 1);     // kind 0 devices answer every family
    // Both devices go back to kind 0 because the simulator is shared with the tests that follow.
    sim->sim().patch(sim->address(0), std::string(R"({"lib":{"deviceKind":0}})"));
    sim->sim().patch(sim->address(1), std::string(R"({"lib":{"deviceKind":0}})"));
}

TEST_F(KtNetRoad, SearchThatCannotStartStillEndsItsRound)
{
    ::setenv("DEVICE_SEARCH_HOSTS", "not-an-address", 1);
    // The host list holds no usable address at this point. It is set back to the simulator's group
    // straight after the search, before the results are checked.
    int ends = 0;
    const auto records = searchAll(&ends);
    ::setenv("DEVICE_SEARCH_HOSTS", sim->group().c_str(), 1);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(ends, 1);
}

// One login attempt and the status code it must end with.
struct LoginCase {
    const char* user;
    const char* password;
    int port;
    std::uint32_t expected;
};

// The codes keep the reasons apart: 101 is an open session, 104 a wrong name or password, 106 a
// port where nothing listens, and 103 parameters that cannot be used, here an empty user or port
// 0.
TEST_F(KtNetRoad, SessionStatusCodes)
{
    const LoginCase cases[] = {
        {kUser, kPassword, 9000, 101},
        {kUser, "wrong-password", 9000, 104},
        {"nobody", kPassword, 9000, 104},
        {kUser, kPassword, 9001, 106},   // nothing listens there
        {"", kPassword, 9000, 103},
        {kUser, kPassword, 0, 103},
    };
    for (const auto& c : cases) {
        StatusCollector status;
        KtNetHandle handle = connect(sim->address(2), c.port, c.user, c.password, &status);
        // Even unusable parameters give a handle; the refusal comes through the callback like the
        // other results.
        ASSERT_NE(handle, 0u);
        EXPECT_EQ(status.wait(), c.expected) << c.user << " port " << c.port;
        KtNetConnectionStop(&handle);
        // Stopping clears the caller's handle through the pointer, so a closed handle cannot be
        // mistaken for a live one.
        EXPECT_EQ(handle, 0u);
    }
}

TEST_F(KtNetRoad, FactoryNewDeviceRefusesLoginUntilFirstPassword)
{
    const std::string ip = sim->address(3);
    // The device is put back into its factory state, not activated and without a password.
    ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"activated":false,"password":""})")));
    StatusCollector login;
    KtNetHandle handle = connect(ip, 9000, kUser, kPassword, &login);
    // A device that is not activated answers with 125, which tells the caller to set a first
    // password instead of asking for another one.
    EXPECT_EQ(login.wait(), 125u);
    KtNetConnectionStop(&handle);

    NetSavePasswordBlock block{};
    block.size = sizeof block;
    std::strcpy(block.password, "First-Pass-1");
    // The first password is set by address and port without a session, since no login is possible
    // yet.
    NetSavePasswordRequest request;
    request.ip = ip.c_str();
    request.port = 9000;
    StatusCollector saved;
    request.user = &saved;
    // This request reports its code as a signed number, so it needs the collector's other
    // callback.
    request.callback = &StatusCollector::signedCallback;
    request.block = &block;
    request.blockSize = sizeof block;
    EXPECT_NE(KtNetStartSavePassword(&request), 0u);
    EXPECT_EQ(saved.wait(), 101u);
    // The result is read from the simulator and not through the library, so a false success report
    // would be noticed.
    const Json::Value state = sim->sim().device(ip);
    EXPECT_TRUE(state["activated"].asBool());
    EXPECT_EQ(state["password"].asString(), "First-Pass-1");

    StatusCollector again;
    handle = connect(ip, 9000, kUser, "First-Pass-1", &again);
    EXPECT_EQ(again.wait(), 101u);
    KtNetConnectionStop(&handle);
    // The usual password is put back; the device stays activated.
    sim->sim().patch(ip, std::string(R"({"password":"admin123"})"));
}

// Gathers the records that a query hands over one by one through its callback.
struct OsdCopy {
    std::vector<OsdChannelRecord> records;
    static void record(const void* r, void* user)
    {
        // The copy leaves nothing depending on the library's pointer, or on its alignment, once
        // the callback has returned.
        OsdChannelRecord copy;
        std::memcpy(&copy, r, sizeof copy);
        static_cast<OsdCopy*>(user)->records.push_back(copy);
    }
};

// Reads the records of every channel, changes the first, writes them back and reads them again, so
// both directions of the conversion are covered.
TEST_F(KtNetRoad, PerChannelRecordsRoundTrip)
{
    KtNetHandle handle = open(4);
    ChannelSelection selection{};
    selection.size = sizeof selection;
    // With every bit of the mask set, all channels are asked for.
    std::memset(selection.mask, 0xff, sizeof selection.mask);
    NetQueryParamRequest query;
    query.command = kCmdOsd;
    query.selection = &selection;
    query.recordSize = sizeof(OsdChannelRecord);
    OsdCopy before;
    query.recordCallback = &OsdCopy::record;
    query.user = &before;
    // The records are used as soon as the call returns, so the query has to deliver its callbacks
    // before that.
    ASSERT_NE(KtNetQueryParam(handle, &query), 0);
    ASSERT_FALSE(before.records.empty());

    before.records[0].nameX = 321;
    // Clearing the field first means a longer old name leaves no remains behind the new
    // terminator.
    std::memset(before.records[0].channelName, 0, sizeof before.records[0].channelName);
    std::strcpy(before.records[0].channelName, "Gate");
    NetSetParamRequest set;
    set.command = kCmdOsd;
    set.records = before.records.data();
    // The whole set goes back, not just the changed record, because the count has to match what
    // the device has.
    set.recordCount = std::uint32_t(before.records.size());
    EXPECT_EQ(KtNetSetParam(handle, &set), 1);

    OsdCopy after;
    // The same request is used again with a new target, so the second result is not mixed with the
    // edited records.
    query.user = &after;
    ASSERT_NE(KtNetQueryParam(handle, &query), 0);
    ASSERT_EQ(after.records.size(), before.records.size());
    EXPECT_EQ(after.records[0].nameX, 321);
    EXPECT_STREQ(after.records[0].channelName, "Gate");

    // A record count the device does not have is refused.
    set.recordCount = std::uint32_t(before.records.size() + 1);
    // The list really holds one more record, so the raised count never describes memory beyond the
    // buffer.
    std::vector<OsdChannelRecord> more = before.records;
    more.push_back(before.records[0]);
    set.records = more.data();
    EXPECT_EQ(KtNetSetParam(handle, &set), 0);
    KtNetConnectionStop(&handle);
}

TEST_F(KtNetRoad, BlockRoundTripAndVersion)
{
    KtNetHandle handle = open(5);
    TimeParamBlock time{};
    // The block states its own size, and the request repeats it in blockSize. The query must leave
    // the field intact, since the block is sent back afterwards.
    time.size = sizeof time;
    NetQueryParamExRequest query;
    query.command = kCmdTime;
    query.block = &time;
    query.blockSize = sizeof time;
    ASSERT_NE(KtNetQueryParamEx(handle, &query), 0);
    EXPECT_EQ(time.size, sizeof time);
    time.year = 25;
    time.month = 3;
    time.day = 5;
    time.ntpEnabled = 1;
    NetSetParamRequest set;
    set.command = kCmdTime;
    set.block = &time;
    EXPECT_EQ(KtNetSetParam(handle, &set), 1);
    TimeParamBlock back{};
    back.size = sizeof back;
    query.block = &back;
    ASSERT_NE(KtNetQueryParamEx(handle, &query), 0);
    // Comparing every byte covers the fields the test did not touch as well. Both blocks start
    // zeroed, which keeps unset bytes from differing by chance.
    EXPECT_EQ(std::memcmp(&back, &time, sizeof time), 0);

    VersionParamBlock version{};
    version.size = sizeof version;
    NetQueryParamExRequest versionQuery;
    versionQuery.command = kCmdVersion;
    versionQuery.block = &version;
    versionQuery.blockSize = sizeof version;
    ASSERT_NE(KtNetQueryParamEx(handle, &versionQuery), 0);
    // The text must be terminated inside its field, as it is read here like a C string.
    EXPECT_EQ(std::string(version.software), sim->sim().device(sim->address(5))["firmwareVersion"].asString());

    NetDeviceInfoBlock info{};
    ASSERT_NE(KtNetGetDevInfo(handle, &info, sizeof info), 0);
    EXPECT_EQ(std::string(info.mac), sim->sim().device(sim->address(5))["mac"].asString());
    EXPECT_TRUE(info.accountFlags & kNetAccountLongLayout);
    KtNetConnectionStop(&handle);
    // A closed session refuses every call.
    EXPECT_EQ(KtNetQueryParamEx(handle, &versionQuery), 0);
}

TEST_F(KtNetRoad, SessionsWithAndWithoutEncryption)
{
    // The order matters: ending with 1 leaves the suite's normal setting in place. The value is
    // set before the session opens, so each session runs wholly in one mode.
    for (int encryption : {0, 1}) {
        KtNetSetEncryption(encryption);
        KtNetHandle handle = open(5);
        VersionParamBlock version{};
        version.size = sizeof version;
        NetQueryParamExRequest query;
        query.command = kCmdVersion;
        query.block = &version;
        query.blockSize = sizeof version;
        // Several requests in a row: the sealing counters stay in step.
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(KtNetQueryParamEx(handle, &query), 0) << "encryption " << encryption;
        EXPECT_EQ(std::string(version.software), sim->sim().device(sim->address(5))["firmwareVersion"].asString());
        KtNetConnectionStop(&handle);
    }
}

TEST_F(KtNetRoad, PasswordChangeThroughAccountRecords)
{
    KtNetHandle handle = open(6);
    // Header and records come through separate callbacks that share one user pointer, so a single
    // object gathers both.
    struct Accounts {
        UserAccountHeader header{};
        std::vector<UserAccountRecord> records;
        static void onHeader(const void* h, void* u) { std::memcpy(&static_cast<Accounts*>(u)->header, h, sizeof(UserAccountHeader)); }
        static void onRecord(const void* r, void* u)
        {
            UserAccountRecord copy;
            std::memcpy(&copy, r, sizeof copy);
            static_cast<Accounts*>(u)->records.push_back(copy);
        }
    } accounts;
    NetQueryParamRequest query;
    query.command = kCmdUsers;
    // The caller states the sizes of header and record, and the callbacks copy exactly that many
    // bytes.
    query.headerSize = sizeof(UserAccountHeader);
    query.headerCallback = &Accounts::onHeader;
    query.recordSize = sizeof(UserAccountRecord);
    query.recordCallback = &Accounts::onRecord;
    query.user = &accounts;
    ASSERT_NE(KtNetQueryParam(handle, &query), 0);
    ASSERT_EQ(accounts.records.size(), 1u);
    EXPECT_EQ(accounts.header.count, 1u);
    EXPECT_STREQ(accounts.records[0].name, kUser);
    EXPECT_EQ(accounts.records[0].password[0], 0);   // never read back

    std::strcpy(accounts.records[0].password, "Changed-Pass-9");
    // The password field is empty when read, so a changed record is marked explicitly along with
    // its new password.
    accounts.records[0].modified = 1;
    NetSetParamRequest set;
    set.command = kCmdUsers;
    set.records = accounts.records.data();
    set.recordCount = 1;
    EXPECT_EQ(KtNetSetParam(handle, &set), 1);
    KtNetConnectionStop(&handle);
    // The new password is checked in the simulator, and the login below shows that the old one is
    // refused with 104.
    EXPECT_EQ(sim->sim().device(sim->address(6))["password"].asString(), "Changed-Pass-9");
    StatusCollector old;
    handle = connect(sim->address(6), 9000, kUser, kPassword, &old);
    EXPECT_EQ(old.wait(), 104u);
    KtNetConnectionStop(&handle);
}

// A password change through one session ends the device's other sessions:
// they hear message 113 (forced logout), and their calls fail from then on.
TEST_F(KtNetRoad, OtherSessionsHearTheForcedLogout)
{
    // The status and message callbacks share one user pointer.
    struct Listener {
        StatusCollector status;
        std::atomic<int> forced{0};
    } both;
    const std::string ip = sim->address(14);
    // The record is filled by hand because this test also needs a message callback and a user
    // pointer of its own type.
    NetConnectRecord record;
    record.ip = ip.c_str();
    record.port = 9000;
    record.user = kUser;
    record.password = kPassword;
    record.userData = &both;
    // The user pointer is the Listener, so the code is passed on to the collector inside it. The
    // lambda captures nothing, which lets it serve as a plain function pointer.
    record.statusCallback = [](std::uint32_t code, void* user) {
        StatusCollector::callback(code, &static_cast<Listener*>(user)->status);
    };
    record.messageCallback = [](std::uint16_t type, std::uint32_t, std::uint32_t, void* user) {
        // Other message types are ignored, so the count reflects forced logouts alone.
        if (type == kNetMessageForcedLogout)
            ++static_cast<Listener*>(user)->forced;
    };
    KtNetHandle watcher = KtNetConnectionStartEx(&record);
    ASSERT_EQ(both.status.wait(), 101u);

    // A second session on the same device makes the change, leaving the first as a bystander.
    KtNetHandle changer = open(14);
    ASSERT_EQ(testutil::setAccountPassword(changer, kUser, "Forced-Pass-1"), 1);
    KtNetConnectionStop(&changer);
    // Waits up to 50 times 20 ms, one second in all, and stops as soon as the message has come.
    for (int i = 0; i < 50 && both.forced == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Exactly one message is expected, so a repeated notice would fail as well.
    EXPECT_EQ(both.forced, 1);
    NetDeviceInfoBlock info{};
    // The watcher's handle has not been stopped yet; the call fails because the device ended the
    // session.
    EXPECT_EQ(KtNetGetDevInfo(watcher, &info, sizeof info), 0);
    KtNetConnectionStop(&watcher);
    sim->sim().patch(ip, std::string(R"({"password":"admin123"})"));
}

// Builds a request to move a found device to newIp. Identity and web port come from the search
// record, while the other network values are fixed here.
NetNewDevInfoRecord changeRecord(const SearchDevRsp& found, const char* password, const char* newIp)
{
    NetNewDevInfoRecord r{};
    std::strcpy(r.version, "12");
    std::strcpy(r.user, kUser);
    // The record starts zeroed and the copy stops one byte short of the field, so the password
    // stays terminated even if it is cut.
    std::strncpy(r.password, password, sizeof r.password - 1);
    // The addresses in this record are binary, in network byte order, and not text as in the
    // search record.
    inet_pton(AF_INET, SearchDevRsp::fieldBytes(found.ip).constData(), r.currentIp);
    inet_pton(AF_INET, newIp, r.newIp);
    inet_pton(AF_INET, "255.255.255.0", r.netmask);
    inet_pton(AF_INET, "127.9.9.1", r.gateway);
    std::memcpy(r.mac, found.mac, sizeof r.mac);
    std::memcpy(r.devTypeId, &found.devTypeId, 8);
    // The media port differs from the 9000 the devices start with, so the next search can show
    // that the change took effect.
    r.mediaPort = 9100;
    r.webPort = found.webPort;
    r.netMode = 2;
    r.applyFlag = 1;
    return r;
}

// Goes through refused changes first, checking after them that the device has not moved, and then
// makes one that succeeds and looks for the device at its new place.
TEST_F(KtNetRoad, NetworkChangeIsVisibleInTheNextSearch)
{
    const std::string ip = sim->address(7);
    const std::string mac = sim->sim().device(ip)["mac"].asString();
    const auto records = searchAll();
    const SearchDevRsp* found = findByMac(records, mac);
    ASSERT_NE(found, nullptr);
    // The new address stays within the simulator's own loopback block, where the device can still
    // be reached.
    const std::string newIp = "127." + std::to_string(sim->addressBlock()) + ".200.7";

    // The call itself returns just 0 for a failure; the reason has to be fetched with
    // KtNetGetLastError.
    NetNewDevInfoRecord wrong = changeRecord(*found, "not-the-password", newIp.c_str());
    EXPECT_EQ(KtNetSetNewDevInfoEx(&wrong), 0);
    EXPECT_EQ(KtNetGetLastError(), std::uint32_t(kNetStatusBadPassword)) << "the caller can tell why";
    NetNewDevInfoRecord nobody = changeRecord(*found, kPassword, newIp.c_str());
    // The MAC address selects the device, so one that nobody has ends without an answer. The field
    // is cleared first to leave nothing of the real address.
    std::memset(nobody.mac, 0, sizeof nobody.mac);
    std::strncpy(nobody.mac, "02:00:00:00:99:99", sizeof nobody.mac - 1); // no device has it
    EXPECT_EQ(KtNetSetNewDevInfoEx(&nobody), 0);
    EXPECT_EQ(KtNetGetLastError(), std::uint32_t(kNetStatusNoAnswer));
    EXPECT_EQ(sim->sim().device(ip)["ip"].asString(), ip);

    // Addresses the device could not be reached at (nor moved back from) are
    // refused as a device refuses a change, and nothing changes.
    const std::string group = "127." + std::to_string(sim->addressBlock()) + ".0.1";
    // This snapshot shows that a refused change is not applied in part: netmask and media port
    // must stay as they were along with the address.
    const Json::Value before = sim->sim().device(ip);
    // The first two addresses lie outside 127.x.x.x, the third is plain localhost and the last is
    // the .0.1 address of the simulator's block.
    for (const std::string& unreachable : {std::string("192.168.1.50"), std::string("10.0.0.5"),
                                           std::string("127.0.0.1"), group}) {
        NetNewDevInfoRecord away = changeRecord(*found, kPassword, unreachable.c_str());
        EXPECT_EQ(KtNetSetNewDevInfoEx(&away), 0) << unreachable;
        EXPECT_EQ(KtNetGetLastError(), std::uint32_t(kNetStatusRefused)) << unreachable;
        const Json::Value now = sim->sim().device(ip);
        EXPECT_EQ(now["ip"].asString(), ip) << unreachable;
        EXPECT_EQ(now["lib"]["netmask"], before["lib"]["netmask"]) << unreachable;
        EXPECT_EQ(now["lib"]["mediaPort"], before["lib"]["mediaPort"]) << unreachable;
    }

    NetNewDevInfoRecord right = changeRecord(*found, kPassword, newIp.c_str());
    // A free port is chosen so that the device can really bind its web interface there, and so
    // that the change of port shows.
    const int newWebPort = LibSim::freePort();
    ASSERT_GT(newWebPort, 0);
    right.webPort = newWebPort;
    EXPECT_EQ(KtNetSetNewDevInfoEx(&right), 1);
    // The success has to clear the error left by the refusal before it.
    EXPECT_EQ(KtNetGetLastError(), 0u);
    const auto after = searchAll();
    const SearchDevRsp* moved = findByMac(after, mac);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(SearchDevRsp::fieldBytes(moved->ip).toStdString(), newIp);
    EXPECT_EQ(SearchDevRsp::fieldBytes(moved->netmask).toStdString(), "255.255.255.0");
    EXPECT_EQ(moved->mediaPort, 9100);
    EXPECT_EQ(moved->webPort, newWebPort);
    // The device now takes sessions at its new address and port (re-bound within a moment).
    bool opened = false;
    // Tries up to 20 times with pauses of 100 ms, because a first login may come before the device
    // has bound its new address.
    for (int attempt = 0; attempt < 20 && !opened; ++attempt) {
        StatusCollector status;
        KtNetHandle handle = connect(newIp, 9100, kUser, kPassword, &status);
        opened = status.wait() == 101;
        // The session is stopped in each attempt, including a failed one, because its status
        // collector goes away at the end of the loop body.
        KtNetConnectionStop(&handle);
        if (!opened)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(opened);
    // The web interface and the control channel moved with it.
    EXPECT_EQ(sim->movedProblems(mac, ip, newIp, newWebPort), "");
}

// Exports a configuration, offers it back together with files the device must refuse, and exports
// again to see that the refused file changed nothing.
TEST_F(KtNetRoad, ConfigurationExportAndImport)
{
    KtNetHandle handle = open(8);
    struct Export {
        std::string data;
        static void onData(const char* data, std::uint32_t length, void* user)
        {
            // The configuration follows a head of kNetExportHeadSize bytes, and length counts the
            // bytes after that head.
            static_cast<Export*>(user)->data.assign(data + kNetExportHeadSize, length);
        }
    } exported;
    NetExportHeader header;
    header.user = &exported;
    header.callback = &Export::onData;
    ASSERT_NE(KtNetExportBackupNew(handle, &header), 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(exported.data.rfind("KTCONFIG 1\n", 0), 0u) << exported.data;

    auto block = std::make_unique<NetImportBlock>();
    // Makes a fresh import block. It is zeroed first so nothing of an earlier file remains, and
    // the configuration must fit the block's data array.
    auto fill = [&](const std::string& config) {
        std::memset(block.get(), 0, sizeof *block);
        block->size = sizeof *block;
        block->length = std::uint32_t(config.size());
        std::strcpy(block->fileName, "backup.txt");
        std::memcpy(block->data, config.data(), config.size());
    };
    // The export target is cleared and filled again below, so the first backup is kept apart for
    // the comparison.
    const std::string backup = exported.data;
    fill(backup); // its own backup: taken
    EXPECT_EQ(KtNetRemoteParamImportNew(handle, block.get()), 1);
    fill("[device]\nname=Imported\n"); // not a backup of this device
    EXPECT_NE(KtNetRemoteParamImportNew(handle, block.get()), 1);
    // Without clearing, an export that delivered nothing would leave the old text and pass the
    // comparison.
    exported.data.clear();
    ASSERT_NE(KtNetExportBackupNew(handle, &header), 0);
    EXPECT_EQ(exported.data, backup);
    block->length = 0;   // an empty file: the device decides, and refuses
    EXPECT_NE(KtNetRemoteParamImportNew(handle, block.get()), 1);
    KtNetConnectionStop(&handle);
}

// Records the reports of one upgrade in order. Code 394 is progress, and another code ends the
// upgrade: 391 for success, 393 for a file that could not be read.
struct UpgradeCollector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, std::intptr_t>> events;
    static void callback(std::int32_t code, const void* progress, void* user)
    {
        auto* self = static_cast<UpgradeCollector*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        // The progress value travels in the pointer itself, so it is converted to a number and
        // never dereferenced.
        self->events.emplace_back(code, reinterpret_cast<std::intptr_t>(progress));
        self->changed.notify_all();
    }
    // Waits until the newest report is no longer progress, or the time runs out, and returns its
    // code, or 0 when nothing came. With a time-out of 0 it simply tells the present state, so 394
    // means still running.
    int waitFinal(int timeoutMs = 30000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return !events.empty() && events.back().first != 394; });
        return events.empty() ? 0 : events.back().first;
    }
    // An upgrade of `package` (which must outlive it) that reports here.
    KtNetRemoteUpgradeParamEx paramsFor(const std::string& package)
    {
        KtNetRemoteUpgradeParamEx param;
        // The tests create no file of this name; the bytes are handed over in the buffer.
        param.fileName = "/tmp/firmware.bin";
        param.callback = &UpgradeCollector::callback;
        param.user = this;
        param.bufferLength = std::uint32_t(package.size());
        param.buffer = reinterpret_cast<const unsigned char*>(package.data());
        return param;
    }
};

// A package of `size` bytes carrying `version` where the device reads it.
std::string packageWithVersion(std::size_t size, const std::string& version)
{
    std::string package(size, '\x5a');
    // The marker starts at offset 64 and a zero byte ends it. With "V9.9.9.20270101" it is 23
    // bytes long, fills offsets 64 to 86 and has its zero at 87, so size must be at least 88.
    const std::string marker = "VERSION=" + version;
    package.replace(64, marker.size(), marker);
    package[64 + marker.size()] = '\0';
    return package;
}

TEST_F(KtNetRoad, UpgradeReportsProgressAndTheDeviceRebootsIntoTheNewVersion)
{
    const std::string ip = sim->address(9);
    // The reboot time is fixed at 1500 ms so that the test can look at the device both during and
    // after it.
    ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"lib":{"rebootMs":1500}})")));
    KtNetHandle handle = open(9);
    const std::string package = packageWithVersion(300 * 1024, "V9.9.9.20270101");
    UpgradeCollector progress;
    KtNetRemoteUpgradeParamEx param = progress.paramsFor(package);
    KtNetHandle upgrade = KtNetStartRemoteUpgradeEx(handle, &param);
    ASSERT_NE(upgrade, 0u);
    EXPECT_EQ(progress.waitFinal(), 391);
    {
        // Reports come from a library thread, so the list is read under the collector's mutex.
        std::lock_guard<std::mutex> lock(progress.mutex);
        ASSERT_GE(progress.events.size(), 2u);
        // The report just before the final one must be progress at 100, so the success does not
        // arrive on an unfinished count.
        EXPECT_EQ(progress.events[progress.events.size() - 2].first, 394);
        EXPECT_EQ(progress.events[progress.events.size() - 2].second, 100);
    }
    KtNetStopRemoteUpgrade(&upgrade);
    KtNetConnectionStop(&handle);
    // Rebooting: the device does not answer.
    auto records = searchAll();
    EXPECT_EQ(findByMac(records, sim->sim().device(ip)["mac"].asString()), nullptr);
    // The pause alone outlasts the 1500 ms reboot by 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    records = searchAll();
    const SearchDevRsp* back = findByMac(records, sim->sim().device(ip)["mac"].asString());
    ASSERT_NE(back, nullptr);
    // The version comes from the package, which shows that the uploaded bytes reached the device
    // and were read there.
    EXPECT_EQ(SearchDevRsp::fieldBytes(back->software).toStdString(), "V9.9.9.20270101");
}

// A device that stops answering half-way through an upgrade holds its
// session's request until the request's time-out; the library loop that
// watches that session keeps serving the others meanwhile (the session's own
// start time-out fires during the stall and must not wait for the request).
TEST_F(KtNetRoad, StalledUpgradeDoesNotHoldUpOtherSessionStarts)
{
    const std::string stalling = sim->address(30);
    ASSERT_TRUE(sim->sim().patch(stalling, std::string(R"({"lib":{"upgradeFault":"stall"}})")));
    // The clock is read before the login, so the pause computed below covers at least 3.5 seconds
    // from the start of the session. If the steps between took longer, the pause is negative and
    // ends at once.
    const auto loggedIn = std::chrono::steady_clock::now();
    KtNetHandle handle = open(30);
    const std::string package = packageWithVersion(256 * 1024, "V9.9.9.20270101");
    UpgradeCollector progress;
    KtNetRemoteUpgradeParamEx param = progress.paramsFor(package);
    KtNetHandle upgrade = KtNetStartRemoteUpgradeEx(handle, &param);
    ASSERT_NE(upgrade, 0u);
    // Past the stalled session's start time-out (3 s from its login), well
    // before its request's (8 s from the stall).
    std::this_thread::sleep_for(std::chrono::milliseconds(3500) - (std::chrono::steady_clock::now() - loggedIn));
    // Expecting 394 shows that the upgrade did begin and has not ended, which the rest of the test
    // depends on.
    ASSERT_EQ(progress.waitFinal(0), 394) << "the upgrade was to be stalled, not ended";

    // Sessions are handed the loops in turn: one start on each of them.
    constexpr int kStarts = 16;
    std::vector<std::unique_ptr<StatusCollector>> collectors;
    std::vector<KtNetHandle> handles;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kStarts; ++i) {
        collectors.push_back(std::make_unique<StatusCollector>());
        handles.push_back(connect(sim->address(31), 9000, kUser, kPassword, collectors.back().get()));
    }
    for (int i = 0; i < kStarts; ++i) {
        // The 16 logins share one limit of 2 seconds counted from the first start, not 2 seconds
        // each, so a single loop held up by the stall is noticed.
        const int left = 2000 - int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - started).count());
        EXPECT_EQ(collectors[i]->wait(std::max(left, 0)), 101u) << "start " << i;
    }
    for (KtNetHandle& h : handles)
        KtNetConnectionStop(&h);
    // The stalled upgrade is stopped before the session it runs on.
    KtNetStopRemoteUpgrade(&upgrade);
    KtNetConnectionStop(&handle);
}

TEST_F(KtNetRoad, UpgradeOfAFileThatCannotBeReadFails)
{
    KtNetHandle handle = open(10);
    // This variant takes just a file name, so the library has to read the file itself.
    KtNetRemoteUpgradeParam param;
    param.fileName = "/nonexistent/firmware.bin";
    UpgradeCollector progress;
    param.callback = &UpgradeCollector::callback;
    param.user = &progress;
    KtNetHandle upgrade = KtNetStartRemoteUpgrade(handle, &param);
    // The missing file is not reported by the call; a handle comes back and the failure follows
    // through the callback.
    ASSERT_NE(upgrade, 0u);
    EXPECT_EQ(progress.waitFinal(), 393);
    KtNetStopRemoteUpgrade(&upgrade);
    KtNetConnectionStop(&handle);
}

// Both ends belong to the range: 11 to 13 must give exactly three addresses. Devices of kind 0
// answer although kind 7 is asked for.
TEST_F(KtNetRoad, RangeSearchAsksEachAddress)
{
    SearchCollector collector;
    NetP2PSearchBlock block;
    block.callback = &SearchCollector::callback;
    block.user = &collector;
    block.deviceKind = 7;
    std::strcpy(block.startIp, sim->address(11).c_str());
    std::strcpy(block.endIp, sim->address(13).c_str());
    KtNetSearchDevPoint2Point(&block);
    ASSERT_TRUE(collector.waitEnd());
    std::set<std::string> ips;
    for (const auto& r : collector.records)
        ips.insert(SearchDevRsp::fieldBytes(r.ip).toStdString());
    EXPECT_EQ(ips, (std::set<std::string>{sim->address(11), sim->address(12), sim->address(13)}));
}

// A fake device answers a probe with junk around one good record.
TEST_F(KtNetRoad, MalformedAnswersAreDropped)
{
    const std::string fakeHost = "127." + std::to_string(sim->addressBlock()) + ".0.98";
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(9010);
    inet_pton(AF_INET, fakeHost.c_str(), &at.sin_addr);
    // The socket is bound before the search starts, so the probe cannot arrive ahead of the fake
    // device.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    std::thread fake([fd] {
        netwire::DatagramHead probe{};
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // A probe is taken only at its exact size, and the thread answers a single one.
        if (::recvfrom(fd, &probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&from), &len) != sizeof probe)
            return;
        auto send = [&](const void* data, std::size_t size) {
            ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&from), len);
        };
        netwire::SearchAnswer answer{};
        // The answer repeats the probe's nonce; the variants below start from this valid head and
        // spoil one thing each.
        answer.head = netwire::makeHead(netwire::kAnswer, probe.nonce);
        send(&answer, 100);                                   // truncated
        netwire::SearchAnswer wrongNonce = answer;
        wrongNonce.head.nonce ^= 1;
        send(&wrongNonce, sizeof wrongNonce);
        netwire::SearchAnswer wrongMagic = answer;
        wrongMagic.head.magic[0] = 'X';
        send(&wrongMagic, sizeof wrongMagic);
        netwire::SearchAnswer noTerminators = answer;
        // No text field has a terminator now, so the reader has to stop at the field sizes. The
        // record still counts as valid.
        std::memset(&noTerminators.record, 0xff, sizeof noTerminators.record);
        send(&noTerminators, sizeof noTerminators);           // unterminated texts: still a record
        netwire::SearchAnswer good = answer;
        std::strcpy(good.record.ip, "127.0.0.9");
        std::strcpy(good.record.mac, "good");
        send(&good, sizeof good);
        // The last datagram holds the good record plus one byte, which must be refused for its
        // size and not cut to fit.
        std::string oversized(sizeof good + 1, '\0');
        std::memcpy(&oversized[0], &good, sizeof good);
        send(oversized.data(), oversized.size());
    });
    ::setenv("DEVICE_SEARCH_HOSTS", fakeHost.c_str(), 1);
    const auto records = searchAll();
    ::setenv("DEVICE_SEARCH_HOSTS", sim->group().c_str(), 1);
    // The thread uses the socket and references to nothing else outside, so it is joined before
    // the socket is closed.
    fake.join();
    ::close(fd);
    // Of six datagrams, two remain: the one without terminators and the good one.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(findByMac(records, "good"), nullptr);
}

// A listening socket on 127.0.0.1 that plays a device by hand.
struct FakeDevice {
    int listener = -1;
    int port = 0;
    FakeDevice() { listener = testutil::listenOnLoopback(&port, 512); }
    ~FakeDevice()
    {
        if (listener >= 0)
            ::close(listener);
    }
    // The next connection within timeoutMs, or -1.
    int accept(int timeoutMs)
    {
        // Polling first bounds the wait, since a plain accept on this listener could block for
        // good.
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return -1;
        // The flag keeps the connection from being inherited by a program started from this
        // process, which would hold it open after our close.
        return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

// A complete hello with fixed contents; its payload is 16 + 1 + 32 = 49 bytes.
std::string helloFrame()
{
    std::string payload(16, 'n');   // nonce
    payload += char(1);             // activated
    payload += std::string(32, 'k');
    return netwire::makeFrame(netwire::kHello, 0, payload);
}

// One way for the device to leave during the start, and the status code that follows from it.
struct EarlyCloseCase {
    const char* name;
    int helloBytes;          // how much of the hello goes out before the close
    bool halfClose;          // ends its sending only, and stays to listen
    std::uint32_t expected;
};

// A device that ends the connection during the start (before its hello, in
// the middle of it, or right after it, the bytes and the close arriving
// together) fails the start at once, not after the step's time-out (3 s).
// One that only ends its sending after the hello never answers the login
// either, and raises nothing more: that fails at once too.
TEST_F(KtNetRoad, DeviceThatClosesDuringTheStartFailsItAtOnce)
{
    // The lengths are taken from the real frame, so the half stays a half if the hello changes.
    // Code 106 is expected until the hello is complete, and 108 once it has been received and the
    // login goes unanswered.
    const int whole = int(helloFrame().size());
    const EarlyCloseCase cases[] = {
        {"no hello", 0, false, 106},
        {"half a hello", whole / 2, false, 106},
        {"the whole hello", whole, false, 108},
        {"the whole hello, then its sending ends", whole, true, 108},
    };
    for (const auto& c : cases) {
        FakeDevice device;
        ASSERT_GT(device.port, 0);
        // Tells the server thread that the client has its result, so the half-closed connection
        // need not be held longer.
        std::atomic<bool> heard{false};
        std::thread server([&] {
            const int fd = device.accept(5000);
            if (fd < 0)
                return;
            // With helloBytes at 0 the string is empty and nothing is sent before the close.
            const std::string hello = helloFrame().substr(0, std::size_t(c.helloBytes));
            if (!hello.empty())
                ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
            if (c.halfClose) {
                ::shutdown(fd, SHUT_WR);
                // The socket stays open for up to 5 seconds, so the client has to react to the end
                // of the sending, not to a full close.
                for (int wait = 0; wait < 500 && !heard; ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::close(fd);
        });
        StatusCollector status;
        const auto begin = std::chrono::steady_clock::now();
        KtNetHandle handle = connect("127.0.0.1", device.port, kUser, kPassword, &status);
        EXPECT_EQ(status.wait(), c.expected) << c.name;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        heard = true;
        // The limit is half of the 3-second step time-out, so a start that waited for that
        // time-out cannot pass.
        EXPECT_LT(took.count(), 1500) << c.name;
        // The thread holds references to the locals of this round, so it has to end before they
        // do.
        server.join();
        KtNetConnectionStop(&handle);
    }
}

// The stop of an open session sends the one-way logout, then closes: the
// device reads the logout frame and then the end of the connection.
TEST_F(KtNetRoad, StopSendsTheLogoutThenCloses)
{
    FakeDevice device;
    ASSERT_GT(device.port, 0);
    std::atomic<bool> loginSeen{false};
    std::atomic<bool> logoutSeen{false};
    std::atomic<bool> endSeen{false};
    std::thread server([&] {
        const int fd = device.accept(5000);
        if (fd < 0)
            return;
        const std::string hello = helloFrame();
        ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        netwire::FrameHead head{};
        std::string payload;
        // The login is recognised by its frame type alone; this device accepts whatever it
        // contains.
        if (netwire::readFrame(fd, &head, &payload, 5000) && head.type == netwire::kLogin) {
            loginSeen = true;
            // A login reply carries its status as four bytes in host order, and 101 opens the
            // session.
            const std::int32_t connected = 101;
            const std::string reply = netwire::makeFrame(netwire::kLoginReply, 0, std::string(reinterpret_cast<const char*>(&connected), 4));
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            logoutSeen = netwire::readFrame(fd, &head, &payload, 5000) && head.type == netwire::kRequest
                && head.op == netwire::kOpLogout;
            pollfd p{fd, POLLIN, 0};
            char byte = 0;
            // Readable with a result of 0 bytes means an orderly close. More data after the
            // logout, or silence, would leave endSeen false.
            endSeen = ::poll(&p, 1, 5000) == 1 && ::recv(fd, &byte, 1, 0) == 0;
        }
        ::close(fd);
    });
    StatusCollector status;
    KtNetHandle handle = connect("127.0.0.1", device.port, kUser, kPassword, &status);
    EXPECT_EQ(status.wait(), 101u);
    KtNetConnectionStop(&handle);
    // Joining first makes sure the server has finished all its steps before the flags are judged.
    server.join();
    EXPECT_TRUE(loginSeen.load());
    EXPECT_TRUE(logoutSeen.load());
    EXPECT_TRUE(endSeen.load());
}

// Sessions stopped while their starts are still queued or connecting: none
// calls back, and every connection a start made is closed by its stop.
TEST_F(KtNetRoad, StopDuringTheStartClosesWhatTheStartOpened)
{
    FakeDevice device;   // accepts and stays silent: the starts wait for a hello
    ASSERT_GT(device.port, 0);
    constexpr int kSessions = 200;
    std::vector<std::unique_ptr<StatusCollector>> collectors;
    std::vector<KtNetHandle> handles;
    for (int i = 0; i < kSessions; ++i) {
        collectors.push_back(std::make_unique<StatusCollector>());
        handles.push_back(connect("127.0.0.1", device.port, kUser, kPassword, collectors.back().get()));
        // Odd starts are stopped at once and even ones after 50 ms, so stops meet the starts at
        // different stages.
        if (i % 2 == 1) {   // every other one at once, the rest after a moment
            KtNetConnectionStop(&handles.back());
            // The flag is raised after the stop has returned; a callback from then on counts as a
            // violation.
            collectors.back()->stopped = true;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < kSessions; i += 2) {
        KtNetConnectionStop(&handles[std::size_t(i)]);
        collectors[std::size_t(i)]->stopped = true;
    }
    // Every accepted connection reads its end (the client's close).
    std::vector<int> accepted;
    // Collects connections until none has come for 300 ms.
    for (int fd = device.accept(300); fd >= 0; fd = device.accept(300))
        accepted.push_back(fd);
    // A start stopped early may never have connected, so fewer than 200 connections are fine.
    EXPECT_LE(accepted.size(), std::size_t(kSessions));
    int closed = 0;
    for (int fd : accepted) {
        pollfd p{fd, POLLIN, 0};
        char byte = 0;
        // The device never sent a hello, so the client had nothing to answer and the first thing
        // to read should be the end. Data or an error does not count as closed.
        if (::poll(&p, 1, 2000) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0)
            ++closed;
        ::close(fd);
    }
    EXPECT_EQ(closed, int(accepted.size()));
    for (auto& c : collectors) {
        EXPECT_EQ(c->callsAfterStop, 0);
        std::lock_guard<std::mutex> lock(c->mutex);
        // The device stayed silent, so there was nothing to report before the stops either.
        EXPECT_TRUE(c->codes.empty());
    }
}

TEST_F(KtNetRoad, StopWithTheStatusCallbackInFlight)
{
    // Many starts stopped at once: no status callback runs after its stop returned.
    std::vector<std::unique_ptr<StatusCollector>> collectors;
    std::vector<KtNetHandle> handles;
    for (int i = 0; i < 30; ++i) {
        collectors.push_back(std::make_unique<StatusCollector>());
        // The index wraps around, so the test also works with a simulator of fewer than 30
        // devices.
        handles.push_back(connect(sim->address(std::size_t(i) % sim->count()), 9000, kUser, kPassword, collectors.back().get()));
    }
    for (std::size_t i = 0; i < handles.size(); ++i) {
        KtNetConnectionStop(&handles[i]);
        collectors[i]->stopped = true;
        KtNetConnectionStop(&handles[i]);   // idempotent
    }
    // Gives a late callback time to show itself before the counts are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto& c : collectors)
        EXPECT_EQ(c->callsAfterStop, 0);
}

// The status callback closes its own session: the library must not free what
// the callback's thread still uses.
TEST_F(KtNetRoad, StopFromInsideTheCallback)
{
    // Its callback stops the session it reports on, from the library's own thread.
    struct SelfStop {
        std::atomic<KtNetHandle> handle{0};
        std::atomic<int> calls{0};
        static void callback(std::uint32_t, void* user)
        {
            auto* self = static_cast<SelfStop*>(user);
            // The callback can run before the start call has returned and stored the handle, so it
            // waits until there is one to stop.
            while (self->handle == 0)
                std::this_thread::yield();
            // Stopping clears the handle it is given, so a copy is passed and the shared one stays
            // set.
            KtNetHandle h = self->handle;
            KtNetConnectionStop(&h);
            // Counting after the stop shows that a stop from inside the callback does return. It
            // is also the last use of self, since the test may destroy the object once it sees the
            // count.
            ++self->calls;
        }
    };
    for (int i = 0; i < 10; ++i) {
        SelfStop s;
        NetConnectRecord record;
        const std::string ip = sim->address(std::size_t(i));
        record.ip = ip.c_str();
        record.port = 9000;
        record.user = kUser;
        record.password = kPassword;
        record.userData = &s;
        record.statusCallback = &SelfStop::callback;
        s.handle = KtNetConnectionStartEx(&record);
        // Waits at most 2 seconds, so a stop that blocks itself fails the check below instead of
        // hanging the loop.
        for (int wait = 0; wait < 200 && s.calls == 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(s.calls, 1);
    }
}

// Releases the library in the middle of a round and expects silence from then on. The suite's
// KtNetInit no longer holds after this, so a test added below would have to initialise the library
// again.
TEST_F(KtNetRoad, ReleaseStopsRunningSearches)
{
    SearchCollector collector;
    NetSearchBlock block;
    block.callback = &SearchCollector::callback;
    block.user = &collector;
    KtNetSearchDev(&block);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    KtNetRelease();
    // Set once the release has returned, so callbacks made while it was still running are allowed.
    collector.stopped = true;
    // Leaves time for a search that survived the release to report, while the collector still
    // exists to count it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1700));
    EXPECT_EQ(collector.callsAfterStop, 0);
}

} // namespace
