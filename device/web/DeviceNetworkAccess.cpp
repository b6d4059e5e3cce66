#include "device/web/DeviceNetworkAccess.h"

#include "device/web/DeviceNetworkThread.h"
#include "device/web/QueuedCall.h"
#include "device/web/TurnPacer.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkRequest>

#include <array>
#include <memory>
#include <unordered_map>

namespace {

bool onGuiThread()
{
    return !QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The road's GUI-thread side and its network threads. Made on first use;
// ended by a post routine while the application object still exists, so no
// thread outlives Qt's globals.
class Road final
{
public:
    Road()
    {
        for (auto& thread : m_threads) {
            thread = std::make_unique<DeviceNetworkThread>([this](quint64 ticket, WebReply reply) {
                // On the network thread: the answer joins the GUI thread's queue.
                m_answers.post([this, ticket, reply = std::move(reply)] {
                    m_finishes.push([this, ticket, reply] { finish(ticket, reply); });
                });
            });
            thread->start();
        }
    }
    Q_DISABLE_COPY_MOVE(Road)

    ~Road()
    {
        for (auto& thread : m_threads) {
            // A thread that does not end must not be deleted under itself.
            if (!thread->stop(5000))
                (void)thread.release();
        }
    }

    static Road& ensure()
    {
        if (!s_road) {
            s_road = new Road();
            qAddPostRoutine(&Road::end);
        }
        return *s_road;
    }

    void post(const QNetworkRequest& request, const QByteArray& body, DeviceNetworkAccess::Finish finish,
              int deadlineMs)
    {
        const quint64 ticket = ++m_lastTicket;
        m_open.emplace(ticket, std::move(finish));
        DeviceNetworkThread* thread = m_threads[threadFor(request.url().host())].get();
        m_starts.push([thread, ticket, request, body, deadlineMs] { thread->post(ticket, request, body, deadlineMs); });
    }

private:
    static std::size_t threadFor(const QString& host)
    {
        // Consecutive device addresses fall on the threads in turn.
        const quint32 v4 = QHostAddress(host).toIPv4Address();
        return (v4 ? v4 : qHash(host)) % DeviceNetworkAccess::kThreads;
    }

    void finish(quint64 ticket, const WebReply& reply)
    {
        const auto it = m_open.find(ticket);
        if (it == m_open.end())
            return;
        const DeviceNetworkAccess::Finish done = std::move(it->second);
        m_open.erase(it);
        if (done)
            done(reply);
    }

    static void end()
    {
        delete std::exchange(s_road, nullptr);
    }

    static Road* s_road;
    QueuedCall m_answers; // GUI thread; deleted after the threads ended
    std::array<std::unique_ptr<DeviceNetworkThread>, DeviceNetworkAccess::kThreads> m_threads;
    TurnPacer m_starts{DeviceNetworkAccess::kStartsPerTurn};
    TurnPacer m_finishes{DeviceNetworkAccess::kFinishesPerTurn};
    std::unordered_map<quint64, DeviceNetworkAccess::Finish> m_open; // by ticket, GUI thread only
    quint64 m_lastTicket = 0;
};

Road* Road::s_road = nullptr;

} // namespace

void DeviceNetworkAccess::post(const QNetworkRequest& request, const QByteArray& body, Finish finish, int deadlineMs)
{
    Q_ASSERT(onGuiThread());
    Road::ensure().post(request, body, std::move(finish), deadlineMs);
}
