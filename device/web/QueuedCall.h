#pragma once
// A receiver that runs functions on its own thread, posted from any thread
// through Qt's event queue. The hand-off is marked for ThreadSanitizer (Qt 5
// is not built with it, so the queue's ordering is invisible to it): what
// the poster wrote before post() is seen by the call.
#include <QObject>

#include <functional>

class QueuedCall final : public QObject
{
public:
    QueuedCall() = default;
    Q_DISABLE_COPY_MOVE(QueuedCall)

    // Any thread. Dropped unrun when this object is deleted first.
    void post(std::function<void()> call);

protected:
    bool event(QEvent* event) override;
};
