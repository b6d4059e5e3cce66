/*
 * Reads and writes the name text and the name and date positions of channel 1, over the web
 * interface or the device library as DeviceInfo::webRoad() decides. The web road converts between
 * the page scale and the device's range with extents(), toDevice() and the toPage functions. It
 * keeps the raw device values of the last read or write in osdDeviceValues, and a later write uses
 * them to avoid moving a text that was not edited. The library road edits the first channel record
 * in place and sends the whole list back. Both entry points pass their status to finish(), which
 * ends the task.
 */
#include "operations/OsdTask.h"

#include "device/DeviceInfo.h"
#include "device/json/JsonRead.h"
#include "device/json/OsdRange.h"
#include "operations/DeviceTaskBodies.h"
#include "operations/frame/TaskEnd.h"
#include "operations/frame/TaskWebClient.h"
#include "operations/frame/LibraryParamCall.h"
#include "platform/devicelibs/KtNetBlocks.h"
#include "table/DeviceTableKind.h"

#include <algorithm>
#include <cstring>

namespace {

// Record numbers are 16 bits, low byte first. Assembling them byte by byte works at any alignment
// and on any host byte order: the bytes 0x2C 0x01 read as 300.
std::uint16_t read16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
void write16(std::uint8_t* p, int v)
{
    p[0] = std::uint8_t(v & 0xff);
    p[1] = std::uint8_t((v >> 8) & 0xff);
}

QString positionText(int x, int y) { return QString::number(x) + QLatin1Char(',') + QString::number(y); }

int queryRecords(DeviceInfo& device)
{
    // Emptied first, so records of an earlier run cannot be taken for this reply.
    device.osdRecords.clear();
    return LibraryParamCall::queryChannelRecords(device, kCmdOsd, std::uint32_t(sizeof(DeviceInfo::OsdRecord)),
                                                 &DeviceInfo::osdRecordCallback);
}

int setOverLibrary(DeviceInfo& device)
{
    // No record: nothing to change, and no first record to touch.
    if (queryRecords(device) == 0 || device.osdRecords.isEmpty())
        return OsdTask::WriteFailed;
    DeviceInfo::OsdRecord& r = device.osdRecords.first();
    // Layout of a record as used here and in queryOverLibrary: name x at 8, name y at 10, date x
    // at 12, date y at 14, then 40 bytes of name text from 16. Both functions must change
    // together.
    write16(r.data() + 8, device.osdNameX.load());
    write16(r.data() + 10, device.osdNameY.load());
    write16(r.data() + 12, device.osdDateX.load());
    write16(r.data() + 14, device.osdDateY.load());
    const QByteArray name = device.osdChannelName.get().toUtf8().left(40);
    // The zero fill removes the tail of a longer old name. A name of the full 40 bytes has no
    // closing zero, which is why the read side bounds its length with strnlen.
    std::memset(r.data() + 16, 0, 40);
    std::memcpy(r.data() + 16, name.constData(), std::size_t(name.size()));
    // The full list goes back although just the first record changed, so the other channels are
    // sent with the values just read.
    return LibraryParamCall::setRecords(device, kCmdOsd, device.osdRecords.constData(), device.osdRecords.size()) != 0
               ? OsdTask::Written
               : OsdTask::WriteFailed;
}

int queryOverLibrary(DeviceInfo& device)
{
    if (queryRecords(device) == 0 || device.osdRecords.isEmpty())
        return OsdTask::QueryFailed;
    const DeviceInfo::OsdRecord& r = device.osdRecords.first();
    device.osdDeviceValues = OsdDeviceValues(); // this road passes page values as they are
    device.osdNamePosition = positionText(read16(r.data() + 8), read16(r.data() + 10));
    device.osdDatePosition = positionText(read16(r.data() + 12), read16(r.data() + 14));
    const char* name = reinterpret_cast<const char*>(r.data() + 16);
    device.osdChannelName = QString::fromUtf8(name, int(strnlen(name, 40)));
    return OsdTask::Queried;
}

// The device values of the positions the page asks for (see toDeviceKeeping).
OsdDeviceValues devicePositions(const DeviceInfo& device, const OsdTask::OsdExtents& e)
{
    using OsdTask::Axis;
    const OsdDeviceValues read = device.osdDeviceValues.get();
    OsdDeviceValues out;
    // The width of the name and of the date differ, so each has its own x extent; the height is
    // the same for both, so the two y values share e.text.
    out.nameX = OsdTask::toDeviceKeeping(device.osdNameX.load(), e.name, Axis::X, read.nameX, read.nameExtent);
    out.nameY = OsdTask::toDeviceKeeping(device.osdNameY.load(), e.text, Axis::Y, read.nameY, read.textExtent);
    out.dateX = OsdTask::toDeviceKeeping(device.osdDateX.load(), e.date, Axis::X, read.dateX, read.dateExtent);
    out.dateY = OsdTask::toDeviceKeeping(device.osdDateY.load(), e.text, Axis::Y, read.dateY, read.textExtent);
    out.nameExtent = e.name;
    out.dateExtent = e.date;
    out.textExtent = e.text;
    return out;
}

Json::Value writeBody(const DeviceInfo& device, const OsdDeviceValues& at, const QByteArray& name)
{
    const QDateTime when = device.dateTime;
    Json::Value ch(Json::objectValue);
    ch["status"] = "Online";
    ch["name"]["show"] = true;
    ch["name"]["text"] = name.toStdString();
    ch["name"]["pos"]["x"] = at.nameX;
    ch["name"]["pos"]["y"] = at.nameY;
    ch["alarm"]["show"] = true;
    ch["alarm"]["text"] = "Alarm Pos";
    ch["alarm"]["pos"]["x"] = 0;
    ch["alarm"]["pos"]["y"] = 0;
    Json::Value& dt = ch["datetime"];
    dt["show"] = true;
    dt["date_format"] = "YYYY-MM-DD";
    dt["time_format"] = 24;
    dt["time"]["year"] = when.date().year();
    dt["time"]["month"] = when.date().month();
    dt["time"]["day"] = when.date().day();
    dt["time"]["hour"] = when.time().hour();
    dt["time"]["minute"] = when.time().minute();
    dt["time"]["second"] = when.time().second();
    dt["pos"]["x"] = at.dateX;
    dt["pos"]["y"] = at.dateY;
    Json::Value body(Json::objectValue);
    body["version"] = "1.0";
    body["data"]["channel_max"] = 1;
    body["data"]["support_copy"] = true;
    body["data"]["channel_info"]["CH1"] = ch;
    return body;
}

int setOverWeb(DeviceInfo& device)
{
    TaskWebClient client(device);
    int maxX = OsdTask::PageMaxX, maxY = OsdTask::PageMaxY;
    device.getOsdRange(&maxX, &maxY);
    const QString nameText = device.osdChannelName.get();
    const QByteArray name = nameText.toUtf8();
    // An empty name is refused before the request is sent.
    if (name.isEmpty())
        return OsdTask::WriteFailed;
    // The length is counted in QString characters, not UTF-8 bytes, as in queryOverWeb. Both must
    // count alike, or the extents would differ and toDeviceKeeping would convert an unedited
    // position again.
    const OsdTask::OsdExtents e = OsdTask::extents(maxX, maxY, nameText.size());
    const OsdDeviceValues at = devicePositions(device, e);
    const TaskWebReply reply = client.post("/API/ChannelConfig/OSD/Set", writeBody(device, at, name));
    // A parsed reply that names another result is the device's refusal.
    if (!reply.transportOk() || !reply.statusAloneOk())
        return OsdTask::WriteFailed;
    // Stored after the device accepted the write, so the next write compares against these values.
    // A refused write leaves the earlier ones in place.
    device.osdDeviceValues = at; // what the device holds now
    device.osdNamePosition = positionText(device.osdNameX.load(), device.osdNameY.load());
    device.osdDatePosition = positionText(device.osdDateX.load(), device.osdDateY.load());
    return OsdTask::Written;
}

int queryOverWeb(DeviceInfo& device)
{
    TaskWebClient client(device);
    int maxX = OsdTask::PageMaxX, maxY = OsdTask::PageMaxY;
    device.getOsdRange(&maxX, &maxY);
    const TaskWebReply reply = client.post("/API/ChannelConfig/OSD/Get", OsdRange::requestBody(device.channelCount()));
    // Just the transport is checked here. A position missing from the reply reads as 0.
    if (!reply.transportOk())
        return OsdTask::QueryFailed;
    const Json::Value& ch = JsonRead::path(reply.root, {"data", "channel_info", "CH1"});
    const QString name = QString::fromStdString(JsonRead::textOr(JsonRead::path(ch, {"name", "text"})));
    const int nameX = JsonRead::intOr(JsonRead::path(ch, {"name", "pos", "x"}), 0);
    const int nameY = JsonRead::intOr(JsonRead::path(ch, {"name", "pos", "y"}), 0);
    const int dateX = JsonRead::intOr(JsonRead::path(ch, {"datetime", "pos", "x"}), 0);
    const int dateY = JsonRead::intOr(JsonRead::path(ch, {"datetime", "pos", "y"}), 0);
    const OsdTask::OsdExtents e = OsdTask::extents(maxX, maxY, name.size());
    // The raw values are kept with the extents they were read under, because a raw value can be
    // reused only while its extent stays the same.
    OsdDeviceValues read;
    read.nameX = nameX;
    read.nameY = nameY;
    read.dateX = dateX;
    read.dateY = dateY;
    read.nameExtent = e.name;
    read.dateExtent = e.date;
    read.textExtent = e.text;
    device.osdDeviceValues = read;
    device.osdChannelName = name;
    device.osdNamePosition = positionText(OsdTask::toPageX(nameX, e.name), OsdTask::toPageY(nameY, e.text));
    device.osdDatePosition = positionText(OsdTask::toPageX(dateX, e.date), OsdTask::toPageY(dateY, e.text));
    return OsdTask::Queried;
}

void finish(DeviceInfo* device, int status)
{
    // Runs on success and failure alike, so no channel records stay with the device after the
    // task.
    device->osdRecords.clear();
    TaskEnd::finish(device, status, OsdConfigTable);
}

} // namespace

