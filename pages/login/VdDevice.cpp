/*
 * Opens, tracks and closes one device session at a time, over either of two libraries. Login
 * creates a Ticket that the library hands back to its callbacks; these store what they learn in
 * the shared Gate and post an event, and customEvent then passes the status on to the owner. A
 * generation number ties each ticket and event to its login, and Logout raises it, so answers from
 * an earlier session are recognised and dropped. Gate fields are read and written under its mutex,
 * whereas address, user and password are plain members used outside it.
 */
#include "pages/login/VdDevice.h"

#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "device/SessionEditionTables.h"
#include "device/json/JsonRead.h"
#include "device/json/ParseJsonText.h"
#include "pages/login/SessionJobs.h"

#include <QCoreApplication>

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

// A state posted by a library callback to the session: the generation of
// the session it belongs to.
class SessionStateEvent final : public QEvent
{
public:
    SessionStateEvent(int c, quint64 g) : QEvent(DeviceEventType::Connect), code(c), generation(g) {}
    int code;
    quint64 generation;
};

// Codes outside this list are ignored by OnConnectStatus: 101 goes through, 102 changes nothing.
constexpr std::uint32_t kPassedCodes[] = {2, 101, 103, 104, 105, 106, 107, 108, 109, 112, 125, 156};

bool passedOn(std::uint32_t code)
{
    return std::find(std::begin(kPassedCodes), std::end(kPassedCodes), code) != std::end(kPassedCodes);
}

} // namespace

// What library threads and the GUI thread share, under one lock. The session
// object may be gone; then device is null and callbacks do nothing.
struct VdDevice::Gate
{
    std::mutex mutex;
    VdDevice* device = nullptr;
    quint64 generation = 1;
    int status = Closed;
    int port = 0;
    QByteArray deviceBlock;
    std::string cookie;
    std::string token;
    bool https = false;
    KtNetHandle netHandle = 0;

    // Under mutex: the answer belongs to the open session.
    bool current(quint64 g) const { return device && generation == g; }
    // Call with the mutex held and after current() has confirmed the device, since postEvent needs
    // a live receiver. The event queue takes ownership of the new event.
    void post(int code)
    {
        QCoreApplication::postEvent(device, new SessionStateEvent(code, generation));
    }
};

// One login: the user data of its library calls, alive until its stop has run.
struct VdDevice::Ticket
{
    // Shared ownership keeps the gate valid for a callback that runs after the VdDevice itself is
    // gone.
    std::shared_ptr<Gate> gate;
    quint64 generation = 0;
    KtNetHandle net = 0;
    KtWrapperHandle wrapper = 0;
};

VdDevice::VdDevice(QObject* parent) : QObject(parent), m_gate(std::make_shared<Gate>())
{
    m_gate->device = this;
    m_gate->deviceBlock = QByteArray(SessionRoad::DeviceBlockSize, '\0');
}

// Logout comes first because it hands the open ticket to the stop task. Clearing the device
// pointer under the lock then makes current() false for callbacks that are still to come.
VdDevice::~VdDevice()
{
    Logout();
    std::lock_guard<std::mutex> lock(m_gate->mutex);
    m_gate->device = nullptr;
}

int VdDevice::status() const
{
    std::lock_guard<std::mutex> lock(m_gate->mutex);
    return m_gate->status;
}

void VdDevice::setStatus(int status)
{
    std::lock_guard<std::mutex> lock(m_gate->mutex);
    m_gate->status = status;
}

int VdDevice::port() const
{
    std::lock_guard<std::mutex> lock(m_gate->mutex);
    return m_gate->port;
}

quint64 VdDevice::generation() const
{
    std::lock_guard<std::mutex> lock(m_gate->mutex);
    return m_gate->generation;
}

// The fields taken from the gate are copied under one lock, so generation, status, handle and web
// credentials belong to the same moment.
VdSession VdDevice::snapshot() const
{
    VdSession s;
    s.webRoad = m_webRoad;
    s.edition = VdAppSetting::GetInstance()->edition;
    s.ip = m_ip;
    s.user = m_user;
    s.password = m_password;
    std::lock_guard<std::mutex> lock(m_gate->mutex);
    s.generation = m_gate->generation;
    s.status = m_gate->status;
    s.port = m_gate->port;
    s.cookie = m_gate->cookie;
    s.token = m_gate->token;
    s.https = m_gate->https;
    s.netHandle = m_gate->netHandle;
    s.deviceBlock = m_gate->deviceBlock;
    return s;
}

