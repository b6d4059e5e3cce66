// The setters that fill a device before an operation, and the copy of its
// search record by origin, edition, protocol and ONVIF mode.
#include "device/DeviceInfo.h"
#include "support/SettingsOverride.h"

#include <gtest/gtest.h>

#include <QtGlobal>
#include <cstring>
#include <memory>

namespace {

// Fills a DeviceInfo through its setters, then reads back the fields a call must change and, in
// many tests, a neighbouring field it must leave alone. The usual path is that a SettingsOverride
// puts an edition and a protocol in force, newDevice makes a device of a given origin, the setter
// runs and the expectations read the device. The override comes first because the expected result
// depends on it. Fallback tests also store a search record before the setter under test. The last
// test leaves devices aside and checks how secrets are wiped when Qt buffers are shared.
struct DeviceDeleter
{
    void operator()(DeviceInfo* d) const { delete d; }
};
using DeviceHolder = std::unique_ptr<DeviceInfo, DeviceDeleter>;

// Origin is set before the device is handed out because setSearchResult depends on it: in the copy
// table below, rows with origin 0 end in a partial copy.
DeviceHolder newDevice(int origin = 0)
{
    DeviceHolder d(new DeviceInfo);
    d->origin = origin;
    return d;
}

// A record as a library would deliver it, every field distinct.
SearchDevRsp sampleRecord()
{
    SearchDevRsp r = SearchDevRsp::zeroed();
    SearchDevRsp::setField(r.ip, "10.0.0.5");
    SearchDevRsp::setField(r.netmask, "255.255.255.0");
    SearchDevRsp::setField(r.gateway, "10.0.0.1");
    SearchDevRsp::setField(r.dns1, "8.8.8.8");
    SearchDevRsp::setField(r.dns2, "8.8.4.4");
    r.mediaPort = 9000;
    r.webPort = 8080;
    r.netMode = NetModeDhcp;
    SearchDevRsp::setField(r.mac, "00:11:22:33:44:55");
    SearchDevRsp::setField(r.p2pId, "P2P0001");
    SearchDevRsp::setField(r.devId, "ID123");
    SearchDevRsp::setField(r.devEnc, "KEY456");
    SearchDevRsp::setField(r.ipv6, "fe80::1");
    // The two analog counts differ so that the copies can be told apart: a whole copy keeps
    // analogNum at 77, a partial one must end with analogNum 8, the value of analogCount.
    r.analogCount = 8;
    r.analogNum = 77;
    // These bytes stand for another address than the text field fe80::1, so a test can see which
    // of the two sources the shown address came from.
    const std::uint8_t raw[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55};
    std::memcpy(r.ipv6Raw, raw, sizeof raw);
    return r;
}

// The sixteen raw bytes as eight groups of four lower-case hex digits. Zero groups are written out
// and leading zeros kept, so the bytes 0x02 and 0x11 become 0211.
const QString kRawIpv6 = QStringLiteral("fe80:0000:0000:0000:0211:22ff:fe33:4455");

// One row of the copy table: settings, origin and mode go in, whole is the expected extent of the
// copy. ONVIF mode is independent of that extent, so it appears with both.
struct CopyCase
{
    const char* name;
    int edition;
    int protocol;
    int origin;
    bool onvif;
    bool whole; // all 632 bytes copied
};

class SearchResultCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(SearchResultCopy, CopiesWholeOrPartialRecord)
{
    const CopyCase c = GetParam();
    testutil::SettingsOverride settings(c.edition, c.protocol);
    const SearchDevRsp source = sampleRecord();
    DeviceHolder d = newDevice(c.origin);
    d->setSearchResult(&source, std::string(), c.onvif);
    // One local copy serves all byte-wise checks below, which need a plain struct to walk over.
    const SearchDevRsp r = d->recordCopy();

