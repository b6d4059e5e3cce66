/*
 * Runs HTTP POSTs in a thread's own event loop and hands each completed reply to one callback. A
 * post from any thread is queued and becomes a send here, which creates the manager on first use
 * and connects the reply's signals; the finished handler then builds the result. The stopping flag
 * is shared between threads: once it is set, queued sends and finishing replies do nothing more.
 */
#include "device/web/DeviceNetworkThread.h"

#include "device/ThreadAnnotations.h"
#include "device/web/WebReplyBody.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslError>
#include <QTimer>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcWeb)

DeviceNetworkThread::DeviceNetworkThread(Done done) : m_done(std::move(done))
{
    setObjectName(QStringLiteral("DeviceNetwork"));
    // The QThread object belongs to the thread that created it, so without this move the queued
    // sends would run there and not in run()'s loop.
    m_calls.moveToThread(this);
}

DeviceNetworkThread::~DeviceNetworkThread()
{
    stop(5000);
}

void DeviceNetworkThread::post(quint64 ticket, const QNetworkRequest& request, const QByteArray& body, int deadlineMs)
{
    m_calls.post([this, ticket, request, body, deadlineMs] { send(ticket, request, body, deadlineMs); });
}

bool DeviceNetworkThread::stop(int waitMs)
{
    // Set before quit(), so that replies ended by the manager's deletion in run() already see it
    // and skip the callback.
    m_stopping.store(true);
    quit();
    if (!wait(QDeadlineTimer(waitMs)))
        return false;
    KT_HAPPENS_AFTER(this); // Qt's wait is invisible to ThreadSanitizer
    return true;
}

void DeviceNetworkThread::run()
{
    exec();
    // On this thread, as the manager and its replies live here; the replies
    // it aborts hand nothing back (m_stopping).
    delete m_manager;
    m_manager = nullptr;
    KT_HAPPENS_BEFORE(this);
}

void DeviceNetworkThread::send(quint64 ticket, const QNetworkRequest& request, const QByteArray& body, int deadlineMs)
{
    if (m_stopping.load())
        return;
    if (!m_manager)
        m_manager = new QNetworkAccessManager();
    QNetworkReply* reply = m_manager->post(request, body);
    reply->setReadBufferSize(WebReplyBody::kReadBufferBytes);
    // Shared by the handlers below, which run after send() has returned.
    auto taken = std::make_shared<WebReplyBody>();
    auto deadlinePassed = std::make_shared<bool>(false);
    if (deadlineMs > 0) {
        // The reply's own timer: it goes with the reply, and fires on this thread.
        auto* deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        // The flag goes up before abort(), because abort() leads to the finished handler, which
        // reads it to tell a missed deadline from other failures.
        QObject::connect(deadline, &QTimer::timeout, reply, [reply, deadlinePassed] {
            *deadlinePassed = true;
            reply->abort();
        });
        deadline->start(deadlineMs);
    }
    // Draining on each signal makes room in the limited read buffer. A refused append ends the
    // transfer at once, and the finished handler reports it as too large.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, taken] {
        if (!taken->append(reply->readAll()))
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError>& errors) {
        for (const QSslError& error : errors)
            qCDebug(lcWeb) << "https ssl err:" << int(error.error()) << "errstr:" << error.errorString()
                           << "url:" << reply->url();
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [reply](QNetworkReply::NetworkError code) {
        qCDebug(lcWeb) << code << reply->errorString();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, taken, deadlinePassed, ticket] {
        // The reply is still emitting its signal, so it cannot be deleted directly. This comes
        // before the stopping test so that it happens on both paths.
        reply->deleteLater();
        if (m_stopping.load())
            return;
        // Collects what arrived after the last readyRead; without it the end of the body could be
        // lost.
        if (!taken->tooLarge() && reply->isOpen()) // an aborted reply is closed
            taken->append(reply->readAll());
        WebReply done;
        done.error = reply->error();
        done.wwwAuthenticate = reply->rawHeader("WWW-Authenticate");
        done.tooLarge = taken->tooLarge();
        done.deadlinePassed = *deadlinePassed;
        // A body that was cut short is not parsed, and the object keeps its initial value.
        if (!done.tooLarge && !done.deadlinePassed)
            done.object = WebReplyBody::parseObject(taken->bytes());
        m_done(ticket, std::move(done));
    });
}
