// The stream and OSD pages over many simulated devices whose web replies each
// take 20 ms: a stream query batch, then an OSD set batch, each started from
// the real page's button on the web road (the road the latency applies to).
// Prints, per batch, the time from the button to the controls' return against
// the ideal, and the longest stall of the GUI event loop.
// Usage: bench_picture_pages [devices] [latency ms]
//
// The ideal is a lower bound of this design: the requests a task makes while
// it holds a pool worker (the query, or the OSD range and the write) take
// devices / 30 workers (rounded up) x those round trips x latency, as each
// worker serves its share one device after the other; the login runs side by
// side for every device (one device's round trips); the logout follows once
// the worker is free and the batch does not wait for its answer, so it is
// left out. The round trips are counted in what one simulated device received.
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceStatus.h"
#include "device/WorkerPool.h"
#include "operations/DeviceOperations.h"
#include "operations/OsdTask.h"
#include "operations/StreamConfigTask.h"
#include "pages/OSDConfig.h"
#include "pages/StreamConfigFrame.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "shell/LineEdit.h"
#include "shell/ToolBarFrame.h"

#include "BatchPageBench.h"
#include "BenchAppData.h"
#include "BenchSimulator.h"

#include <QApplication>
#include <QLineEdit>

using namespace bench;


int main(int argc, char** argv)
{
    const bench::TemporaryAppData appData;
    bench::enterBenchProcess();
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int latencyMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 20;
    bench::Simulator sim;
    const QList<DeviceInfo*> devices = bench::startWebRoadBatch(sim, count, latencyMs);
    if (devices.isEmpty())
        return 1;
    const QString probeIp = devices.first()->ip();
    const int controlPort = sim.controlPort;
    const int streamSlot = DeviceStatusTable::familySlotsFor(OperationQueryStream).first;
    const int osdSlot = DeviceStatusTable::familySlotsFor(OperationSetOsd).first;

    bool ok = true;
    {
        ToolBarFrame toolBar(nullptr);
        StreamConfigFrame stream;
        OSDConfig osd;
        preparePage(stream, toolBar);
        preparePage(osd, toolBar);
        stream.m_pEditUserName->setText(QStringLiteral("admin"));
        stream.m_pEditPassword->setText(QStringLiteral("admin123"));
        osd.m_pEditUserName->setText(QStringLiteral("admin"));
        osd.m_pEditPassword->setText(QStringLiteral("admin123"));
        osd.m_pEditChnName->setText(QStringLiteral("Gate"));
        osd.m_pEditXvalue->setText(QStringLiteral("100"));
        osd.m_pEditYValue->setText(QStringLiteral("200"));

        control(controlPort, "POST", "/device/" + probeIp.toLatin1(), R"({"clearLog":true})");
        stream.show();
        const BatchFigures q = runBatch(stream, stream.m_pBtnQuery, StreamConfigTask::Queried, streamSlot);
        ok &= report("stream_query_batch", q, count, lowerBoundTrips(controlPort, probeIp), latencyMs);

        control(controlPort, "POST", "/device/" + probeIp.toLatin1(), R"({"clearLog":true})");
        stream.hide();
        osd.show();
        const BatchFigures s = runBatch(osd, osd.m_pBtnSet, OsdTask::Written, osdSlot);
        ok &= report("osd_set_batch", s, count, lowerBoundTrips(controlPort, probeIp), latencyMs);
    }
    WorkerPool::GetInstance()->shutdown();
    KtOnvifRelease();
    KtNetRelease();
    return ok ? 0 : 1;
}
