#pragma once
// The video-format flow's device steps (operations 31 to 33), on the Qt
// network road: the first password of a factory-new device, the standard,
// and after the restart the reset with a proof of the login password. The
// event handler of DeviceInfo moves the flow between them; the video-format
// page drives the timed phases and the re-discovery.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

class DeviceInfo;

namespace VideoFormatTask {

// The reset request's body, by the device's software text: the reset kind
// for "VC" firmware (the last offered kind naming "factory", else
// "factory_defaults"), the nine categories for any other.
QJsonObject resetBody(const QString& software, const QList<QByteArray>& factoryTypeItems,
                      const QJsonObject& secondaryAuthentication);
// {"data":{"video_format":text}}
QByteArray setBody(const QString& format);

// 1031: an activated device logs in at once (1032); a factory-new one first
// gets the first password.
void sendFirstLoginRequest(DeviceInfo* device);
// 31 opened: the standard goes to the device.
void sendSetVideoFormatRequest(DeviceInfo* device);

void install();

} // namespace VideoFormatTask
