// Operations 14/15 (stream), 16/7 (clock, NTP) and 17/18 (OSD) against the
// simulated devices on both roads: a write read back from the device and by a
// query, the device's refusals, the zone text and index tables, and the OSD
// conversions at their edges (a name so long that no room is left).
#include "support/TsanDefaults.h"
#include "operations/OperationSimFixture.h"

#include "operations/DateTimeTask.h"
#include "operations/OsdTask.h"
#include "operations/StreamConfigTask.h"
#include "table/DeviceTableKind.h"

#include <QTimeZone>

using namespace optest;
using enginetest::RecordingPage;

namespace {

// Writes stream, clock, NTP and OSD settings to simulated devices and checks them in the device's
// state or through a second query. A case sets parameters on a device handle, runs one operation
// with a recording page and compares the status; read-backs use a fresh handle, so values left
// over from the write cannot pass for the device's answer. Both devices live for the whole suite
// and keep what was written: device 0 takes the writes that are read back, device 1 the planted
// faults, which a test removes before it ends. The zone and OSD arithmetic is tested directly,
// without a device.
class Picture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sim = new OperationSim(2);
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        sim->stop();
        delete sim;
        sim = nullptr;
    }
    static Json::Value state(std::size_t i) { return sim->sim().device(sim->address(i)); }
    static void setStream(DeviceInfo& d, int stream, const char* fps, const char* codec, const char* resolution,
                          int level, int bitrate, int mode, int interval)
    {
        // The bitrate fills two neighbouring arguments, because the roads differ in which bitrate
        // they report back; the read-back test picks the field by protocol.
        d.setLoginAndStreamParams(QString::fromLatin1(kUser), QString::fromLatin1(kPassword), QString(), QString(),
                                  QString::fromLatin1(fps), QString::fromLatin1(codec),
                                  QString::fromLatin1(resolution), stream, level, bitrate, bitrate, mode, interval);
    }
    // Sets just the login and the stream number. The other values stay blank, so whatever the
    // handle holds after the query came from the device.
    static void queryStream(DeviceInfo& d, int stream)
    {
        d.setLoginAndStreamParams(QString::fromLatin1(kUser), QString::fromLatin1(kPassword), QString(), QString(),
                                  QString(), QString(), QString(), stream, 0, 0, 0, 0, 0);
    }
    static OperationSim* sim;
};
OperationSim* Picture::sim = nullptr;

} // namespace

