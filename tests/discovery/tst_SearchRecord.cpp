// Search records filled from the JSON texts of the wrapper library, the
// multi-search request and the device-kind byte.
#include "discovery/SearchResultJson.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// Checks the JSON side of the device search: two parsers that each turn one JSON object into a
// SearchDevRsp, the builder of the multi-search request, and the number that stands for an
// edition. The parser cases pin down what happens to missing or wrongly typed members, to texts
// longer than their field and to numbers wider than theirs. parsedMulti fills the record with 0xAB
// before the parse, so a field the parser fails to clear shows up instead of passing as zero. Its
// EXPECT reports a refused text but still returns the record, so the caller's checks run on.
SearchDevRsp parsedMulti(const std::string& json, std::string* devLimit = nullptr)
{
    SearchDevRsp r;
    std::memset(&r, 0xAB, sizeof r); // must be zeroed by the parse
    // Takes the dev_limit text when the caller does not ask for it.
    std::string limit;
    EXPECT_TRUE(parseMultiSearchResult(json.c_str(), &r, devLimit ? devLimit : &limit)) << json;
    return r;
}

// One JSON text and the check of the record it gives. The text is a std::string because some cases
// join it from parts at run time, and the check is a function so that each case looks only at the
// fields it is about.
struct MultiCase
{
    const char* name;
    std::string json;
    std::function<void(const SearchDevRsp&)> check;
};

} // namespace

