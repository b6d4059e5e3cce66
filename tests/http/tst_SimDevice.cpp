// The simulator itself: start-up, address plan, control channel, fault switches.
#include "device/http/HttpCurlClient.h"
#include "tests/support/SimDevice.h"
#include "tests/support/TestWait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QElapsedTimer>
#include <QThread>

#include "app/VdAppSetting.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

using testutil::SimDevice;

TEST(SimDevice, StartsDevicesOnConsecutiveLoopbackAddressesAndStops)
{
    SimDevice sim({"--count", "3", "--first-address", "127.0.2.254"});
    ASSERT_TRUE(sim.start());
    EXPECT_GT(sim.controlPort(), 0);
    EXPECT_GT(sim.httpPort(), 0);
    EXPECT_GT(sim.httpsPort(), 0);
    // .255 and .0 are skipped.
    EXPECT_EQ(sim.addresses(), (std::vector<std::string>{"127.0.2.254", "127.0.3.1", "127.0.3.2"}));
    sim.stop();
    EXPECT_FALSE(sim.isRunning());
}

TEST(SimDevice, ControlChannelChangesAndReadsBackDeviceState)
{
    SimDevice sim({"--count", "2"});
    ASSERT_TRUE(sim.start());
    const std::string ip = sim.address(1);
    ASSERT_TRUE(sim.patch(ip, std::string(R"({"password":"Secret99","https":true,"faults":{"result":"failed","path":"/API/AccountRules/Get"}})")));
    const Json::Value d = sim.device(ip);
    EXPECT_EQ(d["password"].asString(), "Secret99");
    EXPECT_EQ(d["webPort"].asInt(), sim.httpsPort());
    EXPECT_EQ(d["faults"]["result"].asString(), "failed");
    EXPECT_EQ(sim.device(sim.address(0))["password"].asString(), "admin123");
    ASSERT_TRUE(sim.clearFaults(ip));
    EXPECT_EQ(sim.device(ip)["faults"]["result"].asString(), "");
    const auto session = sim.openSession(ip);
    EXPECT_EQ(session.first.rfind("session=", 0), 0u);
    EXPECT_EQ(session.second.size(), 32u);
    EXPECT_FALSE(sim.patch("127.9.9.9", std::string("{}")));
}

TEST(SimDevice, DemoSetMixesTypesAndFactoryNewDevices)
{
    SimDevice sim({"--demo"});
    ASSERT_TRUE(sim.start());
    const auto ips = sim.addresses();
    ASSERT_EQ(ips.size(), 20u);
    int factoryNew = 0, recorders = 0, tls = 0;
    for (const auto& ip : ips) {
        const Json::Value d = sim.device(ip);
        factoryNew += d["activated"].asBool() ? 0 : 1;
        recorders += d["deviceType"].asString() != "IPC" ? 1 : 0;
        tls += d["https"].asBool() ? 1 : 0;
    }
    EXPECT_GT(factoryNew, 0);
    EXPECT_GT(recorders, 0);
    EXPECT_GT(tls, 0);
    // The activated demo devices take what the tool pre-fills (edition 0 of
    // the shipped config.xml), so a batch works out of the box.
    const VdAppSetting* tool = VdAppSetting::GetInstance();
    ASSERT_EQ(tool->edition, 0);
    for (const auto& ip : ips) {
        const Json::Value d = sim.device(ip);
        if (!d["activated"].asBool())
            continue;
        EXPECT_EQ(QString::fromStdString(d["user"].asString()), tool->defaultUser) << ip;
        EXPECT_EQ(QString::fromStdString(d["password"].asString()), tool->defaultPassword) << ip;
    }
}