TEST_F(Picture, StreamWriteIsReadBackOnBothRoads)
{
    struct Case
    {
        const char* name;
        int protocol;
        int stream;
        const char* fps;
        const char* codec;
        const char* resolution;
        int bitrate;
        int mode;
        int status;
    };
    // The refused rows follow a write to the same stream on the same road, so there is a known
    // earlier frame rate to find unchanged. Mode 1, user-defined, is used throughout, which makes
    // the bitrate column count instead of a predefined level.
    const Case cases[] = {
        {"library main, user-defined", 1, 0, "20", "H264", "1280*720", 3000, 1, StreamConfigTask::Written},
        {"library mobile stream", 1, 2, "15", "H265", "640*480", 700, 1, StreamConfigTask::Written},
        {"library: a frame rate past the camera's limit", 1, 0, "60", "H264", "1280*720", 3000, 1,
         StreamConfigTask::WriteFailed},
        {"web main, user-defined", 0, 0, "20", "H264", "1280*720", 3000, 1, StreamConfigTask::Written},
        {"web sub stream", 0, 1, "12", "MJPEG", "352*288", 384, 1, StreamConfigTask::Written},
        {"web: the device refuses an unknown resolution", 0, 0, "20", "H264", "999*1", 3000, 1,
         StreamConfigTask::WriteFailed},
        {"web: a frame rate past the camera's limit", 0, 0, "31", "H264", "1280*720", 3000, 1,
         StreamConfigTask::WriteFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::SettingsOverride settings(0, c.protocol);
        // The query before the write records the frame rate that a refused write must leave in
        // place.
        DeviceHandle before = sim->device(0);
        queryStream(*before, c.stream);
        RecordingPage page0;
        ASSERT_TRUE(OperationSim::run(before.get(), DeviceInfo::doQueryStreamWork, StreamConfigTable, page0));
        ASSERT_EQ(before->status.load(), StreamConfigTask::Queried);
        const QString oldFps = before->streamFrameRateText.get();

        DeviceHandle d = sim->device(0);
        setStream(*d, c.stream, c.fps, c.codec, c.resolution, 0, c.bitrate, c.mode, 30);
        RecordingPage page;
        ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doSetStreamWork, StreamConfigTable, page));
        EXPECT_EQ(d->status.load(), c.status);
        // The records a library write works on must be gone from the handle when the task ends,
        // whether the write succeeded or was refused.
        EXPECT_TRUE(d->streamRecords.isEmpty());

        DeviceHandle q = sim->device(0);
        queryStream(*q, c.stream);
        RecordingPage page2;
        ASSERT_TRUE(OperationSim::run(q.get(), DeviceInfo::doQueryStreamWork, StreamConfigTable, page2));
        EXPECT_EQ(q->status.load(), StreamConfigTask::Queried);
        if (c.status == StreamConfigTask::Written) {
            EXPECT_EQ(q->streamFrameRateText.get(), QString::fromLatin1(c.fps));
            EXPECT_EQ(q->streamCodecText.get(), QString::fromLatin1(c.codec));
            EXPECT_EQ(q->streamResolutionText.get(), QString::fromLatin1(c.resolution));
            // Mode and interval are constants here because the rows all write mode 1 and interval
            // 30.
            EXPECT_EQ(q->bitrateMode.load(), 1);
            EXPECT_EQ(q->iFrameInterval.load(), 30);
            // The web road returns a user-defined bitrate in customBitrate, the library road in
            // bitrate.
            EXPECT_EQ(c.protocol == 0 ? q->customBitrate.load() : q->bitrate.load(), c.bitrate);
        } else {
            EXPECT_EQ(q->streamFrameRateText.get(), oldFps); // nothing was applied
        }
    }
    // The library write sent back every channel's record (channel count 1 by default).
    EXPECT_EQ(state(0)["lib"]["picture"]["main"]["frameRate"].asInt(), 20);
    // Rows after the web sub stream write to the main stream, so the sub stream still shows MJPEG
    // here.
    EXPECT_EQ(state(0)["settings"]["Stream"]["SubStream"]["video_encode_type"].asString(), "MJPEG");
}

TEST_F(Picture, StreamQueryFailuresAndLevelTable)
{
    // A predefined level outside the table gives the table's fallback.
    EXPECT_EQ(StreamConfigTask::levelBitrate(0, 28), 3072);
    EXPECT_EQ(StreamConfigTask::levelBitrate(0, 30), 1024);
    EXPECT_EQ(StreamConfigTask::levelBitrate(2, 24), 512);
    EXPECT_EQ(StreamConfigTask::levelBitrate(1, 23), 5120);
    // Reads digits up to the first other character; a text that starts with none gives 0 and no
    // error.
    EXPECT_EQ(StreamConfigTask::leadingNumber(QStringLiteral("25fps")), 25);
    EXPECT_EQ(StreamConfigTask::leadingNumber(QStringLiteral("fps")), 0);
    EXPECT_EQ(StreamConfigTask::webPath(7, true), "/API/StreamConfig/MobileStream/Set");
    // Stream numbers past the last one fall to the mobile stream, here as in the path above. 0x23c
    // is 572, two above the command 570 that the faults below use for stream 0.
    EXPECT_EQ(StreamConfigTask::commandFor(5), 0x23cu);

    testutil::SettingsOverride library(0, 1);
    const std::string ip = sim->address(1);
    // A refusal and a lost connection must end alike, so both faults go through the same checks.
    for (const char* fault : {R"({"command":570,"result":0})", R"({"command":570,"drop":true})"}) {
        SCOPED_TRACE(fault);
        Json::Value f;
        Json::Reader().parse(fault, f);
        Json::Value patch;
        patch["lib"]["fault"] = f;
        sim->sim().patch(ip, patch);
        DeviceHandle d = sim->device(1);
        queryStream(*d, 0);
        RecordingPage page;
        ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doQueryStreamWork, StreamConfigTable, page));
        EXPECT_EQ(d->status.load(), StreamConfigTask::QueryFailed);
        // The fault is still in place for this write. The same cause has to be reported as
        // WriteFailed here and as QueryFailed above, depending on the operation.
        DeviceHandle w = sim->device(1);
        setStream(*w, 0, "20", "H264", "1280*720", 3, 0, 0, 0);
        RecordingPage page2;
        ASSERT_TRUE(OperationSim::run(w.get(), DeviceInfo::doSetStreamWork, StreamConfigTable, page2));
        EXPECT_EQ(w->status.load(), StreamConfigTask::WriteFailed);
    }
    // The device outlives this test, and a fault left behind would reach later tests that use
    // device 1.
    sim->sim().patch(ip, std::string(R"({"lib":{"fault":{}}})"));
}

