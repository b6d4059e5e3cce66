// Login and logout on the three device-library roads, and the session
// callbacks that turn each library answer into a posted QConnectEvent.
#include "device/DeviceInfo.h"

#include "device/IPv4Text.h"

#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "device/DeviceJsonText.h"
#include "device/EventTables.h"
#include "device/GuiBatchList.h"
#include "device/SessionEditionTables.h"
#include "device/PooledCalls.h"
#include "device/SessionReports.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "platform/devicelibs/KtSDKWrapper.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>
#include <QPointer>
#include <QTimer>

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

Q_LOGGING_CATEGORY(lcSession, "kt.device.session", QtWarningMsg)

std::atomic<int> DeviceInfo::sessionStartTimeoutMs{30000};

namespace {

// Session codes that the status callback passes on.
constexpr std::uint32_t kPassedStatusCodes[] = {2, 3, 4, 101, 103, 104, 105, 106, 107, 108, 109, 112, 125};
// Posted when a library refuses a session start, and when a start is never answered.
constexpr int kStartRefusedCode = 109;
constexpr int kNoAnswerCode = 106;


void postConnect(DeviceInfo* device, int code)
{
    postDeviceEvent(device, new QConnectEvent(DeviceEventType::Connect, code));
}

// The user data of a session's callbacks: the device id and the session's
// number, so that a late answer of a session already closed is dropped.
constexpr int kSessionShift = 40;
constexpr quint64 kIdMask = (quint64(1) << kSessionShift) - 1;

void* sessionUser(quint64 id, quint32 session)
{
    return reinterpret_cast<void*>(quintptr((quint64(session & 0xffffff) << kSessionShift) | (id & kIdMask)));
}

// The device of a session callback, held, when that session is still its
// current one; waits for a session start in progress first.
template <typename Mutexes>
DevicePtr sessionDevice(void* user, Mutexes mutexes)
{
    const quint64 value = quint64(reinterpret_cast<quintptr>(user));
    DevicePtr device = DeviceInfo::fromId(value & kIdMask);
    if (!device)
        return device;
    {
        QMutexLocker startLock(mutexes(device.get()));
    }
    if ((device->currentSession() & 0xffffff) != quint32(value >> kSessionShift))
        return DevicePtr();
    return device;
}

// Library stop calls can wait for a request in flight (the wrapper's logout
// is a web request); off the GUI thread they hold no one up.
struct SessionClose
{
    DeviceInfo::SessionRoad road;
    std::int32_t session;
    std::int32_t wrapper;
};

void closeSessions(const SessionClose& close);

// Closes asked for on the GUI thread are taken from one list by a few pool
// tasks. A close is some microseconds of kernel work: with four tasks at
// most, ten thousand closes trailed the last finish by 20-40 ms; twelve keep
// pace with the finishes. After a shut-down the pool runs them here instead.
void closeOnPool(const SessionClose& close)
{
    static PooledCalls* const closes = new PooledCalls(12, 16, 0);   // pool tasks may run at exit
    closes->add([close] { closeSessions(close); });
}

void closeSessions(const SessionClose& close)
{
    if (close.session != 0) {
        if (close.road == DeviceInfo::RoadOnvif) {
            KtOnvifHandle handle = KtOnvifHandle(close.session);
            KtOnvifConnectionStop(&handle);
        } else {
            KtNetHandle handle = KtNetHandle(close.session);
            KtNetConnectionStop(&handle);
        }
    }
    if (close.wrapper != 0) {
        // The web logout runs on the library's event loop; no worker waits for it.
        kt_device_logout_async(KtWrapperHandle(close.wrapper));
        kt_destroy_device(KtWrapperHandle(close.wrapper));
    }
}


} // namespace

DeviceInfo::SessionRoad DeviceInfo::chooseRoad(bool withOnvif) const
{
    const VdAppSetting* settings = VdAppSetting::GetInstance();
    const int edition = settings->edition;
    if (withOnvif && isOnvif)
        return RoadOnvif;
    if ((edition == 34 || edition == 11) && settings->searchPageCurrent)
        return origin == 0 ? RoadKtNet : RoadWrapper;
    if (edition == 43 || edition == 44)
        return RoadWrapper;
    return settings->protocol == 0 ? RoadWrapper : RoadKtNet;
}

