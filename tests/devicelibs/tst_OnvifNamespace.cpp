// ONVIF over real multicast, in a network namespace of this test's own with
// only loopback (and a loopback-only bridge) in it: an independent client
// (onvif-util from Debian's onvif-tools) finds the simulated devices, runs its
// connect sequence, reads and writes the network; our client probes through
// every multicast interface in one round. Skips where no namespace can be made.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>
#include <map>
#include <thread>

#include "platform/devicelibs/KtOnvifs.h"
#include "platform/devicelibs/SoapFastReader.h"
#include "platform/devicelibs/SoapQtReader.h"
#include "support/LibCallbacks.h"
#include "support/LibSim.h"
#include "support/LoopbackNamespace.h"

using testutil::LibSim;

namespace {

std::string g_skipReason;

// onvif-util driven like a person at its prompt.
class OnvifUtil final {
public:
    bool start(const QStringList& args)
    {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // Unbuffered, so its prompt (no line end) arrives while it waits.
        process_.start(QStringLiteral("stdbuf"), QStringList{"-o0", "onvif-util"} + args);
        return process_.waitForStarted(5000);
    }
    // Output until `text` (or an error) appears after what was read before,
    // or the process ends. The tool prints no prompt on a pipe.
    bool waitFor(const QString& text, int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!out_.mid(mark_).contains(text)) {
            if (out_.mid(mark_).contains(QStringLiteral("ERROR")))
                return false;
            if (timer.elapsed() > timeoutMs)
                return false;
            if (!process_.waitForReadyRead(200) && process_.state() == QProcess::NotRunning) {
                out_ += QString::fromUtf8(process_.readAll());
                return out_.mid(mark_).contains(text);
            }
            out_ += QString::fromUtf8(process_.readAll());
        }
        mark_ = out_.indexOf(text, mark_) + text.size();
        return true;
    }
    // One command at the prompt. The tool seeds its nonces with the second,
    // so, like a person, it types the next command in a later second.
    QString command(const QString& line, const QString& until)
    {
        const qint64 second = QDateTime::currentSecsSinceEpoch();
        while (QDateTime::currentSecsSinceEpoch() == second || QDateTime::currentSecsSinceEpoch() == lastSecond_)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lastSecond_ = QDateTime::currentSecsSinceEpoch();
        const int from = out_.size();
        process_.write((line + "\n").toUtf8());
        waitFor(until);
        if (until.startsWith(QStringLiteral("DHCP")))
            waitFor(QStringLiteral("\n"));   // the rest of its line
        return out_.mid(from);
    }
    QString finish()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000))
            process_.kill();
        out_ += QString::fromUtf8(process_.readAll());
        return out_;
    }
    const QString& output() const { return out_; }

private:
    QProcess process_;
    QString out_;
    int mark_ = 0;
    qint64 lastSecond_ = 0;
};

class OnvifNamespace : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_skipReason = testutil::enterLoopbackNamespace(); }
    void SetUp() override
    {
        if (!g_skipReason.empty())
            GTEST_SKIP() << g_skipReason;
    }
    static bool haveOnvifUtil() { return !QStandardPaths::findExecutable(QStringLiteral("onvif-util")).isEmpty(); }
};

