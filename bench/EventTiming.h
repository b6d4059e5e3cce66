#pragma once
// Times the events the GUI thread delivers: the time spent in them, and the
// longest one with its type and the class of its receiver.
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>

namespace bench {

class EventTiming final
{
public:
    // Runs `deliver` (which hands `event` to `receiver`) and counts its time.
    template <class Deliver>
    bool time(QObject* receiver, QEvent* event, Deliver deliver)
    {
        // Taken before delivery: a deferred delete frees the receiver, and the
        // event itself may be gone afterwards. The name is static data.
        const int type = int(event->type());
        const char* receiverClass = receiver ? receiver->metaObject()->className() : "";
        QElapsedTimer t;
        t.start();
        const bool result = deliver();
        const qint64 ns = t.nsecsElapsed();
        busyNs += ns;
        if (ns > longestNs) {
            longestNs = ns;
            longestType = type;
            longestReceiver = receiverClass;
        }
        return result;
    }

    qint64 longestNs = 0;
    qint64 busyNs = 0;    // time in events, nested ones counted twice
    int longestType = 0;
    const char* longestReceiver = "";
};

} // namespace bench
