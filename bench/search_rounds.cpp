// One search round over many simulated devices on each road (the wrapper
// multi-search, KtNet, ONVIF), through the tool's own round code
// (LanSearchRound: library starters, intake, de-duplication, end markers,
// watchdog, sorted list). Figures (RESULT lines): every device found, the end
// of the round (sorted list handed over) past the road's own time-out, and the
// longest GUI stall. The time-out is the true lower bound of a round: it
// listens that long. Then the same rounds with one hostile host among the
// devices answering each probe with many made-up devices, several rounds in
// a row per road: figures are the tool's peak resident memory, its growth from
// the first flooded round to the last, every real device still found and the
// devices a round keeps (at most LanSearchRound::kMaxDevices).
// Usage: bench_search_rounds [device count] [made-up answers per probe] [flooded rounds]
// The simulator runs with --shared-sockets: run it in its own network namespace.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceRetireQueue.h"
#include "device/FreedMemory.h"
#include "discovery/LanSearchRound.h"
#include "discovery/SearchPlan.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"

#include "BenchAppData.h"
#include "BenchSimulator.h"
#include "GuiStallMeter.h"
#include "ProcessMemory.h"

namespace {

using Clock = std::chrono::steady_clock;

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

// Receives the round's end event, as the search page does.
class RoundTarget final : public QObject
{
public:
    LanSearchRound* round = nullptr;
    QEventLoop* loop = nullptr;
    QList<DeviceInfo*> sorted;
    bool finished = false;

