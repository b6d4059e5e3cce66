// One search round over many simulated devices on each road (KtNet, the
// wrapper multi-search, ONVIF): devices found, the round's length against the
// road's time-out, UDP receive-buffer drops, and the time from the last reply
// to the sorted list. Usage: bench_search_rounds [device count]

#include <QCoreApplication>
#include <QProcess>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/SearchDevRsp.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "platform/devicelibs/KtSDKWrapper.h"
#include "platform/devicelibs/WrapperWire.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Round {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<SearchDevRsp> records;
    Clock::time_point lastReply;
    Clock::time_point end;
    bool ended = false;

    void add(const SearchDevRsp& r)
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(r);
        lastReply = Clock::now();
    }
    void finish()
    {
        std::lock_guard<std::mutex> lock(mutex);
        end = Clock::now();
        ended = true;
        done.notify_all();
    }
    static int netCallback(const SearchDevRsp* r, void* user)
    {
        auto* self = static_cast<Round*>(user);
        r ? self->add(*r) : self->finish();
        return 1;
    }
    static void jsonCallback(const char* json, void* user)
    {
        auto* self = static_cast<Round*>(user);
        if (!json) {
            self->finish();
            return;
        }
        Json::Value v;
        if (!wrapperwire::parseText(json, &v) || !v.isObject())
            return;
        SearchDevRsp r = SearchDevRsp::zeroed();
        SearchDevRsp::setField(r.ip, QByteArray::fromStdString(v["wired ip"].asString()));
        SearchDevRsp::setField(r.mac, QByteArray::fromStdString(v["mac"].asString()));
        SearchDevRsp::setField(r.software, QByteArray::fromStdString(v["software"].asString()));
        self->add(r);
    }
};

long udpReceiveBufferErrors()
{
    std::ifstream snmp("/proc/net/snmp");
    std::string header, values;
    while (std::getline(snmp, header)) {
        if (header.rfind("Udp:", 0) != 0 || !std::getline(snmp, values))
            continue;
        std::istringstream h(header), v(values);
        std::string name, value;
        while (h >> name && v >> value)
            if (name == "RcvbufErrors")
                return std::stol(value);
    }
    return -1;
}

// RESULT lines: every device found, and the round ends within 100 ms of its
// time-out (the time-out itself is the lower bound: a round listens that long).
bool report(const char* road, Round& round, Clock::time_point start, int timeoutMs, int expected, long dropsBefore)
{
    std::unique_lock<std::mutex> lock(round.mutex);
    round.done.wait_for(lock, std::chrono::seconds(60), [&] { return round.ended; });
    const auto sortStart = Clock::now();
    std::vector<SearchDevRsp> list = round.records;
    std::sort(list.begin(), list.end(), [](const SearchDevRsp& a, const SearchDevRsp& b) {
        in_addr x{}, y{};
        inet_pton(AF_INET, SearchDevRsp::fieldBytes(a.ip).constData(), &x);
        inet_pton(AF_INET, SearchDevRsp::fieldBytes(b.ip).constData(), &y);
        return ntohl(x.s_addr) < ntohl(y.s_addr);
    });
    const auto sorted = Clock::now();
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const long drops = udpReceiveBufferErrors() - dropsBefore;
    std::printf("%-8s found %4zu of %d | round %7.1f ms (time-out %d ms) | first..last reply %7.1f ms | "
                "last reply -> end of round %7.1f ms | end -> sorted list %5.2f ms | last reply -> sorted %7.1f ms | "
                "UDP receive-buffer drops %ld\n",
                road, list.size(), expected, ms(round.end - start), timeoutMs,
                round.records.empty() ? 0.0 : ms(round.lastReply - start), ms(round.end - round.lastReply),
                ms(sorted - sortStart), ms(sorted - round.lastReply), drops);
    const double past = ms(round.end - start) - timeoutMs;
    const bool found = int(list.size()) >= expected && round.ended;
    std::printf("RESULT search_%s_%d_found %zu target >=%d %s\n", road, expected, list.size(), expected,
                found ? "met" : "missed");
    std::printf("RESULT search_%s_%d_ms_past_timeout %.1f target <=100 %s\n", road, expected, past,
                past <= 100 ? "met" : "missed");
    std::fflush(stdout);
    return found && past <= 100;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const QString dir = qEnvironmentVariable("KT_BINARY_DIR", QStringLiteral(KT_BINARY_DIR));
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QByteArray ready;
    int block = 0;
    auto startWait = Clock::now();
    // An address block that no other simulator holds.
    for (int attempt = 0; attempt < 8; ++attempt) {
        block = 20 + int((::getpid() + attempt * 37) % 200);
        sim.start(dir + "/simdevice/simdevice",
                  {"--count", QString::number(count), "--first-address", QStringLiteral("127.%1.1.2").arg(block),
                   "--shared-sockets"});
        ready.clear();
        startWait = Clock::now();
        while (!ready.contains("SIMDEVICE READY") && sim.state() != QProcess::NotRunning
               && Clock::now() - startWait < std::chrono::seconds(120)) {
            sim.waitForReadyRead(1000);
            ready += sim.readAllStandardOutput();
        }
        if (ready.contains("SIMDEVICE READY") && !ready.contains("unbound"))
            break;
        sim.terminate();
        sim.waitForFinished(5000);
    }
    if (!ready.contains("SIMDEVICE READY") || ready.contains("unbound")) {
        std::fprintf(stderr, "simulator did not start cleanly: %s\n", ready.constData());
        return 1;
    }
    std::printf("simulator: %d devices ready in %.1f s\n", count,
                std::chrono::duration<double>(Clock::now() - startWait).count());
    const std::string group = "127." + std::to_string(block) + ".0.1";
    ::setenv("DEVICE_SEARCH_HOSTS", group.c_str(), 1);   // loopback only
    bool ok = true;

    {
        Round round;
        const long drops = udpReceiveBufferErrors();
        const auto start = Clock::now();
        NetSearchBlock search;
        search.callback = &Round::netCallback;
        search.user = &round;
        KtNetSearchDev(&search);
        ok = report("KtNet", round, start, 1500, count, drops) && ok;
    }
    {
        Round round;
        const long drops = udpReceiveBufferErrors();
        const auto start = Clock::now();
        KtJobHandle job = kt_start_multi_search(R"({"delay":200,"timeout":3000})", &Round::jsonCallback, &round);
        ok = report("wrapper", round, start, 3000, count, drops) && ok;
        kt_stop_multi_search(job);
    }
    {
        KtOnvifInit();
        KtOnvifSetSearchTimeout(2, 2, 2);
        Round round;
        const long drops = udpReceiveBufferErrors();
        const auto start = Clock::now();
        NetSearchBlock search;
        search.callback = &Round::netCallback;
        search.user = &round;
        KtOnvifHandle handle = KtOnvifSearchDevStart(&search);
        ok = report("ONVIF", round, start, 2000, count, drops) && ok;
        KtOnvifSearchDevStop(&handle);
    }
    KtNetRelease();
    KtOnvifRelease();
    sim.terminate();
    sim.waitForFinished(10000);
    return ok ? 0 : 1;
}
