#include "operations/RediscoveryRounds.h"

#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "device/DeviceInfo.h"
#include "device/DeviceJsonText.h"
#include "device/DeviceOperation.h"
#include "device/UpgradeVersionCheck.h"
#include "device/WorkerPool.h"
#include "discovery/SearchDevRsp.h"
#include "discovery/SearchResultJson.h"
#include "operations/AutoUpgradeTask.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtSDKWrapper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <map>
#include <mutex>

Q_LOGGING_CATEGORY(lcRediscovery, "kt.device.rediscovery", QtWarningMsg)

std::atomic<int> RediscoveryRounds::watchdogMarginMs{2000};
RediscoveryRounds::Starters RediscoveryRounds::starters = {&kt_start_multi_search, &KtNetSearchDev};

namespace {

using RediscoveryRounds::Road;

constexpr int kBadText = 11016;
constexpr int kRoads = 2;
// A round's start waits at most this share of a round for more devices to
// join: a few searches run at once, and no device waits long for its first.
constexpr int kGatherShare = 8;
constexpr int kLeastGatherMs = 20;

struct Round
{
    Road road = Road::Wrapper;
    QVector<quint64> members;              // device ids
    QHash<QString, QVector<quint64>> byMac; // lower-case MAC -> device ids
    QHash<quint64, QByteArray> versionSeen; // the firmware each member reported in this round
    std::uint32_t job = 0;                  // the multi search, once started
};

// Rounds running now, by number: the library threads' side.
struct Running
{
    std::mutex mutex;
    std::map<quint64, Round> rounds;
    quint64 next = 1;
    quint64 started = 0;
};

Running& running()
{
    static Running state;
    return state;
}

// Devices waiting for the next round of a road: the GUI thread's side.
struct Waiting
{
    QVector<quint64> devices;
    qint64 lastStartMs = 0;
    bool startQueued = false;
};

Waiting& waiting(Road road)
{
    static Waiting state[kRoads];
    return state[int(road)];
}

int searchMs(Road road)
{
    return road == Road::KtNet ? RediscoveryRounds::NetSearchMs : AutoUpgradeTask::rediscoveryRoundMs.load();
}

int roundLimit(Road road)
{
    return road == Road::KtNet ? DeviceInfo::netRediscoveryRounds.load() : DeviceInfo::wrapperRediscoveryRounds.load();
}

void* userOf(quint64 round)
{
    return reinterpret_cast<void*>(static_cast<quintptr>(round));
}

quint64 roundOf(void* user)
{
    return quint64(reinterpret_cast<quintptr>(user));
}

// The device still waits in this round: it is alive and has not left the
// re-discovery since it joined.
DevicePtr member(quint64 id, quint64 round)
{
    DevicePtr device = DeviceInfo::fromId(id);
    if (!device || device->operation.load() != OperationAutoUpgradeRediscovery
        || device->rediscoveryTicket.load() != round)
        return DevicePtr();
    return device;
}

void post(DeviceInfo* device, int code)
{
    postDeviceEvent(device, new QUpgradeEvent(DeviceEventType::AutoRediscovery, code));
}

// A result of a running round: every member with that MAC is marked seen.
// Called with the lock held.
void match(quint64 number, Round& round, const QString& mac, const QByteArray& version)
{
    const QString key = mac.toLower();
    if (key.isEmpty())
        return;
    const auto it = round.byMac.constFind(key);
    if (it == round.byMac.constEnd())
        return;
    for (quint64 id : it.value()) {
        const DevicePtr device = member(id, number);
        if (!device || device->rediscoveryFound.load())
            continue;
        device->noteRediscoveredMac();
        round.versionSeen.insert(id, version);
    }
}

// Ends a round and tells each member. A whole round is one the search ran
// through to its end marker: only that marks an unseen device as away.
void endRound(quint64 number, bool whole)
{
    std::lock_guard<std::mutex> lock(running().mutex);
    const auto it = running().rounds.find(number);
    if (it == running().rounds.end())
        return; // ended already
    const Round round = std::move(it->second);
    running().rounds.erase(it);
    const int limit = roundLimit(round.road);
    for (quint64 id : round.members) {
        const DevicePtr device = member(id, number);
        if (!device)
            continue;
        int code = device->rediscoveryRoundEnd(limit, whole);
        // Found again: the row shows the firmware the device reported, and
        // the chain goes on only when that firmware is a new one.
        const QByteArray version = round.versionSeen.value(id);
        if (code == DeviceInfo::RediscoveryFoundCode) {
            if (!version.isEmpty())
                device->record.update([&version](SearchDevRsp& r) { SearchDevRsp::setField(r.software, version); });
            if (!UpgradeVersionCheck::showsUpgrade(device->versionBeforeChain.get(), QString::fromUtf8(version),
                                                   VdAppSetting::GetInstance()->edition))
                code = DeviceInfo::RediscoveryUnchangedCode;
        }
        post(device.get(), code);
    }
}

void stopSearchJob(void* job)
{
    kt_stop_multi_search(KtJobHandle(reinterpret_cast<quintptr>(job)));
}

// The round's search gave no end marker in time: it ends without it, and its
// search is stopped on a worker (a stop waits for the search's thread).
void onWatchdog(quint64 number)
{
    std::uint32_t job = 0;
    {
        std::lock_guard<std::mutex> lock(running().mutex);
        const auto it = running().rounds.find(number);
        if (it == running().rounds.end())
            return;
        job = it->second.job;
    }
    qCWarning(lcRediscovery) << "re-discovery round" << number << "ended by its watchdog";
    endRound(number, false);
    if (job != 0)
        WorkerPool::GetInstance()->addTask(&stopSearchJob, reinterpret_cast<void*>(quintptr(job)), 1, &stopSearchJob);
}

std::uint32_t startSearch(Road road, quint64 number)
{
    const int edition = VdAppSetting::GetInstance()->edition;
    if (road == Road::KtNet) {
        NetSearchBlock block;
        block.callback = &RediscoveryRounds::netSearchCallback;
        block.user = userOf(number);
        block.deviceKind = edition == 56 ? 0 : deviceKindByte(edition);
        return std::uint32_t(RediscoveryRounds::starters.netSearch(&block));
    }
    const std::string request = AutoUpgradeTask::rediscoveryRequest(edition);
    return RediscoveryRounds::starters.multiSearch(request.c_str(), &RediscoveryRounds::multiSearchCallback,
                                                   userOf(number));
}

void startRound(Road road)
{
    Waiting& queue = waiting(road);
    queue.startQueued = false;
    queue.lastStartMs = QDateTime::currentMSecsSinceEpoch();
    Round round;
    round.road = road;
    quint64 number = 0;
    {
        std::lock_guard<std::mutex> lock(running().mutex);
        number = running().next++;
    }
    QSet<quint64> taken;
    for (quint64 id : qAsConst(queue.devices)) {
        const DevicePtr device = member(id, 0);
        if (!device || taken.contains(id))
            continue;
        taken.insert(id);
        device->rediscoveryTicket.store(number);
        device->rediscoverySeenThisRound.store(false);
        round.members.append(id);
        round.byMac[device->mac().toLower()].append(id);
    }
    queue.devices.clear();
    if (round.members.isEmpty())
        return;
    {
        // In place before the search starts: its first result may come at once.
        std::lock_guard<std::mutex> lock(running().mutex);
        running().rounds.emplace(number, std::move(round));
        ++running().started;
    }
    const std::uint32_t job = startSearch(road, number);
    if (job == 0) {
        qCWarning(lcRediscovery) << "re-discovery round" << number << "did not start";
        endRound(number, false);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(running().mutex);
        const auto it = running().rounds.find(number);
        if (it != running().rounds.end() && road == Road::Wrapper)
            it->second.job = job;
    }
    QTimer::singleShot(searchMs(road) + RediscoveryRounds::watchdogMarginMs.load(), QCoreApplication::instance(),
                       [number] { onWatchdog(number); });
}

} // namespace

