/*
 * Turns answers arriving on library threads into one device list per search round and posts one
 * end event for it. Each round gets a fresh number, which the libraries receive instead of a
 * pointer; callbacks resolve it through a locked registry, so a late answer finds no object or is
 * refused by its number. begin opens a round, addResult and addEndMarker feed it, finish closes it
 * and takeFinished passes the devices on. Locks are taken in the order closing lock, registry
 * lock, m_mutex.
 */
#include "discovery/LanSearchRound.h"

#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "device/FreedMemory.h"
#include "discovery/DeviceIpOrder.h"
#include "discovery/SearchResultJson.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "platform/devicelibs/KtSDKWrapper.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutexLocker>

Q_LOGGING_CATEGORY(lcSearchRound, "kt.discovery.round", QtWarningMsg)

std::atomic<int> LanSearchRound::watchdogMarginMs{2000};
std::atomic<int> LanSearchRound::maxDevices{LanSearchRound::kMaxDevices};
LanSearchRound::Starters LanSearchRound::starters = {&kt_start_multi_search, &KtOnvifSearchDevStart};

namespace {

// Round number -> its page object. Callbacks look up and run the intake
// under this lock, so a page being destroyed waits for them and later
// callbacks find nothing.
QMutex& registryMutex()
{
    static QMutex mutex;
    return mutex;
}

// Callers hold registryMutex. begin replaces an object's entry and the destructor removes it, so
// an object has at most one number here.
QHash<quint64, LanSearchRound*>& registry()
{
    static QHash<quint64, LanSearchRound*> rounds;
    return rounds;
}

// Starts at 1 because the number travels as the user pointer and callbacks ignore null. 0 is also
// the value of m_round before the first begin, so it must not name a real round.
std::atomic<quint64> nextRound{1};

QByteArray dedupKey(const SearchDevRsp& r)
{
    // MAC compared case-insensitively, IP as written.
    return SearchDevRsp::fieldBytes(r.ip) + '|' + SearchDevRsp::fieldBytes(r.mac).toLower();
}

// Runs fn for the page of round user under the closing lock and the
// registry lock; nothing once the application closes or the round is gone.
template <typename Fn>
void withRound(void* user, Fn fn)
{
    VdAppSetting* settings = VdAppSetting::GetInstance();
    settings->LockAppClosing();
    if (!settings->IsAppClosing()) {
        const quint64 round = quint64(reinterpret_cast<quintptr>(user));
        QMutexLocker lock(&registryMutex());
        // Lookup and fn share one hold of the registry lock, so the object cannot be destroyed
        // between them. fn must not call begin, which takes the same non-recursive mutex.
        if (LanSearchRound* page = registry().value(round, nullptr))
            fn(page, round);
    }
    settings->UnlockAppClosing();
}

} // namespace

// Carries the round number because the event waits in the queue: if begin opens another round
// before delivery, takeFinished sees the mismatch and refuses it.
class LanSearchRound::EndEvent final : public QEvent
{
public:
    explicit EndEvent(quint64 round) : QEvent(RoundEndEvent), round(round) {}
    const quint64 round;
};

LanSearchRound::LanSearchRound(QObject* eventTarget, QObject* parent)
    : QObject(parent), m_target(eventTarget ? eventTarget : this)
{
    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, &LanSearchRound::onWatchdog);
}

LanSearchRound::~LanSearchRound()
{
    {
        // Unregistering comes first: it waits for a callback still running in this object, and
        // afterwards no callback can reach m_pending, which is why it is read below without
        // m_mutex. The lock is released before stopSearches so that a callback blocked on it can
        // finish while the searches are being stopped.
        QMutexLocker lock(&registryMutex());
        registry().remove(m_round);
    }
    stopSearches();
    // Devices that never reached the device list are this object's.
    if (!m_handedOver) {
        for (DeviceInfo* d : m_pending)
            DeviceInfo::retire(d);
    }
}

