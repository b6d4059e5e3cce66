#pragma once
// One request of the Qt network road: API path, JSON body, the event that the
// failure continuation posts, and the device's success and failure
// continuations. Passed and copied by value.
#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>

class DeviceInfo;
struct HttpRequestParam;

using HttpSuccessContinuation = void (DeviceInfo::*)(QJsonObject reply);
using HttpFailureContinuation = void (DeviceInfo::*)(HttpRequestParam param);

struct HttpRequestParam
{
    QString path;                 // without a leading "/", e.g. "API/Login/TransKey/Get"
    QByteArray body;              // JSON, sent unchanged
    std::int32_t failEventType = 0;
    std::int32_t failEventCode = 0;
    HttpSuccessContinuation onSuccess = nullptr;
    HttpFailureContinuation onFailure = nullptr;
};