void DeviceInfo::loginDevice()
{
    const SessionRoad road = chooseRoad(true);
    const QByteArray ipText = ip().toLatin1();
    const QByteArray userText = user.toUtf8();
    const QByteArray passwordText = password.reveal().toUtf8();

    if (road == RoadWrapper) {
        const int port = webPort();
        if (userText.isEmpty() || passwordText.isEmpty() || ipText.isEmpty() || port < 1 || port > 65535) {
            postConnect(this, 103);
            return;
        }
    }

    QMutexLocker startLock(&m_loginMutex);
    m_sessionRoad.store(road);
    void* const userData = sessionUser(id(), m_sessionNumber.fetch_add(1) + 1);
    armSessionWatchdog();
    bool accepted = false;

    switch (road) {
    case RoadOnvif: {
        OnvifConnectRecord rec;
        rec.ip = ipText.constData();
        rec.port = webPort();
        rec.user = userText.constData();
        rec.password = passwordText.constData();
        rec.userData = userData;
        rec.statusCallback = &DeviceInfo::connectionCallback;
        const KtOnvifHandle handle = KtOnvifConnectionStart(&rec);
        sessionHandle.store(std::int32_t(handle));
        accepted = handle != 0;
        break;
    }
    case RoadKtNet: {
        NetConnectRecord rec;
        rec.ip = ipText.constData();
        rec.port = mediaPort();
        rec.user = userText.constData();
        rec.password = passwordText.constData();
        rec.userData = userData;
        rec.messageCallback = &DeviceInfo::messageCallback;
        rec.statusCallback = &DeviceInfo::connectionCallback;
        rec.deviceKind = deviceKindFor(VdAppSetting::GetInstance()->edition);
        const KtNetHandle handle = KtNetConnectionStartEx(&rec);
        sessionHandle.store(std::int32_t(handle));
        accepted = handle != 0;
        break;
    }
    case RoadWrapper:
    default: {
        if (wrapperHandle.load() == 0)
            wrapperHandle.store(std::int32_t(kt_create_device()));
        setStatus(4); // a wrapper login is running
        Json::Value login(Json::objectValue);
        login["ip or id"] = ipText.toStdString();
        login["user"] = userText.toStdString();
        login["password"] = passwordText.toStdString();
        login["ddns id server addr"] = "";
        login["p2p type"] = "ip";
        login["oem type"] = makerCodeFor(VdAppSetting::GetInstance()->edition);
        login["protocol"] = "auto";
        login["port"] = webPort();
        login["enable_new_cgi_check"] = true;
        // The video-format flow needs the session to report the device back
        // after its restart (code 101 again); no other operation asks for it.
        if (operation.load() == OperationVideoFormatSet)
            login["keep session"] = true;
        const std::string text = Json::writeString(Json::StreamWriterBuilder(), login);
        WrapperLoginRecord rec;
        rec.device = KtWrapperHandle(wrapperHandle.load());
        rec.loginJson = text.c_str();
        rec.resultCallback = &DeviceInfo::loginCallback;
        rec.notifyCallback = &DeviceInfo::loginNotifyCallback;
        rec.user = userData;
        accepted = rec.device != 0 && kt_device_login_ex(&rec) == 0;
        break;
    }
    }

    if (accepted) {
        setBusy(true);
        return;
    }
    // A refused start ends the operation through the handler like any
    // failed session, so the pages hear of it.
    disarmSessionWatchdog();
    qCWarning(lcSession) << "session start refused" << this;
    postConnect(this, kStartRefusedCode);
}