TEST(PictureZones, ZoneTextAndIndex)
{
    struct Case
    {
        const char* name;
        int offsetSeconds;
        const char* text;
        int index;
    };
    // Text and index part ways where the table has no exact entry: fourteen hours east keeps its
    // true text but takes index 33, and +7:30, midway between 26 for seven hours and 27 for eight,
    // takes 26. West of Greenwich the sign applies to hours and minutes together, so minus 12600
    // seconds reads "GMT-3:30".
    const Case cases[] = {
        {"UTC", 0, "GMT+0:00", 14},
        {"east", 8 * 3600, "GMT+8:00", 27},
        {"west", -5 * 3600, "GMT-5:00", 7},
        {"half hour east", 5 * 3600 + 1800, "GMT+5:30", 22},
        {"three quarters", 5 * 3600 + 2700, "GMT+5:45", 23},
        {"half hour west", -(3 * 3600 + 1800), "GMT-3:30", 10},
        {"far west", -12 * 3600, "GMT-12:00", 0},
        {"past the table", 14 * 3600, "GMT+14:00", 33},
        {"halfway: the smaller index", 7 * 3600 + 1800, "GMT+7:30", 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixed offset and not a named zone, so daylight saving cannot shift the expected
        // result.
        const QDateTime when(QDate(2025, 3, 5), QTime(9, 4, 7), Qt::OffsetFromUTC, c.offsetSeconds);
        EXPECT_EQ(DateTimeTask::zoneText(when), QString::fromLatin1(c.text));
        EXPECT_EQ(DateTimeTask::zoneIndex(when), c.index);
    }
    // An invalid date and time is treated as UTC, in the text and in the index.
    EXPECT_EQ(DateTimeTask::zoneText(QDateTime()), QStringLiteral("GMT+0:00"));
    EXPECT_EQ(DateTimeTask::zoneIndex(QDateTime()), 14);
    const Json::Value body =
        DateTimeTask::writeBody(QDateTime(QDate(2025, 3, 5), QTime(9, 4, 7), Qt::OffsetFromUTC, 0));
    // The day comes first and is padded to two digits: 5 March gives 05/03.
    EXPECT_EQ(body["data"]["date"].asString(), "05/03/2025");
    EXPECT_EQ(body["data"]["time"].asString(), "09:04:07");
}

TEST_F(Picture, DeviceTakesTheClockOnEachRoad)
{
    // A row fills the zone column of its own road; the other stays 0 and is not checked.
    struct Case
    {
        const char* name;
        int protocol;
        int offsetSeconds;
        int zoneIndex;    // library road
        int offsetMinutes; // web road, as the device understood the text
    };
    const Case cases[] = {
        {"library, half hour west", 1, -(3 * 3600 + 1800), 10, 0},
        {"library, east", 1, 8 * 3600, 27, 0},
        {"web, west", 0, -5 * 3600, 0, -300},
        {"web, half hour east", 0, 5 * 3600 + 1800, 0, 330},
        {"web, UTC", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::SettingsOverride settings(0, c.protocol);
        DeviceHandle d = sim->device(0);
        d->setDateTime(QDateTime(QDate(2025, 3, 5), QTime(9, 4, 7), Qt::OffsetFromUTC, c.offsetSeconds));
        RecordingPage page;
        ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doSetTimeWork, StreamConfigTable, page));
        EXPECT_EQ(d->status.load(), DateTimeTask::Done);
        const Json::Value s = state(0);
        if (c.protocol == 1) {
            const Json::Value& t = s["lib"]["picture"]["time"];
            // The library record carries the year without its century, so 2025 arrives as 25.
            EXPECT_EQ(t["year"].asInt(), 25);
            EXPECT_EQ(t["month"].asInt(), 3);
            EXPECT_EQ(t["day"].asInt(), 5);
            EXPECT_EQ(t["hour"].asInt(), 9);
            EXPECT_EQ(t["second"].asInt(), 7);
            EXPECT_EQ(t["zone"].asInt(), c.zoneIndex);
            EXPECT_EQ(t["apply"].asInt(), 1);
        } else {
            // The web road sends the zone as text and the device turns it into minutes: half past
            // five east becomes 5 * 60 + 30 = 330, and five hours west becomes -300.
            EXPECT_EQ(s["settings"]["DateTime"]["offset_minutes"].asInt(), c.offsetMinutes);
            EXPECT_EQ(s["settings"]["DateTime"]["date"].asString(), "05/03/2025");
        }
    }
}

