/*
 * Turns the JSON text of a search result into the fixed record and supplies the request text and
 * edition codes for searches. Both parsers take the same path: the whole text is parsed into a
 * local value, the record is zeroed, then small readers fetch the members and turn a missing or
 * unfit one into an empty text, false or 0. One bad member therefore costs its own field and not
 * the whole result. The two result kinds name their members differently, so each parser has its
 * own key list.
 */
#include "discovery/SearchResultJson.h"

#include "device/json/ParseJsonText.h"

#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Members convert as the JSON library converts them (a number asked for as
// text gives its decimal text, a number asked for as a flag is true unless 0);
// a value the library cannot convert, or an absent one, reads as missing.
std::string textOf(const Json::Value& obj, const char* key)
{
    // The const operator[] yields a null value for an absent key and adds nothing; a null converts
    // to an empty text.
    const Json::Value& v = obj[key];
    return v.isConvertibleTo(Json::stringValue) ? v.asString() : std::string();
}

bool flagOf(const Json::Value& obj, const char* key)
{
    const Json::Value& v = obj[key];
    return v.isConvertibleTo(Json::booleanValue) && v.asBool();
}

std::int64_t numberOf(const Json::Value& obj, const char* key)
{
    const Json::Value& v = obj[key];
    if (v.isBool())
        return v.asBool() ? 1 : 0;
    if (v.isInt64())
        return v.asInt64();
    if (v.isUInt64())
        return std::int64_t(v.asUInt64());
    if (v.isDouble()) {
        const double d = v.asDouble();
        // Casting a double beyond the int64 range is undefined, so the bounds stay just inside it;
        // NaN fails the test and gives 0. A value of 80.7 becomes 80.
        if (d >= -9.2e18 && d <= 9.2e18)
            return std::int64_t(d);
    }
    return 0;
}

template <std::size_t N>
void putText(char (&field)[N], const Json::Value& obj, const char* key)
{
    const std::string text = textOf(obj, key);
    SearchDevRsp::setField(field, QByteArray(text.data(), int(text.size())));
}

bool parseObject(const char* json, Json::Value* root)
{
    if (json == nullptr)
        return false;
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true; // one result is one whole object
    // A valid text such as [1] still fails here, since the callers look members up by key, which
    // needs an object.
    return ParseJsonText(builder, std::string(json), root, nullptr) && root->isObject();
}

// "year-month-day"; written only when all three numbers are read.
void putDevDate(SearchDevRsp& r, const std::string& text)
{
    if (text.empty())
        return;
    int year = 0, month = 0, day = 0;
    // "2021-5-17" gives 2021, 5 and 17; "2021-5" yields only two numbers and leaves the zeroed
    // date fields alone.
    if (std::sscanf(text.c_str(), "%d-%d-%d", &year, &month, &day) != 3)
        return;
    r.devDateYear = std::uint16_t(year);
    r.devDateMonth = std::uint8_t(month);
    r.devDateDay = std::uint8_t(day);
}

std::string compactText(const Json::Value& v)
{
    Json::StreamWriterBuilder writer;
    return Json::writeString(writer, v);
}

} // namespace

std::int32_t netModeFromWord(const std::string& word)
{
    if (word == "static")
        return NetModeStatic;
    if (word == "dhcp")
        return NetModeDhcp;
    if (word == "pppoe")
        return NetModePppoe;
    if (word == "3g")
        return NetMode3g;
    if (word == "wifi")
        return NetModeWifi;
    return NetModeOther;
}

bool parseMultiSearchResult(const char* json, SearchDevRsp* record, std::string* devLimit)
{
    // Cleared before any check, so a failed parse can't leave the text of an earlier result.
    if (devLimit)
        devLimit->clear();
    Json::Value v;
    if (record == nullptr || !parseObject(json, &v))
        return false;
    SearchDevRsp& r = *record;
    // Zeroed only after the parse succeeded; fields this format has no member for, such as
    // hostName and devTypeId, stay zero.
    r = SearchDevRsp::zeroed();
    putText(r.ip, v, "wired ip");
    putText(r.netmask, v, "wired mask");
    putText(r.gateway, v, "wired gateway");
    putText(r.dns1, v, "wired dns1");
    putText(r.dns2, v, "wired dns2");
    r.mediaPort = std::int32_t(numberOf(v, "media port"));
    r.webPort = std::int32_t(numberOf(v, "web port"));
    // This member holds a word, not a flag: "static" gives NetModeStatic, while a bare true reads
    // as "true" and gives NetModeOther.
    r.netMode = netModeFromWord(textOf(v, "dhcp"));
    putText(r.devType, v, "dev type");
    putText(r.software, v, "software");
    putText(r.devName, v, "dev name");
    putText(r.mac, v, "mac");
    r.channelNum = std::int32_t(numberOf(v, "channel num"));
    putText(r.p2pId, v, "p2pid");
    putText(r.manufacture, v, "manufacture");
    r.rtspPort = std::uint16_t(numberOf(v, "rtsp port"));
    putDevDate(r, textOf(v, "dev data"));
    // The sense is inverted: activated 1 stores 0. A missing member reads as false, so such a
    // device is stored as not activated.
    r.notActivated = flagOf(v, "activated") ? 0 : 1;
    r.sysChannelNum = std::int32_t(numberOf(v, "sys channel num"));
    putText(r.serialNumber, v, "serial number");
    putText(r.devId, v, "dev id");
    putText(r.devEnc, v, "dev enc");
    putText(r.ipv6, v, "ipv6");
    r.analogNum = std::int32_t(numberOf(v, "analog num"));
    if (devLimit && v["dev_limit"].isObject())
        *devLimit = compactText(v["dev_limit"]);
    return true;
}