// The searches run side by side, so the longest limit counts, not the sum. A plan with multiSearch
// and onvifSearch gives 3000; with the default margin of 2000, start sets the watchdog to 5000 ms.
int LanSearchRound::protocolTimeoutMs(const SearchPlan& plan)
{
    int ms = 0;
    if (plan.multiSearch || plan.plainMultiSearch)
        ms = std::max(ms, 3000); // the request's "timeout"
    if (plan.netSearch)
        ms = std::max(ms, 1500);
    if (plan.onvifSearch)
        ms = std::max(ms, 2000); // KtOnvifSetSearchTimeout(2, 2, 2) at start-up
    return ms;
}

quint64 LanSearchRound::begin(int edition, bool onvifView, int endMarkers, int watchdogMs)
{
    const quint64 round = nextRound.fetch_add(1);
    QList<DeviceInfo*> orphans;
    {
        // m_round changes only with both locks held, so it may be read under either one. A
        // callback sees the old round or the completely prepared new one, nothing in between.
        QMutexLocker registryLock(&registryMutex());
        registry().remove(m_round);
        QMutexLocker lock(&m_mutex);
        // Devices already handed over belong to the receiver. Only a list that was never taken is
        // collected here, and it is retired after both locks are released.
        if (!m_handedOver)
            orphans = m_pending;
        m_pending.clear();
        m_index.clear();
        m_dropped = 0;
        m_round = round;
        m_edition = edition;
        m_onvifView = onvifView;
        m_markersLeft = endMarkers;
        m_running = true;
        m_handedOver = false;
        registry().insert(round, this);
    }
    for (DeviceInfo* d : orphans)
        DeviceInfo::retire(d);
    // The previous round's devices go now (here, or through the page's retire queue).
    FreedMemory::returnSoon();
    // Zero or less means no watchdog: the round then ends by its markers alone.
    if (watchdogMs > 0)
        m_watchdog.start(watchdogMs);
    else
        m_watchdog.stop();
    return round;
}

SearchPlan LanSearchRound::start(int edition, int protocol, bool onvifView)
{
    const SearchPlan plan = SearchPlan::forRound(edition, protocol, onvifView);
    // The old searches are stopped before begin issues a new number, so whatever they still report
    // carries the old one and cannot use up a marker of the new round.
    for (auto& h : m_multiHandles) {
        if (h != 0)
            kt_stop_multi_search(h);
        h = 0;
    }
    if (m_onvifHandle != 0) {
        KtOnvifHandle h = m_onvifHandle;
        KtOnvifSearchDevStop(&h);
        m_onvifHandle = 0;
    }
    // The round must be open before any search starts: an answer may arrive while a starter is
    // still running, and without a registered round it would be lost.
    const quint64 round =
        begin(edition, onvifView, plan.endMarkers, protocolTimeoutMs(plan) + watchdogMarginMs.load());
    void* user = userOf(round);
    int failedStarts = 0;
    if (plan.multiSearch) {
        const std::string request = buildMultiSearchRequest(edition, true);
        m_multiHandles[0] = starters.multiSearch(request.c_str(), &LanSearchRound::multiSearchCallback, user);
        failedStarts += m_multiHandles[0] == 0;
    }
    if (plan.plainMultiSearch) {
        const std::string request = buildMultiSearchRequest(edition, false);
        m_multiHandles[1] = starters.multiSearch(request.c_str(), &LanSearchRound::multiSearchCallback, user);
        failedStarts += m_multiHandles[1] == 0;
    }
    // The ONVIF search and the net search report through the same callback and round, so each null
    // record they deliver counts as one end marker.
    NetSearchBlock block;
    block.callback = &LanSearchRound::netSearchCallback;
    block.user = user;
    block.deviceKind = deviceKindByte(edition);
    if (plan.onvifSearch) {
        m_onvifHandle = starters.onvifSearch(&block);
        failedStarts += m_onvifHandle == 0;
    }
    if (plan.netSearch)
        KtNetSearchDev(&block); // ends with a null record even when the probe failed
    // A search that cannot start sends no marker: it counts as its own.
    for (int i = 0; i < failedStarts; ++i) {
        qCWarning(lcSearchRound) << "a search of round" << round << "did not start";
        addEndMarker(round);
    }
    return plan;
}

