#pragma once
// Taking the events posted to a device without handling them, and a device
// owner that retires it the way the application does.
#include "device/DeviceEvents.h"
#include "device/DeviceInfo.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPair>
#include <QVector>

#include <memory>

namespace testutil {

// Retires the device and lets its deferred delete run at once.
struct DeviceDeleter
{
    void operator()(DeviceInfo* device) const
    {
        DeviceInfo::retire(device);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
using DeviceHandle = std::unique_ptr<DeviceInfo, DeviceDeleter>;

// Records the device events it filters as (type, code); code is -1 for an
// event that carries none.
class EventCatcher final : public QObject
{
public:
    QVector<QPair<int, int>> seen;

    bool eventFilter(QObject*, QEvent* event) override
    {
        const int type = int(event->type());
        if (type < QEvent::User)
            return false;
        int code = -1;
        if (auto* e = dynamic_cast<QConnectEvent*>(event))
            code = e->code;
        else if (auto* e = dynamic_cast<QUpgradeEvent*>(event))
            code = e->code;
        else if (auto* e = dynamic_cast<QMultiEvent*>(event))
            code = e->code;
        else if (auto* e = dynamic_cast<QVideoFormatEvent*>(event))
            code = e->code;
        seen.push_back({type, code});
        return true;
    }
    bool has(int type, int code) const { return seen.contains(qMakePair(type, code)); }
};

// Hands the events posted to device so far to catcher instead of the device.
inline void deliver(DeviceInfo* device, EventCatcher& catcher)
{
    device->installEventFilter(&catcher);
    QCoreApplication::sendPostedEvents(device, 0);
    device->removeEventFilter(&catcher);
}

// The events posted to device so far, taken without being handled.
inline QVector<QPair<int, int>> posted(DeviceInfo* device)
{
    EventCatcher catcher;
    deliver(device, catcher);
    return catcher.seen;
}

} // namespace testutil
