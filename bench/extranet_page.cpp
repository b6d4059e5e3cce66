// The extranet search page over an address range of 4,096 addresses that
// holds the simulator's devices (1,000 by default): one search per road (the
// wrapper's range search and the device library's point-to-point search),
// from the page's button to the filled table. Prints the devices listed
// (target: all), the time past the road's own time-out until the table was
// filled (target: under 100 ms; the ideal, a true lower bound of a search
// that waits for late answers, is the time-out itself, so 0 ms past it) and
// the longest stall of the GUI event loop (target: under 50 ms).
// Usage: bench_extranet_page [device count]
#include "app/VdAppSetting.h"
#include "discovery/ExtranetRange.h"
#include "discovery/ExtranetsearchFrame.h"
#include "platform/devicelibs/KtNet.h"
#include "shell/ToolBarFrame.h"
#include "table/CheckBoxTableModel.h"

#include "BenchAppData.h"
#include "BenchSimulator.h"
#include "GuiStallMeter.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

struct Road
{
    const char* name;
    int protocol;
};

void result(const char* name, double value, double target, bool ok)
{
    std::printf("RESULT %s %.*f target %.0f %s\n", name, value == int(value) ? 0 : 1, value, target,
                ok ? "met" : "missed");
}

} // namespace

int main(int argc, char** argv)
{
    const bench::TemporaryAppData appData;
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::min(4000, std::atoi(argv[1]))) : 1000;
    bench::Simulator sim;
    if (!sim.start(count)) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    qputenv("DEVICE_SEARCH_HOSTS", sim.group.toLatin1()); // loopback only
    KtNetInit();
    KtNetSetEncryption(1);
    VdAppSetting* settings = VdAppSetting::GetInstance();
    settings->edition = 0;
    // 127.<block>.0.0 - 127.<block>.15.255: 4,096 addresses; the devices start at .1.2.
    const QString prefix = sim.group.section(QLatin1Char('.'), 0, 1);
    const QString start = prefix + QStringLiteral(".0.0");
    const QString end = prefix + QStringLiteral(".15.255");
    std::printf("range %s - %s (%llu addresses), %d devices\n", qPrintable(start), qPrintable(end),
                static_cast<unsigned long long>(ExtranetRange::check(start, end).count), count);

    bool allMet = true;
    {
        ToolBarFrame toolBar(nullptr);
        ExtranetsearchFrame page;
        page.SetToolBar(&toolBar);
        page.resize(1600, 900);
        page.show();
        const Road roads[] = {{"wrapper", 0}, {"point_to_point", 1}};
        for (const Road& road : roads) {
            settings->protocol = road.protocol;
            page.m_pEditStaIP->setText(start);
            page.m_pEditEndIP->setText(end);
            bench::GuiStallMeter stall;
            QEventLoop loop;
            qint64 filledAt = -1;
            int listed = 0;
            const auto connection = QObject::connect(&page, &ExtranetsearchFrame::searchFinished, [&](int devices) {
                filledAt = stall.elapsedNs();
                listed = devices;
                loop.quit();
            });
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            stall.start();
            page.m_pBtnQuery->click();
            loop.exec();
            const double longestStall = stall.stop();
            QObject::disconnect(connection);
            const int timeout = ExtranetRange::protocolTimeoutMs(road.protocol == 0);
            const double after = filledAt < 0 ? 1e9 : filledAt / 1e6 - timeout;
            const QByteArray base = QByteArray("extranet_") + road.name;
            const bool devicesOk = listed == count && page.model()->rowCount() == count;
            result(base + "_devices", listed, count, devicesOk);
            result(base + "_ms_past_time_out", after, 100, filledAt >= 0 && after < 100.0);
            result(base + "_longest_gui_stall_ms", longestStall, 50, longestStall < 50.0);
            std::printf("(%s: search %.1f ms, the road's own time-out %d ms is the ideal)\n", road.name,
                        filledAt / 1e6, timeout);
            allMet = allMet && devicesOk && filledAt >= 0 && after < 100.0 && longestStall < 50.0;
            std::fflush(stdout);
        }
    }
    KtNetRelease();
    return allMet ? 0 : 1;
}
