/*
 * Keeps a FIFO of functions and drains it from a zero-interval timer, which is armed again as long
 * as work is left.
 */
#include "device/web/TurnPacer.h"

TurnPacer::TurnPacer(int perTurn) : m_perTurn(perTurn)
{
    m_turn.setSingleShot(true);
    m_turn.setInterval(0);
    QObject::connect(&m_turn, &QTimer::timeout, [this] { runTurn(); });
}

void TurnPacer::push(std::function<void()> work)
{
    m_waiting.push_back(std::move(work));
    if (!m_turn.isActive())
        m_turn.start();
}

void TurnPacer::runTurn()
{
    // Work run now may queue more; it waits for a later turn.
    for (int n = std::min<int>(m_perTurn, int(m_waiting.size())); n > 0; --n) {
        // The item leaves the queue before it runs, because work() may call push() and change the
        // deque.
        std::function<void()> work = std::move(m_waiting.front());
        m_waiting.pop_front();
        work();
    }
    if (!m_waiting.empty() && !m_turn.isActive())
        m_turn.start();
}
