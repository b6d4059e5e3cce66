// Opens and closes a session on every one of many simulated devices through
// the real device objects, worker pool and library event loops, on the KtNet
// road, the wrapper road and the ONVIF road, with the latency added by the simulator to
// every device answer. Figures (RESULT lines): sessions opened (every one),
// wall time against the ideal, the longest GUI stall, the tool's thread count,
// and the peak memory of tool and simulator per device.
// The ideal is a true lower bound: the road's round trips x latency (one
// device, all in parallel), or the simulator's own capacity where that binds
// (its web pool of --threads requests, each held for the latency).
// Also printed, to see where a batch's time goes: when the starts reached the
// workers and the library (the starter runs inside a thin timing wrapper) and
// the run-queue waits of the tool's and the simulator's threads.
// Usage: bench_session_roads [device count] [latency ms] [roads: ktnet,wrapper,onvif]
// Runs the simulator with --shared-sockets: run it in its own network namespace.
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceTaskListener.h"
#include "device/WorkerPool.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "platform/devicelibs/LoopHttp.h"

#include "BenchAppData.h"
#include "BenchSimulator.h"
#include "EventTiming.h"
#include "GuiStallMeter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTimer>

#include <json/json.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Times every event the GUI thread delivers: the longest one and its type.
class TimingApplication final : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        return timing.time(receiver, event, [&] { return QCoreApplication::notify(receiver, event); });
    }
    bench::EventTiming timing;
};

class CountingPage final : public DeviceTaskListener
{
public:
    void OnDeviceTaskDone(DeviceInfo*, bool finished) override
    {
        if (!finished)
            return;
        m_finished.fetch_add(1);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_doneMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - m_start).count());
    }
    int finished() const { return m_finished.load(); }
    void start() { m_start = Clock::now(); }
    // When the first, the median and the last device finished (ms from the start).
    std::string spread()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_doneMs.empty())
            return "none";
        std::sort(m_doneMs.begin(), m_doneMs.end());
        char text[96];
        std::snprintf(text, sizeof text, "first %.0f, median %.0f, last %.0f ms", m_doneMs.front(),
                      m_doneMs[m_doneMs.size() / 2], m_doneMs.back());
        return text;
    }

private:
    std::atomic<int> m_finished{0};
    std::mutex m_mutex;
    std::vector<double> m_doneMs;
    Clock::time_point m_start = Clock::now();
};

// When each session start was taken by a worker and when it had been handed
// to the library (ms from the click): the tool's side of the start.
struct StartTimes
{
    Clock::time_point click;
    std::vector<double> taken;
    std::vector<double> handed;
    std::atomic<int> next{0};
    void reset(int count)
    {
        taken.assign(count, 0);
        handed.assign(count, 0);
        next.store(0);
        click = Clock::now();
    }
    static std::string spread(std::vector<double> v, int n)
    {
        v.resize(std::min<std::size_t>(v.size(), std::size_t(std::max(n, 0))));
        if (v.empty())
            return "none";
        std::sort(v.begin(), v.end());
        char text[96];
        std::snprintf(text, sizeof text, "first %.1f, median %.1f, last %.1f ms", v.front(), v[v.size() / 2], v.back());
        return text;
    }
};
StartTimes g_starts;

void timedMatchVersionWork(DeviceInfo* d)
{
    const auto taken = Clock::now();
    DeviceInfo::doMatchVersionWork(d);
    const auto handed = Clock::now();
    const int i = g_starts.next.fetch_add(1);
    if (i < int(g_starts.taken.size())) {
        g_starts.taken[i] = std::chrono::duration<double, std::milli>(taken - g_starts.click).count();
        g_starts.handed[i] = std::chrono::duration<double, std::milli>(handed - g_starts.click).count();
    }
}

