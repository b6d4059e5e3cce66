// A manual upgrade batch over 100 simulated devices with a 16 MiB package on
// the web road (parallel admission, 30 at a time), through the real upgrade
// page, manager, device objects and event loop, from the Upgrade click to the
// page's end of batch (every verdict in, report written).
//
// Ideal: a true lower bound, the least time the design allows for the last
// device. Admission holds 30 places and frees one only when its upload has
// ended, so some place carries ceil(devices / 30) uploads one after the other;
// each takes at least (package - 64 KiB) / (16 x 512 KiB/s) (libcurl paces
// the average and sends its last 64 KiB buffer unpaced). After its upload the
// device is found by the first search round that (a) reports after the
// manager's reboot wait (30 manager seconds of 100 ms: 3 s) and (b) saw the
// device awake: the simulator keeps it down for its reboot time (read from
// the simulator), a round reports when its multi-search times out (3 s after
// its start) and the device must be up for the round's last probe (300 ms in)
// plus the device's answer spread (200 ms). So:
//   ideal = waves x upload + max(reboot wait, device reboot + 3 s - 0.5 s).
// The search interval, the admission's logins and the master timer's tick
// only add to it.
//
// Prints the total against the ideal (target <= 1.3x), the client's peak
// memory growth during the batch (target: the package held once: under twice
// its size), the longest GUI stall (target < 50 ms) and the devices upgraded
// (a failed device is a miss). The day's report goes to a temporary settings
// folder (APPDATA), never the user's. Usage: bench_upgrade_batch [devices] [MiB]
#include "app/VdAppSetting.h"
#include "bench/BenchAppData.h"
#include "bench/BatchPageBench.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "operations/DeviceOperations.h"
#include "pages/UpgradeFrame.h"
#include "shell/LineEdit.h"
#include "platform/devicelibs/KtNet.h"
#include "upgrade/UpgradeManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QHash>
#include <QTemporaryDir>
#include <QVector>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv)
{
    bench::enterBenchProcess(); // best effort: everything here is loopback anyway
    // The day's report goes to a settings folder of the run's own, never the user's.
    const bench::TemporaryAppData appData;
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int mib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
    bench::Simulator sim;
    if (!sim.start(count)) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    qputenv("DEVICE_SEARCH_HOSTS", sim.group.toLatin1()); // loopback only
    // As the tool starts: the libraries and the worker pool exist before any batch.
    KtNetInit();
    KtNetSetEncryption(1);
    KtOnvifInit();
    WorkerPool::GetInstance();
    DeviceOperations::installAll();
    VdAppSetting* settings = VdAppSetting::GetInstance();
    settings->edition = 0;
    settings->protocol = 0; // the web road, 30 uploads at a time

    UpgradeManager::msPerSecond.store(100);
    UpgradeManager::rebootWaitSeconds.store(30);
    UpgradeManager::searchIntervalMs.store(3100);
    constexpr double kSearchRoundS = 3.0;      // the multi-search's own time-out
    constexpr double kLatestAnswerS = 0.3 + 0.2; // the round's last probe, plus the answer spread
    constexpr double kUploadCap = 16.0 * 524288.0;
    constexpr double kUnpacedBytes = 65536.0;    // libcurl's upload buffer

    const QList<DeviceInfo*> devices = bench::listSearchedDevices(count);
    if (devices.isEmpty())
        return 1;

    Json::Value state;
    Json::Reader().parse(bench::control(sim.controlPort, "GET", "/device/" + devices.first()->ip().toLatin1()), state);
    const double deviceRebootS = state["lib"]["rebootMs"].asInt() / 1000.0;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.sw"));
    if (!bench::writePackage(path, mib, "V8.0.0")) {
        std::fprintf(stderr, "package not written\n");
        return 1;
    }
    const double packageBytes = double(mib) * 1024 * 1024;

    int status = 0;
    {
        ToolBarFrame toolBar(nullptr);
        UpgradeFrame page;
        bench::preparePage(page, toolBar);
        QElapsedTimer total;
        page.m_pEditUserName->setText(QStringLiteral("admin"));
        page.m_pEditPassword->setText(QStringLiteral("admin123"));
        page.m_pEditFilePath->setText(path);

        // When each device's phases began (ms since the click), to show which
        // step the last device waited on.
        QHash<UpgradeTask*, QVector<qint64>> phaseAt;
        QObject::connect(page.manager(), &UpgradeManager::phaseChanged, [&](UpgradeTask* task) {
            QVector<qint64>& at = phaseAt[task];
            at.resize(PhaseFailed + 1);
            at[task->phase] = total.elapsed();
        });
        const qint64 baseKiB = bench::restartPeakMemory();
        const qint64 baseAnonKiB = bench::statusKiB("RssAnon:"), baseFileKiB = bench::statusKiB("RssFile:");
        const qint64 baseThreads = bench::statusKiB("Threads:");
        bench::GuiStallMeter stall;
        total.start();
        stall.start();
        page.m_pBtnUpgrade->click();
        while (page.isBatchRunning() && total.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const double stallMs = stall.stop();
        const double seconds = total.nsecsElapsed() / 1e9;
        const qint64 peakKiB = bench::statusKiB("VmHWM:");
        // What stays after the batch: heap and stacks (anonymous) against
        // library code first paged in by the batch (file-backed).
        std::printf("# resident growth at the end: %.1f MiB anonymous, %.1f MiB file-backed; %lld threads "
                    "(%lld before)\n",
                    (bench::statusKiB("RssAnon:") - baseAnonKiB) / 1024.0,
                    (bench::statusKiB("RssFile:") - baseFileKiB) / 1024.0, bench::statusKiB("Threads:"), baseThreads);

        qint64 lastUploadEnd = 0, lastUploadFound = 0, lastFound = 0, lastFoundUploadEnd = 0, lastFoundSearching = 0;
        for (const QVector<qint64>& at : phaseAt) {
            if (at[PhaseRebooting] > lastUploadEnd) {
                lastUploadEnd = at[PhaseRebooting];
                lastUploadFound = at[PhaseSucceeded];
            }
            if (at[PhaseSucceeded] > lastFound) {
                lastFound = at[PhaseSucceeded];
                lastFoundUploadEnd = at[PhaseRebooting];
                lastFoundSearching = at[PhaseSearching];
            }
        }
        std::printf("# last upload ended at %lld ms, that device found at %lld ms; last device found at %lld ms (its upload ended at %lld ms, "
                    "searched for from %lld ms)\n",
                    qint64(lastUploadEnd), qint64(lastUploadFound), qint64(lastFound), qint64(lastFoundUploadEnd), qint64(lastFoundSearching));
        int upgraded = 0;
        for (DeviceInfo* d : devices)
            upgraded += d->familyStatusAt(DeviceStatusTable::SlotUpgrade) == 16;
        const int waves = int(std::ceil(count / 30.0));
        const double uploadS = (packageBytes - kUnpacedBytes) / kUploadCap;
        const double managerWaitS =
            UpgradeManager::rebootWaitSeconds.load() * UpgradeManager::msPerSecond.load() / 1000.0;
        const double foundAfterS = std::max(managerWaitS, deviceRebootS + kSearchRoundS - kLatestAnswerS);
        const double ideal = waves * uploadS + foundAfterS;
        const double ratio = seconds / ideal;
        const double growthMiB = (peakKiB - baseKiB) / 1024.0;
        const double memoryTarget = 2.0 * mib;
        auto line = [&](const char* name, double value, double target, bool met) {
            std::printf("RESULT %s %.2f target %.2f %s\n", name, value, target, met ? "met" : "missed");
            if (!met)
                status = 2;
        };
        std::printf("upgrade batch: %d devices, %d MiB package, %.1f s (ideal %.2f s: %d waves x %.3f s upload + "
                    "max(%.1f s reboot wait, %.1f s device reboot + %.1f s search round - %.1f s latest answer))\n",
                    count, mib, seconds, ideal, waves, uploadS, managerWaitS, deviceRebootS, kSearchRoundS,
                    kLatestAnswerS);
        line("upgrade_batch_time_vs_ideal", ratio, 1.3, ratio <= 1.3);
        line("upgrade_batch_peak_memory_growth_mib", growthMiB, memoryTarget, growthMiB < memoryTarget);
        line("upgrade_batch_longest_gui_stall_ms", stallMs, 50.0, stallMs < 50.0);
        line("upgrade_batch_devices_upgraded", upgraded, count, upgraded == count);
    }
    DeviceInfoMng::GetInstance()->replaceLanList({});
    KtOnvifRelease();
    KtNetRelease();
    return status;
}
