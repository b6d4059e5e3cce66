#pragma once
// One network thread of the Qt network road: its own event loop and its own
// QNetworkAccessManager, made on this thread at its first request, so the
// manager's HTTP work and every reply signal (body chunks, TLS errors,
// finished) run here, never on the GUI thread. A finished reply is handed
// back as a WebReply value; nothing of a device is ever touched here.
#include "device/web/QueuedCall.h"
#include "device/web/WebReply.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>

class QNetworkAccessManager;

class DeviceNetworkThread final : public QThread
{
public:
    // Called on this thread once a reply is complete (not after stop()).
    using Done = std::function<void(quint64 ticket, WebReply reply)>;

    explicit DeviceNetworkThread(Done done);
    Q_DISABLE_COPY_MOVE(DeviceNetworkThread)
    ~DeviceNetworkThread() override;

    // Any thread: queues the POST for this thread's manager. The reply is
    // aborted when it is not whole deadlineMs after it was sent (0: never).
    void post(quint64 ticket, const QNetworkRequest& request, const QByteArray& body, int deadlineMs);
    // Ends the loop; replies still open are dropped unanswered. Waits at most
    // waitMs; false when the thread did not end in time.
    bool stop(int waitMs);

protected:
    void run() override;

private:
    void send(quint64 ticket, const QNetworkRequest& request, const QByteArray& body, int deadlineMs);

    const Done m_done;
    QueuedCall m_calls; // lives on this thread: queued sends run here
    QNetworkAccessManager* m_manager = nullptr; // this thread's only
    std::atomic<bool> m_stopping{false};
};
