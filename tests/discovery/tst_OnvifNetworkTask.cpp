// Operations 8 and 9 against simulated ONVIF devices: the network write with
// static and DHCP settings, mirrored into the search record, and the query;
// and against a hand-made device that applies the write only after a restart.
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceTaskListener.h"
#include "operations/OnvifNetworkTask.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "support/LibCallbacks.h"
#include "support/LibSim.h"
#include "support/OddOnvifDevice.h"
#include "support/SettingsOverride.h"
#include "support/TestWait.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <map>

namespace {

// Runs the ONVIF network write and query against devices on the local machine and checks three
// views of the outcome: the status of the DeviceInfo, its search record, and what the device
// itself holds. One simulator and one search serve the whole suite; the fixture keeps the records
// found, and each simulator test builds its device from the record of a different index. That
// matters because a write changes the shared simulator while the stored records keep the old
// addresses. Tests set the wanted network values first, then pass the task to run(), which blocks
// until the listener hears of its end.
class DoneListener final : public DeviceTaskListener
{
public:
    // Notifications with finished false are ignored, so the count rises only at the end of a task.
    // The counter is atomic because run() polls it while a task may report from another thread.
    void OnDeviceTaskDone(DeviceInfo*, bool finished) override
    {
        if (finished)
            done.fetch_add(1);
    }
    std::atomic<int> done{0};
};

class OnvifNetworkTaskTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The simulator has to be up before the search starts, since the records that the tests
        // work from come out of that search.
        sim = new testutil::LibSim(4);
        ASSERT_TRUE(sim->start());
        KtOnvifInit();
        ASSERT_TRUE(KtOnvifSetSearchTimeout(2, 2, 2));
        OnvifNetworkTask::install();
        testutil::SearchCollector collector;
        NetSearchBlock block;
        block.callback = &testutil::SearchCollector::callback;
        // The search holds the address of this local collector, so the collector must outlive it:
        // the end is awaited and the search stopped before the records are read.
        block.user = &collector;
        KtOnvifHandle handle = KtOnvifSearchDevStart(&block);
        ASSERT_TRUE(collector.waitEnd());
        KtOnvifSearchDevStop(&handle);
        std::lock_guard<std::mutex> lock(collector.mutex);
        // Keyed by address, so a device that answers twice still takes one entry and the size can
        // be compared with the number of simulated devices.
        for (const SearchDevRsp& r : collector.records)
            records[SearchDevRsp::fieldBytes(r.ip).toStdString()] = r;
        ASSERT_EQ(records.size(), sim->count());
    }
    static void TearDownTestSuite()
    {
        KtOnvifRelease();
        delete sim;
        sim = nullptr;
    }

    void SetUp() override
    {
        m_settings = std::make_unique<testutil::SettingsOverride>(0, 0);
        VdAppSetting::GetInstance()->onvifReady = true;
    }

    // A device as the ONVIF view of the search page makes it.
    static DeviceInfo* onvifDevice(std::size_t index)
    {
        // The caller owns the device and ends with DeviceInfo::retire().
        auto* d = new DeviceInfo();
        d->origin = 0;
        // at() throws for an address the search did not find, where operator[] would quietly add
        // an entry to the shared map.
        const SearchDevRsp r = records.at(sim->address(index));
        d->setSearchResult(&r, std::string(), true);
        d->setLoginAndStreamParams("admin", "admin123", QString(), QString(), QString(), QString(), QString(), 0,
                                   0, 0, 0, 0, 0);
        return d;
    }

    // Returns true when the task was queued and reported its end within 15 seconds. That says
    // nothing about success: a refused write or query also counts as done, so callers check the
    // status afterwards.
    static bool run(DeviceInfo* d, void (*task)(DeviceInfo*))
    {
        DoneListener listener;
        d->registerPage(0, &listener);
        if (!DeviceInfo::addTask(task, d, 0))
            return false;
        const bool ok = testutil::waitFor([&] { return listener.done.load() > 0; }, 15000);
        // The end of the task can be reported while the device still counts as busy. Waiting here
        // lets a caller queue the next task on the same device at once, as the query loop does.
        testutil::waitFor([d] { return !d->isBusy(); }, 3000);
        // The listener lives on this stack frame, so the page slot must let go of it before the
        // return.
        d->pageSlot(0).page.store(nullptr);
        return ok;
    }

    // The simulator's state of the device with that MAC.
    static Json::Value stateOf(const QString& mac)
    {
        // A failed request, unreadable JSON or an unknown MAC gives a null value. Its members read
        // as an empty string or 0, so an address check on it fails instead of crashing.
        std::string text;
        Json::Value all;
        if (sim->sim().control("GET", "/devices", {}, &text) != 200 || !Json::Reader().parse(text, all))
            return Json::Value();
        for (const Json::Value& device : all) {
            // The MAC identifies the device because the address is the very thing the tests
            // change.
            if (QString::fromStdString(device["mac"].asString()).compare(mac, Qt::CaseInsensitive) == 0)
                return device;
        }
        return Json::Value();
    }

    static testutil::LibSim* sim;
    static std::map<std::string, SearchDevRsp> records;
    std::unique_ptr<testutil::SettingsOverride> m_settings;
};

