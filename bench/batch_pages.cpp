// The reboot and change-password pages over many simulated devices whose web
// replies each take 20 ms: a password-change batch, then a reboot batch with
// the new password, each started from the real page's button on the web road
// (the road the latency applies to). Prints, per batch, the time from the
// button to the controls' return against the ideal, and the longest stall of
// the GUI event loop. Usage: bench_batch_pages [devices] [latency ms]
//
// The ideal is a lower bound of this design: the requests a task makes while
// it holds a pool worker (the task's own requests and the logout it ends
// with) take devices / 30 workers (rounded up) x those round trips x latency,
// as each worker serves its share one device after the other; the login
// runs on the library's threads, side by side for every device, and adds one
// device's login round trips; the pages do not wait for a rebooting device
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
#include "tests/support/LoopbackNamespace.h"

#include "BenchSimulator.h"
#include "GuiStallMeter.h"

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

namespace {

constexpr int kWorkers = WorkerPool::DefaultThreadCount;
const std::set<std::string> kLoginPaths = {"/API/Login/TransKey/Get", "/API/Web/Login"};

struct Records
{
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<SearchDevRsp> list;
    bool done = false;
    static int callback(const SearchDevRsp* record, void* user)
    {
        auto* self = static_cast<Records*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (record)
            self->list.push_back(*record);
        else
            self->done = true;
        self->ended.notify_all();
        return 1;
    }
};

// One control request of the simulator; the reply body, empty on failure.
std::string control(int port, const QByteArray& method, const QByteArray& path, const QByteArray& body = {})
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(3000))
        return {};
    socket.write(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    QByteArray reply;
    while (socket.waitForReadyRead(5000))
        reply += socket.readAll();
    const int start = reply.indexOf("\r\n\r\n");
    return start < 0 ? std::string() : reply.mid(start + 4).toStdString();
}

// Requests one device received: those of the login, and all.
struct RoundTrips
{
    int login = 0;
    int total = 0;
    int worker() const { return total - login; }
};

RoundTrips countRoundTrips(int controlPort, const QString& ip)
{
    RoundTrips trips;
    Json::Value state;
    Json::Reader().parse(control(controlPort, "GET", "/device/" + ip.toLatin1()), state);
    for (const Json::Value& r : state["received"]) {
        if (r["service"].asString() == "ktnet")
            continue; // device-library requests carry no web latency
        ++trips.total;
        if (kLoginPaths.count(r["path"].asString()))
            ++trips.login;
    }
    return trips;
}

struct BatchFigures
{
    double ms = -1;
    double stallMs = 0;
    int succeeded = 0;
};