TEST(SearchRecord, MultiSearchResultsFillTheRecord)
{
    // Both texts are longer than their fields: 40 characters against 36 for software, 50 against
    // 48 for ipv6.
    const std::string soft40(40, 's');
    const std::string ipv6_50(50, 'f');
    const MultiCase cases[] = {
        {"all members",
         R"({"wired ip":"192.168.1.20","wired mask":"255.255.255.0","wired gateway":"192.168.1.1",
             "wired dns1":"8.8.8.8","wired dns2":"1.1.1.1","media port":9000,"web port":80,"dhcp":"static",
             "dev type":"IPC","software":"V1.2","dev name":"Cam","mac":"AA:BB:CC:00:11:22","channel num":4,
             "p2pid":"P2P1","manufacture":"ZQX","rtsp port":554,"dev data":"2023-7-15","activated":true,
             "sys channel num":8,"serial number":"SN1","dev id":"ID1","dev enc":"ENC1","ipv6":"fe80::1",
             "analog num":2})",
         [](const SearchDevRsp& r) {
             EXPECT_EQ(SearchDevRsp::fieldText(r.ip), "192.168.1.20");
             EXPECT_EQ(SearchDevRsp::fieldText(r.netmask), "255.255.255.0");
             EXPECT_EQ(SearchDevRsp::fieldText(r.gateway), "192.168.1.1");
             EXPECT_EQ(SearchDevRsp::fieldText(r.dns2), "1.1.1.1");
             EXPECT_EQ(r.mediaPort, 9000);
             EXPECT_EQ(r.webPort, 80);
             EXPECT_EQ(r.netMode, NetModeStatic);
             EXPECT_EQ(SearchDevRsp::fieldText(r.mac), "AA:BB:CC:00:11:22");
             EXPECT_EQ(r.channelNum, 4);
             EXPECT_EQ(r.rtspPort, 554);
             // The date text is split at its dashes, and a month without a leading zero is
             // accepted: "2023-7-15" gives 2023, 7 and 15. The slash case below gives three zeros.
             EXPECT_EQ(r.devDateYear, 2023);
             EXPECT_EQ(r.devDateMonth, 7);
             EXPECT_EQ(r.devDateDay, 15);
             // The record holds the opposite of the JSON member: activated true gives notActivated
             // 0. A missing member therefore has to give 1, not the 0 of a cleared record.
             EXPECT_EQ(r.notActivated, 0);
             EXPECT_EQ(r.sysChannelNum, 8);
             EXPECT_EQ(SearchDevRsp::fieldText(r.devId), "ID1");
             EXPECT_EQ(SearchDevRsp::fieldText(r.devEnc), "ENC1");
             EXPECT_EQ(SearchDevRsp::fieldText(r.ipv6), "fe80::1");
             EXPECT_EQ(r.analogNum, 2);
             EXPECT_EQ(r.hostName[0], 0); // no multi-search key
             // No member of this text sets the field, so it must have lost the 0xAB filling.
             EXPECT_EQ(r.reserved355, 0);
         }},
        {"no activated member: not activated", R"({"mac":"x"})",
         [](const SearchDevRsp& r) { EXPECT_EQ(r.notActivated, 1); }},
        {"activated false", R"({"activated":false})", [](const SearchDevRsp& r) { EXPECT_EQ(r.notActivated, 1); }},
        {"activated of another type reads as missing", R"({"activated":"true"})",
         [](const SearchDevRsp& r) { EXPECT_EQ(r.notActivated, 1); }},
        {"mode word in capitals", R"({"dhcp":"STATIC"})", [](const SearchDevRsp& r) { EXPECT_EQ(r.netMode, 5); }},
        {"mode dhcp", R"({"dhcp":"dhcp"})", [](const SearchDevRsp& r) { EXPECT_EQ(r.netMode, 0); }},
        {"mode pppoe/3g/wifi", R"({"dhcp":"wifi"})", [](const SearchDevRsp& r) { EXPECT_EQ(r.netMode, 4); }},
        {"no mode", R"({})", [](const SearchDevRsp& r) { EXPECT_EQ(r.netMode, 5); }},
        {"date with slashes", R"({"dev data":"2023/7/15"})",
         [](const SearchDevRsp& r) { EXPECT_EQ(r.devDateYear + r.devDateMonth + r.devDateDay, 0); }},
        {"empty date", R"({"dev data":""})",
         [](const SearchDevRsp& r) { EXPECT_EQ(r.devDateYear + r.devDateMonth + r.devDateDay, 0); }},
        {"40-character software fills its field without terminator",
         R"({"software":")" + soft40 + R"(","dev name":"Name"})",
         [](const SearchDevRsp& r) {
             // Of the 40 characters 36 are kept, and fieldText has to stop at the field's size
             // because no zero byte ends the text. The name is checked to show that nothing
             // spilled into it.
             EXPECT_EQ(SearchDevRsp::fieldText(r.software), QString(36, 's'));
             EXPECT_EQ(SearchDevRsp::fieldText(r.devName), "Name");
         }},
        {"long ipv6 keeps analogNum", R"({"ipv6":")" + ipv6_50 + R"(","analog num":3})",
         [](const SearchDevRsp& r) {
             // 48 of the 50 characters are kept; an intact analogNum shows that the rest did not
             // overwrite it.
             EXPECT_EQ(SearchDevRsp::fieldText(r.ipv6), QString(48, 'f'));
             EXPECT_EQ(r.analogNum, 3);
         }},
        {"rtsp port above 16 bits keeps the low bits", R"({"rtsp port":70000})",
         [](const SearchDevRsp& r) { EXPECT_EQ(r.rtspPort, 70000 & 0xffff); }},
        {"number asked for as text gives its decimal text; text asked for as number reads as missing",
         R"({"web port":"80","wired ip":5,"dev name":-12,"media port":true})",
         [](const SearchDevRsp& r) {
             // The text "80" is not converted to a number, so the port stays 0. The other
             // direction does convert: 5 becomes "5" and -12 becomes "-12".
             EXPECT_EQ(r.webPort, 0);
             EXPECT_EQ(SearchDevRsp::fieldText(r.ip), "5");
             EXPECT_EQ(SearchDevRsp::fieldText(r.devName), "-12");
             // A JSON true counts as 1 where a number is asked for.
             EXPECT_EQ(r.mediaPort, 1);
         }},
        {"activated 1 reads as activated", R"({"activated":1})",
         [](const SearchDevRsp& r) { EXPECT_EQ(r.notActivated, 0); }},
        {"activated 0 reads as not activated", R"({"activated":0})",
         [](const SearchDevRsp& r) { EXPECT_EQ(r.notActivated, 1); }},
        {"object asked for as text reads as missing", R"({"mac":{"a":1},"dev type":[1]})",
         [](const SearchDevRsp& r) {
             // A zero first byte means an empty text, which is what both the object and the array
             // must leave.
             EXPECT_EQ(r.mac[0], 0);
             EXPECT_EQ(r.devType[0], 0);
         }},
    };
    for (const MultiCase& c : cases) {
        // The checks sit in lambdas, so a failure there would not name its case without this
        // trace.
        SCOPED_TRACE(c.name);
        c.check(parsedMulti(c.json));
    }
}

TEST(SearchRecord, DevLimitTravelsOnlyAsAnObject)
{
    std::string limit;
    parsedMulti(R"({"dev_limit":{"wired_dns1":true,"wired_dns2":false}})", &limit);
    Json::Value v;
    // The limit comes back as JSON text; parsing it again keeps the test independent of spacing
    // and member order.
    ASSERT_TRUE(Json::Reader().parse(limit, v));
    EXPECT_TRUE(v["wired_dns1"].asBool());
    EXPECT_FALSE(v["wired_dns2"].asBool());
    // The string still holds the object from the first call, so finding it empty afterwards shows
    // that the parser clears it and does not merely leave it alone.
    parsedMulti(R"({"dev_limit":"wired_dns1"})", &limit);
    EXPECT_TRUE(limit.empty());
    parsedMulti(R"({})", &limit);
    EXPECT_TRUE(limit.empty());
}