TEST_F(Picture, NtpSwitchAndItsFailures)
{
    testutil::SettingsOverride library(0, 1);
    const std::string ip = sim->address(1);
    struct Case
    {
        const char* name;
        const char* fault;
        int status;
        bool switchedOn;
    };
    // The failing row has to come first: it expects NTP to be off still, and the second row
    // switches it on for good. The empty object of the second row also replaces the fault of the
    // first.
    const Case cases[] = {
        {"query answers 2: no set", R"({"command":524,"op":0,"result":2})", DateTimeTask::Failed, false},
        {"switched on", "{}", DateTimeTask::Done, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value f;
        Json::Reader().parse(c.fault, f);
        Json::Value patch;
        patch["lib"]["fault"] = f;
        sim->sim().patch(ip, patch);
        DeviceHandle d = sim->device(1);
        RecordingPage page;
        ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doEnableNtpWork, DeviceInfoTable, page));
        EXPECT_EQ(d->status.load(), c.status);
        EXPECT_EQ(state(1)["lib"]["picture"]["time"]["ntp"].asInt() == 1, c.switchedOn);
    }
    sim->sim().patch(ip, std::string(R"({"lib":{"fault":{}}})"));
}

TEST(PictureOsd, ExtentsAndConversionsAtTheEdges)
{
    // Default range, six characters: 460, 416, 540.
    OsdTask::OsdExtents e = OsdTask::extents(486, 551, 6);
    // An extent is the part of the range a position can use once the text has its room, so it
    // shrinks as the name grows: six characters leave 460 of 486, ten leave 443.
    EXPECT_EQ(e.name, 460);
    EXPECT_EQ(e.date, 416);
    EXPECT_EQ(e.text, 540);
    EXPECT_EQ(OsdTask::toDevice(486, e.name, OsdTask::PageMaxX), 460);
    EXPECT_EQ(OsdTask::toDevice(551, e.text, OsdTask::PageMaxY), 540);
    // 230 is half of the extent 460 and lands on half of the page's 486, which is 243. 270 of 540
    // is half of 551, or 275.5, and is rounded up to 276.
    EXPECT_EQ(OsdTask::toPageX(230, e.name), 243);
    EXPECT_EQ(OsdTask::toPageY(270, e.text), 276);
    // A 704 x 576 range: the write and the read agree.
    e = OsdTask::extents(704, 576, 6);
    EXPECT_EQ(e.name, 667);
    // Half the page is half of 667, or 333.5, sent as 334. Reading 334 back gives 243.4, which
    // rounds to the 243 the page started from.
    EXPECT_EQ(OsdTask::toDevice(243, e.name, OsdTask::PageMaxX), 334);
    EXPECT_EQ(OsdTask::toDevice(275, e.text, OsdTask::PageMaxY), 281);
    EXPECT_EQ(OsdTask::toPageX(334, e.name), 243);
    EXPECT_EQ(OsdTask::toPageY(281, e.text), 275);
    EXPECT_EQ(OsdTask::extents(486, 551, 10).name, 443);
    // Names long enough to leave no room: zero and negative extents, no division.
    for (const auto& c : {std::make_pair(100, 115), std::make_pair(351, 114), std::make_pair(486, 200)}) {
        // Converting to a page position divides by the extent, so an extent of zero or less has to
        // be caught first. Both directions then answer 0, whatever position is asked for.
        const OsdTask::OsdExtents z = OsdTask::extents(c.first, 551, c.second);
        EXPECT_LE(z.name, 0);
        EXPECT_EQ(OsdTask::toPageX(50, z.name), 0);
        EXPECT_EQ(OsdTask::toDevice(400, z.name, OsdTask::PageMaxX), 0);
    }
    EXPECT_EQ(OsdTask::extents(100, 551, 115).name, 0);
    EXPECT_EQ(OsdTask::toPageY(10, 0), 0);
}

