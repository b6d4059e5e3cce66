// The key exchange as the tool runs it, over many simulated devices with
// added latency: the TransKey request on the Qt network road of the real
// DeviceInfo objects (the road of the video-format reset), then the PBKDF2
// proof of the login password over the device's salt, with the iteration
// count the devices send. Figures (RESULT lines): every device's proof made,
// time against the ideal, the longest GUI stall.
// The ideal is a true lower bound: the larger of one round trip x latency (all
// devices in parallel) and the time this machine takes to make the batch's
// proofs with every core at once, measured just before the batch.
// Arguments: [--devices N] [--latency-ms MS] [--iterations N]
// The simulator runs with --shared-sockets: run it in its own network namespace.
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/crypto/DeviceApiCrypto.h"
#include "operations/DeviceTaskBodies.h"

#include "BenchAppData.h"
#include "BenchSimulator.h"
#include "GuiStallMeter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int g_done = 0;
int g_withProof = 0;

// Installed where the video-format page would put the reset request: it only
// counts the devices whose proof was made.
void countProof(DeviceInfo* device, const QJsonObject&)
{
    ++g_done;
    if (!device->saltKey.value(QStringLiteral("cipher")).toString().isEmpty())
        ++g_withProof;
}

bool result(const std::string& name, double value, const char* op, double target, const char* unit = "")
{
    const bool met = std::strcmp(op, "<=") == 0 ? value <= target : value >= target;
    std::printf("RESULT %s %.2f%s target %s%.2f%s %s\n", name.c_str(), value, unit, op, target, unit, met ? "met" : "missed");
    std::fflush(stdout);
    return met;
}

// Milliseconds the machine takes to make `count` proofs with every core at
// them at once (one thread per core, each its share), measured just before
// the batch: no run can make the batch's proofs sooner. Hyper-threads and the
// machine's other load count in it, as they do in the batch.
double parallelProofsMs(int count, int cores, int iterations)
{
    QElapsedTimer t;
    t.start();
    std::vector<std::thread> threads;
    for (int c = 0; c < cores; ++c)
        threads.emplace_back([=] {
            for (int i = c; i < count; i += cores) {
                std::string cipher;
                deriveSecondaryAuthCipher("admin123", "c2FsdHNhbHRzYWx0c2FsdA==", cipher, iterations);
            }
        });
    for (auto& thread : threads)
        thread.join();
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const bench::TemporaryAppData appData;
    QCoreApplication app(argc, argv);
    int devices = 1000, latencyMs = 20, iterations = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--devices"))
            devices = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--latency-ms"))
            latencyMs = std::max(0, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--iterations"))
            iterations = std::max(1, std::atoi(argv[i + 1]));
    }
    bench::Simulator sim;
    if (!sim.start(devices, {"--latency-ms", QString::number(latencyMs), "--iterations", QString::number(iterations),
                             "--shared-sockets", "--threads", "256"})) {
        std::fprintf(stderr, "http_keyexchange: simulator did not start\n");
        return 1;
    }
    const Json::Value array = sim.devices();

    // One proof alone (the fastest of three: the first call's set-up aside), printed beside the bound.
    double proofMs = 0;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer one;
        one.start();
        std::string sample;
        deriveSecondaryAuthCipher("admin123", "c2FsdHNhbHRzYWx0c2FsdA==", sample, iterations);
        const double ms = one.nsecsElapsed() / 1e6;
        proofMs = i == 0 ? ms : std::min(proofMs, ms);
    }

    DeviceTaskBodies::install(DeviceReplyStep::VideoFormatReset, &countProof);
    std::vector<DeviceInfo*> list2;
    for (const Json::Value& d : array) {
        SearchDevRsp r = SearchDevRsp::zeroed();
        SearchDevRsp::setField(r.ip, QByteArray::fromStdString(d["ip"].asString()));
        SearchDevRsp::setField(r.mac, QByteArray::fromStdString(d["mac"].asString()));
        r.webPort = d["webPort"].asInt();
        auto* device = new DeviceInfo;
        device->setSearchResult(&r, std::string(), false);
        device->user = QStringLiteral("admin");
        device->password = QStringLiteral("admin123");
        list2.push_back(device);
    }
    if (int(list2.size()) != devices) {
        std::fprintf(stderr, "http_keyexchange: device list incomplete\n");
        return 1;
    }

    const int cores = std::max(1, QThread::idealThreadCount());
    const double allCoresMs = parallelProofsMs(devices, cores, iterations);

    bench::GuiStallMeter stall;
    QElapsedTimer wall;
    wall.start();
    stall.start();
    // The reset's steps go on only while the device is in that step of the
    // flow, as the video-format page leaves it.
    for (DeviceInfo* d : list2) {
        d->operation.store(OperationVideoFormatReset);
        d->requestVideoFormatResetSalt();
    }
    // A device whose exchange fails never reaches the counter: bounded wait,
    // and the proofs figure then counts it as a miss.
    while (g_done < devices && wall.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double wallMs = wall.nsecsElapsed() / 1e6;
    const double stallMs = stall.stop();
    const double ideal = std::max(double(latencyMs), allCoresMs);
    std::printf("http_keyexchange: %d devices, %d ms latency, %d iterations: %d proofs made of %d answered, wall %.0f ms, "
                "ideal %.0f ms (max of 1 round trip x latency and %d proofs made with every core at once, %.0f ms; one "
                "alone %.2f ms), longest GUI stall %.1f ms\n",
                devices, latencyMs, iterations, g_withProof, g_done, wallMs, ideal, devices, allCoresMs, proofMs, stallMs);
    const std::string prefix = "keyexchange_" + std::to_string(devices) + "_iter" + std::to_string(iterations);
    bool ok = result(prefix + "_proofs", g_withProof, ">=", devices);
    ok = result(prefix + "_time_vs_ideal", wallMs / ideal, "<=", 1.5, "x") && ok;
    ok = result(prefix + "_gui_stall_ms", stallMs, "<=", 50) && ok;

    for (DeviceInfo* d : list2)
        DeviceInfo::retire(d);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ok ? 0 : 1;
}