// Clicks the page's button and waits for the controls to come back.
BatchFigures runBatch(OperationPage& page, QPushButton* button, int wantedStatus, int statusSlot)
{
    BatchFigures f;
    bench::GuiStallMeter stall;
    QEventLoop loop;
    qint64 endedAt = -1;
    const auto connection = QObject::connect(&page, &OperationPage::batchEnded, [&] {
        endedAt = stall.elapsedNs();
        loop.quit();
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    stall.start();
    button->click();
    if (page.isBatchRunning())
        loop.exec();
    f.stallMs = stall.stop();
    QObject::disconnect(connection);
    f.ms = endedAt < 0 ? -1.0 : endedAt / 1e6;
    for (DeviceInfo* d : page.runList())
        f.succeeded += d->familyStatusAt(statusSlot) == wantedStatus ? 1 : 0;
    return f;
}

bool report(const char* name, const BatchFigures& f, int devices, const RoundTrips& trips, int latencyMs)
{
    // Each worker takes at least its share of the devices one after the other.
    const int rounds = (devices + kWorkers - 1) / kWorkers;
    const double ideal = double(rounds) * trips.worker() * latencyMs + double(trips.login) * latencyMs;
    const double ratio = f.ms < 0 ? -1.0 : f.ms / ideal;
    const bool timeMet = f.ms >= 0 && ratio <= 1.5 && f.succeeded == devices;
    const bool stallMet = f.stallMs < 50.0;
    std::printf("# %s: %d/%d devices succeeded; ideal %.0f ms = %d devices / %d workers (rounded up) x %d round "
                "trips on a worker x %d ms + %d login round trips (side by side for all devices) x %d ms + 0 ms "
                "reboot (the page does not wait for it)\n",
                name, f.succeeded, devices, ideal, devices, kWorkers, trips.worker(), latencyMs, trips.login,
                latencyMs);
    std::printf("RESULT %s_button_to_controls_ms %.0f target %.0f %s\n", name, f.ms, 1.5 * ideal,
                timeMet ? "met" : "missed");
    std::printf("RESULT %s_time_over_ideal %.2f target 1.50 %s\n", name, ratio, timeMet ? "met" : "missed");
    std::printf("RESULT %s_longest_gui_stall_ms %.1f target 50 %s\n", name, f.stallMs, stallMet ? "met" : "missed");
    std::fflush(stdout);
    return timeMet && stallMet;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread: nothing of the benchmark can leave its own namespace.
    const std::string noNamespace = testutil::enterLoopbackNamespace();
    if (!noNamespace.empty())
        std::printf("# no loopback-only namespace (%s): loopback addresses only\n", noNamespace.c_str());
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int latencyMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 20;
    bench::Simulator sim;
    // One request thread per device, as each real device answers on its own.
    if (!sim.start(count, {"--latency-ms", QString::number(latencyMs), "--threads", QString::number(count + 16)})) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    qputenv("DEVICE_SEARCH_HOSTS", sim.group.toLatin1()); // loopback only
    KtNetInit();
    KtNetSetEncryption(1);
    KtOnvifInit();
    DeviceOperations::installAll();
    VdAppSetting* settings = VdAppSetting::GetInstance();
    settings->edition = 0;
    settings->protocol = 0; // the web road
    WorkerPool::GetInstance();

    // The devices, as a search lists them.
    Records records;
    NetSearchBlock block;
    block.callback = &Records::callback;
    block.user = &records;
    KtNetSearchDev(&block);
    {
        std::unique_lock<std::mutex> lock(records.mutex);
        records.ended.wait_for(lock, std::chrono::seconds(30), [&] { return records.done; });
    }
    QList<DeviceInfo*> devices;
    for (const SearchDevRsp& r : records.list) {
        auto* d = new DeviceInfo;
        d->setSearchResult(&r, std::string(), false);
        devices.append(d);
    }
    DeviceInfoMng::GetInstance()->replaceLanList(devices);
    if (devices.size() != count) {
        std::fprintf(stderr, "the search listed %d of %d devices\n", int(devices.size()), count);
        return 1;
    }
    const QString probeIp = devices.first()->ip();
    const int controlPort = sim.controlPort;

    bool ok = true;
    {
        ToolBarFrame toolBar(nullptr);
        ChangePassword password;
        RebootDevice reboot;
        for (OperationPage* page : {static_cast<OperationPage*>(&password), static_cast<OperationPage*>(&reboot)}) {
            page->SetToolBar(&toolBar);
            page->resize(1200, 800);
            page->RefreshDeviceList();
            page->tableView()->updateHeadCheckStateToDelgate(Qt::Checked);
            page->tableView()->updateHeadCheckStateToModel(Qt::Checked);
        }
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
        const RoundTrips pwTrips = countRoundTrips(controlPort, probeIp);
        control(controlPort, "POST", "/device/" + probeIp.toLatin1(), R"({"clearLog":true})");
        ok &= report("password_batch", pw, count, pwTrips, latencyMs);

        password.hide();
        reboot.show();
        const BatchFigures rb = runBatch(reboot, reboot.m_pBtnReboot, RebootTask::Accepted,
                                         DeviceStatusTable::SlotReboot);
        const RoundTrips rbTrips = countRoundTrips(controlPort, probeIp);
        ok &= report("reboot_batch", rb, count, rbTrips, latencyMs);
    }
    WorkerPool::GetInstance()->shutdown();
    KtOnvifRelease();
    KtNetRelease();
    return ok ? 0 : 1;
}