testutil::LibSim* OnvifNetworkTaskTest::sim = nullptr;
std::map<std::string, SearchDevRsp> OnvifNetworkTaskTest::records;

} // namespace

TEST_F(OnvifNetworkTaskTest, StaticWriteChangesDeviceAndRecordAndQueryReadsItBack)
{
    DeviceInfo* d = onvifDevice(1);
    // The new address stays in the simulator's own part of the loopback range, 127.x, so the
    // device can still be reached after the move.
    const QString newIp = QStringLiteral("127.%1.203.7").arg(sim->addressBlock());
    const QString gateway = QStringLiteral("127.%1.0.1").arg(sim->addressBlock());
    d->setNetworkParams(newIp, 0, 8086, gateway, "255.255.255.0", 1, QString(), QString());
    ASSERT_TRUE(run(d, &DeviceInfo::doModifyOnvifWork));
    EXPECT_EQ(d->status.load(), 5);
    EXPECT_EQ(d->ip(), newIp);
    EXPECT_EQ(d->netmaskText(), "255.255.255.0");
    EXPECT_EQ(d->gatewayText(), gateway);
    EXPECT_EQ(d->webPort(), 8086);
    EXPECT_EQ(d->netMode(), int(NetModeStatic));
    const Json::Value state = stateOf(d->mac());
    EXPECT_EQ(state["ip"].asString(), newIp.toStdString());
    EXPECT_EQ(state["lib"]["netmask"].asString(), "255.255.255.0");
    EXPECT_EQ(state["lib"]["onvifPort"].asInt(), 8086);

    // The query reads the device's block into the record.
    d->record.update([](SearchDevRsp& r) { SearchDevRsp::setField(r.netmask, QByteArrayLiteral("1.1.1.1")); });
    // The device's service moves to its new address and port shortly after the answer.
    for (int attempt = 0; attempt < 20 && d->status.load() != 24; ++attempt) {
        // The status is still 5 from the write, so the loop is entered. It pauses 200 ms before
        // each of at most 20 queries and stops at the first that ends with 24.
        QThread::msleep(200);
        ASSERT_TRUE(run(d, &DeviceInfo::doQueryOnvifWork));
    }
    EXPECT_EQ(d->status.load(), 24);
    EXPECT_EQ(d->netmaskText(), "255.255.255.0");
    EXPECT_EQ(d->webPort(), 8086);
    DeviceInfo::retire(d);
}

TEST_F(OnvifNetworkTaskTest, DhcpKeepsTheDeviceAddressesAndSendsModeZero)
{
    DeviceInfo* d = onvifDevice(2);
    const QString ip = d->ip();
    // The sixth argument is the mode, 0 here for DHCP and 1 in the static tests. The empty address
    // must not replace the one in the row.
    d->setNetworkParams(QString(), 0, 0, QString(), QString(), 0, QString(), QString());
    ASSERT_TRUE(run(d, &DeviceInfo::doModifyOnvifWork));
    EXPECT_EQ(d->status.load(), 5);
    EXPECT_EQ(d->ip(), ip);
    EXPECT_EQ(d->netMode(), int(NetModeDhcp));
    const Json::Value state = stateOf(d->mac());
    EXPECT_EQ(state["ip"].asString(), ip.toStdString());
    // A missing value would also read as 0; the address check above shows that the device's state
    // was really found.
    EXPECT_EQ(state["lib"]["netMode"].asInt(), 0);
    DeviceInfo::retire(d);
}

TEST_F(OnvifNetworkTaskTest, RefusedReadEndsBeforeAnyWrite)
{
    DeviceInfo* d = onvifDevice(3);
    const SearchDevRsp before = d->recordCopy();
    d->setNetworkParams("10.1.1.1", 0, 0, QString(), QString(), 1, QString(), QString());
    // No open session: the read is refused.
    OnvifNetworkTask::modifyOnvifNetwork(d);
    // The task was called directly on this thread, not queued, so its status is final as soon as
    // the call returns.
    EXPECT_EQ(d->status.load(), 6);
    EXPECT_EQ(d->ip(), SearchDevRsp::fieldText(before.ip));
    EXPECT_EQ(stateOf(d->mac())["ip"].asString(), sim->address(3));
    DeviceInfo::retire(d);
}