// Each thread's CPU time and run-queue wait (ns) and its nice value.
struct ThreadSched
{
    long long cpuNs = 0;
    long long waitNs = 0;
    int nice = 0;
};
std::map<int, ThreadSched> schedSnapshot(qint64 pid)
{
    std::map<int, ThreadSched> out;
    const QString dir = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile sched(dir + "/" + tid + "/schedstat");
        QFile stat(dir + "/" + tid + "/stat");
        if (!sched.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> s = sched.readAll().split(' ');
        // The nice value is field 19; the command name (field 2) may hold spaces.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        out[tid.toInt()] = ThreadSched{s.value(0).toLongLong(), s.value(1).toLongLong(), f.value(16).toInt()};
    }
    return out;
}
// Prints the run-queue waits of a process's threads over a batch: the GUI
// thread (the main one), the nice workers and the rest.
void printSchedWaits(const char* who, qint64 pid, const std::map<int, ThreadSched>& before,
                     const std::map<int, ThreadSched>& after)
{
    struct Group { int threads = 0; double cpuMs = 0; double waitMs = 0; double mostWaitMs = 0; };
    Group main, nice, rest;
    for (const auto& [tid, a] : after) {
        const auto it = before.find(tid);
        const ThreadSched b = it == before.end() ? ThreadSched{} : it->second;
        Group& g = tid == pid ? main : a.nice > 0 ? nice : rest;
        const double cpu = double(a.cpuNs - b.cpuNs) / 1e6;
        const double wait = double(a.waitNs - b.waitNs) / 1e6;
        if (cpu <= 0 && wait <= 0)
            continue;
        ++g.threads;
        g.cpuMs += cpu;
        g.waitMs += wait;
        g.mostWaitMs = std::max(g.mostWaitMs, wait);
    }
    const auto text = [](const char* name, const Group& g) {
        char t[160];
        std::snprintf(t, sizeof t, "%s %d: CPU %.0f ms, waited %.0f ms (most %.1f)", name, g.threads, g.cpuMs,
                      g.waitMs, g.mostWaitMs);
        return std::string(t);
    };
    std::printf("%s run-queue waits: %s; %s; %s\n", who, text("main", main).c_str(), text("nice", nice).c_str(),
                text("others", rest).c_str());
}

int procStatusField(const char* path, const char* field)
{
    FILE* f = std::fopen(path, "r");
    if (!f)
        return 0;
    char line[256];
    int value = 0;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0)
            value = std::atoi(line + n);
    std::fclose(f);
    return value;
}

struct RoadResult
{
    double wallMs = 0;
    double stallMs = 0;
    int opened = 0;
    int finished = 0;
    int threads = 0;      // most threads of this process during the batch
};

