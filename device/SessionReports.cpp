#include "device/SessionReports.h"

#include "device/DeviceEvents.h"
#include "device/DeviceInfo.h"
#include "device/GuiBatchList.h"

#include <QCoreApplication>

#include <deque>
#include <utility>

namespace {

struct Report
{
    quint64 deviceId = 0;
    int code = 0;
    Report* next = nullptr;
};

GuiBatchList<Report>& incoming()
{
    static GuiBatchList<Report> list;
    return list;
}

// GUI thread only: taken reports in the order they were made. A handler that
// runs a nested event loop may take the next ones there; the order holds.
std::deque<std::pair<quint64, int>>& ready()
{
    static std::deque<std::pair<quint64, int>> list;
    return list;
}

void take();

void postTake(QCoreApplication* app)
{
    QMetaObject::invokeMethod(app, [] { take(); }, Qt::QueuedConnection);
}

void take()
{
    Report* ordered = incoming().takeOldestFirst();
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

} // namespace

void SessionReports::post(quint64 deviceId, int code)
{
    incoming().push(new Report{deviceId, code, nullptr}, [] { take(); });
}