// Widths are given for a picture of 704 by 576 and scaled to the device's range: 37/6 units per
// name character, 102 for the date, 12 for the text height. With a range of 704 by 576 and a name
// of 6 characters, name is 704 - 37 = 667, date is 602 and text is 564. A name of 115 characters
// gives -4, which the converters treat as no room.
OsdTask::OsdExtents OsdTask::extents(int maxX, int maxY, int nameLength)
{
    OsdExtents e;
    e.name = int(double(maxX) - (double(nameLength) * 37.0 / 6.0) * double(maxX) / 704.0 + 0.5);
    e.date = int(double(maxX) - double(maxX) * 102.0 / 704.0 + 0.5);
    e.text = int(double(maxY) - double(maxY) * 12.0 / 576.0 + 0.5);
    return e;
}

int OsdTask::toDevice(int pageValue, int extent, int pageMax)
{
    if (extent <= 0)
        return 0;
    // Adding half the divisor rounds to the nearest step, and the 64-bit product cannot overflow.
    // Page x 243 on an extent of 667 gives (162081 + 243) / 486 = 334.
    return int((qint64(pageValue) * extent + (pageMax + 1) / 2) / pageMax);
}

int OsdTask::toPageX(int deviceValue, int extent)
{
    if (extent <= 0)
        return 0;
    // The inverse of toDevice for x, also rounded. On an extent of 667 the device values 333 and
    // 334 both give page 243, so the way back is not unique.
    return int((qint64(extent / 2) + qint64(deviceValue) * PageMaxX) / extent);
}

