#pragma once
// What the batch-page benchmarks share: the search's records, a control
// request of the simulator, the round trips one device received, one batch
// from a page's button to its controls' return with the longest GUI stall,
// the RESULT lines against the ideal of a worker-pool batch, a firmware
// package file and the client's resident memory.
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "operations/DeviceOperations.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "shell/ToolBarFrame.h"
#include "table/view/CheckBoxTableView.h"
#include "device/WorkerPool.h"
#include "discovery/SearchDevRsp.h"
#include "pages/OperationPage.h"

#include "BenchSimulator.h"
#include "ProcessMemory.h"
#include "GuiStallMeter.h"

#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTcpSocket>
#include <QTimer>

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace bench {

inline constexpr int kWorkers = WorkerPool::DefaultThreadCount;
inline const std::set<std::string> kLoginPaths = {"/API/Login/TransKey/Get", "/API/Web/Login"};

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
inline std::string control(int port, const QByteArray& method, const QByteArray& path, const QByteArray& body = {})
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
    int logout = 0; // also counted in total
    int total = 0;
    int worker() const { return total - login; }
};

inline RoundTrips countRoundTrips(int controlPort, const QString& ip)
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
        if (r["path"].asString() == "/API/Web/Logout")
            ++trips.logout;
    }
    return trips;
}

// The logout runs after the task has given its worker back (on the pool's
// close task and the library's loop), and the batch ends without waiting for
// its answer, so it adds nothing to the least time: it is left out.
// The count waits until the device's log stays still for 100 ms: the logout
// may still be on its way when the page's batch has ended, and counted late
// it would land in the next batch's figures.
inline RoundTrips lowerBoundTrips(int controlPort, const QString& ip)
{
    RoundTrips t = countRoundTrips(controlPort, ip);
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const RoundTrips later = countRoundTrips(controlPort, ip);
        if (later.total == t.total)
            break;
        t = later;
    }
    t.total -= t.logout;
    std::printf("# %d requests on a worker, %d login requests side by side, %d logout left out\n", t.worker(),
                t.login, t.logout);
    return t;
}

struct BatchFigures
{
    double ms = -1;
    double stallMs = 0;
    int succeeded = 0;
};

// Clicks the page's button and waits for the controls to come back.
inline BatchFigures runBatch(OperationPage& page, QPushButton* button, int wantedStatus, int statusSlot)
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

inline bool report(const char* name, const BatchFigures& f, int devices, const RoundTrips& trips, int latencyMs)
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

// The devices as one search lists them, published as the LAN list; empty
// unless the search listed all count devices.
inline QList<DeviceInfo*> listSearchedDevices(int count)
{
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
        return {};
    }
    return devices;
}

// The start of a web-road batch benchmark: count simulated devices (one
// request thread each, as each real device answers on its own) with the given
// latency, the device libraries and task bodies, edition 0 on the web road, and
// the devices as one search lists them; empty when any step failed.
inline QList<DeviceInfo*> startWebRoadBatch(Simulator& sim, int count, int latencyMs)
{
    if (!sim.start(count, {"--latency-ms", QString::number(latencyMs), "--threads", QString::number(count + 16)})) {
        std::fprintf(stderr, "simulator did not start\n");
        return {};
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
    return listSearchedDevices(count);
}

// A package file of mib MiB that names its version as the simulated devices
// read it; false when it could not be written.
inline bool writePackage(const QString& path, int mib, const QByteArray& version)
{
    // Written in pieces: the benchmark's own copy must not be the process's peak.
    QFile f(path);
    const QByteArray head = "PKG\nVERSION=" + version + "\n";
    if (!f.open(QIODevice::WriteOnly) || f.write(head) != head.size())
        return false;
    const QByteArray piece(1024 * 1024, 'p');
    qint64 left = qint64(mib) * 1024 * 1024 - head.size();
    while (left > 0) {
        const qint64 n = std::min<qint64>(left, piece.size());
        if (f.write(piece.constData(), n) != n)
            return false;
        left -= n;
    }
    return f.flush();
}

// Every listed device ticked on the page, shown at a window's size.
inline void preparePage(OperationPage& page, ToolBarFrame& toolBar)
{
    page.SetToolBar(&toolBar);
    page.resize(1200, 800);
    page.RefreshDeviceList();
    page.tableView()->updateHeadCheckStateToDelgate(Qt::Checked);
    page.tableView()->updateHeadCheckStateToModel(Qt::Checked);
}

} // namespace bench