bool parseExtranetResult(const char* json, SearchDevRsp* record)
{
    Json::Value v;
    if (record == nullptr || !parseObject(json, &v))
        return false;
    SearchDevRsp& r = *record;
    r = SearchDevRsp::zeroed();
    putText(r.ip, v, "ip");
    putText(r.hostName, v, "host name");
    putText(r.netmask, v, "netmask");
    putText(r.gateway, v, "gateway");
    putText(r.dns1, v, "dns1");
    putText(r.dns2, v, "dns2");
    r.mediaPort = std::int32_t(numberOf(v, "media port"));
    r.webPort = std::int32_t(numberOf(v, "web port"));
    r.netMode = netModeFromWord(textOf(v, "network mode"));
    putText(r.devType, v, "device type");
    r.devTypeId = numberOf(v, "device type ull");
    putText(r.software, v, "device version");
    r.deviceIdNum = std::int32_t(numberOf(v, "device id"));
    putText(r.devName, v, "device name");
    putText(r.mac, v, "mac addr");
    r.channelNum = std::int32_t(numberOf(v, "channel number"));
    r.version = std::uint8_t(numberOf(v, "version"));
    r.netInterface = std::uint8_t(numberOf(v, "net interface"));
    putText(r.p2pId, v, "p2p id");
    putText(r.manufacture, v, "manufacture");
    r.rtspPort = std::uint16_t(numberOf(v, "rtsp port"));
    // Already has the sense of notActivated, so it is stored as read; unlike in the multi-search
    // result, a missing member gives 0.
    r.notActivated = std::uint8_t(numberOf(v, "is first login"));
    r.inputPins = std::uint8_t(numberOf(v, "input pin count"));
    r.outputPins = std::uint8_t(numberOf(v, "output pin count"));
    r.twoWayTalk = std::uint8_t(numberOf(v, "support two way talk"));
    // Spelled with underscores here but with spaces in the multi-search result; the wrong key
    // would silently read as 0.
    r.sysChannelNum = std::int32_t(numberOf(v, "sys_channel_num"));
    r.analogNum = std::int32_t(numberOf(v, "analogy channel number"));
    return true;
}

QStringList makerCodes(int edition)
{
    // Maker codes of the edition builds that filter their multi-search.
    static const std::map<int, QStringList> table = {
        {11, {"KTB"}},
        {28, {"ZQX"}},
        {42, {"TWK", "TWKP"}},
        {43, {"AVL", "AVLN", "AVLS"}},
        {44, {"AVL", "AVLN", "AVLS"}},
        {53, {"MRV"}},
        {56, {"HSN"}},
    };
    const auto it = table.find(edition);
    return it == table.end() ? QStringList() : it->second;
}

std::string buildMultiSearchRequest(int edition, bool withMakerFilter)
{
    Json::Value request(Json::objectValue);
    request["delay"] = 200;
    request["timeout"] = 3000;
    const QStringList codes = makerCodes(edition);
    // For edition 42 with the filter the request lists TWK and TWKP; without it, or for an edition
    // with no codes such as 22, only delay and timeout remain.
    if (withMakerFilter && !codes.isEmpty()) {
        request["must understand"] = true;
        Json::Value makers(Json::arrayValue);
        for (const QString& code : codes)
            makers.append(code.toStdString());
        request["manufactures"] = makers;
    }
    return compactText(request);
}

std::uint8_t deviceKindByte(int edition)
{
    static const std::map<int, std::uint8_t> table = {
        {24, 1}, {8, 2}, {9, 4}, {21, 4}, {11, 6}, {20, 7}, {42, 7},
        {28, 8}, {43, 11}, {44, 11}, {53, 15}, {56, 16},
    };
    const auto it = table.find(edition);
    // Editions may share a byte, as 43 and 44 share 11; one outside the table, such as 34, gets 0.
    return it == table.end() ? 0 : it->second;
}