namespace {

int threadsOf(qint64 pid)
{
    QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    return tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

} // namespace

TEST(SimDevice, ThreadCountDoesNotGrowWithTheNumberOfDevices)
{
    SimDevice few({"--count", "2", "--threads", "8"});
    SimDevice many({"--count", "1000", "--threads", "8", "--first-address", "127.0.60.1"});
    ASSERT_TRUE(few.start());
    ASSERT_TRUE(many.start());
    EXPECT_EQ(many.addresses().size(), 1000u);
    // Right after start-up a process may still be starting (or ending) a
    // short-lived helper thread: compare the counts once both have settled.
    int manyThreads = 0, fewThreads = 0;
    testutil::waitFor([&] {
        manyThreads = threadsOf(many.pid());
        fewThreads = threadsOf(few.pid());
        return manyThreads == fewThreads;
    }, 5000);
    EXPECT_EQ(manyThreads, fewThreads);
    EXPECT_LT(manyThreads, 100);
}

TEST(SimDevice, ASlowDeviceDoesNotHoldUpTheOthers)
{
    SimDevice sim({"--count", "2", "--latency-ms", "30"});
    ASSERT_TRUE(sim.start());
    const std::string slow = sim.address(0), fast = sim.address(1);
    Json::Value delay(Json::objectValue);
    delay["delayMs"] = 3000;
    ASSERT_TRUE(sim.setFaults(slow, delay));

    const auto post = [&](const std::string& ip) {
        HttpCurlClient client;
        return client.postJson("http://" + ip + ":" + std::to_string(sim.httpPort()) + "/API/Login/TransKey/Get"
                               + R"({"data":{"type":["base_salt"]}})");
    };
    QElapsedTimer total;
    total.start();
    std::thread slowRequest([&] { post(slow); });
    QThread::msleep(100);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(post(fast));
    const qint64 fastMs = t.elapsed();
    slowRequest.join();
    EXPECT_LT(fastMs, 2000); // five requests of 30 ms each, not behind the 3 s one
    EXPECT_GE(total.elapsed(), 3000);
}

namespace {
// Running and not a zombie waiting to be reaped.
bool processAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}
} // namespace

// A test or benchmark killed at its time limit must not leave its devices
// holding addresses and ports for the next one.
TEST(SimDevice, EndsWhenItsStarterIsKilled)
{
    QProcess starter;
    starter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    starter.start(QStringLiteral("bash"),
                  {QStringLiteral("-c"),
                   QStringLiteral("\"$0\" --count 1 --first-address 127.0.71.1 >/dev/null & echo $!; sleep 60"),
                   SimDevice::executable()});
    ASSERT_TRUE(starter.waitForReadyRead(5000));
    const qint64 simPid = starter.readLine().trimmed().toLongLong();
    ASSERT_GT(simPid, 0);
    QThread::msleep(300);
    ASSERT_TRUE(processAlive(simPid));
    starter.kill();   // SIGKILL: no trap of the starter runs
    starter.waitForFinished(5000);
    QElapsedTimer waited;
    waited.start();
    while (processAlive(simPid) && waited.elapsed() < 5000)
        QThread::msleep(20);
    EXPECT_FALSE(processAlive(simPid));
    if (processAlive(simPid))
        ::kill(pid_t(simPid), SIGTERM);   // no orphan left behind by a failure
}

// --help prints every option and every fault switch a test can set, and exits 0;
// a wrong argument still exits 2 with the usage on the error output.
TEST(SimDevice, HelpListsEveryOptionAndFaultSwitchAndExitsZero)
{
    const auto run = [](const QStringList& args, QByteArray* out, QByteArray* err) {
        QProcess p;
        p.start(SimDevice::executable(), args);
        if (!p.waitForFinished(10000))
            return -1;
        *out = p.readAllStandardOutput();
        *err = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    QByteArray help, err;
    ASSERT_EQ(run({"--help"}, &help, &err), 0) << err.toStdString();
    EXPECT_TRUE(help.startsWith("usage: simdevice")) << help.toStdString();
    EXPECT_TRUE(err.isEmpty());
    QByteArray shortHelp;
    EXPECT_EQ(run({"-h"}, &shortHelp, &err), 0);
    EXPECT_EQ(shortHelp, help);

    for (const char* option : {"--count", "--demo", "--factory-new", "--latency-ms", "--first-address", "--threads",
                               "--http-port", "--https-port", "--control-port", "--user", "--password",
                               "--iterations", "--no-service", "--multicast-if", "--shared-sockets", "--help"})
        EXPECT_TRUE(help.contains(QByteArray("\n  ") + option)) << option; // a line of its own

    // The fault switches as the device itself reports them.
    SimDevice sim({"--count", "1"});
    ASSERT_TRUE(sim.start());
    const Json::Value state = sim.device(sim.address(0));
    std::vector<std::string> switches = state["faults"].getMemberNames();
    const std::vector<std::string> lib = state["lib"]["fault"].getMemberNames();
    switches.insert(switches.end(), lib.begin(), lib.end());
    ASSERT_GE(switches.size(), 10u);
    for (const std::string& name : switches)
        EXPECT_TRUE(help.contains(QByteArray::fromStdString(name))) << name;

    QByteArray out;
    EXPECT_EQ(run({"--no-such-option"}, &out, &err), 2);
    EXPECT_TRUE(err.contains("unknown argument --no-such-option"));
    EXPECT_TRUE(err.contains("usage: simdevice"));
}
