/*
 * Sets a device's clock from a QDateTime and switches its NTP on. setDeviceTime chooses between a
 * JSON write and the library's time block, and reports through TaskEnd::finish; enableNtp uses the
 * block alone and sets just the status. Both library paths query the block first and write the
 * same block back, so fields they do not touch keep the device's values.
 */
#include "operations/DateTimeTask.h"

#include "device/DeviceInfo.h"
#include "operations/DeviceTaskBodies.h"
#include "operations/frame/LibraryParamCall.h"
#include "operations/frame/TaskEnd.h"
#include "operations/frame/TaskWebClient.h"
#include "platform/devicelibs/KtNetBlocks.h"
#include "table/DeviceTableKind.h"

#include <cmath>
#include <cstdlib>

namespace {

// An invalid date-time counts as UTC, for the zone text and the zone index alike.
int offsetSeconds(const QDateTime& dateTime)
{
    return dateTime.isValid() ? dateTime.offsetFromUtc() : 0;
}

int setOverWeb(DeviceInfo& device, const QDateTime& dateTime)
{
    TaskWebClient client(device);
    // The probe's reply is not read; a parsed refusal still stops the write.
    if (!client.post("/API/SystemConfig/DateTime/Get", std::string()).statusAloneOk())
        return DateTimeTask::Failed;
    const TaskWebReply reply = client.post("/API/SystemConfig/DateTime/Set", DateTimeTask::writeBody(dateTime));
    return reply.statusAloneOk() ? DateTimeTask::Done : DateTimeTask::Failed;
}

int setOverLibrary(DeviceInfo& device, const QDateTime& dateTime)
{
    TimeParamBlock block;
    if (LibraryParamCall::queryBlock(device, kCmdTime, &block, sizeof block) == 0)
        return DateTimeTask::Failed;
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    // The block counts years from 2000: 2025 is stored as 25.
    block.year = std::uint16_t(date.year() - 2000);
    block.month = std::uint8_t(date.month());
    block.day = std::uint8_t(date.day());
    block.hour = std::uint8_t(time.hour());
    block.minute = std::uint8_t(time.minute());
    block.second = std::uint8_t(time.second());
    block.dstFlag = 0;
    block.manualFlag = 1;
    block.applyFlag = 1;
    block.timeZone = std::uint8_t(DateTimeTask::zoneIndex(dateTime));
    return LibraryParamCall::setBlock(device, kCmdTime, &block) != 0 ? DateTimeTask::Done : DateTimeTask::Failed;
}

// For the NTP step both 0 and 2 are failures, while setOverLibrary treats only 0 as one.
bool ntpResultOk(int result) { return result != 0 && result != 2; }

} // namespace

QString DateTimeTask::zoneText(const QDateTime& dateTime)
{
    // Sign and size are handled apart, or the remainder would be negative too. UTC-3:30 is -210
    // minutes: "-", then 210 / 60 = 3 and 210 % 60 = 30.
    const int minutes = offsetSeconds(dateTime) / 60;
    const int whole = std::abs(minutes);
    return QStringLiteral("GMT%1%2:%3")
        .arg(minutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(whole / 60)
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

int DateTimeTask::zoneIndex(const QDateTime& dateTime)
{
    const float hours = float(double(offsetSeconds(dateTime)) / 3600.0);
    float best = 999.0f;
    // Returned only if no table entry lies closer than the 999-hour starting distance.
    int index = 14;
    for (const DeviceInfo::GmtOffset& entry : DeviceInfo::gmtOffsets) {
        const float distance = std::fabs(hours - entry.hours);
        // Strictly less, so the entry listed first wins a tie.
        if (distance < best) {
            best = distance;
            index = entry.zoneIndex;
        }
    }
    return index;
}

Json::Value DateTimeTask::writeBody(const QDateTime& dateTime)
{
    Json::Value data(Json::objectValue);
    // The pattern must agree with the "date_format" sent below: 5 March 2025 goes out as
    // "05/03/2025". The same holds for the 24-hour time.
    data["date"] = dateTime.date().toString(QStringLiteral("dd/MM/yyyy")).toStdString();
    data["time"] = dateTime.time().toString(QStringLiteral("HH:mm:ss")).toStdString();
    data["synchronize_computer_time"] = true;
    data["date_format"] = "DD/MM/YYYY";
    data["time_format"] = 24;
    data["time_zone"] = zoneText(dateTime).toStdString();
    Json::Value body(Json::objectValue);
    body["version"] = "1.0";
    body["data"] = data;
    return body;
}

void DateTimeTask::setDeviceTime(DeviceInfo* device)
{
    if (!device)
        return;
    const QDateTime dateTime = device->dateTime;
    const int status = DeviceInfo::webRoad() ? setOverWeb(*device, dateTime) : setOverLibrary(*device, dateTime);
    TaskEnd::finish(device, status, StreamConfigTable);
}

// A failed query ends the step before anything is written, as there would be no valid block to
// send back.
void DateTimeTask::enableNtp(DeviceInfo* device)
{
    if (!device)
        return;
    TimeParamBlock block;
    if (!ntpResultOk(LibraryParamCall::queryBlock(*device, kCmdTime, &block, sizeof block))) {
        device->setStatus(Failed);
        return;
    }
    block.ntpEnabled = 1;
    device->setStatus(ntpResultOk(LibraryParamCall::setBlock(*device, kCmdTime, &block)) ? Done : Failed);
}

void DateTimeTask::install()
{
    DeviceTaskBodies::install(DeviceTask::SetTime, &DateTimeTask::setDeviceTime);
    DeviceTaskBodies::install(DeviceStep::EnableNtp, &DateTimeTask::enableNtp);
}
