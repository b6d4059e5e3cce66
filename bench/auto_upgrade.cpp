// The automatic upgrade chain over 100 factory-new simulated devices with a
// 16 MiB package on the web road, through the real page, device objects and
// event loop: from the Upgrade click to the page's end of batch, every device
// activated, upgraded, found again by its MAC and restored.
//
// Ideal (a true lower bound), the steps at their simulated costs: one upload
// at the device's flash speed (the chain starts every device's upload at once:
// no admission of 30), then the client's wait before its first re-discovery
// round (as long as the device's reboot), then one round (the round that finds
// the device reports at its end). Activation and restore are counted as free.
// The figure with the uploads in waves of 30 is printed beside it, with the
// time the last transfer ended and how many re-discovery searches the batch
// took. Prints the total against the ideal (target <= 1.3x), the longest GUI
// stall (target < 50 ms), the client's peak memory growth (target: under
// twice the package plus 128 KiB per device for its upload thread), the
// devices restored and upgraded and the rows showing the new firmware (a
// failed device is a miss).
// Usage: bench_auto_upgrade [devices] [MiB]
#include "app/VdAppSetting.h"
#include "bench/BenchAppData.h"
#include "bench/BatchPageBench.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "device/WorkerPool.h"
#include "operations/AutoUpgradeTask.h"
#include "operations/DeviceOperations.h"
#include "operations/RediscoveryRounds.h"
#include "pages/AutoUpgrade.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtSDKWrapper.h"
#include "shell/LineEdit.h"
#include "table/DeviceTableKind.h"
#include "table/TableColumnSets.h"
#include "tests/support/LibCallbacks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <json/json.h>

#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr int kRebootMs = 2000;
constexpr int kRoundMs = 1000;
constexpr int kFirstWaitMs = kRebootMs; // the wait after the transfer before the first round
constexpr qint64 kFlashBytesPerSec = 8 * 1024 * 1024;
constexpr int kWave = WorkerPool::DefaultThreadCount;
constexpr int kUploadThreadKiB = 128; // what one upload thread may hold of its own

