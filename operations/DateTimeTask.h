#pragma once
// Operation 16 (stream page's set-time button): the PC's date, time and zone
// to the device; operation 7 (information page): the device's NTP switch on.
// Both use the device-library time block 0x20c; 16 also has a web road.
#include <QDateTime>
#include <QString>
#include <json/json.h>

class DeviceInfo;

namespace DateTimeTask {

enum Status : int {
    Done = 5,
    Failed = 6,
};

// "GMT" + sign + hours + ":" + two-digit minutes of the zone's offset at the
// date-time: UTC+8 "GMT+8:00", UTC-5 "GMT-5:00", UTC+5:30 "GMT+5:30",
// UTC-3:30 "GMT-3:30", UTC and an invalid date-time "GMT+0:00".
QString zoneText(const QDateTime& dateTime);
// Index 0..33 of the nearest entry of the device's zone table; of two
// equally near entries the smaller index.
int zoneIndex(const QDateTime& dateTime);
// The web write body.
Json::Value writeBody(const QDateTime& dateTime);

void setDeviceTime(DeviceInfo* device);
// Inline step of operation 7: the status only; the handler logs out.
void enableNtp(DeviceInfo* device);

void install();

} // namespace DateTimeTask
