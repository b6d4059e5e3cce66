// The KtOnvifs stand-in against hand-made ONVIF devices that answer as some
// real cameras do and the simulator does not: XAddrs lists separated by tabs
// or line breaks, cloned endpoint references, WS-Security's own refusal of a
// token, a device that keeps silent and one that resets the connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/devicelibs/KtOnvifs.h"
#include "platform/devicelibs/OnvifSoap.h"
#include "support/LibCallbacks.h"
#include "support/LibSim.h"
#include "support/OddOnvifDevice.h"

using testutil::OddOnvifDevice;
using testutil::StatusCollector;

namespace {

class OnvifOddDevices : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        KtOnvifInit();
        // One probe, 1 s rounds, 1 s connect limit (5 s for a whole request).
        ASSERT_TRUE(KtOnvifSetSearchTimeout(1, 1, 1));
    }
    static void TearDownTestSuite() { KtOnvifRelease(); }

    // The ProbeMatches texts the device's discovery sends, by the test's choice.
    void answerProbesWith(std::vector<onvif::ProbeMatch> matches)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        matches_ = std::move(matches);
    }
    bool startDiscovery()
    {
        return device_.startDiscovery([this](const std::string& messageId) {
            std::lock_guard<std::mutex> lock(mutex_);
            std::vector<std::string> datagrams;
            for (const auto& match : matches_)
                datagrams.push_back(onvif::probeMatches(messageId, match));
            return datagrams;
        });
    }
    onvif::ProbeMatch match(const std::string& endpoint, const std::string& xaddrs) const
    {
        onvif::ProbeMatch m;
        m.address = endpoint;
        m.types = "dn:NetworkVideoTransmitter";
        m.scopes = "onvif://www.onvif.org/name/odd onvif://www.onvif.org/MAC/02:00:00:00:00:01";
        m.xaddrs = xaddrs;
        return m;
    }

    static std::vector<SearchDevRsp> discover() { return testutil::searchOnvifRecords(); }

    // A session to the device at ip:port; the status the start reported.
    std::uint32_t connect(const std::string& ip, int port, KtOnvifHandle* handle)
    {
        StatusCollector status;
        OnvifConnectRecord record = testutil::connectRecord<OnvifConnectRecord>(ip, port, "admin", "secret", &status);
        *handle = KtOnvifConnectionStart(&record);
        EXPECT_NE(*handle, 0u);
        return status.wait();
    }

    std::size_t callsOf(const std::string& action) const
    {
        const auto calls = device_.calls();
        return std::size_t(std::count(calls.begin(), calls.end(), action));
    }

    std::mutex mutex_;
    std::vector<onvif::ProbeMatch> matches_;
    OddOnvifDevice device_;   // last: its threads end before what they read goes
};