// The wrapper's id and key of each listed device, as its multi search gives
// them (the activation is sealed to the key).
void addWrapperKeys(const QList<DeviceInfo*>& devices)
{
    testutil::JsonCollector keys;
    const KtJobHandle job =
        kt_start_multi_search(R"({"delay":200,"timeout":1500})", &testutil::JsonCollector::callback, &keys);
    if (job != 0) {
        keys.waitFor(0, 1);
        kt_stop_multi_search(job);
    }
    std::map<std::string, Json::Value> byIp;
    {
        std::lock_guard<std::mutex> lock(keys.mutex);
        for (const std::string& text : keys.texts) {
            Json::Value v;
            if (Json::Reader().parse(text, v))
                byIp[v["wired ip"].asString()] = v;
        }
    }
    for (DeviceInfo* d : devices) {
        const auto it = byIp.find(d->ip().toStdString());
        if (it == byIp.end())
            continue;
        d->origin = 1;
        d->record.update([&it](SearchDevRsp& r) {
            SearchDevRsp::setField(r.devId, QByteArray::fromStdString(it->second["dev id"].asString()));
            SearchDevRsp::setField(r.devEnc, QByteArray::fromStdString(it->second["dev enc"].asString()));
        });
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bench::TemporaryAppData appData;
    bench::enterBenchProcess(); // best effort: everything here is loopback anyway
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int mib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
    bench::Simulator sim;
    // Every device serves its own upload: the simulator's shared web servers
    // get a request thread per device.
    if (!sim.start(count, {QStringLiteral("--factory-new"), QStringLiteral("--threads"),
                           QString::number(std::min(1024, count + 16))})) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    qputenv("DEVICE_SEARCH_HOSTS", sim.group.toLatin1()); // loopback only
    KtNetInit();
    KtNetSetEncryption(1);
    DeviceOperations::installAll();
    VdAppSetting* settings = VdAppSetting::GetInstance();
    settings->edition = 33; // the edition with the automatic upgrade tab
    settings->protocol = 0; // the chain runs on the web road
    settings->activationPassword = QStringLiteral("Bench2026pw");
    // The client waits as long as the device reboots; rounds of 1 s.
    DeviceInfo::rebootWaitMs.store(kRebootMs);
    DeviceInfo::rediscoveryTimeoutMs.store(kFirstWaitMs);
    AutoUpgradeTask::rediscoveryRoundMs.store(kRoundMs);

    // The devices as a search finds them, with the wrapper's keys.
    const QList<DeviceInfo*> devices = bench::listSearchedDevices(count);
    if (devices.isEmpty())
        return 1;
    addWrapperKeys(devices);
    for (DeviceInfo* d : devices) {
        if (!sim.patch(d->ip(), QStringLiteral(R"({"lib":{"rebootMs":%1,"upgradeIngestBytesPerSec":%2}})")
                                    .arg(kRebootMs)
                                    .arg(kFlashBytesPerSec)
                                    .toLatin1())) {
            std::fprintf(stderr, "simulator refused a patch\n");
            return 1;
        }
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.sw"));
    if (!bench::writePackage(path, mib, "V8.0.0")) {
        std::fprintf(stderr, "package not written\n");
        return 1;
    }
    const double uploadS = double(mib) * 1024 * 1024 / double(kFlashBytesPerSec);

    int status = 0;
    {
        ToolBarFrame toolBar(nullptr);
        AutoUpgrade page;
        bench::preparePage(page, toolBar);
        page.m_pEditUserName->setText(QStringLiteral("admin"));
        page.m_pEditPassword->setText(settings->activationPassword);
        page.m_pEditFilePath->setText(path);

        const qint64 baseKiB = bench::restartPeakMemory();
        const quint64 roundsBefore = RediscoveryRounds::roundsStarted();
        bench::GuiStallMeter stall;
        QElapsedTimer total;
        total.start();
        stall.start();
        page.m_pBtnUpgrade->click();
        if (!page.isBatchRunning())
            std::fprintf(stderr, "the page did not start the chain\n");
        // Where the time goes: when the first and the last device entered each status.
        const int statusSlot = TableColumnSets::statusSlot(AutoUpgradeTable, settings->edition);
        std::map<int, std::pair<qint64, qint64>> entered;
        std::vector<int> last(std::size_t(devices.size()), -1);
        while (page.isBatchRunning() && total.elapsed() < 600000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            for (int i = 0; i < devices.size(); ++i) {
                const int s = devices[i]->familyStatusAt(statusSlot);
                if (s == last[std::size_t(i)])
                    continue;
                last[std::size_t(i)] = s;
                auto it = entered.find(s);
                if (it == entered.end())
                    entered[s] = {total.elapsed(), total.elapsed()};
                else
                    it->second.second = total.elapsed();
            }
        }
        for (const auto& [s, at] : entered)
            std::fprintf(stderr, "status %d: first at %.2f s, last at %.2f s\n", s, at.first / 1000.0, at.second / 1000.0);
        const double stallMs = stall.stop();
        const double seconds = total.nsecsElapsed() / 1e9;
        const double growthMiB = (bench::statusKiB("VmHWM:") - baseKiB) / 1024.0;
        const quint64 searches = RediscoveryRounds::roundsStarted() - roundsBefore;

        const int slot = TableColumnSets::statusSlot(AutoUpgradeTable, settings->edition);
        int restored = 0;
        for (DeviceInfo* d : devices)
            restored += d->familyStatusAt(slot) == AutoUpgradeTask::Restored;
        int shown = 0; // rows showing the firmware the device reported when found again
        for (DeviceInfo* d : devices)
            shown += d->softwareVersionText() == QLatin1String("V8.0.0");
        int upgraded = 0;
        const Json::Value states = sim.devices();
        for (const Json::Value& s : states)
            upgraded += s["firmwareVersion"].asString() == "V8.0.0" && s["activated"].asBool();
        const int waves = (count + kWave - 1) / kWave;
        const double afterS = (kFirstWaitMs + kRoundMs) / 1000.0;
        const auto transferred = entered.find(8); // 391, the transfer's success
        const double lastTransferS = transferred == entered.end() ? -1 : transferred->second.second / 1000.0;
        const double ideal = uploadS + afterS;
        const double idealInWaves = waves * uploadS + afterS;
        const double ratio = seconds / ideal;
        auto line = [&](const char* name, double value, double target, bool met) {
            std::printf("RESULT %s %.2f target %.2f %s\n", name, value, target, met ? "met" : "missed");
            if (!met)
                status = 2;
        };
        std::printf("auto upgrade: %d factory-new devices, %d MiB package, %.1f s (ideal %.1f s: the uploads all at once, "
                    "%.1f s each at %lld MiB/s flash speed, then %.1f s: the %.1f s wait before the first re-discovery "
                    "round (the device reboots in %.1f s) and one %.1f s round; activation and restore counted as "
                    "free); the last transfer ended at %.1f s; with the uploads in %d waves of %d the ideal would be %.1f s\n",
                    count, mib, seconds, ideal, uploadS, kFlashBytesPerSec / (1024 * 1024), afterS,
                    kFirstWaitMs / 1000.0, kRebootMs / 1000.0, kRoundMs / 1000.0, lastTransferS, waves, kWave, idealInWaves);
        std::printf("auto upgrade: %llu re-discovery searches served the %d devices\n", static_cast<unsigned long long>(searches),
                    count);
        line("auto_upgrade_time_vs_ideal", ratio, 1.3, ratio <= 1.3);
        line("auto_upgrade_longest_gui_stall_ms", stallMs, 50.0, stallMs < 50.0);
        // The package is read once for the whole run, not once per device; each
        // upload thread has its own stack, transfer buffers and allocator arena.
        const double memoryTarget = 2.0 * mib + count * kUploadThreadKiB / 1024.0;
        line("auto_upgrade_peak_memory_growth_mib", growthMiB, memoryTarget, growthMiB < memoryTarget);
        line("auto_upgrade_devices_restored", restored, count, restored == count);
        line("auto_upgrade_devices_upgraded_on_the_device", upgraded, count, upgraded == count);
        line("auto_upgrade_rows_showing_the_new_firmware", shown, count, shown == count);
    }
    DeviceInfoMng::GetInstance()->replaceLanList({});
    KtNetRelease();
    return status;
}
