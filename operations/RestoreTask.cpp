#include "operations/RestoreTask.h"

#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "operations/DeviceTaskBodies.h"
#include "operations/ResetRange.h"
#include "operations/frame/LibraryParamCall.h"
#include "operations/frame/TaskEnd.h"
#include "operations/frame/TaskWebClient.h"
#include "operations/frame/TransKeyExchange.h"
#include "table/DeviceTableKind.h"

#include <cstring>

namespace {

using namespace RestoreTask;
using RR = ResetRange::Category;

constexpr const char* kResetSetPath = "/API/Maintenance/Reset/Set";

bool protocolIsLibrary()
{
    return VdAppSetting::GetInstance()->protocol == 1;
}

RestoreParamBlock emptyBlock()
{
    RestoreParamBlock block;
    std::memset(&block, 0, sizeof block);
    block.size = sizeof block;
    return block;
}

int sendBlock(DeviceInfo& device, const RestoreParamBlock& block)
{
    return LibraryParamCall::setBlock(device, kCmdRestore, &block) != 0 ? Done : Failed;
}

// The proof for one write; false when the exchange or the salt failed.
bool proveFor(DeviceInfo& device, TaskWebClient& client, Json::Value* proof)
{
    TransKeyExchange keys;
    return keys.request(client, {TransKeyExchange::KeyType::Salt})
        && keys.secondaryAuthentication(0, device.password.reveal(), proof);
}

int restoreOverWeb(DeviceInfo& device)
{
    TaskWebClient client(device);
    if (!ResetRange::readRestoreCategoryRange(device))
        return NoCategory;
    Json::Value proof;
    if (!proveFor(device, client, &proof))
        return KeyExchangeFailed;
    device.setStatus(Restoring);
    Json::Value body(Json::objectValue);
    body["version"] = "1.0";
    Json::Value& data = body["data"];
    data = restoreFlags(device.httpRestoreGroups, device.restorePtz, device.offeredResetCategories);
    data["base_secondary_authentication"] = proof;
    return client.post(kResetSetPath, body).statusAloneOk() ? Done : Failed;
}

int factoryResetOverWeb(DeviceInfo& device)
{
    TaskWebClient client(device);
    if (!ResetRange::readFactoryTypeRange(device))
        return NoResetKinds;
    Json::Value proof;
    if (!proveFor(device, client, &proof))
        return KeyExchangeFailed;
    Json::Value body(Json::objectValue);
    body["version"] = "1.0";
    body["data"]["base_secondary_authentication"] = proof;
    body["data"]["factory_type"] =
        ResetRange::factoryTypeFor(device.factoryResetKind, device.resetTypes).toStdString();
    return client.post(kResetSetPath, body).statusAloneOk() ? Done : Failed;
}

} // namespace

RestoreParamBlock RestoreTask::factoryDefaultsBlock()
{
    RestoreParamBlock block = emptyBlock();
    block.display = block.record = block.networkMode = block.alarm = 1;
    block.device = block.system = block.advanced = block.intelligent = 1;
    return block;
}

RestoreParamBlock RestoreTask::blockFromGroups(const std::array<bool, 11>& g)
{
    RestoreParamBlock block = emptyBlock();
    block.display = g[SdkDisplay];
    block.record = g[SdkRecord];
    // Except-network and all-network count only with the network group.
    block.networkMode = !g[SdkNetwork] ? 0 : g[SdkAllNetwork] ? 1 : g[SdkExceptNetwork] ? 2 : 0;
    block.alarm = g[SdkAlarm];
    block.device = g[SdkDevice];
    block.system = g[SdkSystem];
    block.advanced = g[SdkAdvanced];
    block.intelligent = g[SdkIntelligent];
    block.pairing = g[SdkPairing];
    return block;
}

Json::Value RestoreTask::restoreFlags(const std::array<bool, 9>& g, bool ptz, const std::array<bool, 12>& offered)
{
    Json::Value flags(Json::objectValue);
    auto put = [&](RR category, bool value) {
        if (offered[std::size_t(category)])
            flags[ResetRange::categoryName(category)] = value;
    };
    put(ResetRange::Channel, g[HttpChannel]);
    put(ResetRange::Record, g[HttpRecord]);
    put(ResetRange::Event, g[HttpEvent]);
    put(ResetRange::Ai, g[HttpAi]);
    put(ResetRange::Network, g[HttpNetwork]);
    put(ResetRange::ExceptNetworkParam, !g[HttpNetwork] || g[HttpExceptNetwork]);
    put(ResetRange::Device, g[HttpDevice]);
    // Recorders offer storage in place of device: it takes the device choice.
    if (!offered[ResetRange::Device])
        put(ResetRange::Storage, g[HttpDevice]);
    put(ResetRange::System, g[HttpSystem]);
    put(ResetRange::Alarm, g[HttpAlarm]);
    put(ResetRange::Ptz, ptz);
    return flags;
}

void RestoreTask::restoreFactoryDefaults(DeviceInfo* device)
{
    if (!device)
        return;
    // The upgrade page and the device information page both run it.
    TaskEnd::finishToStartingPage(device, sendBlock(*device, factoryDefaultsBlock()), UpgradeTable);
}

void RestoreTask::restoreDeviceDefaults(DeviceInfo* device)
{
    if (!device)
        return;
    // The groups the page stored decide the road: the device-library groups
    // (mode 0) go as a block, the web categories (mode 1) as Reset/Set flags,
    // so a restore never sends groups of an earlier run.
    const int status = device->recoveryMode == 0 ? sendBlock(*device, blockFromGroups(device->sdkRestoreGroups))
                                                 : restoreOverWeb(*device);
    TaskEnd::finish(device, status, RecoveryTable);
}

void RestoreTask::factoryResetDevice(DeviceInfo* device)
{
    if (!device)
        return;
    // The reset kinds exist on the web road only.
    const int status = protocolIsLibrary() ? Failed : factoryResetOverWeb(*device);
    TaskEnd::finish(device, status, RecoveryTable);
}

void RestoreTask::install()
{
    DeviceTaskBodies::install(DeviceTask::RestoreFactoryDefaults, &RestoreTask::restoreFactoryDefaults);
    DeviceTaskBodies::install(DeviceTask::RestoreDefaults, &RestoreTask::restoreDeviceDefaults);
    DeviceTaskBodies::install(DeviceTask::FactoryReset, &RestoreTask::factoryResetDevice);
}