    EXPECT_EQ(d->isOnvif, c.onvif);
    EXPECT_EQ(d->ip(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(d->mac(), QStringLiteral("00:11:22:33:44:55"));
    // A whole copy shows the text field, a partial one formats the raw bytes. This is checked
    // before the ONVIF branch because it holds there too, although the record's own ipv6 text lies
    // in the part that ONVIF mode clears.
    if (c.whole) {
        EXPECT_EQ(d->ipv6Address.get(), QStringLiteral("fe80::1"));
    } else {
        EXPECT_EQ(d->ipv6Address.get(), kRawIpv6);
    }
    if (c.onvif) {
        // Everything from the P2P id on is cleared; static mode, no media port.
        const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
        // Walking by offset covers every later field and the padding without naming them. ASSERT
        // stops at the first non-zero byte, so one mistake does not print hundreds of lines.
        for (std::size_t i = offsetof(SearchDevRsp, p2pId); i < sizeof r; ++i)
            ASSERT_EQ(bytes[i], 0) << "byte " << i;
        // The source says DHCP and port 9000, so these values can only come from the ONVIF
        // handling.
        EXPECT_EQ(d->netMode(), NetModeStatic);
        EXPECT_EQ(d->mediaPort(), 0);
        EXPECT_TRUE(d->p2pId().isEmpty());
        EXPECT_TRUE(d->devId().isEmpty());
        // The comparisons with the source below cannot hold once the tail is cleared, so ONVIF
        // rows end here.
        return;
    }
    EXPECT_EQ(d->netMode(), NetModeDhcp);
    EXPECT_EQ(d->mediaPort(), 9000);
    EXPECT_EQ(d->p2pId(), QStringLiteral("P2P0001"));
    if (c.whole) {
        EXPECT_EQ(std::memcmp(&r, &source, sizeof r), 0);
        EXPECT_EQ(d->devId(), QStringLiteral("ID123"));
        EXPECT_EQ(d->devEnc(), QStringLiteral("KEY456"));
        EXPECT_EQ(r.analogNum, 77);
    } else {
        // A partial copy equals the source only up to devId. The fields checked after that point
        // are empty, except analogNum, which is filled from the smaller count.
        EXPECT_EQ(std::memcmp(&r, &source, offsetof(SearchDevRsp, devId)), 0);
        EXPECT_TRUE(d->devId().isEmpty());
        EXPECT_TRUE(d->devEnc().isEmpty());
        EXPECT_EQ(SearchDevRsp::fieldText(r.ipv6), QString());
        EXPECT_EQ(r.analogNum, 8); // the KtNet one-byte count
    }
}

// Origin 0 gives a partial copy in each of its rows. With another origin, edition 0 copies wholly
// under protocol 0 and partially under protocol 1, while editions 11 and 34 copy wholly under
// protocol 1 as well. The name becomes part of the test's name, so it must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchResultCopy,
    ::testing::Values(
        CopyCase{"KtNetOriginAlwaysPartial", 0, 0, 0, false, false},
        CopyCase{"JsonOriginProtocol1Partial", 0, 1, 1, false, false},
        CopyCase{"JsonOriginProtocol0Whole", 0, 0, 1, false, true},
        CopyCase{"ReplacedOriginProtocol0Whole", 0, 0, 2, false, true},
        CopyCase{"Edition34Protocol1Whole", 34, 1, 2, false, true},
        CopyCase{"Edition11Protocol1Whole", 11, 1, 1, false, true},
        CopyCase{"Edition34KtNetOriginPartial", 34, 0, 0, false, false},
        CopyCase{"OnvifWholeMasked", 0, 0, 1, true, true},
        CopyCase{"OnvifPartialMasked", 0, 1, 0, true, false}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST(SearchResult, PartialCopyWithoutRawIpv6LeavesAddressEmpty)
{
    testutil::SettingsOverride settings(0, 1);
    SearchDevRsp source = sampleRecord();
    // Zeroing the first byte alone makes the raw address count as absent, though later bytes such
    // as 0x80 and 0x55 are still set. The text fe80::1 is not used in its place.
    source.ipv6Raw[0] = 0;
    DeviceHolder d = newDevice(0);
    d->setSearchResult(&source, std::string(), false);
    EXPECT_TRUE(d->ipv6Address.get().isEmpty());
}

TEST(SearchResult, NullRecordChangesNothingButTheOnvifFlag)
{
    testutil::SettingsOverride settings(0, 0);
    DeviceHolder d = newDevice(1);
    // Null is accepted: the mode is still taken from the call, and the address stays empty because
    // there is nothing to copy.
    d->setSearchResult(nullptr, std::string(), true);
    EXPECT_TRUE(d->isOnvif);
    EXPECT_TRUE(d->ip().isEmpty());
}

// One row of the JSON table. startFlags lets a row tell a flag that was set to false from one left
// untouched: MissingMembersAreFalse starts at true and must end at false.
struct JsonCase
{
    const char* name;
    int edition;
    const char* json;
    bool startFlags; // both flags before the call
    bool dns1;
    bool dns2;
};

class SearchResultJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(SearchResultJson, ReadsDnsCapabilities)
{
    const JsonCase c = GetParam();
    testutil::SettingsOverride settings(c.edition, 0);
    DeviceHolder d = newDevice(1);
    d->wiredDns1Supported = c.startFlags;
    d->wiredDns2Supported = c.startFlags;
    const SearchDevRsp source = sampleRecord();
    // The record already carries two DNS addresses, yet the expected flags follow the JSON text
    // and the edition, not the record.
    d->setSearchResult(&source, c.json, false);
    EXPECT_EQ(d->wiredDns1Supported, c.dns1);
    EXPECT_EQ(d->wiredDns2Supported, c.dns2);
    // The text is kept byte for byte even when it cannot be parsed, as the rows with a lone brace
    // show.
    EXPECT_EQ(d->searchExtraJson, QByteArray(c.json));
}

// A JSON object decides both flags, and a member that is missing or not a boolean counts as false,
// so the number 1 turns a true flag off. Broken text or an array leaves the flags as they were.
// Edition 50 ends with both true, even against an explicit false.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchResultJson,
    ::testing::Values(
        JsonCase{"BothReported", 0, R"({"wired_dns1":true,"wired_dns2":true})", false, true, true},
        JsonCase{"OnlyFirst", 0, R"({"wired_dns1":true,"wired_dns2":false})", false, true, false},
        JsonCase{"MissingMembersAreFalse", 0, R"({"other":1})", true, false, false},
        JsonCase{"NumberIsNotABoolean", 0, R"({"wired_dns1":1})", true, false, false},
        JsonCase{"BrokenTextKeepsFlags", 0, "{", true, true, true},
        JsonCase{"ArrayKeepsFlags", 0, "[true]", true, true, true},
        JsonCase{"Edition50AlwaysBoth", 50, R"({"wired_dns1":false})", false, true, true},
        JsonCase{"Edition50EvenWhenBroken", 50, "{", false, true, true}),
    [](const ::testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

struct StreamCase
{
    const char* codec;
    const char* resolution;
    int codecIndex;      // expected; -1 keeps the earlier value
    int resolutionIndex; // expected; -1 keeps the earlier value
};

class StreamTables : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTables, LibraryRoadLooksUpCodecAndResolution)
{
    const StreamCase c = GetParam();
    testutil::SettingsOverride settings(0, 1); // device-library road
    DeviceHolder d = newDevice();
    // 99 and 98 are no row's expected index, so finding them afterwards proves that a failed
    // lookup wrote nothing.
    d->codecIndex = 99;
    d->resolutionIndex = 98;
    d->setLoginAndStreamParams("admin", "pw", "npw", "", "25", c.codec, c.resolution, 1, 3, 2048,
                               4096, 1, 50);
    EXPECT_EQ(d->codecIndex, c.codecIndex < 0 ? 99 : c.codecIndex);
    EXPECT_EQ(d->resolutionIndex, c.resolutionIndex < 0 ? 98 : c.resolutionIndex);
    EXPECT_EQ(d->resolutionTextCopy, QString::fromLatin1(c.resolution));
}

// Both lookups are exact: lower-case h264 and 1920X1080 with a capital X find nothing, so 99 and
// 98 stay. The resolution index does not follow the picture size: 2048*1536 is 15 while the
// smaller 1920*1080 is 21.
INSTANTIATE_TEST_SUITE_P(Cases, StreamTables,
                         ::testing::Values(StreamCase{"H264", "176*144", 0, 0},
                                           StreamCase{"H265", "1920*1080", 1, 21},
                                           StreamCase{"MJPEG", "2048*1536", 2, 15},
                                           StreamCase{"H264+", "3000*3000", 3, 64},
                                           StreamCase{"H265+", "2560*1440", 4, 68},
                                           StreamCase{"H265+", "4096*3072", 4, 71},
                                           StreamCase{"h264", "1920X1080", -1, -1},
                                           StreamCase{"", "", -1, -1}));

TEST(StreamParams, WebRoadStoresCustomBitrateAndSkipsLibraryNumbers)
{
    testutil::SettingsOverride settings(0, 0);
    DeviceHolder d = newDevice();
    // The call passes level 3, so a 7 afterwards shows that the web road skipped it.
    d->bitrateLevel = 7;
    // The numbers after the resolution are stream index, bitrate level, bitrate, custom bitrate,
    // bitrate mode and I-frame interval. They are easy to swap without a compiler error, so the
    // values used here differ from each other.
    d->setLoginAndStreamParams("u", "p", "n", "s", "25", "H265", "1920*1080", 2, 3, 2048, 4096, 1,
                               50);
    EXPECT_EQ(d->customBitrate.load(), 4096);
    EXPECT_EQ(d->bitrateLevel.load(), 7);
    // H265 would be index 1 in the library table and 25 was passed as frame rate, yet both fields
    // stay 0: this road keeps the codec as text.
    EXPECT_EQ(d->codecIndex, 0);
    EXPECT_EQ(d->frameRate, 0);
    EXPECT_EQ(d->streamCodecText.get(), QStringLiteral("H265"));
    EXPECT_EQ(d->streamIndex.load(), 2);
    EXPECT_EQ(d->bitrate.load(), 2048);
    EXPECT_EQ(d->iFrameInterval.load(), 50);
    EXPECT_EQ(d->user, QStringLiteral("u"));
    EXPECT_EQ(d->password.reveal(), QStringLiteral("p"));
    EXPECT_EQ(d->newPassword.reveal(), QStringLiteral("n"));
    EXPECT_EQ(d->secondPassword.reveal(), QStringLiteral("s"));
    EXPECT_EQ(d->streamBitrate(), 4096); // user-defined bitrate mode
}

TEST(StreamParams, LibraryRoadStoresLevelAndFrameRate)
{
    testutil::SettingsOverride settings(0, 1);
    DeviceHolder d = newDevice();
    d->customBitrate = 5;
    d->setLoginAndStreamParams("u", "p", "n", "", "x25", "H264", "", 0, 3, 2048, 4096, 0, 50);
    EXPECT_EQ(d->customBitrate.load(), 5);
    EXPECT_EQ(d->bitrateLevel.load(), 3);
    EXPECT_EQ(d->frameRate, 0); // not a number
    // The bitrate mode is 0 here, so the plain bitrate counts and the custom value, still 5, is
    // ignored. With mode 1 the web-road test gets its custom 4096.
    EXPECT_EQ(d->streamBitrate(), 2048);
    // The same device is filled again, so a valid frame rate must replace the 0 left by the
    // unreadable one.
    d->setLoginAndStreamParams("u", "p", "n", "", "30", "H264", "", 0, 3, 2048, 4096, 0, 50);
    EXPECT_EQ(d->frameRate, 30);
}

TEST(StreamParams, Editions43And44AreAlwaysOnTheWebRoad)
{
    for (int edition : {43, 44}) {
        // Protocol 1 means the library road under edition 0, as the last check shows, so a true
        // result here comes from the edition. The override lives for one pass and is gone before
        // the next edition is set.
        testutil::SettingsOverride settings(edition, 1);
        EXPECT_TRUE(DeviceInfo::webRoad()) << edition;
    }
    testutil::SettingsOverride settings(0, 1);
    EXPECT_FALSE(DeviceInfo::webRoad());
}

SearchDevRsp networkRecord()
{
    SearchDevRsp r = sampleRecord();
    r.mediaPort = 9000;
    r.webPort = 8080;
    return r;
}

TEST(NetworkParams, EmptyTextsAndZeroPortsFallBackToTheRecord)
{
    testutil::SettingsOverride settings(0, 1);
    DeviceHolder d = newDevice();
    const SearchDevRsp r = networkRecord();
    // The record must be stored before setNetworkParams runs, because each empty text or zero port
    // is filled from it.
    d->setSearchResult(&r, std::string(), false);
    d->setNetworkParams("", 0, 0, "", "", 0, "", "");
    EXPECT_EQ(d->newIp, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(d->newMediaPort, 9000);
    EXPECT_EQ(d->newWebPort.load(), 8080);
    EXPECT_EQ(d->newGateway, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(d->newNetmask, QStringLiteral("255.255.255.0"));
    EXPECT_EQ(d->newDns1, QStringLiteral("8.8.8.8"));
    EXPECT_EQ(d->newDns2, QStringLiteral("8.8.4.4"));
    EXPECT_EQ(d->newNetMode, 0);
}

TEST(NetworkParams, GivenValuesWinAndPortsKeepTheirLow16Bits)
{
    testutil::SettingsOverride settings(0, 1);
    DeviceHolder d = newDevice();
    const SearchDevRsp r = networkRecord();
    d->setSearchResult(&r, std::string(), false);
    d->setNetworkParams("10.0.0.9", 70000, 81, "10.0.0.254", "255.0.0.0", 2, "1.1.1.1", "9.9.9.9");
    EXPECT_EQ(d->newIp, QStringLiteral("10.0.0.9"));
    // 70000 is 0x11170, so its low 16 bits are 0x1170, which is 4464. The number is cut, not
    // refused and not replaced by the record's 9000.
    EXPECT_EQ(d->newMediaPort, 70000 & 0xffff);
    EXPECT_EQ(d->newWebPort.load(), 81);
    EXPECT_EQ(d->newGateway, QStringLiteral("10.0.0.254"));
    EXPECT_EQ(d->newNetmask, QStringLiteral("255.0.0.0"));
    EXPECT_EQ(d->newDns1, QStringLiteral("1.1.1.1"));
    EXPECT_EQ(d->newDns2, QStringLiteral("9.9.9.9"));
    EXPECT_EQ(d->newNetMode, 2);
}

struct WebPortCase
{
    const char* name;
    int edition;
    int protocol;
    bool searchPageCurrent;
    int origin;
    bool toHttpWebPort;
};

class NetworkWebPort : public ::testing::TestWithParam<WebPortCase> {};

TEST_P(NetworkWebPort, GoesToTheFieldOfItsRoad)
{
    const WebPortCase c = GetParam();
    testutil::SettingsOverride settings(c.edition, c.protocol, c.searchPageCurrent);
    DeviceHolder d = newDevice(c.origin);
    d->setNetworkParams("1.2.3.4", 1, 4321, "", "", 2, "", "");
    // Both fields are checked, so a port written to the wrong one, or to both, fails.
    EXPECT_EQ(d->httpWebPort, c.toHttpWebPort ? 4321 : 0);
    EXPECT_EQ(d->newWebPort.load(), c.toHttpWebPort ? 0 : 4321);
}

// Editions 0 and 43 follow the road. Edition 34 with the search page current goes by origin
// instead: origin 1 fills httpWebPort even under protocol 1, and origin 0 fills newWebPort even
// under protocol 0. Edition 11 with another page current follows the road again.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkWebPort,
    ::testing::Values(WebPortCase{"LibraryRoad", 0, 1, true, 0, false},
                      WebPortCase{"WebRoadProtocol0", 0, 0, true, 0, true},
                      WebPortCase{"WebRoadEdition43", 43, 1, true, 0, true},
                      WebPortCase{"Edition34SearchPageJsonOrigin", 34, 1, true, 1, true},
                      WebPortCase{"Edition34SearchPageKtNetOrigin", 34, 0, true, 0, false},
                      WebPortCase{"Edition11OtherPageFollowsRoad", 11, 0, false, 0, true},
                      WebPortCase{"Edition11OtherPageLibraryRoad", 11, 1, false, 2, false}),
    [](const ::testing::TestParamInfo<WebPortCase>& info) { return std::string(info.param.name); });

TEST(NetworkParams, BatchWebPortBelowOneUsesTheRecordAndAlwaysGoesToNewWebPort)
{
    testutil::SettingsOverride settings(0, 0); // web road: still newWebPort
    DeviceHolder d = newDevice();
    const SearchDevRsp r = networkRecord();
    d->setSearchResult(&r, std::string(), false);
    // A negative port has to be caught before any cut to 16 bits, which would turn -5 into 65531,
    // a port that looks valid.
    for (int given : {0, -5}) {
        d->setBatchNetworkParams("", 0, given, "", "", 1);
        EXPECT_EQ(d->newWebPort.load(), 8080) << given;
    }
    d->setBatchNetworkParams("10.1.1.1", 555, 8443, "", "", 1);
    EXPECT_EQ(d->newWebPort.load(), 8443);
    EXPECT_EQ(d->newMediaPort, 555);
    EXPECT_EQ(d->newIp, QStringLiteral("10.1.1.1"));
    EXPECT_EQ(d->httpWebPort, 0);
    EXPECT_EQ(d->newNetMode, 1);
}

TEST(ChangeDeviceParams, Edition40SendsLatin1AndOthersUtf8)
{
    // The last letter is one byte, e9, in Latin-1 but two, c3 a9, in UTF-8, so the same name takes
    // four bytes under edition 40 and five under edition 0.
    const QString name = QStringLiteral("Caf\u00e9");
    {
        // The inner block ends this override before the next one is made, so the two never
        // overlap.
        testutil::SettingsOverride settings(40, 1);
        DeviceHolder d = newDevice();
        d->setChangeDeviceParams("u", "p", name, "T\u00e9");
        EXPECT_EQ(d->newDeviceName, QByteArray("Caf\xe9"));
        EXPECT_EQ(d->newDeviceType, QByteArray("T\xe9"));
    }
    testutil::SettingsOverride settings(0, 1);
    DeviceHolder d = newDevice();
    d->setChangeDeviceParams("u", "p", name, "T");
    EXPECT_EQ(d->newDeviceName, QByteArray("Caf\xc3\xa9"));
    EXPECT_EQ(d->user, QStringLiteral("u"));
    EXPECT_EQ(d->password.reveal(), QStringLiteral("p"));
}

TEST(RecoveryParams, EachSetterRecordsItsMode)
{
    DeviceHolder d = newDevice();
    d->setFactoryResetKind(1);
    EXPECT_EQ(d->recoveryMode, 2);
    EXPECT_EQ(d->factoryResetKind, 1);
    // Each setter overwrites the mode, so the last call decides. The arguments fill the array in
    // order: the first lands in slot 0, the eleventh in slot 10.
    d->setSdkRestoreGroups(true, false, true, false, false, false, false, false, false, false, true);
    EXPECT_EQ(d->recoveryMode, 0);
    EXPECT_TRUE(d->sdkRestoreGroups[0]);
    EXPECT_FALSE(d->sdkRestoreGroups[1]);
    EXPECT_TRUE(d->sdkRestoreGroups[10]);
    d->setHttpRestoreGroups(false, false, false, false, false, false, false, false, true);
    EXPECT_EQ(d->recoveryMode, 1);
    EXPECT_TRUE(d->httpRestoreGroups[8]);
}

TEST(OtherParams, StoreWhatTheyAreGiven)
{
    DeviceHolder d = newDevice();
    d->setInitPassword(QStringLiteral("abc\u00e9"), true);
    EXPECT_EQ(d->initPassword.reveal(), QByteArray("abc\xe9"));
    EXPECT_TRUE(d->syncPassword);

    // The setter gets a bare pointer, so the caller must supply DeviceInfoBlockSize bytes. Marks
    // at both ends, with zeros between, catch a copy that stops at the first zero byte as a C
    // string copy would.
    QByteArray block(DeviceInfo::DeviceInfoBlockSize, '\0');
    block[0] = 'A';
    block[DeviceInfo::DeviceInfoBlockSize - 1] = 'Z';
    d->setDeviceInfoBlock(block.constData());
    EXPECT_EQ(d->deviceInfoBlock, block);

    d->setOsdParams(1, 2, 3, 4, QStringLiteral("Gate"));
    EXPECT_EQ(d->osdNameX.load(), 1);
    EXPECT_EQ(d->osdDateY.load(), 4);
    EXPECT_EQ(d->osdChannelName.get(), QStringLiteral("Gate"));

    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9));
    d->setDateTime(when);
    EXPECT_EQ(d->dateTime, when);

    d->setFactoryExtraTexts(QStringLiteral("ff"), QStringLiteral("board"));
    EXPECT_EQ(d->factoryKeyText, QStringLiteral("ff"));
    EXPECT_EQ(d->factoryBoardText, QStringLiteral("board"));
}

} // namespace

namespace {

// A secret's bytes are zeroed when it is replaced or cleared, unless a
// revealed copy still shares them.
TEST(SecretWipe, ReplacedAndClearedValuesAreZeroed)
{
    Secret<QString> text;
    text = QStringLiteral("s3cret-text");
    {
        const QString copy = text.reveal();
        // Copies of a QString share one buffer, so clearing may only let go of it here. Writing
        // zeros would destroy the caller's copy as well.
        text.clear(); // shared with copy: left alone
        EXPECT_EQ(copy, QStringLiteral("s3cret-text"));
    }
    // What set(), clear() and the destructor do to a buffer held alone.
    QByteArray observed("abcdef");
    observed.detach();
    SecretWipe::wipe(observed);
    EXPECT_EQ(observed, QByteArray(6, '\0'));
    QString observedText = QStringLiteral("abc");
    // A QStringLiteral refers to static read-only data. Detaching first gives the string a heap
    // buffer of its own that can be overwritten.
    observedText.detach();
    SecretWipe::wipe(observedText);
    EXPECT_EQ(observedText, QString(3, QChar(0)));
    QByteArray a("xyz");
    QByteArray b = a; // shared: not wiped
    SecretWipe::wipe(a);
    // The check reads b, the owner that did not ask for the wipe, since zeroing through a would
    // have reached it too.
    EXPECT_EQ(b, QByteArray("xyz"));
}

} // namespace
