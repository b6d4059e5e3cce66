/*
 * Runs a device simulator on a loopback block of its own and drives the search libraries against
 * it. start() picks the block, checks that the simulator could bind it and publishes the group
 * address in the environment, so it has to succeed before a search is made. The search functions
 * hand a collector to the library, wait for the end marker and copy the records out under its
 * lock. The remaining helpers check moved devices, ports and ONVIF network data.
 */
#include "LibSim.h"

#include "LibCallbacks.h"
#include "app/VdAppSetting.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "simdevice/SimJson.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace testutil {

LibSim::LibSim(int count, QStringList extraArgs) : count_(count), extra_(std::move(extraArgs)) {}

bool LibSim::start()
{
    // Another test process may hold a block: try the next one until every
    // road of the simulator could bind its addresses.
    for (int attempt = 0; attempt < 12; ++attempt) {
        // The octet stays within 20 to 219. Process 1000 tries 20 first, then 57, since 1037 % 200
        // is 37. As 37 and 200 share no factor, the 12 attempts give 12 different blocks.
        block_ = 20 + int((::getpid() + attempt * 37) % 200);
        group_ = "127." + std::to_string(block_) + ".0.1";
        QStringList args{"--count", QString::number(count_), "--first-address", QStringLiteral("127.%1.1.2").arg(block_)};
        sim_ = std::make_unique<SimDevice>(args + extra_);
        if (!sim_->start(60000))
            continue;
        bool bound = true;
        for (const char* road : {"ktnet", "wrapper", "onvif"}) {
            const std::string group = sim_->readyValue(std::string(road) + "_group");
            // A road counts as bound when its group value is present without "unbound" and its
            // devices value is empty.
            bound = bound && !group.empty() && group.find("unbound") == std::string::npos
                && sim_->readyValue(std::string(road) + "_devices").empty();
        }
        if (bound) {
            ::setenv("DEVICE_SEARCH_HOSTS", group_.c_str(), 1);
            return true;
        }
        sim_->stop();
    }
    return false;
}

std::string LibSim::movedProblems(const std::string& mac, const std::string& oldIp, const std::string& newIp,
                                  int webPort) const
{
    const int oldPort = sim_->httpPort();
    const int newPort = webPort > 0 ? webPort : oldPort;
    // Answering takes more than an open port: status 200 and a JSON reply whose result is
    // "success".
    const auto answeredAt = [this](const std::string& ip, int port) {
        std::string text;
        Json::Value reply;
        return sim_->webPost(ip, port, "/API/Login/TransKey/Get", R"({"data":{"type":["base_salt"]}})", &text) == 200
            && sim::parseJson(text, &reply) && reply["result"].asString() == "success";
    };
    // A moved web port gets its listener within a moment.
    const auto transKeyAnswered = [&](const std::string& ip) {
        // Up to 30 tries with 0.1 s between them, about 3 s plus the requests' own time. An
        // unchanged port gets a single try.
        for (int attempt = 0; attempt < 30; ++attempt) {
            if (answeredAt(ip, newPort))
                return true;
            if (newPort == oldPort)
                return false;
            ::usleep(100 * 1000);
        }
        return false;
    };
    std::string problems;
    const Json::Value atNew = sim_->device(newIp);
    if (atNew["mac"].asString() != mac || atNew["ip"].asString() != newIp)
        problems += "control channel does not find the device at " + newIp + "; ";
    if (!sim_->device(oldIp).isNull())
        problems += "control channel still finds a device at " + oldIp + "; ";
    if (!transKeyAnswered(newIp))
        problems += "web interface does not answer at " + newIp + "; ";
    // The old address is tried on both ports, so a listener that changed its port but kept the
    // address is noticed too.
    if (answeredAt(oldIp, oldPort) || answeredAt(oldIp, newPort))
        problems += "web interface still answers at " + oldIp + "; ";
    // Checked only when the port changed; otherwise this would report the very listener that
    // should be there.
    if (newPort != oldPort && answeredAt(newIp, oldPort))
        problems += "web interface still answers on port " + std::to_string(oldPort) + "; ";
    return problems;
}

bool LibSim::waitListening(const std::string& ip, int port, int timeoutMs)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1)
        return false;
    // Counts the pauses only, not the time spent in connect(). Even a time-out of 0 makes one
    // attempt.
    for (int waited = 0;; waited += 20) {
        // A new socket for each attempt, because one whose connect() failed cannot be relied on
        // for another.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool accepted = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0)
            ::close(fd);
        if (accepted)
            return true;
        if (waited >= timeoutMs)
            return false;
        ::usleep(20 * 1000);
    }
}

// Binds to port 0, which lets the system pick a free port, and reads the number back with
// getsockname(). Gives 0 on failure. The port is released before returning, so it is not reserved
// for the caller.
int LibSim::freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

void LibSim::stop()
{
    if (sim_)
        sim_->stop();
}

std::vector<SearchDevRsp> searchKtNetRecords()
{
    SearchCollector collector;
    NetSearchBlock block;
    block.callback = &SearchCollector::callback;
    block.user = &collector;
    KtNetSearchDev(&block);
    if (!collector.waitEnd())
        return {};
    std::lock_guard<std::mutex> lock(collector.mutex);
    std::vector<SearchDevRsp> records = collector.records;
    std::sort(records.begin(), records.end(),
              [](const SearchDevRsp& a, const SearchDevRsp& b) { return std::strcmp(a.ip, b.ip) < 0; });
    return records;
}

std::vector<SearchDevRsp> searchOnvifRecords()
{
    SearchCollector collector;
    NetSearchBlock block;
    block.callback = &SearchCollector::callback;
    block.user = &collector;
    KtOnvifHandle handle = KtOnvifSearchDevStart(&block);
    EXPECT_NE(handle, 0u);
    const bool ended = collector.waitEnd();
    EXPECT_TRUE(ended);
    KtOnvifSearchDevStop(&handle);
    EXPECT_EQ(handle, 0u);
    // Locked only after the stop call, since a callback still under way needs this mutex to
    // finish.
    std::lock_guard<std::mutex> lock(collector.mutex);
    EXPECT_EQ(collector.ends, ended ? 1 : 0);
    return ended ? collector.records : std::vector<SearchDevRsp>();
}

OnvifNetworkBlock readNetwork(KtOnvifHandle handle, int* result)
{
    // Zeroed first, so fields the query does not fill read as zero; check *result before using
    // them.
    OnvifNetworkBlock block{};
    block.size = sizeof block;
    OnvifParamRequest query;
    query.command = kCmdOnvifNetwork;
    query.block = &block;
    query.blockSize = sizeof block;
    *result = KtOnvifQueryParamEx(handle, &query);
    return block;
}

bool startSearchLibraries()
{
    KtNetInit();
    KtNetSetEncryption(1);
    KtOnvifInit();
    const bool onvif = KtOnvifSetSearchTimeout(2, 2, 2) != 0;
    VdAppSetting::GetInstance()->onvifReady = onvif;
    return onvif;
}

} // namespace testutil