// Rounding loses position on a range wider than the page. With the name extent 1,870, a read 10
// shows as 10 * 486 / 1870 = 2.6, so 3, and 3 converts back to 11.5, so 12: saving an untouched
// page would move the name by two. toDeviceKeeping sends the read value again when the page still
// shows it and the extent is the same.
TEST(PictureOsd, AnUnchangedPageValueGoesBackAsTheValueRead)
{
    using OsdTask::Axis;
    // 1,920 x 1,080 with "CH1": name extent 1,870, date extent 1,642, text extent 1,058.
    const OsdTask::OsdExtents e = OsdTask::extents(1920, 1080, 3);
    struct Case
    {
        const char* name;
        Axis axis;
        int extent;
        // A readValue of -1 with extent 0 stands for a device that was not read, where there is
        // nothing to keep.
        int readValue, readExtent;
        int pageValue; // -1: the page value the read showed
        bool keepsTheRead;
    };
    // In the third row 1650 lies past the date extent 1,642 and is shown at the end of the scale.
    // Plain conversion would pull it back to 1,642, but the read value is kept.
    const Case cases[] = {
        {"x read and unchanged", Axis::X, e.name, 10, e.name, -1, true},
        {"y read and unchanged", Axis::Y, e.text, 1057, e.text, -1, true},
        {"past the extent, shown at the scale's end", Axis::X, e.date, 1650, e.date, OsdTask::PageMaxX, true},
        {"moved on the page", Axis::X, e.name, 10, e.name, 40, false},
        {"another extent (the name changed length)", Axis::X, e.name, 10, e.name + 17, -1, false},
        {"nothing read", Axis::X, e.name, -1, 0, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int pageMax = c.axis == Axis::X ? OsdTask::PageMaxX : OsdTask::PageMaxY;
        // Uses the extent of the read and not that of the write, since the page was filled before
        // the name could change length.
        const int shown = c.axis == Axis::X ? OsdTask::toPageX(c.readValue, c.readExtent)
                                            : OsdTask::toPageY(c.readValue, c.readExtent);
        const int page = c.pageValue >= 0 ? c.pageValue : shown;
        const int sent = OsdTask::toDeviceKeeping(page, c.extent, c.axis, c.readValue, c.readExtent);
        EXPECT_EQ(sent, c.keepsTheRead ? c.readValue : OsdTask::toDevice(page, c.extent, pageMax));
    }
    // The plain conversion of the first case would move the name.
    EXPECT_NE(OsdTask::toDevice(OsdTask::toPageX(10, e.name), e.name, OsdTask::PageMaxX), 10);
}

TEST_F(Picture, OsdWriteIsReadBackOnBothRoads)
{
    struct Case
    {
        const char* name;
        int protocol;
        QString text;
        int x, y, dx, dy;
        int status;
        QString readName;  // after a read
        QString readPos;   // name position after a read
    };
    // Ten ideographs of three UTF-8 bytes each, 30 in all, so they stay below the cut at 40 bytes
    // and must come back whole.
    const QString cjk = QString::fromUtf8("\xe4\xb8\x80\xe4\xba\x8c\xe4\xb8\x89\xe5\x9b\x9b\xe4\xba\x94"
                                          "\xe5\x85\xad\xe4\xb8\x83\xe5\x85\xab\xe4\xb9\x9d\xe5\x8d\x81");
    const QString longName(50, QLatin1Char('n'));
    // Order matters for the last row: its write fails, and the read must still find the name and
    // position left by the web row before it. Library rows expect their positions back as given,
    // the web row after scaling to the device's range and back.
    const Case cases[] = {
        {"library", 1, QStringLiteral("Gate"), 100, 200, 300, 400, OsdTask::Written, QStringLiteral("Gate"),
         QStringLiteral("100,200")},
        {"library: a long name cut at 40 bytes", 1, longName, 1, 2, 3, 4, OsdTask::Written, longName.left(40),
         QStringLiteral("1,2")},
        {"library: ten ideographs", 1, cjk, 5, 6, 7, 8, OsdTask::Written, cjk, QStringLiteral("5,6")},
        {"web", 0, QStringLiteral("Door-1"), 243, 275, 100, 100, OsdTask::Written, QStringLiteral("Door-1"),
         QStringLiteral("243,275")},
        {"web: an empty name is never sent", 0, QString(), 0, 0, 0, 0, OsdTask::WriteFailed,
         QStringLiteral("Door-1"), QStringLiteral("243,275")},
    };
    // The device's own range is the one the web road scales to.
    sim->sim().patch(sim->address(0), std::string(R"({"settings":{"OSDRange":{"x_max":704,"y_max":576}}})"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::SettingsOverride settings(0, c.protocol);
        DeviceHandle d = sim->device(0);
        d->setOsdParams(c.x, c.y, c.dx, c.dy, c.text);
        d->setDateTime(QDateTime::currentDateTime());
        RecordingPage page;
        ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doSetOsdWork, OsdConfigTable, page));
        EXPECT_EQ(d->status.load(), c.status);
        // As with the stream records, none may stay on the handle after the write, successful or
        // not.
        EXPECT_TRUE(d->osdRecords.isEmpty());

        // The name and position compared below are filled by this query alone, on a handle that
        // never saw the values written.
        DeviceHandle q = sim->device(0);
        RecordingPage page2;
        ASSERT_TRUE(OperationSim::run(q.get(), DeviceInfo::doQueryOsdWork, OsdConfigTable, page2));
        EXPECT_EQ(q->status.load(), OsdTask::Queried);
        EXPECT_EQ(q->osdChannelName.get(), c.readName);
        EXPECT_EQ(q->osdNamePosition.get(), c.readPos);
    }
    const Json::Value s = state(0);
    // "Door-1" has six characters, which leaves 667 of the 704; page position 243 is half the
    // scale and gives 333.5, rounded to 334.
    EXPECT_EQ(s["settings"]["OSD"]["name"]["pos"]["x"].asInt(), 334); // scaled to 704 wide
    // The last library row passed 7 as its date position, and the device holds that same 7: no
    // scaling to the 704 wide range on this road.
    EXPECT_EQ(s["lib"]["picture"]["osd"]["dateX"].asInt(), 7);
}

