#pragma once
// The longest time the GUI thread was busy: the longest gap between the
// ticks of a 1 ms timer while the meter runs.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace bench {

class GuiStallMeter final
{
public:
    GuiStallMeter()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_ticker.start(1);
    }
    // Stops; the stall that ends now counts too. Milliseconds.
    double stop()
    {
        tick();
        m_ticker.stop();
        return m_longest / 1e6;
    }
    // Nanoseconds since start.
    qint64 elapsedNs() const { return m_clock.nsecsElapsed(); }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }

    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace bench