// A device that applies the new interface settings only after a restart is
// told to restart; until then it holds its old address, so its row keeps it
// and says the settings wait for the restart.
TEST_F(OnvifNetworkTaskTest, WriteTheDeviceAppliesOnlyAfterARestartKeepsTheRow)
{
    testutil::OddOnvifDevice device;
    ASSERT_TRUE(device.listening());
    // Only a write applied at once moves the row to the new address. With a restart needed the row
    // stays, and the status tells whether the device accepted the restart.
    const struct Case {
        const char* name;
        bool rebootNeeded;
        bool restartTaken;
        int status;
        bool rowMoves;
        std::vector<std::string> lastCalls;
    } cases[] = {
        {"applied at once", false, true, 5, true, {"SetNetworkInterfaces"}},
        {"restart needed and taken", true, true, OnvifNetworkTask::kStatusRestartingToApply, false,
         {"SetNetworkInterfaces", "SystemReboot"}},
        {"restart needed and refused", true, false, OnvifNetworkTask::kStatusAppliedAfterRestart, false,
         {"SetNetworkInterfaces", "SystemReboot"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is captured by value, so the handler does not depend on the loop variable. A
        // restart that is accepted falls through to the standard answer.
        device.setHandler([c](const std::string& action, const std::string&) {
            if (action == "SetNetworkInterfaces")
                return testutil::OddOnvifDevice::answer(std::string("<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>")
                                                        + (c.rebootNeeded ? "true" : "false")
                                                        + "</tds:RebootNeeded></tds:SetNetworkInterfacesResponse>");
            if (action == "SystemReboot" && !c.restartTaken)
                return testutil::OddOnvifDevice::fault(500, "ter:ActionNotSupported");
            return testutil::OddOnvifDevice::standard(action);
        });
        SearchDevRsp r = SearchDevRsp::zeroed();
        SearchDevRsp::setField(r.ip, QByteArray::fromStdString(device.ip()));
        SearchDevRsp::setField(r.mac, QByteArrayLiteral("02:00:00:00:00:01"));
        // The record is built by hand, without a search, so it must carry the port the device
        // listens on. The write below passes the same port and thus changes only the address
        // settings.
        r.webPort = device.port();
        r.netMode = NetModeStatic;
        auto* d = new DeviceInfo();
        d->origin = 0;
        d->setSearchResult(&r, std::string(), true);
        d->setLoginAndStreamParams("admin", "secret", QString(), QString(), QString(), QString(), QString(), 0, 0, 0,
                                   0, 0, 0);
        const QString newIp = QStringLiteral("127.0.0.9");
        d->setNetworkParams(newIp, 0, device.port(), QStringLiteral("127.0.0.254"), "255.0.0.0", 1, QString(),
                            QString());
        // Drops the calls of the previous case, so the comparison below sees only this write.
        device.clearCalls();
        ASSERT_TRUE(run(d, &DeviceInfo::doModifyOnvifWork));
        EXPECT_EQ(d->status.load(), c.status);
        EXPECT_EQ(d->ip().toStdString(), c.rowMoves ? newIp.toStdString() : device.ip());
        const std::vector<std::string> calls = device.calls();
        // Guards the iterator arithmetic below: one recorded call with two expected would step
        // back past the beginning.
        ASSERT_GE(calls.size(), c.lastCalls.size());
        // Only the tail is compared, so the requests before the write may vary. In the first case
        // the last call must be SetNetworkInterfaces, which proves that no restart followed it.
        EXPECT_EQ(std::vector<std::string>(calls.end() - std::ptrdiff_t(c.lastCalls.size()), calls.end()), c.lastCalls);
        DeviceInfo::retire(d);
    }
}

// A simulated device that applies interface settings at its next start: the
// write restarts it, and the next search finds it at its new address while
// the row kept the old one until then.
TEST_F(OnvifNetworkTaskTest, DeviceThatAppliesAfterARestartIsRestartedAndFoundWhereItIs)
{
    ASSERT_TRUE(sim->sim().patch(sim->address(0), std::string(R"({"lib":{"onvifRebootNeeded":true}})")));
    DeviceInfo* d = onvifDevice(0);
    const QString oldIp = d->ip();
    // Differs from the address the static test gives device 1, as both devices live in the same
    // simulator.
    const QString newIp = QStringLiteral("127.%1.204.9").arg(sim->addressBlock());
    d->setNetworkParams(newIp, 0, 0, QString(), "255.255.0.0", 1, QString(), QString());
    // Read before the write, so the later check proves exactly one restart whatever the count was.
    const int reboots = stateOf(d->mac())["lib"]["rebootCount"].asInt();
    ASSERT_TRUE(run(d, &DeviceInfo::doModifyOnvifWork));
    EXPECT_EQ(d->status.load(), OnvifNetworkTask::kStatusRestartingToApply);
    EXPECT_EQ(d->ip().toStdString(), oldIp.toStdString()) << "the row keeps the address the device still holds";
    const Json::Value state = stateOf(d->mac());
    EXPECT_EQ(state["lib"]["rebootCount"].asInt(), reboots + 1);
    // The simulator already reports the new address while the row has the old one; the search
    // below has to find the device there.
    EXPECT_EQ(state["ip"].asString(), newIp.toStdString());
    bool foundThere = false;
    // Searched once it is back from its restart.
    EXPECT_TRUE(testutil::waitFor([&] { return !stateOf(d->mac())["lib"]["offline"].asBool(); }, 10000));
    // MAC and address must match in the same record, so another device's answer does not count.
    for (const SearchDevRsp& r : testutil::searchOnvifRecords())
        foundThere = foundThere
            || (QString::fromLatin1(SearchDevRsp::fieldBytes(r.mac)).compare(d->mac(), Qt::CaseInsensitive) == 0
                && SearchDevRsp::fieldText(r.ip) == newIp);
    EXPECT_TRUE(foundThere);
    DeviceInfo::retire(d);
}