TEST_F(Picture, OsdRefusalsAndFailedQueries)
{
    const std::string ip = sim->address(1);
    {
        // A range so small that the write lands outside it is refused: a parsed
        // reply with another result is a failed write, whatever the HTTP status.
        testutil::SettingsOverride web(0, 0);
        sim->sim().patch(ip, std::string(R"({"settings":{"OSDRange":{"x_max":-1,"y_max":0}}})"));
        DeviceHandle d = sim->device(1);
        d->setOsdParams(400, 400, 400, 400, QStringLiteral("Yard"));
        RecordingPage page;
        ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doSetOsdWork, OsdConfigTable, page));
        EXPECT_EQ(d->status.load(), OsdTask::WriteFailed);
        // A refused write must not leave a position on the handle, where it would look like one
        // the device had accepted.
        EXPECT_TRUE(d->osdNamePosition.get().isEmpty());
        // Brings back a usable range before the library half of the test goes on with the same
        // device.
        sim->sim().patch(ip, std::string(R"({"settings":{"OSDRange":{"x_max":1920,"y_max":1080}}})"));
    }
    testutil::SettingsOverride library(0, 1);
    sim->sim().patch(ip, std::string(R"({"lib":{"fault":{"command":573,"result":0}}})"));
    DeviceHandle q = sim->device(1);
    RecordingPage page;
    ASSERT_TRUE(OperationSim::run(q.get(), DeviceInfo::doQueryOsdWork, OsdConfigTable, page));
    EXPECT_EQ(q->status.load(), OsdTask::QueryFailed);
    // The fault on command 573 is still active, so the write fails as the query did but under its
    // own status.
    DeviceHandle w = sim->device(1);
    w->setOsdParams(1, 1, 1, 1, QStringLiteral("x"));
    RecordingPage page2;
    ASSERT_TRUE(OperationSim::run(w.get(), DeviceInfo::doSetOsdWork, OsdConfigTable, page2));
    EXPECT_EQ(w->status.load(), OsdTask::WriteFailed);
    sim->sim().patch(ip, std::string(R"({"lib":{"fault":{}}})"));
}
