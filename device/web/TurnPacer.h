#pragma once
// Runs queued work on the GUI thread, at most a fixed number of items in one
// event-loop turn: a burst of a thousand requests or replies is spread over
// many short turns, so the window keeps painting and timers keep firing.
// GUI thread only; items run in the order given.
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

class TurnPacer final
{
public:
    explicit TurnPacer(int perTurn);
    Q_DISABLE_COPY_MOVE(TurnPacer)

    // Queues `work` for the next turn that has room.
    void push(std::function<void()> work);
    int waiting() const { return int(m_waiting.size()); }

private:
    void runTurn();

    const int m_perTurn;
    std::deque<std::function<void()>> m_waiting;
    // Zero-interval single shot: it fires once per pass of the event loop,
    // after the pass's other events, and is armed again while work waits.
    QTimer m_turn;
};