// XAddrs is a list separated by any XML whitespace: the device's first usable
// address is found whatever separates it, and the session speaks it as it
// stands (no separator left in it).
TEST_F(OnvifOddDevices, XAddrsSeparatedByAnyXmlWhitespace)
{
    ASSERT_TRUE(device_.listening());
    ASSERT_TRUE(startDiscovery());
    const std::string url = device_.serviceUrl();
    const std::string v6 = "http://[fe80::1]/onvif/device_service";
    const struct Case {
        const char* name;
        std::string xaddrs;
    } cases[] = {
        {"space", v6 + " " + url},
        {"tab", v6 + "\t" + url},
        {"line feed after", url + "\n" + v6},
        {"CR LF between", v6 + "\r\n" + url},
        {"runs of mixed whitespace", v6 + " \t\r\n " + url + "\n\t" + v6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answerProbesWith({match("urn:uuid:odd-" + std::string(c.name), c.xaddrs)});
        const std::vector<SearchDevRsp> found = discover();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(SearchDevRsp::fieldBytes(found[0].ip).toStdString(), device_.ip());
        EXPECT_EQ(found[0].webPort, device_.port());
        device_.clearCalls();
        KtOnvifHandle handle = 0;
        EXPECT_EQ(connect(device_.ip(), device_.port(), &handle), std::uint32_t(kNetStatusConnected));
        KtOnvifConnectionStop(&handle);
        EXPECT_EQ(callsOf("GetDeviceInformation"), 1u);
    }
}

// Cameras with cloned endpoint references exist: each address they answer
// from is a device of its own; a repeated answer is not. Discovery gives no
// serial number, so the record carries none.
TEST_F(OnvifOddDevices, ADevicePerEndpointReferenceAndAddress)
{
    ASSERT_TRUE(startDiscovery());
    const std::string clone = "urn:uuid:00000000-0000-0000-0000-0000000c10e5";
    const auto at = [](const std::string& ip) { return "http://" + ip + ":8080/onvif/device_service"; };
    const struct Case {
        const char* name;
        std::vector<onvif::ProbeMatch> answers;
        std::multiset<std::string> addresses;   // one per record
    } cases[] = {
        {"one reference, two addresses",
         {match(clone, at("127.0.0.1")), match(clone, at("127.0.0.2"))},
         {"127.0.0.1", "127.0.0.2"}},
        {"the same answer twice", {match(clone, at("127.0.0.1")), match(clone, at("127.0.0.1"))}, {"127.0.0.1"}},
        {"two references, one address",
         {match(clone, at("127.0.0.1")), match("urn:uuid:other", at("127.0.0.1"))},
         {"127.0.0.1", "127.0.0.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answerProbesWith(c.answers);
        const std::vector<SearchDevRsp> found = discover();
        std::multiset<std::string> addresses;
        for (const SearchDevRsp& r : found) {
            addresses.insert(SearchDevRsp::fieldBytes(r.ip).toStdString());
            EXPECT_TRUE(SearchDevRsp::fieldBytes(r.serialNumber).isEmpty())
                << SearchDevRsp::fieldBytes(r.serialNumber).toStdString();
        }
        EXPECT_EQ(addresses, c.addresses);
    }
}

// A wrong password answered with WS-Security's own fault is a wrong password,
// whatever HTTP status carries it; other faults are not.
TEST_F(OnvifOddDevices, LoginRefusalsByTheirFault)
{
    const struct Case {
        int httpStatus;
        const char* subcode;
        std::uint32_t expected;
    } cases[] = {
        {400, "ter:NotAuthorized", kNetStatusBadPassword},
        {400, "wsse:FailedAuthentication", kNetStatusBadPassword},
        {500, "wsse:FailedAuthentication", kNetStatusBadPassword},
        {500, "ter:ActionNotSupported", kNetStatusProtocol},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subcode);
        device_.setHandler([c](const std::string& action, const std::string&) {
            return action == "GetDeviceInformation" ? OddOnvifDevice::fault(c.httpStatus, c.subcode)
                                                    : OddOnvifDevice::standard(action);
        });
        KtOnvifHandle handle = 0;
        EXPECT_EQ(connect(device_.ip(), device_.port(), &handle), c.expected);
        KtOnvifConnectionStop(&handle);
    }
}

// A call is sent again only when the connection was refused or reset; a
// device that took the request and keeps silent is asked once.
TEST_F(OnvifOddDevices, OnlyARefusedOrResetCallIsTriedAgain)
{
    const struct Case {
        const char* name;
        OddOnvifDevice::Reply::Kind kind;
        std::size_t expectedCalls;
    } cases[] = {
        {"silent", OddOnvifDevice::Reply::Silent, 1},
        {"reset", OddOnvifDevice::Reply::Reset, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_.setHandler([c](const std::string& action, const std::string&) {
            if (action != "GetNetworkInterfaces")
                return OddOnvifDevice::standard(action);
            OddOnvifDevice::Reply reply;
            reply.kind = c.kind;
            return reply;
        });
        KtOnvifHandle handle = 0;
        ASSERT_EQ(connect(device_.ip(), device_.port(), &handle), std::uint32_t(kNetStatusConnected));
        device_.clearCalls();
        int result = -1;
        testutil::readNetwork(handle, &result);
        EXPECT_EQ(result, 0);
        KtOnvifConnectionStop(&handle);
        EXPECT_EQ(callsOf("GetNetworkInterfaces"), c.expectedCalls);
    }
}

} // namespace