void LanSearchRound::stopSearches()
{
    m_watchdog.stop();
    if (m_onvifHandle != 0) {
        KtOnvifHandle h = m_onvifHandle;
        KtOnvifSearchDevStop(&h);
        m_onvifHandle = 0;
    }
    for (auto& h : m_multiHandles) {
        if (h != 0)
            kt_stop_multi_search(h);
        h = 0;
    }
}

int LanSearchRound::netSearchCallback(const SearchDevRsp* record, void* user)
{
    if (user == nullptr)
        return 0;
    try {
        withRound(user, [record](LanSearchRound* page, quint64 round) {
            if (record == nullptr)
                page->addEndMarker(round);
            else
                page->addResult(round, record, 0, std::string());
        });
    } catch (...) {
        qCWarning(lcSearchRound) << "search result dropped: out of memory";
    }
    // A record that was dropped or came too late still returns 1; only a null user returns 0.
    return 1;
}

void LanSearchRound::multiSearchCallback(const char* json, void* user)
{
    if (user == nullptr)
        return;
    try {
        withRound(user, [json](LanSearchRound* page, quint64 round) {
            if (json == nullptr) {
                page->addEndMarker(round);
                return;
            }
            // Zeroed first, so a field the parser does not set reads as empty. The origin 1 passed
            // below tells these answers from the net callback's 0, a difference addResult uses
            // when merging duplicates.
            SearchDevRsp record = SearchDevRsp::zeroed();
            std::string devLimit;
            if (!parseMultiSearchResult(json, &record, &devLimit)) {
                // One bad answer must not end the round for every device.
                qCWarning(lcSearchRound) << "malformed multi-search result dropped";
                KT_LOG(QStringLiteral("malformed multi-search result dropped (%1 bytes)").arg(std::strlen(json)));
                return;
            }
            page->addResult(round, &record, 1, devLimit);
        });
    } catch (...) {
        qCWarning(lcSearchRound) << "search result dropped: out of memory";
    }
}

// Works as multiSearchCallback does, with another parser and an empty devLimit. Its origin is 1
// too, so addResult treats both kinds of answer alike.
void LanSearchRound::extranetSearchCallback(const char* json, void* user)
{
    if (user == nullptr)
        return;
    try {
        withRound(user, [json](LanSearchRound* page, quint64 round) {
            if (json == nullptr) {
                page->addEndMarker(round);
                return;
            }
            SearchDevRsp record = SearchDevRsp::zeroed();
            if (!parseExtranetResult(json, &record)) {
                // Not the end of the search: the other devices still answer.
                qCWarning(lcSearchRound) << "malformed range-search result dropped";
                KT_LOG(QStringLiteral("malformed range-search result dropped (%1 bytes)").arg(std::strlen(json)));
                return;
            }
            page->addResult(round, &record, 1, std::string());
        });
    } catch (...) {
        qCWarning(lcSearchRound) << "search result dropped: out of memory";
    }
}

// Works in two locked steps and builds the device between them, so other threads do not wait for
// the construction. The state is checked twice because the round may end, or the list fill up, in
// the meantime.
void LanSearchRound::addResult(quint64 round, const SearchDevRsp* record, int origin,
                               const std::string& devLimit)
{
    if (record == nullptr) {
        addEndMarker(round);
        return;
    }
    bool onvifView = false;
    int edition = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (round != m_round || !m_running)
            return;
        // A full round makes no device for a newcomer (a flooding host's answers cost nothing).
        if (m_pending.size() >= maxDevices.load() && !m_index.contains(dedupKey(*record))) {
            // Counts answers, not distinct devices: a refused key is not remembered, so one
            // newcomer answering three times adds 3. A key already listed passes even when the
            // list is full, since it can only replace an entry.
            ++m_dropped;
            return;
        }
        onvifView = m_onvifView;
        edition = m_edition;
    }
    auto* device = new DeviceInfo();
    device->origin = origin;
    device->setSearchResult(record, devLimit, onvifView);
    const QByteArray key = dedupKey(device->record.get());
    bool keep = true;
    DeviceInfo* replaced = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        if (round != m_round || !m_running) {
            keep = false;
        } else {
            auto it = m_index.find(key);
            if (it == m_index.end() && m_pending.size() >= maxDevices.load()) {
                ++m_dropped;
                keep = false;
            } else if (it == m_index.end()) {
                // Qt lets an object be pushed to another thread only from the thread it lives in,
                // so the move is made here by the creating thread, before the GUI thread can get
                // the device from the list.
                device->moveToThread(QCoreApplication::instance()->thread());
                m_index.insert(key, m_pending.size());
                m_pending.append(device);
            } else {
                DeviceInfo* listed = m_pending.at(it.value());
                // The first answer for a key normally wins. In editions 34 and 11 an entry of
                // origin 0 gives way to one of another origin, which is then marked 2. A key at
                // position 4 keeps slot 4, so m_index stays right; a third answer finds origin 2
                // and is discarded.
                if ((edition == 34 || edition == 11) && listed->origin == 0 && origin != 0) {
                    device->origin = 2;
                    device->moveToThread(QCoreApplication::instance()->thread());
                    m_pending[it.value()] = device;
                    replaced = listed;
                } else {
                    keep = false;
                }
            }
        }
    }
    if (!keep)
        delete device; // never shared
    if (replaced)
        DeviceInfo::retire(replaced);
}

