// The initialise page over many factory-new simulated devices whose job
// answers each take 20 ms: the devices are found by the wrapper library's
// multi-search (the road that carries their ids and keys), all are checked,
// and the page's button starts the batch. Prints the time from the button to
// the controls' return (every device has its final status by then) against
// the ideal, the devices activated, and the longest stall of the GUI event
// loop. Usage: bench_initial_page [devices] [latency ms]
//
// The ideal is a true lower bound of the wrapper road's job: every device
// answers its activation only after it received the request and the answer
// travelled back, so no design sees the last device's result before one
// answer's latency; the request of every device has to be sealed to that
// device's key (a fresh X25519 key, one key agreement and AES-GCM each) and
// unsealed by the device (one key agreement) before it answers, and tool and
// simulator share this machine's cores: the time the machine takes for all of
// that with every core at once (measured just before the batch) is added. The
// simulator's busiest thread during the batch bounds it too (its capacity).
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "device/DeviceStatus.h"
#include "device/WorkerPool.h"
#include "discovery/SearchResultJson.h"
#include "operations/DeviceOperations.h"
#include "pages/InitialDevice.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtSDKWrapper.h"
#include "platform/devicelibs/WrapperSeal.h"
#include "shell/LineEdit.h"
#include "shell/ToolBarFrame.h"
#include "table/view/CheckBoxTableView.h"

#include "BenchAppData.h"
#include "BenchSimulator.h"
#include "GuiStallMeter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <openssl/evp.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Texts
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> list;
    bool ended = false;
    static void callback(const char* json, void* user)
    {
        auto* self = static_cast<Texts*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (json)
            self->list.emplace_back(json);
        else
            self->ended = true;
        self->changed.notify_all();
    }
};