TEST_F(OnvifNamespace, OnvifUtilFindsConnectsReadsAndWritesTheNetwork)
{
    if (!haveOnvifUtil())
        GTEST_SKIP() << "onvif-util not installed (scripts/setup.sh installs onvif-tools)";
    // onvif-util keeps one nonce for a whole second and stamps Created to the
    // millisecond, so calls in one millisecond carry the same token, which a
    // device refuses as a replay. A few milliseconds per answer, as a camera
    // takes, give each of its calls a Created of its own.
    LibSim sim(4, {QStringLiteral("--latency-ms"), QStringLiteral("3")});
    ASSERT_TRUE(sim.start());
    ::unsetenv("DEVICE_SEARCH_HOSTS");

    OnvifUtil all;
    ASSERT_TRUE(all.start({QStringLiteral("-a")}));
    const QString listed = all.finish();
    EXPECT_TRUE(listed.contains(QStringLiteral("Found 4 cameras"))) << listed.toStdString();
    for (std::size_t i = 0; i < sim.count(); ++i)
        EXPECT_TRUE(listed.contains(QString::fromStdString(sim.address(i) + " "))) << sim.address(i);

    const std::string ip = sim.address(1);
    const std::string newIp = "127." + std::to_string(sim.addressBlock()) + ".203.9";
    OnvifUtil session;
    ASSERT_TRUE(session.start({"-u", "admin", "-p", "admin123", QString::fromStdString(ip)}));
    ASSERT_TRUE(session.waitFor(QStringLiteral("successfully connected to host"))) << session.output().toStdString();
    ASSERT_TRUE(session.waitFor(QStringLiteral("serial:")));
    const QString before = session.command(QStringLiteral("get network"), QStringLiteral("DHCP:"));
    EXPECT_TRUE(before.contains(QString::fromStdString("IP Address: " + ip))) << before.toStdString();
    EXPECT_TRUE(before.contains(QStringLiteral("DHCP:       NO"))) << before.toStdString();
    const QString gateway = QStringLiteral("Default gateway has been changed");
    EXPECT_TRUE(session.command(QStringLiteral("set default_gateway 127.9.8.7"), gateway).contains(gateway));
    const QString dns = QStringLiteral("DNS has been changed");
    EXPECT_TRUE(session.command(QStringLiteral("set dns 127.0.0.99"), dns).contains(dns));
    const QString after = session.command(QStringLiteral("get network"), QStringLiteral("DHCP:"));
    EXPECT_TRUE(after.contains(QStringLiteral("Gateway:    127.9.8.7"))) << after.toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("DNS:        127.0.0.99"))) << after.toStdString();
    const QString moved = session.command(QString::fromStdString("set ip_address " + newIp), QStringLiteral("restarted"));
    EXPECT_TRUE(moved.contains(QStringLiteral("IP Address has been changed"))) << moved.toStdString();
    const QString all_output = session.finish();
    EXPECT_FALSE(all_output.contains(QStringLiteral("ERROR"))) << all_output.toStdString();

    // What the device holds now, through the control channel.
    const Json::Value device = sim.sim().device(newIp);
    EXPECT_EQ(device["lib"]["gateway"].asString(), "127.9.8.7");
    EXPECT_EQ(device["lib"]["dns1"].asString(), "127.0.0.99");
    EXPECT_EQ(device["ip"].asString(), newIp);
    // The connect sequence read the clock before it logged in, as clients do.
    std::vector<std::string> calls;
    int bodiesRead = 0;
    for (const auto& r : device["received"]) {
        if (r["service"].asString() == "onvif" && r["httpStatus"].asInt() == 200)
            calls.push_back(r["path"].asString());
        // Its requests take the device's fast SOAP reader and read as the full one reads them.
        const std::string body = r["body"].asString();
        if (r["service"].asString() != "onvif" || body.empty())
            continue;
        ++bodiesRead;
        std::vector<onvif::SoapElement> fast, full;
        EXPECT_EQ(onvif::SoapFastReader::read(body, onvif::SoapDocument::Until::End, onvif::SoapLimits(), &fast),
                  onvif::SoapFastReader::Verdict::Parsed)
            << body;
        ASSERT_TRUE(onvif::SoapQtReader::read(body, onvif::SoapDocument::Until::End, onvif::SoapLimits(), &full));
        ASSERT_EQ(fast.size(), full.size()) << body;
        for (std::size_t i = 0; i < fast.size(); ++i)
            EXPECT_TRUE(fast[i].name == full[i].name && fast[i].text == full[i].text && fast[i].token == full[i].token
                        && fast[i].parent == full[i].parent)
                << body;
    }
    EXPECT_GE(bodiesRead, 6);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "GetSystemDateAndTime");
    for (const char* call : {"GetDeviceInformation", "GetCapabilities", "GetNetworkInterfaces", "SetNetworkDefaultGateway",
                             "SetDNS", "SetNetworkInterfaces"})
        EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
}

TEST_F(OnvifNamespace, ProbeGoesOutEveryMulticastInterfaceInOneRound)
{
    // A second loopback-only interface: a bridge with no ports, on 127.200/16.
    ASSERT_TRUE(testutil::runIp({"link", "add", "ktonvif0", "type", "bridge"}));
    ASSERT_TRUE(testutil::runIp({"link", "set", "ktonvif0", "up"}));
    ASSERT_TRUE(testutil::runIp({"addr", "add", "127.200.0.1/16", "dev", "ktonvif0"}));
    ASSERT_TRUE(testutil::setNetSysctl("ipv4/conf/all/route_localnet", "1"));
    ASSERT_TRUE(testutil::setNetSysctl("ipv4/conf/ktonvif0/route_localnet", "1"));
    ASSERT_TRUE(testutil::runIp({"link", "set", "lo", "multicast", "on"}));

    // Devices of `both` hear the group on both interfaces (and answer each
    // probe); devices of `bridgeOnly` only on the bridge.
    LibSim both(30, {"--multicast-if", "127.0.0.1", "--multicast-if", "127.200.0.1"});
    ASSERT_TRUE(both.start());
    LibSim bridgeOnly(20, {"--multicast-if", "127.200.0.1"});
    ASSERT_TRUE(bridgeOnly.start());
    EXPECT_EQ(both.sim().readyValue("onvif_multicast"), "");   // joined
    KtOnvifInit();
    ASSERT_TRUE(KtOnvifSetSearchTimeout(1, 2, 2));

    const auto search = [](testutil::SearchCollector* collector) {
        NetSearchBlock block;
        block.callback = &testutil::SearchCollector::callback;
        block.user = collector;
        KtOnvifHandle handle = KtOnvifSearchDevStart(&block);
        EXPECT_TRUE(collector->waitEnd());
        KtOnvifSearchDevStop(&handle);
    };
    ::unsetenv("DEVICE_SEARCH_HOSTS");
    testutil::SearchCollector collector;
    search(&collector);
    std::map<std::string, int> seen;
    for (const auto& r : collector.records)
        ++seen[SearchDevRsp::fieldBytes(r.ip).toStdString()];
    EXPECT_EQ(collector.ends, 1);
    EXPECT_EQ(seen.size(), both.count() + bridgeOnly.count());
    for (const auto& entry : seen)
        EXPECT_EQ(entry.second, 1) << entry.first;   // one record per device over both interfaces
    for (std::size_t i = 0; i < bridgeOnly.count(); ++i)
        EXPECT_TRUE(seen.count(bridgeOnly.address(i))) << bridgeOnly.address(i);

    // DEVICE_SEARCH_HOSTS still replaces every destination and interface.
    ::setenv("DEVICE_SEARCH_HOSTS", both.group().c_str(), 1);
    testutil::SearchCollector only;
    search(&only);
    EXPECT_EQ(only.records.size(), both.count());
    KtOnvifRelease();
}

} // namespace
