#pragma once
// The automatic upgrade chain's device steps (the event handler of DeviceInfo
// drives the chain from one to the next):
//  - 26, transferFirmware: the package to the device, by token and upload on
//    the web road (protocol 0) or through KtNet (protocol 1);
//  - closeSession: the teardown after the transfer's last event;
//  - 27, startRediscoveryRound: the device joins the next shared search
//    round watching for its MAC (RediscoveryRounds);
//  - 29, restoreEverything: every offered settings category, network included.
#include "platform/devicelibs/KtNetBlocks.h"

#include <json/json.h>

#include <array>
#include <atomic>
#include <string>

class DeviceInfo;

namespace AutoUpgradeTask {

enum Status : int {
    Restored = 5,
    RestoreFailed = 6,
    KeyExchangeFailed = 29,
    Restoring = 43,
};

// A transfer that has not ended after transferBaseMs plus one millisecond per
// transferBytesPerMs bytes fails (390, then the restore); tests lower them.
extern std::atomic<int> transferBaseMs;
extern std::atomic<int> transferBytesPerMs;

// How long one re-discovery round asks the wrapper to search (tests lower it).
extern std::atomic<int> rediscoveryRoundMs;

// The multi-search request of one re-discovery round.
std::string rediscoveryRequest(int edition);
// The 0x209 block of the restore: every group, network settings included.
RestoreParamBlock restoreAllBlock();
// The Reset/Set flags: every offered category true, except-network false;
// the secondary-authentication category is never sent.
Json::Value restoreAllFlags(const std::array<bool, 12>& offered);

void transferFirmware(DeviceInfo* device);
void restoreEverything(DeviceInfo* device);
void startRediscoveryRound(DeviceInfo* device);
void closeSession(DeviceInfo* device);

void install();

} // namespace AutoUpgradeTask