void VdDevice::Login(const QString& ip, int port, const QString& user, const QString& password)
{
    // Has to precede the assignments below because it clears the same members. It also raises the
    // generation, so the new ticket gets a number that no earlier session used.
    Logout();
    m_ip = ip;
    m_user = user;
    m_password = password;
    m_webRoad = !SessionRoad::libraryRoad();
    const int edition = VdAppSetting::GetInstance()->edition;

    std::lock_guard<std::mutex> lock(m_gate->mutex);
    m_gate->port = port;
    m_ticket = new Ticket{m_gate, m_gate->generation, 0, 0};
    // The lock is held through the start: a callback waits until the handle is stored.
    if (!m_webRoad) {
        // These byte arrays own the text the record points to, so they must live until the start
        // call has returned.
        const QByteArray ipText = ip.toUtf8();
        const QByteArray userText = user.toUtf8();
        const QByteArray passwordText = password.toUtf8();
        NetConnectRecord rec;
        rec.ip = ipText.constData();
        rec.port = port;
        rec.user = userText.constData();
        rec.password = passwordText.constData();
        rec.userData = m_ticket;
        rec.statusCallback = &VdDevice::OnConnectStatus;
        rec.deviceKind = deviceKindFor(edition);
        m_ticket->net = KtNetConnectionStartEx(&rec);
        m_gate->netHandle = m_ticket->net;
        return;
    }
    m_ticket->wrapper = kt_create_device();
    Json::Value login(Json::objectValue);
    login["ip or id"] = ip.toStdString();
    login["user"] = user.toStdString();
    login["password"] = password.toStdString();
    login["ddns id server addr"] = "";
    login["p2p type"] = "ip";
    login["oem type"] = makerCodeFor(edition);
    login["protocol"] = "auto";
    login["port"] = port;
    std::string text = Json::writeString(Json::StreamWriterBuilder(), login);
    WrapperLoginRecord rec;
    rec.device = m_ticket->wrapper;
    rec.loginJson = text.c_str();
    rec.resultCallback = &VdDevice::OnLoginCallback;
    rec.user = m_ticket;
    // Set before the request goes out, so an answer arriving right after the lock is released
    // overwrites the pending state and not the other way round.
    m_gate->status = LoginPending;
    kt_device_login_ex(&rec);
    // The serialized text contains the password, so it is overwritten before its memory is
    // released.
    std::fill(text.begin(), text.end(), '\0');
}

void VdDevice::Logout()
{
    Ticket* ticket = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_gate->mutex);
        // Every answer of the closed session is stale from here on.
        ++m_gate->generation;
        m_gate->status = Closed;
        m_gate->port = 0;
        m_gate->netHandle = 0;
        // Leaves m_ticket null, so a second Logout, such as the destructor's, finds nothing to
        // stop and each ticket is handed over once.
        std::swap(ticket, m_ticket);
    }
    m_ip.clear();
    m_user.clear();
    m_password.clear();
    if (ticket)
        SessionJobs::RunSurely([ticket] { stopSession(ticket); });
}

void VdDevice::stopSession(Ticket* ticket)
{
    // The libraries wait for a callback in flight; none runs after these return.
    if (ticket->net)
        KtNetConnectionStop(&ticket->net);
    if (ticket->wrapper) {
        kt_device_logout(ticket->wrapper);
        kt_destroy_device(ticket->wrapper);
    }
    // The ticket goes last, because it is the user data of the callbacks that the calls above
    // bring to an end.
    delete ticket;
}

