#include "operations/RebootTask.h"

#include "device/DeviceInfo.h"
#include "operations/DeviceTaskBodies.h"
#include "operations/frame/TaskEnd.h"
#include "operations/frame/TaskWebClient.h"
#include "operations/frame/TransKeyExchange.h"
#include "platform/devicelibs/KtNet.h"
#include "table/DeviceTableKind.h"

namespace {

int rebootOverLibrary(DeviceInfo& device)
{
    NetRemoteTestRequest request;
    request.command = kCmdRemoteReboot;
    request.user = device.callbackUser();
    request.callback = &RebootTask::remoteTestCallback;
    const int result = KtNetRemoteTest(KtNetHandle(device.sessionHandle.load()), &request);
    return result != 0 ? RebootTask::Accepted : RebootTask::Refused;
}

int rebootOverWeb(DeviceInfo& device)
{
    TaskWebClient client(device);
    TransKeyExchange keys;
    Json::Value proof;
    if (!keys.request(client, {TransKeyExchange::KeyType::Salt})
        || !keys.secondaryAuthentication(0, device.password.reveal(), &proof))
        return RebootTask::NoReply;
    Json::Value body(Json::objectValue);
    body["version"] = "1.0";
    body["data"]["base_secondary_authentication"] = proof;
    // Judged by the reply alone: a device that restarts at once sends none.
    const TaskWebReply reply = client.post("/API/Maintenance/DeviceReboot/Set", body);
    if (!reply.parsed)
        return RebootTask::NoReply;
    return reply.resultOk() ? RebootTask::Accepted : RebootTask::Refused;
}

void runReboot(DeviceInfo* device, int pageKind)
{
    if (!device)
        return;
    TaskEnd::finish(device, RebootTask::reboot(*device), pageKind);
}

} // namespace

int RebootTask::reboot(DeviceInfo& device)
{
    return DeviceInfo::webRoad() ? rebootOverWeb(device) : rebootOverLibrary(device);
}

void RebootTask::rebootDevice(DeviceInfo* device)
{
    runReboot(device, RebootTable);
}

void RebootTask::rebootRecoveryDevice(DeviceInfo* device)
{
    runReboot(device, RecoveryTable);
}

void RebootTask::remoteTestCallback(std::uint32_t, std::uint32_t, std::uint32_t, void*)
{
}

void RebootTask::install()
{
    DeviceTaskBodies::install(DeviceTask::Reboot, &RebootTask::rebootDevice);
    DeviceTaskBodies::install(DeviceTask::RebootRecovery, &RebootTask::rebootRecoveryDevice);
}
