// The video-format flow's continuations on the Qt network road. The steps
// themselves belong to the operations library (operations/VideoFormatTask);
// these members are what the road can call back.
#include "device/DeviceInfo.h"

#include "device/DeviceEvents.h"
#include "operations/DeviceTaskBodies.h"

namespace {

void runStep(DeviceInfo* device, DeviceReplyStep step, const QJsonObject& reply)
{
    // A reply of a flow the device has left (its final event came first).
    if (!device->inVideoFormatFlow())
        return;
    DeviceTaskBodies::replyStep(step)(device, reply);
}

} // namespace

bool DeviceInfo::inVideoFormatFlow() const
{
    const int op = operation.load();
    return op >= OperationVideoFormatSet && op <= OperationVideoFormatFinal;
}

void DeviceInfo::sendVideoFormatFirstPasswordRequest(QJsonObject reply)
{
    runStep(this, DeviceReplyStep::VideoFormatFirstPassword, reply);
}

void DeviceInfo::sendVideoFormatFirstPasswordWithKey(QJsonObject reply)
{
    runStep(this, DeviceReplyStep::VideoFormatFirstPasswordKeyed, reply);
}

void DeviceInfo::onVideoFormatFirstLoginDone(QJsonObject reply)
{
    runStep(this, DeviceReplyStep::VideoFormatFirstLoginDone, reply);
}

void DeviceInfo::onVideoFormatSetDone(QJsonObject reply)
{
    runStep(this, DeviceReplyStep::VideoFormatSetDone, reply);
}

void DeviceInfo::onVideoFormatResetDone(QJsonObject reply)
{
    runStep(this, DeviceReplyStep::VideoFormatResetDone, reply);
}

void DeviceInfo::sendGetVideoFormatRequest()
{
    HttpRequestParam param;
    param.path = QStringLiteral("API/Maintenance/Customfactory/Get");
    param.failEventType = DeviceEventType::VideoFormat;
    param.failEventCode = 1040;
    param.onSuccess = &DeviceInfo::onVideoFormatQueried;
    param.onFailure = &DeviceInfo::onVideoFormatOccurredError;
    sendHttpRequest(param);
}