// Microseconds one seal takes on this machine (the median of a few).
double sealMicroseconds(const std::string& deviceKey)
{
    std::vector<double> samples;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer t;
        t.start();
        std::string sealed;
        devicelibs::sealToDevice("Bench2026pw", deviceKey, &sealed);
        samples.push_back(t.nsecsElapsed() / 1e3);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// A device key pair as the simulator holds it: raw X25519 private and public
// key, and the public key as the device's "dev enc" text.
struct DeviceKey
{
    std::string privateRaw, publicRaw, publicText;
};

DeviceKey makeDeviceKey()
{
    DeviceKey key;
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &pkey) == 1) {
        std::size_t len = 32;
        key.privateRaw.assign(32, '\0');
        key.publicRaw.assign(32, '\0');
        EVP_PKEY_get_raw_private_key(pkey, reinterpret_cast<unsigned char*>(&key.privateRaw[0]), &len);
        len = 32;
        EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(&key.publicRaw[0]), &len);
        key.publicText = devicelibs::base64Encode(key.publicRaw);
    }
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// Milliseconds the machine takes for the batch's cryptography with every core
// at it at once (one thread per core, each its share): `count` passwords
// sealed as the tool does and unsealed as each device does. Tool and simulator
// share these cores, so no run can send the last answer sooner. Hyper-threads
// and the machine's other load count in it, as they do in the batch.
double parallelCryptoMs(int count, int cores)
{
    const DeviceKey key = makeDeviceKey();
    std::atomic<int> failed{0};
    QElapsedTimer t;
    t.start();
    std::vector<std::thread> threads;
    for (int c = 0; c < cores; ++c)
        threads.emplace_back([&, c] {
            for (int i = c; i < count; i += cores) {
                std::string sealed, plain;
                if (!devicelibs::sealToDevice("Bench2026pw", key.publicText, &sealed)
                    || !devicelibs::unsealOnDevice(sealed, key.privateRaw, key.publicRaw, &plain))
                    ++failed;
            }
        });
    for (auto& thread : threads)
        thread.join();
    const double ms = t.nsecsElapsed() / 1e6;
    return failed.load() == 0 ? ms : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    const bench::TemporaryAppData appData;
    bench::enterBenchProcess();
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int latencyMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 20;
    bench::Simulator sim;
    if (!sim.start(count, {"--latency-ms", QString::number(latencyMs), "--factory-new"})) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    qputenv("DEVICE_SEARCH_HOSTS", sim.group.toLatin1()); // loopback only
    KtNetInit();
    DeviceOperations::installAll();
    VdAppSetting* settings = VdAppSetting::GetInstance();
    settings->edition = 0;
    settings->protocol = 0; // the initialise page starts only under protocol 0
    WorkerPool::GetInstance();

    // The devices, as the wrapper's multi-search lists them.
    Texts texts;
    const KtJobHandle search = kt_start_multi_search(R"({"delay":200,"timeout":3000})", &Texts::callback, &texts);
    {
        std::unique_lock<std::mutex> lock(texts.mutex);
        texts.changed.wait_for(lock, std::chrono::seconds(30), [&] { return texts.ended; });
    }
    kt_stop_multi_search(search);
    QList<DeviceInfo*> devices;
    for (const std::string& text : texts.list) {
        SearchDevRsp r;
        if (!parseMultiSearchResult(text.c_str(), &r, nullptr))
            continue;
        auto* d = new DeviceInfo;
        d->origin = 1;
        d->setSearchResult(&r, std::string(), false);
        devices.append(d);
    }
    DeviceInfoMng::GetInstance()->replaceLanList(devices);
    if (devices.size() != count) {
        std::fprintf(stderr, "the search listed %d of %d devices\n", int(devices.size()), count);
        return 1;
    }
    const double sealUs = sealMicroseconds(devices.first()->devEnc().toStdString());
    const int cores = std::max(1, QThread::idealThreadCount());
    const double cryptoAllMs = parallelCryptoMs(count, cores);

    bool ok = false;
    {
        ToolBarFrame toolBar(nullptr);
        InitialDevice page;
        page.SetToolBar(&toolBar);
        page.resize(1200, 800);
        page.RefreshDeviceList();
        page.tableView()->updateHeadCheckStateToDelgate(Qt::Checked);
        page.tableView()->updateHeadCheckStateToModel(Qt::Checked);
        page.m_pEditPwd->setText(QStringLiteral("Bench2026pw"));
        page.m_pEditConfirmPwd->setText(QStringLiteral("Bench2026pw"));
        page.show();

        bench::GuiStallMeter stall;
        QEventLoop loop;
        qint64 endedAt = -1;
        QObject::connect(&page, &OperationPage::batchEnded, [&] {
            endedAt = stall.elapsedNs();
            loop.quit();
        });
        QTimer::singleShot(600000, &loop, &QEventLoop::quit);
        const auto simBefore = sim.threadCpu();
        rusage usageBefore{};
        getrusage(RUSAGE_SELF, &usageBefore);
        timespec clickAt{};
        clock_gettime(CLOCK_MONOTONIC, &clickAt);
        if (qEnvironmentVariableIsSet("KT_BENCH_TIMES"))   // to cut a profile to the batch
            std::printf("# batch starts at %ld.%09ld\n", long(clickAt.tv_sec), long(clickAt.tv_nsec));
        // When every device's job was started (its job field holds a handle, or
        // its answer already cleared it), sampled every millisecond on the GUI thread.
        const QList<DeviceInfo*> checked = devices;
        qint64 allStartedNs = -1;
        bool anyStarted = false;
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            int started = 0, answered = 0;
            for (DeviceInfo* d : checked) {
                const std::int32_t job = d->activateJob.load();
                started += job > 0 ? 1 : 0;
                answered += job == 0 ? 1 : 0;
            }
            anyStarted = anyStarted || started > 0;
            if (allStartedNs < 0 && started + answered == checked.size() && anyStarted)
                allStartedNs = stall.elapsedNs();
        });
        probe.start();
        stall.start();
        page.m_pBtnInitialized->click();
        const qint64 clickReturnedNs = stall.elapsedNs();
        if (page.isBatchRunning())
            loop.exec();
        const double stallMs = stall.stop();
        probe.stop();
        std::printf("# the button's click returned (every device's task queued) after %.1f ms; every job started by "
                    "%.1f ms (sampled each ms)\n",
                    clickReturnedNs / 1e6, allStartedNs / 1e6);
        const double simBusiestMs = bench::busiestThreadMs(simBefore, sim.threadCpu());
        rusage usageAfter{};
        getrusage(RUSAGE_SELF, &usageAfter);
        const auto cpuMs = [](const timeval& a, const timeval& b) {
            return double(b.tv_sec - a.tv_sec) * 1e3 + double(b.tv_usec - a.tv_usec) / 1e3;
        };
        std::printf("# the tool's CPU time: %.0f ms user, %.0f ms system; the busiest simulator thread: %.1f ms\n",
                    cpuMs(usageBefore.ru_utime, usageAfter.ru_utime), cpuMs(usageBefore.ru_stime, usageAfter.ru_stime),
                    simBusiestMs);
        const double ms = endedAt < 0 ? -1.0 : endedAt / 1e6;
        const int slot = DeviceStatusTable::familySlotsFor(OperationActivate).first;
        int activated = 0;
        for (DeviceInfo* d : page.runList())
            activated += d->familyStatusAt(slot) == 61 ? 1 : 0;
        // Every request is sealed before it is sent and answered a latency
        // later; and the simulator's busiest thread did its share within the batch.
        const double sealBound = latencyMs + cryptoAllMs;
        const double ideal = std::max(sealBound, simBusiestMs);
        const double ratio = ms < 0 ? -1.0 : ms / ideal;
        const bool timeMet = ms >= 0 && ratio <= 1.5 && activated == count;
        const bool stallMet = stallMs < 50.0;
        std::printf("# %d/%d devices activated; ideal %.1f ms = the larger of %d ms latency of one job answer + "
                    "%.1f ms to seal and unseal %d passwords on all %d cores at once (one seal alone %.0f us) and "
                    "the busiest simulator thread's %.1f ms (%s binds)\n",
                    activated, count, ideal, latencyMs, cryptoAllMs, count, cores, sealUs, simBusiestMs,
                    sealBound >= simBusiestMs ? "latency and cryptography" : "simulator capacity");
        std::printf("RESULT initialise_devices_activated %d target %d %s\n", activated, count,
                    activated == count ? "met" : "missed");
        std::printf("RESULT initialise_button_to_controls_ms %.0f target %.0f %s\n", ms, 1.5 * ideal,
                    timeMet ? "met" : "missed");
        std::printf("RESULT initialise_time_over_ideal %.2f target 1.50 %s\n", ratio, timeMet ? "met" : "missed");
        std::printf("RESULT initialise_longest_gui_stall_ms %.1f target 50 %s\n", stallMs, stallMet ? "met" : "missed");
        std::fflush(stdout);
        ok = timeMet && stallMet;
    }
    WorkerPool::GetInstance()->shutdown();
    KtNetRelease();
    return ok ? 0 : 1;
}