void LanSearchRound::addEndMarker(quint64 round)
{
    bool last = false;
    {
        QMutexLocker lock(&m_mutex);
        if (round != m_round || !m_running)
            return; // a marker of an earlier round
        // Testing for zero or below also covers a round begun with no markers: the first one to
        // arrive ends it. finish runs after the unlock because it takes the same non-recursive
        // mutex.
        last = --m_markersLeft <= 0;
    }
    if (last)
        finish(round);
}

void LanSearchRound::finish(quint64 round)
{
    int kept = 0;
    int dropped = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (round != m_round || !m_running)
            return;
        // Cleared under the lock to settle the race between the last marker and the watchdog:
        // whichever comes second finds it false and returns, so a round posts one event.
        m_running = false;
        kept = m_pending.size();
        dropped = m_dropped;
    }
    if (dropped > 0)
        KT_LOG(QStringLiteral("search round kept %1 devices, its bound; %2 more answers dropped").arg(kept).arg(dropped));
    QCoreApplication::postEvent(m_target, new EndEvent(round));
}

void LanSearchRound::onWatchdog()
{
    quint64 round = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_running)
            return;
        // The last marker may still end the round between this unlock and finish; finish then
        // returns without posting again.
        round = m_round;
    }
    qCWarning(lcSearchRound) << "round" << round << "ended by its watchdog";
    KT_LOG(QStringLiteral("search round ended without all end markers"));
    finish(round);
}

bool LanSearchRound::takeFinished(QEvent* event, QList<DeviceInfo*>* sorted)
{
    if (event == nullptr || event->type() != RoundEndEvent)
        return false;
    // Event number 1002 is not tied to this class, so the cast decides, and an event of another
    // class is refused.
    auto* end = dynamic_cast<EndEvent*>(event);
    QMutexLocker lock(&m_mutex);
    if (end == nullptr || end->round != m_round || m_running || m_handedOver)
        return false;
    m_watchdog.stop();
    // Sorting moves the entries, which makes the positions in m_index wrong, so it is emptied.
    // m_pending keeps its entries, and m_handedOver tells begin and the destructor not to retire
    // them.
    sortByDeviceIp(m_pending);
    m_index.clear();
    m_handedOver = true;
    if (sorted)
        *sorted = m_pending;
    return true;
}

quint64 LanSearchRound::currentRound() const
{
    QMutexLocker lock(&m_mutex);
    return m_round;
}

bool LanSearchRound::isRunning() const
{
    QMutexLocker lock(&m_mutex);
    return m_running;
}

int LanSearchRound::pendingCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_pending.size();
}

// Scans in list order: arrival order during a round, IP order after takeFinished. A 0 can also be
// the matching device's own port value.
int LanSearchRound::webPortByIp(const QString& ip) const
{
    QMutexLocker lock(&m_mutex);
    for (DeviceInfo* d : m_pending) {
        if (d->ip() == ip)
            return d->webPort();
    }
    return 0;
}
