// The search page over many simulated devices: one round on each road (the
// wrapper multi-search, KtNet, ONVIF), from StartSearch to the sorted, filled
// table. Prints the devices listed, the time after the road's own time-out
// until the table was filled, and the longest stall of the GUI event loop
// during the round. The ONVIF road runs twice: to the simulator's group
// address, and by real multicast on the standard discovery group in a
// loopback-only network namespace of the benchmark's own (ideal: every device
// listed after one round, right at the time-out; the lower bound of the round
// is the road's time-out). RESULT lines per road. Usage: bench_search_page
// [device count]. The simulator runs with --shared-sockets (its own namespace).
#include "app/VdAppSetting.h"
#include "discovery/LanSearchRound.h"
#include "discovery/SearchFrame.h"
#include "discovery/SearchPlan.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "shell/ToolBarFrame.h"
#include "table/CheckBoxTableModel.h"
#include "bench/BenchAppData.h"
#include "bench/BenchSimulator.h"

#include "BenchSimulator.h"
#include "GuiStallMeter.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <memory>

namespace {

struct RoadRun
{
    const char* name;
    int protocol;
    bool onvif;
    bool multicast;   // DEVICE_SEARCH_HOSTS unset: the road's real group
};

} // namespace

int main(int argc, char** argv)
{
    const bench::TemporaryAppData appData;
    const std::string noNamespace = bench::enterBenchProcess("the ONVIF multicast road is skipped");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    bench::Simulator sim;
    if (!sim.start(count, {"--shared-sockets"})) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    qputenv("DEVICE_SEARCH_HOSTS", sim.group.toLatin1()); // loopback only
    KtNetInit();
    KtNetSetEncryption(1);
    KtOnvifInit();
    VdAppSetting* settings = VdAppSetting::GetInstance();
    settings->onvifReady = KtOnvifSetSearchTimeout(2, 2, 2);
    settings->edition = 0;

    int status = 0;
    {
        ToolBarFrame toolBar(nullptr);
        QComboBox* combo = toolBar.m_pComboProtocol;
        while (combo->count() < 2)
            combo->addItem(QString::number(combo->count()));
        SearchFrame page;
        page.SetToolBar(&toolBar);
        page.resize(1600, 900);
        page.show();

        const RoadRun roads[] = {{"wrapper", 0, false, false},
                                 {"KtNet", 1, false, false},
                                 {"ONVIF", 1, true, false},
                                 {"ONVIF-mc", 1, true, true}};
        for (const RoadRun& road : roads) {
            if (road.multicast && !noNamespace.empty())
                continue;
            if (road.multicast)
                qunsetenv("DEVICE_SEARCH_HOSTS");   // 239.255.255.250 on loopback, in our namespace only
            else
                qputenv("DEVICE_SEARCH_HOSTS", sim.group.toLatin1());
            settings->protocol = road.protocol;
            combo->setVisible(road.onvif);
            {
                const QSignalBlocker block(combo);
                combo->setCurrentIndex(road.onvif ? 1 : 0);
            }
            const SearchPlan plan = SearchPlan::forRound(settings->edition, road.protocol, road.onvif);
            bench::GuiStallMeter stall;
            QEventLoop loop;
            qint64 filledAt = -1;
            int listed = 0;
            const auto connection = QObject::connect(&page, &SearchFrame::roundFinished, [&](int devices) {
                filledAt = stall.elapsedNs();
                listed = page.currentModel()->rowCount();
                Q_UNUSED(devices)
                loop.quit();
            });
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            stall.start();
            page.ChangeSearchProtocol(road.onvif ? 1 : 0); // switches the view and starts the round
            loop.exec();
            const double longestStall = stall.stop();
            QObject::disconnect(connection);
            const int timeout = LanSearchRound::protocolTimeoutMs(plan);
            const double afterTimeout = filledAt < 0 ? -1.0 : filledAt / 1e6 - timeout;
            const bool ok = listed == count && filledAt >= 0 && afterTimeout < 100.0 && longestStall < 50.0;
            status |= ok ? 0 : 2;
            std::printf("%-7s devices %d/%d, round %.1f ms (time-out %d ms)\n", road.name, listed, count,
                        filledAt / 1e6, timeout);
            const std::string prefix = std::string("search_page_") + road.name + "_" + std::to_string(count);
            std::printf("RESULT %s_listed %d target >=%d %s\n", prefix.c_str(), listed, count,
                        listed == count ? "met" : "missed");
            std::printf("RESULT %s_ms_past_timeout %.1f target <=100 %s\n", prefix.c_str(), afterTimeout,
                        filledAt >= 0 && afterTimeout < 100.0 ? "met" : "missed");
            std::printf("RESULT %s_gui_stall_ms %.1f target <=50 %s\n", prefix.c_str(), longestStall,
                        longestStall < 50.0 ? "met" : "missed");
            std::fflush(stdout);
        }
    }
    KtOnvifRelease();
    KtNetRelease();
    return status == 0 ? 0 : 1;
}
