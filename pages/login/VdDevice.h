#pragma once
// The login page's session with one device: over KtNet, or over the wrapper
// login with the device's web session (cookie, CSRF token, https, port). Every
// state change reaches the owner as a posted QConnectEvent 1000 carrying the
// session's status at the time of delivery.
//
// Threads: Login, Logout and customEvent run on the GUI thread and never wait
// for the network (closing a session goes to a worker). The library callbacks
// write the shared fields under the session's own lock and post to the
// session; an answer for a session that has been closed (or replaced by a
// newer login) is dropped, both in the callback and on delivery.
#include "pages/login/VdSession.h"

#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtSDKWrapper.h"

#include <QObject>
#include <QString>

#include <memory>

class VdDevice final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VdDevice)

public:
    enum SessionStatus : int {
        Disconnected = 2, // also: the entered port is the device's web port
        Closed = 3,
        LoginPending = 100,
        Connected = 101,
        BadPassword = 104,
        LoginBlocked = 105,
        ForcedClose = 112,
        FirstPasswordSet = 125,
        // The device has no password yet (the library's login answer 125, the
        // wrapper's "not activated"). Kept apart from FirstPasswordSet, which
        // the login page sets.
        NotActivated = 93,
    };

    explicit VdDevice(QObject* parent = nullptr);
    ~VdDevice() override;

    // Closes any open session, then starts a new one; returns at once.
    void Login(const QString& ip, int port, const QString& user, const QString& password);
    // Closes the session at once (the library stop runs on a worker); posts nothing.
    void Logout();

    // Library callbacks; user is the session's ticket.
    static void OnConnectStatus(std::uint32_t code, void* user);
    static void OnLoginCallback(const char* json, void* user);

    QObject* owner = nullptr;

    int status() const;
    // The login page's own states (2 and 125).
    void setStatus(int status);
    QString ip() const { return m_ip; }
    int port() const;
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    bool isOpen() const { return m_ticket != nullptr; }
    quint64 generation() const;
    // A copy of everything a request needs.
    VdSession snapshot() const;

protected:
    void customEvent(QEvent* event) override;

private:
    struct Gate;
    struct Ticket;
    static void OnLoginReply(Ticket* ticket, const char* json);
    static void stopSession(Ticket* ticket);

    std::shared_ptr<Gate> m_gate;
    Ticket* m_ticket = nullptr; // the open session's; handed to the stop task on logout
    QString m_ip;
    QString m_user;
    QString m_password;
    bool m_webRoad = false;
};
