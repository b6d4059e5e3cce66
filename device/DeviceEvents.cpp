/*
 * Hands events from the thread that builds them to a receiver through Qt's event queue, marking
 * both ends of the hand-off. Constructors mark an event once its fields are set, and
 * postDeviceEvent marks it again to cover later changes. The destructors make the matching accept
 * mark, so an event deleted without being handled is paired too.
 */
#include "device/DeviceEvents.h"

#include "device/ThreadAnnotations.h"

#include <QCoreApplication>
#include <cstring>

// Takes ownership of the event in every case, so callers must not touch it afterwards.
void postDeviceEvent(QObject* receiver, QEvent* event)
{
    if (!receiver) {
        delete event;
        return;
    }
    // Has to come before the post, after which the receiver's thread may already be deleting the
    // event.
    KT_HAPPENS_BEFORE(event);
    QCoreApplication::postEvent(receiver, event);
}

void acceptDeviceEvent(const QEvent* event)
{
    KT_HAPPENS_AFTER(event);
}

// Constructors mark the hand-off of what they set; the event loop deletes an
// event on the receiver's thread.
QConnectEvent::QConnectEvent(QEvent::Type type) : QEvent(type)
{
    KT_HAPPENS_BEFORE(this);
}

QConnectEvent::QConnectEvent(QEvent::Type type, int code) : QEvent(type), code(code)
{
    KT_HAPPENS_BEFORE(this);
}

QUpgradeEvent::QUpgradeEvent(QEvent::Type type, int code) : QEvent(type), code(code)
{
    KT_HAPPENS_BEFORE(this);
}

QUpgradeEvent::QUpgradeEvent(QEvent::Type type, int code, int value)
    : QEvent(type), code(code), progress(value)
{
    KT_HAPPENS_BEFORE(this);
}

QMultiEvent::QMultiEvent(QEvent::Type type) : QEvent(type)
{
    KT_HAPPENS_BEFORE(this);
}

QMultiEvent::QMultiEvent(QEvent::Type type, int code) : QEvent(type), code(code)
{
    KT_HAPPENS_BEFORE(this);
}

QVideoFormatEvent::QVideoFormatEvent(QEvent::Type type) : QEvent(type)
{
    KT_HAPPENS_BEFORE(this);
}

QVideoFormatEvent::QVideoFormatEvent(QEvent::Type type, int code) : QEvent(type), code(code)
{
    KT_HAPPENS_BEFORE(this);
}

QConnectEvent::~QConnectEvent()
{
    acceptDeviceEvent(this);
}

QMultiEvent::~QMultiEvent()
{
    acceptDeviceEvent(this);
}

QVideoFormatEvent::~QVideoFormatEvent()
{
    acceptDeviceEvent(this);
}

QUpgradeEvent::~QUpgradeEvent()
{
    acceptDeviceEvent(this);
}

QUpgradeEvent::QUpgradeEvent(QEvent::Type type, int code, const void* progressRecord)
    : QEvent(type), code(code)
{
    // Any other code, or a null record, leaves an ordinary event carrying just the code.
    if (code != ProgressRecordCode || !progressRecord) {
        KT_HAPPENS_BEFORE(this);
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(progressRecord);
    std::int32_t extraValue = 0;
    // Copied by memcpy since the record may not be aligned for an integer. At least 10 bytes must
    // be readable.
    std::memcpy(&extraValue, bytes + 4, sizeof extraValue);
    // The record's own code replaces the marker; bytes are signed, so 0xFF becomes -1.
    this->code = static_cast<std::int8_t>(bytes[8]);
    progress = static_cast<std::int8_t>(bytes[9]);
    extra = extraValue;
    KT_HAPPENS_BEFORE(this);
}