void DeviceInfo::logoutDevice(int callerLine)
{
    Q_UNUSED(callerLine)
    {
        // Waits for a session start in progress, so its handle is seen.
        QMutexLocker startLock(&m_loginMutex);
    }
    disarmSessionWatchdog();
    // Later answers of the closed session are dropped.
    m_sessionNumber.fetch_add(1);
    // Close whatever this device holds, by the library that opened it.
    SessionRoad road = SessionRoad(m_sessionRoad.exchange(RoadNone));
    if (road == RoadNone && isOnvif)
        road = RoadOnvif;
    const SessionClose close{road, sessionHandle.exchange(0), wrapperHandle.exchange(0)};
    if (close.session != 0 || close.wrapper != 0) {
        if (QThread::currentThread() == thread())
            closeOnPool(close);
        else
            closeSessions(close);
    }
    setBusy(false);
    Q_EMIT logout();
}

void DeviceInfo::connectionCallback(std::uint32_t code, void* user)
{
    if (std::find(std::begin(kPassedStatusCodes), std::end(kPassedStatusCodes), code)
        == std::end(kPassedStatusCodes))
        return;
    const DevicePtr device = sessionDevice(user, [](DeviceInfo* d) { return &d->m_loginMutex; });
    if (device)
        SessionReports::post(device->id(), int(code));
}

void DeviceInfo::messageCallback(std::uint16_t type, std::uint32_t, std::uint32_t, void* user)
{
    if (type != kNetMessageForcedLogout)
        return;
    const DevicePtr device = sessionDevice(user, [](DeviceInfo* d) { return &d->m_loginMutex; });
    if (device)
        SessionReports::post(device->id(), 113);
}

void DeviceInfo::loginCallback(const char* json, void* user)
{
    if (!json)
        return;
    const DevicePtr device = sessionDevice(user, [](DeviceInfo* d) { return &d->m_loginMutex; });
    if (!device || device->wrapperHandle.load() == 0)
        return;
    device->onLoginResult(json, device.get());
}

void DeviceInfo::loginNotifyCallback(std::uint32_t, std::uint32_t, void*)
{
}

void DeviceInfo::onLoginResult(const char* json, DeviceInfo* target)
{
    if (!target)
        return;
    Json::Value root;
    if (!DeviceJsonText::parseObject(json, &root)) {
        target->setBusy(false);
        postConnect(target, 3);
        return;
    }
    const QByteArray state = DeviceJsonText::stringMember(root, "status");
    if (state == "success") {
        const Json::Value& info = root["info"];
        const QByteArray cookieText = DeviceJsonText::stringMember(info, "cookie");
        const QByteArray tokenText = DeviceJsonText::stringMember(info, "token");
        // The cookie and token go into request headers: refuse texts that
        // could end a header line or carry control characters.
        if (!DeviceJsonText::isHeaderSafe(cookieText) || !DeviceJsonText::isHeaderSafe(tokenText)) {
            qCWarning(lcSession) << "login reply with an unusable session cookie or token" << target;
            target->setBusy(false);
            postConnect(target, 3);
            return;
        }
        target->cookie = cookieText;
        target->csrfToken = tokenText;
        target->https.store(DeviceJsonText::boolMember(info, "is_https"));
        // A port outside 1..65535 is not one (never masked: 65616 is not 80);
        // the record keeps the port it had.
        const qint64 port = DeviceJsonText::intMember(info, "port", -1);
        if (isPortNumber(port)) {
            target->newWebPort.store(quint16(port));
            target->record.update([port](SearchDevRsp& r) { r.webPort = std::int32_t(port); });
        }
        target->deviceType.store(kt_get_device_type(KtWrapperHandle(target->wrapperHandle.load())));
        postConnect(target, 101);
    } else if (state == "login_failed_or_block") {
        target->status.store(1);
        target->setBusy(false);
        postConnect(target, 105);
    } else if (state == "user or password error") {
        target->status.store(3);
        target->setBusy(false);
        postConnect(target, 104);
    } else if (state == "not activated") {
        // Factory-new since the search: ends as the batch's own check would.
        target->status.store(EventTables::NotActivatedStatus);
        target->setBusy(false);
        postConnect(target, EventTables::NotActivatedCode);
    } else if (state == "offline") {
        // A kept session lost its device (a restart): code 3, the session stays.
        postConnect(target, 3);
    } else if (state == "close") {
        if (target->status.load() == 4) {
            target->setBusy(false);
            postConnect(target, 3);
        }
    }
}

