#pragma once
// One LAN search round of the search page, without widgets: starts the
// searches of the round's plan, takes the results on library threads
// (de-duplicated by IP and MAC with a hash, so intake stays linear), counts
// the end markers of this round only and ends a round whose markers never
// come with a watchdog. The end is event 1002 posted to the event target;
// the target hands that event to takeFinished for the sorted list.
#include "discovery/SearchPlan.h"
#include "platform/devicelibs/SearchRoundKeys.h"

#include <QEvent>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <string>

class DeviceInfo;
struct NetSearchBlock;
struct SearchDevRsp;

class LanSearchRound final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LanSearchRound)

public:
    static constexpr QEvent::Type RoundEndEvent = QEvent::Type(1002);
    // The devices one round keeps: far more than any LAN holds. A host that
    // answers with more (made-up records) has the rest dropped, so a flooded
    // round costs bounded memory. The same bound as each library search's.
    static constexpr int kMaxDevices = int(devicelibs::SearchRoundKeys::kMaxDevices);
    // The bound in force (kMaxDevices; tests lower it). The upgrade manager's
    // searcher keeps to it too.
    static std::atomic<int> maxDevices;
    // Time granted after the searches' own time-out before the watchdog ends
    // a round (tests lower it).
    static std::atomic<int> watchdogMarginMs;

    explicit LanSearchRound(QObject* eventTarget, QObject* parent = nullptr);
    ~LanSearchRound() override;

    // GUI thread. Drops the previous round's devices that never reached the
    // device list, stops what can be stopped and starts the plan's searches.
    SearchPlan start(int edition, int protocol, bool onvifView);
    // The same without starting any library search (tests feed the intake);
    // a positive watchdogMs ends the round after that long at the latest.
    quint64 begin(int edition, bool onvifView, int endMarkers, int watchdogMs);
    // Stops the multi-searches and the ONVIF search of the round.
    void stopSearches();

    // The searches' own time-out of a plan, in milliseconds.
    static int protocolTimeoutMs(const SearchPlan& plan);

    // The library starters the round uses (tests replace them to make a
    // start fail); a 0 handle means the search did not start.
    struct Starters
    {
        std::uint32_t (*multiSearch)(const char* json, void (*callback)(const char*, void*), void* user);
        std::uint32_t (*onvifSearch)(const NetSearchBlock* block);
    };
    static Starters starters;

    // Library callbacks; user is the round number.
    static int netSearchCallback(const SearchDevRsp* record, void* user);
    static void multiSearchCallback(const char* json, void* user);
    // The range search of the wrapper (extranet page): its result names.
    static void extranetSearchCallback(const char* json, void* user);
    // The library user data of a round.
    static void* userOf(quint64 round) { return reinterpret_cast<void*>(static_cast<quintptr>(round)); }

    // Intake (any thread): a null record is an end marker. Results and
    // markers of another round are dropped.
    void addResult(quint64 round, const SearchDevRsp* record, int origin, const std::string& devLimit);
    void addEndMarker(quint64 round);

    // GUI thread, on RoundEndEvent: true and the round's devices sorted by IP
    // when the event ends the current round.
    bool takeFinished(QEvent* event, QList<DeviceInfo*>* sorted);

    quint64 currentRound() const;
    bool isRunning() const;
    int pendingCount() const;
    // webPort of the first pending device with that IP; 0 when none.
    int webPortByIp(const QString& ip) const;

private:
    class EndEvent;
    void finish(quint64 round);
    void onWatchdog();

    QObject* const m_target;
    mutable QMutex m_mutex;
    // Guarded by m_mutex.
    quint64 m_round = 0;
    int m_edition = 0;
    bool m_onvifView = false;
    int m_markersLeft = 0;
    bool m_running = false;
    bool m_handedOver = false;
    QList<DeviceInfo*> m_pending;
    QHash<QByteArray, int> m_index; // IP|mac (lower case) -> position in m_pending
    int m_dropped = 0;              // new devices past kMaxDevices this round

    // GUI thread only.
    std::uint32_t m_multiHandles[2] = {0, 0};
    std::uint32_t m_onvifHandle = 0;
    QTimer m_watchdog;
};
