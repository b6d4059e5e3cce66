#pragma once
// Searches the LAN again and again to find known devices by MAC address (the
// upgrade manager after a reboot, the video-format flow after a restart). It
// keeps the latest record of every MAC in a map and emits searched() when
// both searches of a round (multi-search and KtNetSearchDev) have ended.
//
// It lives on a worker QThread of its owner; start and stop are called across
// threads (start queued, stop blocking-queued). The libraries call back on
// their own threads with the searcher's id as user data, never its address:
// a callback that comes after the searcher is gone (KtNetSearchDev cannot be
// stopped) finds nothing and is dropped, and the destructor waits for a
// callback in flight.
#include "discovery/SearchDevRsp.h"

#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

class DeviceSearcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceSearcher)

public:
    using SearchRspMap = QMap<QString, SearchDevRsp>;

    DeviceSearcher();
    ~DeviceSearcher() override;

    // A copy of the result map, taken under the searcher mutex (any thread).
    SearchRspMap results() const;

    // Library callbacks; user is the searcher's id.
    static void multiSearchCallback(const char* json, void* user);
    static int netSearchCallback(const SearchDevRsp* record, void* user);

    // Registers SearchRspMap with the meta-type system (the result checker
    // does it when it is made).
    static void registerMetaType();

public Q_SLOTS:
    void start();
    void stop();
    // One result (protocol 1 multi-search, 0 KtNetSearchDev), or with a null
    // record one end marker. Library threads. A round keeps at most
    // LanSearchRound::maxDevices devices; the rest are dropped.
    void addDeviceInfo(const SearchDevRsp* devInfo, int protocol);

Q_SIGNALS:
    // A round is complete; emitted on a library thread (connect queued).
    void searched();

private:
    void doSearch();
    void stopMultiSearches();

    const quint64 m_id;
    // The edition when the searcher was made (read on its and the library threads).
    std::atomic<int> m_edition{0};
    mutable std::mutex m_mutex; // the map and m_bCheckEx (a standard mutex: seen by thread checkers)
    SearchRspMap m_results;
    int m_dropped = 0;          // new devices past the round's bound
    bool m_bCheckEx = false;
    // Searcher thread only.
    std::uint32_t m_multiHandles[2] = {0, 0};
};

Q_DECLARE_METATYPE(DeviceSearcher::SearchRspMap)