// For a connection the device information is fetched between two locked sections, so the library
// call does not hold up the GUI thread. The generation is tested again afterwards because the
// session may have been closed in the meantime.
void VdDevice::OnConnectStatus(std::uint32_t code, void* user)
{
    auto* ticket = static_cast<Ticket*>(user);
    if (!ticket || !passedOn(code))
        return;
    Gate& gate = *ticket->gate;
    QByteArray block;
    if (code == Connected) {
        KtNetHandle handle = 0;
        {
            std::lock_guard<std::mutex> lock(gate.mutex);
            if (!gate.current(ticket->generation))
                return;
            handle = ticket->net;
        }
        block = QByteArray(SessionRoad::DeviceBlockSize, '\0');
        KtNetGetDevInfo(handle, block.data(), block.size());
    }
    std::lock_guard<std::mutex> lock(gate.mutex);
    if (!gate.current(ticket->generation))
        return;
    // Stored before the event is posted, so whoever reacts to the connected state already finds
    // the matching block in a snapshot.
    if (code == Connected)
        gate.deviceBlock = block;
    const int state = code == kNetStatusNotActivated ? int(NotActivated) : int(code);
    gate.status = state;
    gate.post(state);
}

void VdDevice::OnLoginCallback(const char* json, void* user)
{
    auto* ticket = static_cast<Ticket*>(user);
    if (!json || !ticket)
        return;
    {
        std::lock_guard<std::mutex> lock(ticket->gate->mutex);
        if (!ticket->gate->current(ticket->generation) || ticket->wrapper == 0)
            return;
    }
    // The session object is reached only through the gate, under its lock.
    VdDevice::OnLoginReply(ticket, json);
}

// Parsing and the device type query happen before the lock is taken; from there on the generation
// decides whether the answer still counts.
void VdDevice::OnLoginReply(Ticket* ticket, const char* json)
{
    Json::CharReaderBuilder builder;
    Json::Value reply;
    const bool parsed = ParseJsonText(builder, json, &reply, nullptr) && reply.isObject();
    const std::string state = parsed ? JsonRead::textOr(JsonRead::member(reply, "status")) : std::string();
    const std::int32_t type = state == "success" ? kt_get_device_type(ticket->wrapper) : 0;

    Gate& gate = *ticket->gate;
    std::lock_guard<std::mutex> lock(gate.mutex);
    if (!gate.current(ticket->generation))
        return;
    // Stays -1 for a status text that none of the branches knows, and such a reply leaves the
    // session unchanged. Text that is not a JSON object counts as Closed.
    int code = -1;
    if (!parsed) {
        code = Closed;
    } else if (state == "success") {
        const Json::Value& info = JsonRead::member(reply, "info");
        gate.cookie = JsonRead::textOr(JsonRead::member(info, "cookie"));
        gate.token = JsonRead::textOr(JsonRead::member(info, "token"));
        gate.https = JsonRead::boolOr(JsonRead::member(info, "is_https"), false);
        // The device may name another port than the one entered; without one the entered port
        // stays.
        gate.port = JsonRead::intOr(JsonRead::member(info, "port"), gate.port);
        // A type of -1 fills all eight bytes with FF, while 5 gives 05 and seven zero bytes on a
        // little-endian machine.
        const std::int64_t wide = type; // sign-extended into the block's first 8 bytes
        gate.deviceBlock.fill('\0');
        std::memcpy(gate.deviceBlock.data(), &wide, sizeof wide);
        code = Connected;
    } else if (state == "login_failed_or_block") {
        code = LoginBlocked;
    } else if (state == "user or password error") {
        code = BadPassword;
    } else if (state == "not activated") {
        code = NotActivated;
    } else if (state == "close") {
        code = Closed;
    }
    if (code < 0)
        return;
    gate.status = code;
    gate.post(code);
}

void VdDevice::customEvent(QEvent* event)
{
    if (event->type() != DeviceEventType::Connect)
        return;
    if (auto* state = dynamic_cast<SessionStateEvent*>(event)) {
        if (state->generation != generation())
            return; // a late answer of a closed session
    }
    // The status is read now and not taken from the event. If 101 and then 112 are stored before
    // the first event is delivered, the owner receives 112 twice.
    const int now = status();
    if (owner)
        QCoreApplication::postEvent(owner, new QConnectEvent(DeviceEventType::Connect, now));
    // The owner's event is only queued, so this runs first and the owner handles the closed state
    // with the session's fields already cleared.
    if (now == Closed)
        Logout();
}
