// A manual upgrade batch over 100 simulated devices with a 16 MiB package on
// the web road (parallel admission, 30 at a time), through the real upgrade
// page, manager, device objects and event loop, from the Upgrade click to the
// page's end of batch (every verdict in, report written).
//
// Ideal (a true lower bound): the uploads in waves of 30 at the per-upload
// speed cap (16 x 512 KiB/s), plus the manager's reboot wait, plus one search
// round (the multi-search's own 3 s time-out) to find the last device again.
// The manager's clock is scaled (1 manager second = 100 ms), so the reboot
// wait of 30 manager seconds is 3 s.
//
// Prints the total against the ideal (target <= 1.3x), the client's peak
// memory growth during the batch (target: the package held once: under twice
// its size), the longest GUI stall (target < 50 ms) and the devices upgraded
// (a failed device is a miss). Usage: bench_upgrade_batch [devices] [MiB]
#include "app/VdAppSetting.h"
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
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv)
{
    bench::enterBenchProcess(); // best effort: everything here is loopback anyway
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int mib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
    bench::Simulator sim;
    if (!sim.start(count)) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    qputenv("DEVICE_SEARCH_HOSTS", sim.group.toLatin1()); // loopback only
    KtNetInit();
    KtNetSetEncryption(1);
    DeviceOperations::installAll();
    VdAppSetting* settings = VdAppSetting::GetInstance();
    settings->edition = 0;
    settings->protocol = 0; // the web road, 30 uploads at a time

    UpgradeManager::msPerSecond.store(100);
    UpgradeManager::rebootWaitSeconds.store(30);
    UpgradeManager::searchIntervalMs.store(3100);
    constexpr double kSearchRoundS = 3.0;
    constexpr double kUploadCap = 16.0 * 524288.0;

    const QList<DeviceInfo*> devices = bench::listSearchedDevices(count);
    if (devices.isEmpty())
        return 1;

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
        page.m_pEditUserName->setText(QStringLiteral("admin"));
        page.m_pEditPassword->setText(QStringLiteral("admin123"));
        page.m_pEditFilePath->setText(path);

        const qint64 baseKiB = bench::restartPeakMemory();
        bench::GuiStallMeter stall;
        QElapsedTimer total;
        total.start();
        stall.start();
        page.m_pBtnUpgrade->click();
        while (page.isBatchRunning() && total.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const double stallMs = stall.stop();
        const double seconds = total.nsecsElapsed() / 1e9;
        const qint64 peakKiB = bench::statusKiB("VmHWM:");

        int upgraded = 0;
        for (DeviceInfo* d : devices)
            upgraded += d->familyStatusAt(DeviceStatusTable::SlotUpgrade) == 16;
        const int waves = int(std::ceil(count / 30.0));
        const double ideal = waves * packageBytes / kUploadCap + UpgradeManager::rebootWaitSeconds.load()
                * UpgradeManager::msPerSecond.load() / 1000.0 + kSearchRoundS;
        const double ratio = seconds / ideal;
        const double growthMiB = (peakKiB - baseKiB) / 1024.0;
        const double memoryTarget = 2.0 * mib;
        auto line = [&](const char* name, double value, double target, bool met) {
            std::printf("RESULT %s %.2f target %.2f %s\n", name, value, target, met ? "met" : "missed");
            if (!met)
                status = 2;
        };
        std::printf("upgrade batch: %d devices, %d MiB package, %.1f s (ideal %.1f s: %d waves x %.1f s upload, "
                    "%.1f s reboot wait, %.1f s search round)\n",
                    count, mib, seconds, ideal, waves, packageBytes / kUploadCap,
                    UpgradeManager::rebootWaitSeconds.load() * UpgradeManager::msPerSecond.load() / 1000.0,
                    kSearchRoundS);
        line("upgrade_batch_time_vs_ideal", ratio, 1.3, ratio <= 1.3);
        line("upgrade_batch_peak_memory_growth_mib", growthMiB, memoryTarget, growthMiB < memoryTarget);
        line("upgrade_batch_longest_gui_stall_ms", stallMs, 50.0, stallMs < 50.0);
        line("upgrade_batch_devices_upgraded", upgraded, count, upgraded == count);
    }
    DeviceInfoMng::GetInstance()->replaceLanList({});
    KtNetRelease();
    return status;
}
