#pragma once
// Factory reset and restore-defaults (operations 3 and 19).
//  - 3, restoreFactoryDefaults: eight groups through the device library
//    (command 0x209), whatever the edition; tells the upgrade page.
//  - 19 with recovery mode 0 or 1, restoreDeviceDefaults: the groups the user
//    chose, as a 0x209 block (protocol 1) or as "/API/Maintenance/Reset/Set"
//    flags for the categories the device offers (protocol 0).
//  - 19 with recovery mode 2, factoryResetDevice: web road only, a reset to
//    one of the kinds the device lists.
// Statuses: 5 done, 6 failed, 29 key exchange failed, 30 no category offered,
// 43 the restore is on its way, 83 no reset kinds listed.
#include "platform/devicelibs/KtNetBlocks.h"

#include <json/json.h>

#include <array>

class DeviceInfo;

namespace RestoreTask {

enum Status : int {
    Done = 5,
    Failed = 6,
    KeyExchangeFailed = 29,
    NoCategory = 30,
    Restoring = 43,
    NoResetKinds = 83,
};

// sdkRestoreGroups, in the setter's argument order.
enum SdkGroup : int {
    SdkDisplay, SdkRecord, SdkAdvanced, SdkIntelligent, SdkNetwork, SdkDevice, SdkSystem,
    SdkExceptNetwork, SdkPairing, SdkAlarm, SdkAllNetwork
};
// httpRestoreGroups, in the setter's argument order.
enum HttpGroup : int {
    HttpAi, HttpAlarm, HttpChannel, HttpDevice, HttpNetwork, HttpRecord, HttpSystem, HttpEvent,
    HttpExceptNetwork
};

// The 0x209 block of operation 3 (bytes 4..11 set, pairing clear).
RestoreParamBlock factoryDefaultsBlock();
// The 0x209 block of operation 19 from the chosen groups.
RestoreParamBlock blockFromGroups(const std::array<bool, 11>& groups);
// The category flags of the web restore: one member per offered category.
Json::Value restoreFlags(const std::array<bool, 9>& groups, bool ptz, const std::array<bool, 12>& offered);

// Pool task bodies; a null device does nothing.
void restoreFactoryDefaults(DeviceInfo* device);
void restoreDeviceDefaults(DeviceInfo* device);
void factoryResetDevice(DeviceInfo* device);

void install();

} // namespace RestoreTask
