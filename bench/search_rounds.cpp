// One search round over many simulated devices on each road (the wrapper
// multi-search, KtNet, ONVIF), through the tool's own round code
// (LanSearchRound: library starters, intake, de-duplication, end markers,
// watchdog, sorted list). Figures (RESULT lines): every device found, the end
// of the round (sorted list handed over) past the road's own time-out, and the
// longest GUI stall. The time-out is the true lower bound of a round: it
// listens that long. Usage: bench_search_rounds [device count]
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
#include "discovery/LanSearchRound.h"
#include "discovery/SearchPlan.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"

#include "BenchAppData.h"
#include "BenchSimulator.h"
#include "GuiStallMeter.h"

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

bool runRound(const char* road, int protocol, bool onvifView, int expected)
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
    const long dropsBefore = udpReceiveBufferErrors();
    stall.start();
    const SearchPlan plan = round.start(settings->edition, protocol, onvifView);
    if (!target.finished)
        loop.exec();
    const double endMs = stall.elapsedNs() / 1e6;
    const double stallMs = stall.stop();
    const int timeout = LanSearchRound::protocolTimeoutMs(plan);
    const int found = target.finished ? int(target.sorted.size()) : 0;
    std::printf("%-8s found %d of %d, round ended after %.1f ms (time-out %d ms), longest GUI stall %.1f ms, "
                "UDP receive-buffer drops %ld\n",
                road, found, expected, endMs, timeout, stallMs, udpReceiveBufferErrors() - dropsBefore);
    const std::string prefix = std::string("search_") + road + "_" + std::to_string(expected);
    bool ok = result(prefix + "_found", found, ">=", expected);
    ok = result(prefix + "_ms_past_timeout", endMs - timeout, "<=", 100) && ok;
    ok = result(prefix + "_gui_stall_ms", stallMs, "<=", 50) && ok;
    round.stopSearches();
    for (DeviceInfo* d : target.sorted)
        DeviceInfo::retire(d);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const bench::TemporaryAppData appData;
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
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

    KtNetRelease();
    KtOnvifRelease();
    return ok ? 0 : 1;
}
