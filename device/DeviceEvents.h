#pragma once
// The events that reach a DeviceInfo. They are allocated with new and posted
// (never sent); Qt deletes them after delivery.
#include <QEvent>
#include <cstdint>

class QObject;

// Posts an event to a receiver from any thread. Use it (not postEvent
// directly) for events built on worker or library threads: it marks the
// hand-off for thread checkers, which cannot see through Qt's queue. (The
// constructors below mark it too, for fields set at construction.)
void postDeviceEvent(QObject* receiver, QEvent* event);
// The receiving side of postDeviceEvent: call before reading the fields.
void acceptDeviceEvent(const QEvent* event);

namespace DeviceEventType {
constexpr QEvent::Type Connect = QEvent::Type(1000);          // QConnectEvent, session state
constexpr QEvent::Type Upgrade = QEvent::Type(1001);          // QUpgradeEvent, manual upgrade
constexpr QEvent::Type MultiActivate = QEvent::Type(1022);    // QMultiEvent, initial-device page
constexpr QEvent::Type MultiUpdate = QEvent::Type(1023);      // QMultiEvent, network update job
constexpr QEvent::Type AutoUpgrade = QEvent::Type(1024);      // QUpgradeEvent, automatic upgrade
constexpr QEvent::Type AutoRediscovery = QEvent::Type(1025);  // QUpgradeEvent, re-discovery
constexpr QEvent::Type AutoActivate = QEvent::Type(1027);     // QMultiEvent, automatic upgrade
constexpr QEvent::Type VideoFormat = QEvent::Type(1030);      // QVideoFormatEvent
} // namespace DeviceEventType

// Session state of a device library; code 101 means connected.
class QConnectEvent final : public QEvent
{
public:
    explicit QConnectEvent(QEvent::Type type);
    QConnectEvent(QEvent::Type type, int code);
    ~QConnectEvent() override;

    std::int32_t code = 0;
};

// Upgrade progress and result.
class QUpgradeEvent final : public QEvent
{
public:
    // KtNet upgrade-progress code whose third argument is the progress record.
    static constexpr int ProgressRecordCode = 402;

    QUpgradeEvent(QEvent::Type type, int code);
    QUpgradeEvent(QEvent::Type type, int code, int value);
    // With code 402 the record is read: code := int8 at 8, progress := int8
    // at 9, extra := int32 at 4. A null record, or another code, gives
    // progress 0 and extra -1.
    QUpgradeEvent(QEvent::Type type, int code, const void* progressRecord);
    ~QUpgradeEvent() override;

    std::int32_t code = 0;
    std::int32_t progress = 0;
    std::int32_t extra = -1;
};

// Results of the multi-device activation and update jobs.
class QMultiEvent final : public QEvent
{
public:
    explicit QMultiEvent(QEvent::Type type);
    QMultiEvent(QEvent::Type type, int code);
    ~QMultiEvent() override;

    std::int32_t code = 0;
};

// Steps of the video-format flow.
class QVideoFormatEvent final : public QEvent
{
public:
    explicit QVideoFormatEvent(QEvent::Type type);
    QVideoFormatEvent(QEvent::Type type, int code);
    ~QVideoFormatEvent() override;

    std::int32_t code = 0;
};
