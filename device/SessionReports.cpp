#include "device/SessionReports.h"

#include "device/DeviceEvents.h"
#include "device/DeviceInfo.h"

#include <QCoreApplication>

#include <atomic>
#include <deque>
#include <utility>

namespace {

struct Report
{
    quint64 deviceId = 0;
    int code = 0;
    Report* next = nullptr;
};

// Pushed by any thread without a lock (the library's loops must never wait
// for the GUI thread); newest first.
std::atomic<Report*> g_incoming{nullptr};
std::atomic<QCoreApplication*> g_postedFor{nullptr};   // the application whose loop takes them

// GUI thread only: taken reports in the order they were made. A handler that
// runs a nested event loop may take the next ones there; the order holds.
std::deque<std::pair<quint64, int>>& ready()
{
    static std::deque<std::pair<quint64, int>> list;
    return list;
}

void postTake(QCoreApplication* app);

void take()
{
    Report* taken = g_incoming.exchange(nullptr, std::memory_order_acquire);
    Report* ordered = nullptr;
    while (taken) {   // newest first: reverse
        Report* next = taken->next;
        taken->next = ordered;
        ordered = taken;
        taken = next;
    }
    while (ordered) {
        Report* next = ordered->next;
        ready().emplace_back(ordered->deviceId, ordered->code);
        delete ordered;
        ordered = next;
    }
    for (int i = 0; i < SessionReports::kPerTurn && !ready().empty(); ++i) {
        const auto [id, code] = ready().front();
        ready().pop_front();
        if (const DevicePtr device = DeviceInfo::fromId(id)) {
            QConnectEvent event(DeviceEventType::Connect, code);
            QCoreApplication::sendEvent(device.get(), &event);
        }
    }
    // The rest after the loop's other events (its timers, the window).
    if (!ready().empty())
        if (QCoreApplication* app = QCoreApplication::instance())
            postTake(app);
}

void postTake(QCoreApplication* app)
{
    QMetaObject::invokeMethod(app, [] { take(); }, Qt::QueuedConnection);
}

} // namespace

void SessionReports::post(quint64 deviceId, int code)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;   // no event loop would ever deliver it
    auto* report = new Report{deviceId, code, nullptr};
    Report* head = g_incoming.load(std::memory_order_relaxed);
    do {
        report->next = head;
    } while (!g_incoming.compare_exchange_weak(head, report, std::memory_order_release, std::memory_order_relaxed));
    // The first of a batch posts the call that takes it; so does the first
    // for a new application (the old one's call died with it).
    const bool newApp = g_postedFor.exchange(app) != app;
    if (!head || newApp)
        postTake(app);
}
