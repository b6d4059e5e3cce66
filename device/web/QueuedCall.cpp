/*
 * Wraps a function in a private event type, queues it to the receiver and unwraps it in event()
 * once the receiver's thread dispatches it. Qt's queue owns the posted event and deletes it after
 * delivery.
 */
#include "device/web/QueuedCall.h"

#include "device/ThreadAnnotations.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

const QEvent::Type kCallEvent = QEvent::Type(QEvent::registerEventType());

class CallEvent final : public QEvent
{
public:
    explicit CallEvent(std::function<void()> call) : QEvent(kCallEvent), call(std::move(call))
    {
        KT_HAPPENS_BEFORE(this); // whole before it is posted
    }
    std::function<void()> call;
};

} // namespace

void QueuedCall::post(std::function<void()> call)
{
    QCoreApplication::postEvent(this, new CallEvent(std::move(call)));
}

bool QueuedCall::event(QEvent* event)
{
    KT_HAPPENS_AFTER(event); // before the event is read at all
    if (event->type() != kCallEvent)
        return QObject::event(event);
    // An empty function is skipped, since calling it would throw std::bad_function_call; the event
    // still counts as handled.
    if (auto& call = static_cast<CallEvent*>(event)->call)
        call();
    return true;
}
