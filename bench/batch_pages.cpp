// The reboot and change-password pages over many simulated devices whose web
// replies each take 20 ms: a password-change batch, then a reboot batch with
// the new password, each started from the real page's button on the web road
// (the road the latency applies to). Prints, per batch, the time from the
// button to the controls' return against the ideal, and the longest stall of
// the GUI event loop. Usage: bench_batch_pages [devices] [latency ms]
//
// The ideal is a lower bound of this design: the requests a task makes while
// it holds a pool worker take devices / 30 workers (rounded up) x those round
// trips x latency, as each worker serves its share one device after the
// other; the login runs on the library's threads, side by side for every
// device, and adds one device's login round trips; the logout follows once
// the worker is free and the batch does not wait for its answer; the pages do not wait for a rebooting device
// to come back, so no reboot time is added. The round trips are counted in
// what one simulated device received.
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "device/WorkerPool.h"
#include "operations/DeviceOperations.h"
#include "operations/PasswordChangeTask.h"
#include "operations/RebootTask.h"
#include "pages/ChangePassword.h"
#include "pages/RebootDevice.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "shell/LineEdit.h"
#include "shell/ToolBarFrame.h"
#include "table/view/CheckBoxTableView.h"

#include "BatchPageBench.h"
#include "BenchAppData.h"
#include "BenchSimulator.h"

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTcpSocket>
#include <QTimer>

#include <json/json.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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

    bool ok = true;
    {
        ToolBarFrame toolBar(nullptr);
        ChangePassword password;
        RebootDevice reboot;
        preparePage(password, toolBar);
        preparePage(reboot, toolBar);
        const QString newPassword = QStringLiteral("Bench2pass");
        password.m_pEditUserName->setText(QStringLiteral("admin"));
        password.m_pEditPassword->setText(QStringLiteral("admin123"));
        password.m_pEditNewPWD->setText(newPassword);
        password.m_pEditConfirmPWD->setText(newPassword);
        reboot.m_pEditUser->setText(QStringLiteral("admin"));
        reboot.m_pEditPwd->setText(newPassword);

        // One page is shown at a time, as in the main window's page stack.
        password.show();
        const BatchFigures pw = runBatch(password, password.m_pBtnModify, PasswordChangeTask::Changed,
                                         DeviceStatusTable::SlotChangePassword);
        const RoundTrips pwTrips = lowerBoundTrips(controlPort, probeIp);
        control(controlPort, "POST", "/device/" + probeIp.toLatin1(), R"({"clearLog":true})");
        ok &= report("password_batch", pw, count, pwTrips, latencyMs);

        password.hide();
        reboot.show();
        const BatchFigures rb = runBatch(reboot, reboot.m_pBtnReboot, RebootTask::Accepted,
                                         DeviceStatusTable::SlotReboot);
        const RoundTrips rbTrips = lowerBoundTrips(controlPort, probeIp);
        ok &= report("reboot_batch", rb, count, rbTrips, latencyMs);
    }
    WorkerPool::GetInstance()->shutdown();
    KtOnvifRelease();
    KtNetRelease();
    return ok ? 0 : 1;
}