int OsdTask::toPageY(int deviceValue, int extent)
{
    if (extent <= 0)
        return 0;
    return int((qint64(deviceValue) * PageMaxY + extent / 2) / extent);
}

int OsdTask::toDeviceKeeping(int pageValue, int extent, Axis axis, int readValue, int readExtent)
{
    const int pageMax = axis == Axis::X ? PageMaxX : PageMaxY;
    // Without a usable read value, or when the extent has changed, for example because the new
    // name is longer, the old raw value no longer fits and the page value is converted afresh.
    if (readValue < 0 || extent <= 0 || readExtent != extent)
        return toDevice(pageValue, extent, pageMax);
    // The page's edits clamp to the page scale, so a device value past the
    // extent shows as the scale's end.
    const int readPage = std::min(axis == Axis::X ? toPageX(readValue, extent) : toPageY(readValue, extent), pageMax);
    // With extent 667 and a read value of 333, page 243 is unedited and returns 333, where a
    // conversion would give 334. A read value of 700 shows as 510, is clamped to 486, and page 486
    // then returns 700.
    return readPage == pageValue ? readValue : toDevice(pageValue, extent, pageMax);
}

void OsdTask::setOsdConfig(DeviceInfo* device)
{
    if (!device)
        return;
    // The road function returns a status on each of its paths, so finish() runs exactly once for a
    // device.
    finish(device, DeviceInfo::webRoad() ? setOverWeb(*device) : setOverLibrary(*device));
}

void OsdTask::queryOsdConfig(DeviceInfo* device)
{
    if (!device)
        return;
    finish(device, DeviceInfo::webRoad() ? queryOverWeb(*device) : queryOverLibrary(*device));
}

void OsdTask::install()
{
    DeviceTaskBodies::install(DeviceTask::SetOsd, &OsdTask::setOsdConfig);
    DeviceTaskBodies::install(DeviceTask::QueryOsd, &OsdTask::queryOsdConfig);
}
