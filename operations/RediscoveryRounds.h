#pragma once
// The automatic upgrade's re-discovery (operation 27), shared by every device
// waiting to be found again after its reboot: one search per round for all of
// them instead of one per device, so a batch of a hundred costs a few
// searches, not a hundred jobs of the device library's bounded pool.
//
// Each device keeps its own rules (DeviceInfo::noteRediscoveredMac and
// rediscoveryRoundEnd): its round count and limit, and the MAC counting only
// once the device went away for a whole round or the reboot wait passed. A
// device takes part only in rounds that start after it joined; MACs compare
// whole, without regard to case; a device that has left the re-discovery (its
// chain ended, or it started another one) is skipped at every step, and a
// device that is gone is never looked at.
//
// Threads: join and the round starts run on the GUI thread; the results and
// end markers arrive on library threads, which match and post the devices'
// round ends (QUpgradeEvent 1025).
#include <QtGlobal>

#include <atomic>
#include <cstdint>

class DeviceInfo;
struct NetSearchBlock;
struct SearchDevRsp;

namespace RediscoveryRounds {

enum class Road : int { Wrapper = 0, KtNet = 1 };

// GUI thread: the device takes part in the next round of its road. Devices
// that join within a short gather time share one round.
void join(DeviceInfo* device, Road road);

// The library starters (tests replace them); a 0 result is a search that did
// not start: its round ends at once and counts as no round for the devices.
struct Starters
{
    std::uint32_t (*multiSearch)(const char* json, void (*callback)(const char*, void*), void* user);
    int (*netSearch)(const NetSearchBlock* block);
};
extern Starters starters;

// Library callbacks; user is the round number.
void multiSearchCallback(const char* json, void* user);
int netSearchCallback(const SearchDevRsp* record, void* user);

// The search time of one KtNet round (the library's own).
constexpr int NetSearchMs = 1500;
// Time granted past a round's search time before it is ended without its end
// marker (tests lower it).
extern std::atomic<int> watchdogMarginMs;

// Rounds started so far (tests).
quint64 roundsStarted();

} // namespace RediscoveryRounds