    bool event(QEvent* e) override
    {
        if (e->type() != LanSearchRound::RoundEndEvent)
            return QObject::event(e);
        if (round && round->takeFinished(e, &sorted)) {
            finished = true;
            if (loop)
                loop->quit();
        }
        return true;
    }
};

bool result(const std::string& name, double value, const char* op, double target)
{
    const bool met = std::string(op) == "<=" ? value <= target : value >= target;
    std::printf("RESULT %s %.1f target %s%.0f %s\n", name.c_str(), value, op, target, met ? "met" : "missed");
    std::fflush(stdout);
    return met;
}

struct RoundRun
{
    QList<DeviceInfo*> sorted;
    bool finished = false;
    double endMs = 0;
    double stallMs = 0;
    int timeoutMs = 0;
};

// One round through LanSearchRound, as the search page starts it.
RoundRun oneRound(int protocol, bool onvifView)
{
    VdAppSetting* settings = VdAppSetting::GetInstance();
    settings->edition = 0;
    settings->protocol = protocol;
    RoundTarget target;
    LanSearchRound round(&target);
    QEventLoop loop;
    target.round = &round;
    target.loop = &loop;

    bench::GuiStallMeter stall;
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    stall.start();
    const SearchPlan plan = round.start(settings->edition, protocol, onvifView);
    if (!target.finished)
        loop.exec();
    RoundRun run;
    run.endMs = stall.elapsedNs() / 1e6;
    run.stallMs = stall.stop();
    run.timeoutMs = LanSearchRound::protocolTimeoutMs(plan);
    run.finished = target.finished;
    run.sorted = target.sorted;
    round.stopSearches();
    return run;
}

// Retires a round's list as the search page does, then gives the tool the
// time it takes to hand the freed memory back.
void retireAsThePageDoes(const QList<DeviceInfo*>& devices)
{
    DeviceRetireQueue retiring;
    retiring.add(devices);
    const auto wait = [](int ms) {
        QEventLoop settle;
        QTimer::singleShot(ms, &settle, &QEventLoop::quit);
        settle.exec();
    };
    wait(FreedMemory::kDelayMs + 1000);
    // Until the resident size stops falling (the hand-back runs on a pool thread).
    qint64 last = -1;
    for (int i = 0; i < 40 && bench::statusKiB("VmRSS:") != last; ++i) {
        last = bench::statusKiB("VmRSS:");
        wait(250);
    }
}

bool runRound(const char* road, int protocol, bool onvifView, int expected)
{
    const long dropsBefore = udpReceiveBufferErrors();
    const RoundRun run = oneRound(protocol, onvifView);
    const int found = run.finished ? int(run.sorted.size()) : 0;
    std::printf("%-8s found %d of %d, round ended after %.1f ms (time-out %d ms), longest GUI stall %.1f ms, "
                "UDP receive-buffer drops %ld\n",
                road, found, expected, run.endMs, run.timeoutMs, run.stallMs, udpReceiveBufferErrors() - dropsBefore);
    const std::string prefix = std::string("search_") + road + "_" + std::to_string(expected);
    bool ok = result(prefix + "_found", found, ">=", expected);
    ok = result(prefix + "_ms_past_timeout", run.endMs - run.timeoutMs, "<=", 100) && ok;
    ok = result(prefix + "_gui_stall_ms", run.stallMs, "<=", 50) && ok;
    retireAsThePageDoes(run.sorted);
    return ok;
}

// The made-up devices of a flooding host carry locally administered MACs of
// this prefix (the simulator's floodMac).
bool madeUp(const DeviceInfo* d)
{
    return d->mac().startsWith(QStringLiteral("02:f1:"), Qt::CaseInsensitive);
}

// Peak resident memory the flooded rounds may reach: the process before them
// (40-70 MiB), a full round of kMaxDevices devices and the readers' bounded
// buffers (about 160 MiB measured), with room to spare.
constexpr double kFloodPeakMiB = 400;
// What a flooded round may leave behind that the previous one did not.
constexpr double kFloodGrowthMiB = 32;

bool runFloodedRounds(const char* road, int protocol, bool onvifView, int devices, int rounds)
{
    const qint64 baseKiB = bench::restartPeakMemory();
    int realFound = devices;
    int mostKept = 0;
    std::vector<qint64> afterKiB;
    for (int r = 0; r < rounds; ++r) {
        const RoundRun run = oneRound(protocol, onvifView);
        int real = 0;
        for (const DeviceInfo* d : run.sorted)
            real += madeUp(d) ? 0 : 1;
        realFound = std::min(realFound, run.finished ? real : 0);
        mostKept = std::max(mostKept, int(run.sorted.size()));
        retireAsThePageDoes(run.sorted);
        afterKiB.push_back(bench::statusKiB("VmRSS:"));
        std::printf("%-8s flooded round %d: kept %d devices (%d real), round ended after %.1f ms, resident %.1f MiB "
                    "after it\n",
                    road, r + 1, int(run.sorted.size()), real, run.endMs, afterKiB.back() / 1024.0);
    }
    const double peakMiB = bench::statusKiB("VmHWM:") / 1024.0;
    // Resident once each round's devices were retired: the same after the last round as after the first.
    const double growthMiB = (afterKiB.back() - afterKiB.front()) / 1024.0;
    std::printf("%-8s flooded rounds: resident %.1f MiB before, peak %.1f MiB\n", road, baseKiB / 1024.0, peakMiB);
    const std::string prefix = std::string("search_flood_") + road;
    // The real devices found are no figure: their answers share the socket
    // with the flood, and the kernel or the bounded reader drops some.
    std::printf("%-8s flooded rounds: at least %d of %d real devices found in each\n", road, realFound, devices);
    bool ok = result(prefix + "_most_kept", mostKept, "<=", LanSearchRound::kMaxDevices);
    ok = result(prefix + "_peak_mib", peakMiB, "<=", kFloodPeakMiB) && ok;
    ok = result(prefix + "_growth_mib", growthMiB, "<=", kFloodGrowthMiB) && ok;
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const bench::TemporaryAppData appData;
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int flood = argc > 2 ? std::max(0, std::atoi(argv[2])) : 200000;
    const int floodedRounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    bench::Simulator sim;
    QElapsedTimer startWait;
    startWait.start();
    if (!sim.start(count, {"--shared-sockets"})) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    std::printf("simulator: %d devices ready in %.1f s\n", count, startWait.elapsed() / 1000.0);
    ::setenv("DEVICE_SEARCH_HOSTS", sim.group.toLatin1().constData(), 1);   // loopback only
    KtNetInit();
    KtNetSetEncryption(1);
    KtOnvifInit();
    VdAppSetting::GetInstance()->onvifReady = KtOnvifSetSearchTimeout(2, 2, 2);

    bool ok = runRound("wrapper", 0, false, count);
    ok = runRound("KtNet", 1, false, count) && ok;
    ok = runRound("ONVIF", 1, true, count) && ok;

    if (flood > 0) {
        const QByteArray patch = "{\"lib\":{\"searchFlood\":" + QByteArray::number(flood) + "}}";
        // The first device: 127.<block>.1.2 of the group 127.<block>.0.1 (the
        // simulator's state of every device would cost this process more than the rounds).
        QString first = sim.group;
        first.chop(3);
        if (!sim.patch(first + QStringLiteral("1.2"), patch)) {
            std::fprintf(stderr, "the flooding host could not be set up\n");
            return 1;
        }
        std::printf("one host answers each probe with %d made-up devices\n", flood);
        ok = runFloodedRounds("wrapper", 0, false, count, floodedRounds) && ok;
        ok = runFloodedRounds("KtNet", 1, false, count, floodedRounds) && ok;
        ok = runFloodedRounds("ONVIF", 1, true, count, floodedRounds) && ok;
    }

    KtNetRelease();
    KtOnvifRelease();
    return ok ? 0 : 1;
}