TEST(SearchRecord, TextsThatAreNotAJsonObjectAreRefused)
{
    // In order: an unfinished object, an empty text, an array, a bare string, and a valid object
    // with something after it. The last one shows that the whole text must be JSON, not just its
    // start.
    for (const char* text : {"{", "", "[1,2]", "\"text\"", "{\"a\":1} trailing"}) {
        SearchDevRsp r = SearchDevRsp::zeroed();
        // A mark set before the call: a parser that cleared the record before checking the text
        // would lose the 77.
        r.webPort = 77;
        EXPECT_FALSE(parseMultiSearchResult(text, &r, nullptr)) << text;
        EXPECT_EQ(r.webPort, 77) << "record untouched";
        EXPECT_FALSE(parseExtranetResult(text, &r)) << text;
    }
    SearchDevRsp r = SearchDevRsp::zeroed();
    // A null text is refused like a malformed one, here with no string for the limit either.
    EXPECT_FALSE(parseMultiSearchResult(nullptr, &r, nullptr));
}

TEST(SearchRecord, ExtranetResultFillsItsKeys)
{
    SearchDevRsp r;
    ASSERT_TRUE(parseExtranetResult(
        R"({"ip":"10.0.0.5","host name":"h","network mode":"dhcp","device type ull":-5,"device id":12,
            "mac addr":"aa:bb","version":300,"is first login":257,"input pin count":2,"output pin count":1,
            "support two way talk":1,"sys_channel_num":16,"analogy channel number":4,"rtsp port":554,
            "device version":"V9","dhcp":"static"})",
        &r));
    EXPECT_EQ(SearchDevRsp::fieldText(r.ip), "10.0.0.5");
    EXPECT_EQ(SearchDevRsp::fieldText(r.hostName), "h");
    // The text holds both "network mode" with dhcp and "dhcp" with static. This parser goes by the
    // first, whereas the multi-search parser reads its mode from "dhcp".
    EXPECT_EQ(r.netMode, NetModeDhcp);
    EXPECT_EQ(std::int64_t(r.devTypeId), -5);  // a copy: the packed field is not 8-byte aligned
    EXPECT_EQ(r.deviceIdNum, 12);
    EXPECT_EQ(SearchDevRsp::fieldText(r.mac), "aa:bb");
    // Only the low byte is kept: 300 - 256 = 44, and for the login member below 257 - 256 = 1.
    EXPECT_EQ(r.version, 300 & 0xff);
    // Unlike "activated" in the multi-search text, this member is copied without being inverted.
    EXPECT_EQ(r.notActivated, 257 & 0xff);
    EXPECT_EQ(r.inputPins, 2);
    EXPECT_EQ(r.twoWayTalk, 1);
    EXPECT_EQ(r.sysChannelNum, 16);
    EXPECT_EQ(r.analogNum, 4);
    // The text "device version" goes to software, while the number "version" has a field of its
    // own.
    EXPECT_EQ(SearchDevRsp::fieldText(r.software), "V9");
}

TEST(SearchRecord, MultiSearchRequestByEdition)
{
    // The filter members need both the flag and an edition that has makers: 42 gives two with the
    // flag and none without it, and 20 gives none even with it.
    struct Case
    {
        int edition;
        bool filter;
        int makers; // -1: no filter members
    } cases[] = {{0, true, -1},  {11, true, 1},  {28, true, 1},  {42, true, 2},  {42, false, -1},
                 {43, true, 3},  {44, true, 3},  {53, true, 1},  {56, true, 1},  {20, true, -1}};
    for (const Case& c : cases) {
        Json::Value v;
        ASSERT_TRUE(Json::Reader().parse(buildMultiSearchRequest(c.edition, c.filter), v));
        EXPECT_EQ(v["delay"].asInt(), 200);
        EXPECT_EQ(v["timeout"].asInt(), 3000);
        if (c.makers < 0) {
            // Asked with isMember because indexing a non-const Json::Value adds the missing member
            // as null.
            EXPECT_FALSE(v.isMember("must understand")) << c.edition;
            EXPECT_FALSE(v.isMember("manufactures")) << c.edition;
        } else {
            EXPECT_TRUE(v["must understand"].asBool()) << c.edition;
            // An ASSERT, so that the loop below does not run over a list of the wrong length.
            ASSERT_EQ(int(v["manufactures"].size()), c.makers) << c.edition;
            for (const auto& m : v["manufactures"]) {
                EXPECT_GE(m.asString().size(), 3u);
                EXPECT_LE(m.asString().size(), 5u);
            }
        }
    }
}

TEST(SearchRecord, DeviceKindByteByEdition)
{
    // Neighbouring editions need not share a number, and distant ones may: 8 gives 2 and 9 gives
    // 4, as does 21. The pairs are therefore written out; 39, 1, 25 and 0 give 0.
    const std::pair<int, int> cases[] = {{24, 1}, {8, 2},  {9, 4},   {21, 4},  {11, 6}, {20, 7}, {42, 7},
                                         {28, 8}, {43, 11}, {44, 11}, {53, 15}, {56, 16}, {39, 0}, {1, 0},
                                         {25, 0}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(deviceKindByte(c.first), c.second) << c.first;
}
