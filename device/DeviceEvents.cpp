#include "device/DeviceEvents.h"

#include <cstring>

QConnectEvent::~QConnectEvent() = default;
QMultiEvent::~QMultiEvent() = default;
QVideoFormatEvent::~QVideoFormatEvent() = default;
QUpgradeEvent::~QUpgradeEvent() = default;

QUpgradeEvent::QUpgradeEvent(QEvent::Type type, int code, const void* progressRecord)
    : QEvent(type), code(code)
{
    if (code != ProgressRecordCode || !progressRecord)
        return;
    const auto* bytes = static_cast<const unsigned char*>(progressRecord);
    std::int32_t extraValue = 0;
    std::memcpy(&extraValue, bytes + 4, sizeof extraValue);
    this->code = static_cast<std::int8_t>(bytes[8]);
    progress = static_cast<std::int8_t>(bytes[9]);
    extra = extraValue;
}
