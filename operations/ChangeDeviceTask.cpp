#include "operations/ChangeDeviceTask.h"

#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "operations/DeviceTaskBodies.h"
#include "operations/frame/LibraryParamCall.h"
#include "operations/frame/TaskEnd.h"
#include "operations/frame/TaskWebClient.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtNetBlocks.h"
#include "table/DeviceTableKind.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kAccepted = 79;
constexpr int kTypeTooLongText = 490;
constexpr int kNameTooLongText = 491;
constexpr std::uint32_t kFactorySubCommand = 700;

// Editions whose devices take the change over the web road whatever the protocol.
constexpr int kWebEditions[] = {0, 28, 29, 40, 60, 61, 62, 63, 64, 65, 66, 67, 68};

int changeOverWeb(DeviceInfo& device, const QByteArray& name, const QByteArray& type)
{
    TaskWebClient client(device);
    // The digest credentials are the login's; the device answers its challenge.
    const QByteArray user = device.user.toUtf8();
    QByteArray password = device.password.reveal().toUtf8();
    client.setDigestCredentials(user.toStdString(), password.toStdString());
    password.fill('\0');
    const TaskWebReply reply = client.post("/API/Maintenance/Customfactory/Set", ChangeDeviceTask::webBody(name, type));
    // The HTTP status is not consulted: a parsed reply is judged by its result.
    if (!reply.parsed)
        return ChangeDeviceTask::BadReply;
    return reply.resultOk() ? ChangeDeviceTask::Accepted : ChangeDeviceTask::Refused;
}

int changeOverLibrary(DeviceInfo& device, const QByteArray& name, const QByteArray& type)
{
    NetDeviceInfoBlock info;
    LibraryParamCall::getDeviceInfo(device, &info, int(sizeof info)); // result not used
    FactoryInfoParamBlock block;
    std::memset(&block, 0, sizeof block);
    block.size = sizeof block;
    if (!name.isEmpty()) {
        std::memcpy(block.deviceName, name.constData(), std::size_t(name.size()));
        block.changeMask |= kFactoryMaskName;
    }
    if (!type.isEmpty()) {
        std::memcpy(block.deviceType, type.constData(), std::size_t(type.size()));
        block.changeMask |= kFactoryMaskType;
    }
    NetSetParamExRequest request;
    request.command = kCmdFactoryInfo;
    request.subCommand = kFactorySubCommand;
    request.block = &block;
    request.blockSize = sizeof block;
    const int result = KtNetSetParamEx(KtNetHandle(device.sessionHandle.load()), &request);
    return result != 0 ? ChangeDeviceTask::Accepted : ChangeDeviceTask::Refused;
}

} // namespace

int ChangeDeviceTask::fitRefusal(const QByteArray& name, const QByteArray& type)
{
    if (type.size() > MaxTypeBytes)
        return kTypeTooLongText;
    if (name.size() > MaxNameBytes)
        return kNameTooLongText;
    return kAccepted;
}

std::string ChangeDeviceTask::webBody(const QByteArray& name, const QByteArray& type)
{
    Json::Value body(Json::objectValue);
    body["version"] = "1.0";
    // JSON carries UTF-8: 8-bit texts that are not UTF-8 (edition 40's
    // Latin-1) are read as Latin-1 rather than sent as broken UTF-8.
    if (!name.isEmpty())
        body["data"]["device_name"] = SearchDevRsp::decodeText(name).toUtf8().toStdString();
    if (!type.isEmpty())
        body["data"]["device_type"] = SearchDevRsp::decodeText(type).toUtf8().toStdString();
    return taskJsonBody(body);
}

bool ChangeDeviceTask::webRoad(const DeviceInfo& device)
{
    const VdAppSetting* settings = VdAppSetting::GetInstance();
    if (settings->protocol == 0
        || std::find(std::begin(kWebEditions), std::end(kWebEditions), settings->edition) != std::end(kWebEditions))
        return true;
    // The library call needs a KtNet session; editions 43 and 44 open a web
    // session on every protocol, where it could never succeed.
    return device.sessionRoad() != DeviceInfo::RoadKtNet;
}

void ChangeDeviceTask::changeDeviceNameType(DeviceInfo* device)
{
    if (!device)
        return;
    const QByteArray name = device->newDeviceName;
    const QByteArray type = device->newDeviceType;
    int status = TooLong;
    if (fitRefusal(name, type) == kAccepted)
        status = webRoad(*device) ? changeOverWeb(*device, name, type) : changeOverLibrary(*device, name, type);
    TaskEnd::finish(device, status, ChangeDeviceTable);
}

void ChangeDeviceTask::install()
{
    DeviceTaskBodies::install(DeviceTask::ChangeNameType, &ChangeDeviceTask::changeDeviceNameType);
}
