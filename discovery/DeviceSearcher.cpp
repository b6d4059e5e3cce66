#include "discovery/DeviceSearcher.h"

#include "app/VdAppSetting.h"
#include "device/FreedMemory.h"
#include "discovery/LanSearchRound.h"
#include "discovery/SearchResultJson.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtSDKWrapper.h"

#include <QDebug>
#include <QHash>

#include <cstring>

namespace {

// Shared by every searcher: of the two multi-search markers of an edition-42
// round exactly one counts.
std::atomic<bool> edition42Skip{false};

// Live searchers by id. Callbacks look their searcher up and run under this
// lock, so a searcher's destructor waits for a callback in flight.
std::mutex registryMutex;
QHash<quint64, DeviceSearcher*>& registry()
{
    // Never destroyed: a late library callback during exit still finds a map.
    static auto* map = new QHash<quint64, DeviceSearcher*>;
    return *map;
}
std::atomic<quint64> nextId{1};

void* userOf(quint64 id) { return reinterpret_cast<void*>(static_cast<quintptr>(id)); }

template <typename F>
bool withSearcher(void* user, F&& f)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    DeviceSearcher* searcher = registry().value(quint64(reinterpret_cast<quintptr>(user)));
    if (!searcher)
        return false;
    f(searcher);
    return true;
}

} // namespace

DeviceSearcher::DeviceSearcher() : QObject(nullptr), m_id(nextId.fetch_add(1))
{
    m_edition.store(VdAppSetting::GetInstance()->edition);
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().insert(m_id, this);
}

DeviceSearcher::~DeviceSearcher()
{
    stopMultiSearches();
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().remove(m_id);
}

void DeviceSearcher::registerMetaType()
{
    qRegisterMetaType<DeviceSearcher::SearchRspMap>("SearchRspMap");
    qRegisterMetaType<DeviceSearcher::SearchRspMap>("DeviceSearcher::SearchRspMap");
}

DeviceSearcher::SearchRspMap DeviceSearcher::results() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_results;
}

void DeviceSearcher::start()
{
    qDebug() << "searcher start";
    doSearch();
}

void DeviceSearcher::stop()
{
    stopMultiSearches();
}

void DeviceSearcher::stopMultiSearches()
{
    for (auto& handle : m_multiHandles) {
        if (handle != 0)
            kt_stop_multi_search(handle);
        handle = 0;
    }
}

void DeviceSearcher::doSearch()
{
    stopMultiSearches();
    {
        // A round stopped before its end gave no marker: the new round's
        // markers count from none, or its half-way marker would end it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results = SearchRspMap();
        m_dropped = 0;
        m_bCheckEx = false;
    }
    FreedMemory::returnSoon();   // the previous round's records, made on library threads
    // The edition of the searcher's making: settings are the owner thread's.
    const int edition = m_edition.load();
    const std::string request = buildMultiSearchRequest(edition, true);
    m_multiHandles[0] = kt_start_multi_search(request.c_str(), &DeviceSearcher::multiSearchCallback, userOf(m_id));
    if (edition == 42) {
        const std::string plain = buildMultiSearchRequest(edition, false);
        m_multiHandles[1] = kt_start_multi_search(plain.c_str(), &DeviceSearcher::multiSearchCallback, userOf(m_id));
    }
    NetSearchBlock block;
    block.callback = &DeviceSearcher::netSearchCallback;
    block.user = userOf(m_id);
    block.deviceKind = deviceKindByte(edition);
    KtNetSearchDev(&block);
}

void DeviceSearcher::multiSearchCallback(const char* json, void* user)
{
    if (!user)
        return;
    SearchDevRsp record = SearchDevRsp::zeroed();
    std::string devLimit;
    // An answer that does not parse counts as the search's end marker.
    const bool parsed = json != nullptr && parseMultiSearchResult(json, &record, &devLimit);
    withSearcher(user, [&](DeviceSearcher* searcher) { searcher->addDeviceInfo(parsed ? &record : nullptr, 1); });
}

int DeviceSearcher::netSearchCallback(const SearchDevRsp* record, void* user)
{
    if (!user)
        return 0;
    withSearcher(user, [&](DeviceSearcher* searcher) { searcher->addDeviceInfo(record, 0); });
    return 1;
}

void DeviceSearcher::addDeviceInfo(const SearchDevRsp* devInfo, int protocol)
{
    if (devInfo) {
        SearchDevRsp copy;
        std::memcpy(&copy, devInfo, sizeof copy);
        if (protocol == 0) {
            std::memset(copy.devId, 0, sizeof copy.devId);
            std::memset(copy.devEnc, 0, sizeof copy.devEnc);
            copy.analogNum = copy.analogCount;
        }
        const QString key = QString::fromUtf8(SearchDevRsp::fieldBytes(copy.mac));
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool known = m_results.contains(key);
        if (!known && m_results.size() >= LanSearchRound::maxDevices.load())
            ++m_dropped;
        else if (protocol == 1 || !known)
            m_results.insert(key, copy);
        return;
    }
    bool emitNow = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        qDebug() << "addDeviceInfo nullptr: protocol=" << protocol << " m_bCheckEx=" << m_bCheckEx;
    }
    if (m_edition.load() == 42 && protocol != 0) {
        bool was = edition42Skip.load();
        while (!edition42Skip.compare_exchange_weak(was, !was)) {
        }
        if (!was) // the toggle is now true: this marker does not count
            return;
    }
    int kept = 0;
    int dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        emitNow = m_bCheckEx;
        m_bCheckEx = !m_bCheckEx;
        kept = m_results.size();
        dropped = emitNow ? m_dropped : 0;
    }
    if (dropped > 0)
        KT_LOG(QStringLiteral("search round kept %1 devices, its bound; %2 more answers dropped").arg(kept).arg(dropped));
    if (emitNow)
        Q_EMIT searched();
}
