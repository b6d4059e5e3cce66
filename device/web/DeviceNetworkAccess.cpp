#include "device/web/DeviceNetworkAccess.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QThread>
#include <QTimer>

#include <deque>

namespace {

bool onGuiThread()
{
    return !QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Counts the starts of the current turn; a zero timer marks the turn's end.
class StartPacer final
{
public:
    void start(std::function<void()> send)
    {
        if (m_waiting.empty() && m_startedThisTurn < DeviceNetworkAccess::kStartsPerTurn) {
            ++m_startedThisTurn;
            armTurn();
            send();
            return;
        }
        m_waiting.push_back(std::move(send));
        armTurn();
    }

private:
    void armTurn()
    {
        if (!m_turn) {
            m_turn = new QTimer();   // never deleted, as the manager
            m_turn->setSingleShot(true);
            m_turn->setInterval(0);
            QObject::connect(m_turn, &QTimer::timeout, [this] { nextTurn(); });
        }
        if (!m_turn->isActive())
            m_turn->start();
    }

    void nextTurn()
    {
        m_startedThisTurn = 0;
        while (!m_waiting.empty() && m_startedThisTurn < DeviceNetworkAccess::kStartsPerTurn) {
            std::function<void()> send = std::move(m_waiting.front());
            m_waiting.pop_front();
            ++m_startedThisTurn;
            send();
        }
        if (m_startedThisTurn > 0)
            armTurn();
    }

    std::deque<std::function<void()>> m_waiting;
    int m_startedThisTurn = 0;
    QTimer* m_turn = nullptr;
};

} // namespace

QNetworkAccessManager* DeviceNetworkAccess::manager()
{
    // Only the GUI thread calls this; the first call creates the manager there.
    Q_ASSERT(onGuiThread());
    static QNetworkAccessManager* const instance = new QNetworkAccessManager();
    return instance;
}

void DeviceNetworkAccess::start(std::function<void()> send)
{
    Q_ASSERT(onGuiThread());
    static StartPacer pacer;
    pacer.start(std::move(send));
}