namespace {

// One GUI-thread timer for the session watchdogs of every device: a timer per
// device would put thousands into Qt's timer list, whose inserts are linear.
class SessionWatchdogs final : public QObject
{
public:
    using Clock = std::chrono::steady_clock;

    static SessionWatchdogs* instance()
    {
        static QPointer<SessionWatchdogs> watchdogs;
        if (!watchdogs)
            watchdogs = new SessionWatchdogs(QCoreApplication::instance());
        return watchdogs;
    }

    // GUI thread. `check` runs at `due`, unless the device is gone.
    void arm(QPointer<DeviceInfo> device, Clock::time_point due, std::function<void()> check)
    {
        m_due.emplace(due, Entry{std::move(device), std::move(check)});
        if (!m_timer.isActive() || due < m_next)
            restart();
    }

private:
    struct Entry
    {
        QPointer<DeviceInfo> device;
        std::function<void()> check;
    };

    explicit SessionWatchdogs(QObject* parent) : QObject(parent)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &SessionWatchdogs::fire);
    }

    void restart()
    {
        if (m_due.empty())
            return;
        m_next = m_due.begin()->first;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_next - Clock::now()).count();
        m_timer.start(int(std::max<qint64>(0, left)));
    }

    void fire()
    {
        const auto now = Clock::now();
        while (!m_due.empty() && m_due.begin()->first <= now) {
            Entry entry = std::move(m_due.begin()->second);
            m_due.erase(m_due.begin());
            if (entry.device)
                entry.check();
        }
        restart();
    }

    QTimer m_timer;
    Clock::time_point m_next;
    std::multimap<Clock::time_point, Entry> m_due;
};

// Watchdogs armed on worker threads wait here for the GUI thread, which takes
// them all at once: one posted call for a batch of session starts, where a
// call per start made the GUI thread take a thousand events and every worker
// wait on its event queue's lock. The list takes no lock: thirty workers at a
// low priority arm watchdogs at once, and one preempted while it held a lock
// made the others wait for it (a session start then took ten times its work).
struct PendingWatchdog
{
    QPointer<DeviceInfo> device;
    SessionWatchdogs::Clock::time_point due;
    std::function<void()> check;
    PendingWatchdog* next = nullptr;
};
GuiBatchList<PendingWatchdog>& pendingWatchdogs()
{
    static GuiBatchList<PendingWatchdog> list;
    return list;
}

void takePendingWatchdogs()
{
    PendingWatchdog* taken = pendingWatchdogs().takeNewestFirst();
    SessionWatchdogs* watchdogs = SessionWatchdogs::instance();
    // Armed by due time, so the list's order (newest first) does not matter.
    while (taken) {
        std::unique_ptr<PendingWatchdog> p(taken);
        taken = p->next;
        watchdogs->arm(std::move(p->device), p->due, std::move(p->check));
    }
}

void queueWatchdog(DeviceInfo* device, int ms, std::function<void()> check)
{
    if (!QCoreApplication::instance())
        return;   // no event loop would ever run it
    auto* p = new PendingWatchdog{QPointer<DeviceInfo>(device),
                                  SessionWatchdogs::Clock::now() + std::chrono::milliseconds(ms), std::move(check)};
    pendingWatchdogs().push(p, [] { takePendingWatchdogs(); });
}

} // namespace

void DeviceInfo::armSessionWatchdog()
{
    const quint64 ticket = m_sessionWatch.fetch_add(1) + 1;
    const int ms = sessionStartTimeoutMs.load();
    // The check runs on the GUI thread; a deleted device drops it.
    queueWatchdog(this, ms, [this, ticket] {
        if (m_sessionWatch.load() != ticket)
            return;
        qCWarning(lcSession) << "no session report in time" << this;
        postConnect(this, kNoAnswerCode);
    });
}