// `onvif`: the records come from an ONVIF search, so the devices take the ONVIF road.
RoadResult runRoad(const std::vector<SearchDevRsp>& records, int protocol, bool onvif = false, qint64 simPid = 0)
{
    VdAppSetting* settings = VdAppSetting::GetInstance();
    settings->edition = 0;
    settings->protocol = protocol;
    settings->searchPageCurrent = false;

    CountingPage page;
    std::vector<DeviceInfo*> devices;
    for (const SearchDevRsp& r : records) {
        auto* d = new DeviceInfo;
        d->setSearchResult(&r, std::string(), onvif);
        d->user = QStringLiteral("admin");
        d->password = QStringLiteral("admin123");
        d->registerPage(1, &page);
        devices.push_back(d);
    }

    // The GUI loop's longest gap between two ticks of a 1 ms timer.
    bench::GuiStallMeter stall;
    // Sampled off the GUI thread, so reading /proc does not count as a stall;
    // the sampler itself is not counted.
    std::atomic<bool> sampling{true};
    std::atomic<int> mostThreads{0};
    std::thread sampler([&] {
        while (sampling.load()) {
            const int now = procStatusField("/proc/self/status", "Threads:") - 1;
            if (now > mostThreads.load())
                mostThreads.store(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    WorkerPool* pool = WorkerPool::GetInstance();
    const qint64 toolPid = QCoreApplication::applicationPid();
    const auto toolSchedBefore = schedSnapshot(toolPid);
    const auto simSchedBefore = schedSnapshot(simPid);
    rusage usageBefore{};
    getrusage(RUSAGE_SELF, &usageBefore);
    QElapsedTimer wall;
    wall.start();
    page.start();
    stall.start();
    g_starts.reset(int(devices.size()));
    for (DeviceInfo* d : devices)
        DeviceInfo::addTask(timedMatchVersionWork, d, 0);
    const double queuedMs = std::chrono::duration<double, std::milli>(Clock::now() - g_starts.click).count();
    const int count = int(devices.size());
    auto allDone = [&] {
        if (page.finished() < count)
            return false;
        for (DeviceInfo* d : devices)
            if (d->isBusy())
                return false;
        // The wrapper's web logouts run on the library's event loop: the batch
        // is over when the last one is answered.
        return pool->queuedTaskCount() == 0 && pool->idleWorkerCount() == pool->threadCount()
            && devicelibs::LoopHttp::running() == 0;
    };
    // Waits for events (the stall meter's timer wakes it every ms) rather than spinning.
    while (!allDone() && wall.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    RoadResult result;
    result.wallMs = double(wall.nsecsElapsed()) / 1e6;
    result.stallMs = stall.stop();
    result.finished = page.finished();
    rusage usageAfter{};
    getrusage(RUSAGE_SELF, &usageAfter);
    const auto ms = [](const timeval& a, const timeval& b) {
        return double(b.tv_sec - a.tv_sec) * 1e3 + double(b.tv_usec - a.tv_usec) / 1e3;
    };
    std::printf("devices finished: %s; the tool's CPU time: %.0f ms user, %.0f ms system\n", page.spread().c_str(),
                ms(usageBefore.ru_utime, usageAfter.ru_utime), ms(usageBefore.ru_stime, usageAfter.ru_stime));
    const int started = std::min(g_starts.next.load(), count);
    std::printf("the click queued the starts in %.1f ms; workers took them: %s; handed to the library: %s\n", queuedMs,
                StartTimes::spread(g_starts.taken, started).c_str(), StartTimes::spread(g_starts.handed, started).c_str());
    printSchedWaits("tool", toolPid, toolSchedBefore, schedSnapshot(toolPid));
    if (simPid)
        printSchedWaits("simulator", simPid, simSchedBefore, schedSnapshot(simPid));
    sampling.store(false);
    sampler.join();
    result.threads = mostThreads.load();
    for (DeviceInfo* d : devices) {
        if (d->status.load() == 0)
            ++result.opened;
        DeviceInfo::retire(d);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}

bool result(const std::string& name, double value, const char* op, double target, const char* unit = "")
{
    const bool met = std::strcmp(op, "<=") == 0 ? value <= target : value >= target;
    std::printf("RESULT %s %.2f%s target %s%.2f%s %s\n", name.c_str(), value, unit, op, target, unit, met ? "met" : "missed");
    std::fflush(stdout);
    return met;
}

// Prints the road's figures; false on a miss.
bool report(const char* road, const RoadResult& r, int count, int roundTrips, int latencyMs, int simThreads,
            int requestsPerDevice, double measuredCapacityMs = 0)
{
    // Lower bounds: every device in parallel, or the simulator's capacity where
    // it binds: its web pool (simThreads requests at a time, each held
    // latencyMs), or the CPU time of its busiest thread during the batch.
    const double latencyBound = double(roundTrips) * latencyMs;
    const double capacityBound = std::max(
        requestsPerDevice > 0 ? double(count) * requestsPerDevice * latencyMs / simThreads : 0.0, measuredCapacityMs);
    const double ideal = std::max(latencyBound, capacityBound);
    std::printf("%s: devices %d, opened %d, finished %d, wall %.0f ms, ideal %.0f ms (%s: %s), longest GUI stall %.1f ms, "
                "threads %d\n",
                road, count, r.opened, r.finished, r.wallMs, ideal,
                capacityBound > latencyBound ? "simulator capacity" : "latency x round trips",
                capacityBound > latencyBound
                    ? (std::string("max of the busiest simulator thread's CPU time")
                       + (requestsPerDevice > 0 ? " and " + std::to_string(count * requestsPerDevice) + " requests x "
                                  + std::to_string(latencyMs) + " ms / " + std::to_string(simThreads) + " web threads"
                                                : std::string()))
                          .c_str()
                    : (std::to_string(roundTrips) + " x " + std::to_string(latencyMs) + " ms").c_str(),
                r.stallMs, r.threads);
    const std::string prefix = std::string("session_") + road + "_" + std::to_string(count);
    bool ok = result(prefix + "_opened", r.opened, ">=", count);
    ok = result(prefix + "_time_vs_ideal", r.wallMs / ideal, "<=", 1.5, "x") && ok;
    ok = result(prefix + "_gui_stall_ms", r.stallMs, "<=", 50) && ok;
    ok = result(prefix + "_tool_threads", r.threads, "<=", 96) && ok;
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const bench::TemporaryAppData appData;
    TimingApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int latency = argc > 2 ? std::max(0, std::atoi(argv[2])) : 20;
    const QString roads = argc > 3 ? QString::fromLatin1(argv[3]) : QStringLiteral("ktnet,wrapper,onvif");
    constexpr int kSimThreads = 256;
    const QStringList simArgs{"--shared-sockets", "--threads", QString::number(kSimThreads)};
    // The simulator's own fixed memory (web threads, certificate, ...): the
    // same command line with one device, before the real one starts.
    long simBaseKiB = 0;
    {
        bench::Simulator one;
        if (one.start(1, simArgs))
            simBaseKiB = procStatusField(("/proc/" + std::to_string(one.process.processId()) + "/status").c_str(), "VmHWM:");
    }
    bench::Simulator sim;
    if (!sim.start(count, QStringList{"--latency-ms", QString::number(latency)} + simArgs)) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    ::setenv("DEVICE_SEARCH_HOSTS", sim.group.toLatin1().constData(), 1); // loopback only
    const Json::Value array = sim.devices();
    std::vector<SearchDevRsp> web;
    std::vector<SearchDevRsp> onvif;   // as an ONVIF search reports them: the device service port
    for (const Json::Value& d : array) {
        SearchDevRsp r = SearchDevRsp::zeroed();
        SearchDevRsp::setField(r.ip, QByteArray::fromStdString(d["ip"].asString()));
        SearchDevRsp::setField(r.mac, QByteArray::fromStdString(d["mac"].asString()));
        r.webPort = d["webPort"].asInt();
        r.mediaPort = d["lib"]["mediaPort"].asInt();
        web.push_back(r);
        r.webPort = d["lib"]["onvifPort"].asInt();
        r.mediaPort = 0;
        r.netMode = NetModeOther;
        onvif.push_back(r);
    }
    if (int(web.size()) != count) {
        std::fprintf(stderr, "device list incomplete: %zu\n", web.size());
        return 1;
    }
    std::printf("simulator: %d devices, %d ms added to every answer\n", count, latency);
    const long toolBefore = procStatusField("/proc/self/status", "VmRSS:");
    KtNetInit();
    KtOnvifInit();
    KtNetSetEncryption(1);
    WorkerPool::GetInstance();

    bool ok = true;
    std::map<int, long long> cpuBefore;
    qint64 busyBefore = 0;
    double busiest = 0;
    if (roads.contains(QLatin1String("ktnet"))) {
        // KtNet: connect and hello, then login and its reply; the logout is one-way.
        cpuBefore = sim.threadCpu();
        busyBefore = app.timing.busyNs;
        const RoadResult net = runRoad(web, 1, false, sim.process.processId());
        std::printf("KtNet: the GUI thread spent %.0f ms in events\n", (app.timing.busyNs - busyBefore) / 1e6);
        busiest = bench::busiestThreadMs(cpuBefore, sim.threadCpu());
        ok = report("KtNet", net, count, 2, latency, kSimThreads, 0, busiest) && ok;
    }
    if (roads.contains(QLatin1String("wrapper"))) {
        // Wrapper: the salt request and the web login, then the web logout (three web requests).
        cpuBefore = sim.threadCpu();
        busyBefore = app.timing.busyNs;
        const RoadResult wrapper = runRoad(web, 0, false, sim.process.processId());
        std::printf("wrapper: the GUI thread spent %.0f ms in events\n", (app.timing.busyNs - busyBefore) / 1e6);
        busiest = bench::busiestThreadMs(cpuBefore, sim.threadCpu());
        ok = report("wrapper", wrapper, count, 3, latency, kSimThreads, 3, busiest) && ok;
    }
    if (roads.contains(QLatin1String("onvif"))) {
        // ONVIF: the device clock, then the logged-in GetDeviceInformation (two
        // requests, each answered after the latency); the stop sends nothing.
        cpuBefore = sim.threadCpu();
        busyBefore = app.timing.busyNs;
        const RoadResult onvifRoad = runRoad(onvif, 1, true, sim.process.processId());
        std::printf("ONVIF: the GUI thread spent %.0f ms in events\n", (app.timing.busyNs - busyBefore) / 1e6);
        busiest = bench::busiestThreadMs(cpuBefore, sim.threadCpu());
        ok = report("ONVIF", onvifRoad, count, 2, latency, kSimThreads, 0, busiest) && ok;
    }
    std::printf("longest single event: %.1f ms (type %d, to a %s)\n", app.timing.longestNs / 1e6, app.timing.longestType,
                app.timing.longestReceiver);
    const std::string simStatus = "/proc/" + std::to_string(sim.process.processId()) + "/status";
    const double toolPeakKiB = procStatusField("/proc/self/status", "VmHWM:");
    const double simPeakKiB = procStatusField(simStatus.c_str(), "VmHWM:");
    std::printf("tool peak %.0f KiB (%ld KiB before the devices), simulator peak %.0f KiB (%ld KiB with one device)\n",
                toolPeakKiB, toolBefore, simPeakKiB, simBaseKiB);
    const std::string size = std::to_string(count);
    ok = result("session_tool_peak_kib_per_device_" + size, (toolPeakKiB - toolBefore) / count, "<=", 64) && ok;
    ok = result("session_simulator_peak_kib_per_device_" + size, (simPeakKiB - simBaseKiB) / count, "<=", 64) && ok;

    KtOnvifRelease();
    KtNetRelease();
    WorkerPool::GetInstance()->shutdown();
    return ok ? 0 : 1;
}