void RediscoveryRounds::join(DeviceInfo* device, Road road)
{
    if (!device)
        return;
    // Until its round starts the device is in none: a late result or end of
    // an earlier round finds it elsewhere.
    device->rediscoveryTicket.store(0);
    Waiting& queue = waiting(road);
    queue.devices.append(device->id());
    if (queue.startQueued)
        return;
    queue.startQueued = true;
    const int gather = std::max(kLeastGatherMs, searchMs(road) / kGatherShare);
    const qint64 due = queue.lastStartMs + gather - QDateTime::currentMSecsSinceEpoch();
    // Even when due now the start waits for this turn's other events: devices
    // whose waits end together share the round.
    QTimer::singleShot(int(std::clamp<qint64>(due, 0, gather)), QCoreApplication::instance(),
                       [road] { startRound(road); });
}

void RediscoveryRounds::multiSearchCallback(const char* json, void* user)
{
    const quint64 number = roundOf(user);
    if (!json) {
        endRound(number, true);
        return;
    }
    Json::Value root;
    const bool parsed = DeviceJsonText::parseObject(json, &root);
    std::lock_guard<std::mutex> lock(running().mutex);
    const auto it = running().rounds.find(number);
    if (it == running().rounds.end())
        return;
    if (!parsed) {
        // A result that does not parse ends the re-discovery of every device
        // that searched with it.
        for (quint64 id : qAsConst(it->second.members))
            if (const DevicePtr device = member(id, number))
                post(device.get(), kBadText);
        return;
    }
    match(number, it->second, QString::fromLatin1(DeviceJsonText::stringMember(root, "mac")),
          DeviceJsonText::stringMember(root, "software"));
}

int RediscoveryRounds::netSearchCallback(const SearchDevRsp* record, void* user)
{
    if (!user)
        return 0;
    const quint64 number = roundOf(user);
    if (!record) {
        endRound(number, true);
        return 1;
    }
    std::lock_guard<std::mutex> lock(running().mutex);
    const auto it = running().rounds.find(number);
    if (it != running().rounds.end())
        match(number, it->second, SearchDevRsp::fieldText(record->mac), SearchDevRsp::fieldBytes(record->software));
    return 1;
}

quint64 RediscoveryRounds::roundsStarted()
{
    std::lock_guard<std::mutex> lock(running().mutex);
    return running().started;
}
