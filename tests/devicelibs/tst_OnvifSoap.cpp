// SOAP/XML as a hostile LAN host or device could send it: memory stays in
// proportion to the input, names and depth are bounded, a DTD is refused, and a
// ProbeMatches that does not answer our probe is dropped before its body is read.

#include <gtest/gtest.h>

#include <QDateTime>

#include <string>

#include "platform/devicelibs/OnvifSoap.h"
#include "platform/devicelibs/SoapDocument.h"

namespace {

// Bytes the parsed document holds (what the old path-per-element form blew up).
std::size_t heldBytes(const onvif::SoapDocument& doc)
{
    std::size_t bytes = 0;
    for (const auto& e : doc.elements())
        bytes += sizeof e + e.name.capacity() + e.text.capacity() + e.token.capacity();
    return bytes;
}

std::string nested(std::size_t depth, std::size_t nameLength, const std::string& inner)
{
    const std::string name(nameLength, 'n');
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
        open += "<" + name + ">";
        close = "</" + name + ">" + close;
    }
    return open + inner + close;
}

// A ProbeMatches in the shape of the 60 KB datagram that became 337 MB: many
// elements deep under long names.
std::string hostileProbeMatches(const std::string& relatesTo, std::size_t nameLength, std::size_t depth)
{
    std::string body;
    while (body.size() < 55000)
        body += nested(depth, nameLength, "x");
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:a=\"urn:a\"><s:Header><a:RelatesTo>"
        + relatesTo + "</a:RelatesTo></s:Header><s:Body><ProbeMatches>" + body + "</ProbeMatches></s:Body></s:Envelope>";
}

TEST(SoapDocument, MemoryStaysProportionalToTheInput)
{
    struct Case {
        const char* what;
        std::size_t nameLength;
        std::size_t depth;
        bool accepted;
    } cases[] = {
        {"deep, short names", 8, 30, true},
        {"names at the bound", 128, 20, true},
        {"names past the bound", 129, 2, false},
        {"4096-character names at depth 64", 4096, 64, false},
        {"depth past the bound", 4, 40, false},
    };
    for (const auto& c : cases) {
        const std::string xml = "<Envelope><Body>" + nested(c.depth, c.nameLength, "text") + "</Body></Envelope>";
        onvif::SoapDocument doc;
        EXPECT_EQ(doc.parse(xml), c.accepted) << c.what;
        // Never more than a small multiple of the input, accepted or not.
        EXPECT_LE(heldBytes(doc), 8 * xml.size() + 1024) << c.what;
        if (c.accepted)
            EXPECT_EQ(doc.find("Body/" + std::string(c.nameLength, 'n')), "") << c.what;
    }
}

TEST(SoapDocument, RefusesWhatItMustNotExpand)
{
    const char* refused[] = {
        // entity expansion ("billion laughs")
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
        "<Envelope><Body>&b;&b;&b;</Body></Envelope>",
        // external entity
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Envelope>&x;</Envelope>",
        "<Envelope><Body>",   // not closed
        "",
    };
    for (const char* xml : refused) {
        onvif::SoapDocument doc;
        EXPECT_FALSE(doc.parse(xml)) << xml;
        EXPECT_TRUE(doc.elements().empty());
    }
    // Too many elements, and too large an input.
    std::string many = "<Envelope>";
    for (int i = 0; i < 20001; ++i)
        many += "<a/>";
    many += "</Envelope>";
    onvif::SoapDocument doc;
    EXPECT_FALSE(doc.parse(many));
    EXPECT_FALSE(doc.parse("<a>" + std::string(1024 * 1024, 'x') + "</a>"));
}

TEST(SoapDocument, PathsTextsAndTokens)
{
    onvif::SoapDocument doc;
    ASSERT_TRUE(doc.parse("<s:Envelope xmlns:s=\"urn:s\" xmlns:t=\"urn:t\"><s:Body><t:Reply><t:If token=\"lan 1\">"
                          "<t:Name> eth1 </t:Name></t:If><t:Name>outer</t:Name></t:Reply></s:Body></s:Envelope>"));
    EXPECT_EQ(doc.bodyAction(), "Reply");
    EXPECT_EQ(doc.find("If/Name"), "eth1");
    EXPECT_EQ(doc.find("Reply/Name"), "outer");
    EXPECT_EQ(doc.find("Body/Name"), "");
    const int iface = doc.indexOf("Reply/If");
    ASSERT_GE(iface, 0);
    EXPECT_EQ(doc.elements()[std::size_t(iface)].token, "lan 1");
    EXPECT_FALSE(doc.isFault());
    ASSERT_TRUE(doc.parse(onvif::fault("ter:NotAuthorized", "no")));
    EXPECT_TRUE(doc.isFault());
    EXPECT_EQ(doc.faultSubcode(), "ter:NotAuthorized");
}

TEST(OnvifSoap, ProbeMatchesMustAnswerOurProbeBeforeTheBodyIsRead)
{
    const std::string ours = "5f1d0000-1111-4000-8000-000000000001";
    // The 60 KB shape is refused whether or not it names our probe; one that
    // names another probe is refused before any parsing.
    std::vector<onvif::ProbeMatch> matches;
    EXPECT_FALSE(onvif::parseProbeMatches(hostileProbeMatches("uuid:" + ours, 4096, 64), ours, &matches));
    EXPECT_FALSE(onvif::parseProbeMatches(hostileProbeMatches("uuid:other", 100, 20), ours, &matches));
    // Within the bounds and ours, but past the datagram size we read.
    EXPECT_FALSE(onvif::parseProbeMatches(hostileProbeMatches("uuid:" + ours, 100, 20), ours, &matches));
    // Our id only in the body, another in RelatesTo: still not an answer.
    onvif::ProbeMatch match;
    match.address = "urn:uuid:" + ours;
    match.xaddrs = "http://127.0.0.5:8080/onvif/device_service";
    EXPECT_FALSE(onvif::parseProbeMatches(onvif::probeMatches("uuid:other", match), ours, &matches));
    EXPECT_TRUE(matches.empty());
    ASSERT_TRUE(onvif::parseProbeMatches(onvif::probeMatches("urn:uuid:" + ours, match), ours, &matches));
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].xaddrs, match.xaddrs);
}

TEST(OnvifSoap, ProbeTypesAsGenericClientsSendThem)
{
    const auto probeWith = [](const std::string& types) {
        return "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:w=\"urn:w\" xmlns:d=\"urn:d\""
               " xmlns:x=\"urn:x\"><e:Header><w:MessageID>uuid:42</w:MessageID></e:Header><e:Body><d:Probe>"
            + types + "</d:Probe></e:Body></e:Envelope>";
    };
    struct Case {
        std::string types;
        bool answered;
    } cases[] = {
        {"<d:Types>dn:NetworkVideoTransmitter</d:Types>", true},
        {"<d:Types>tds:Device</d:Types>", true},
        {"<d:Types>x:Device x:Other</d:Types>", true},
        {"<d:Types/>", true},
        {"", true},
        {"<d:Types>tds:Printer</d:Types>", false},
        {"<d:Types>tds:DeviceX</d:Types>", false},
    };
    for (const auto& c : cases) {
        std::string messageId;
        EXPECT_EQ(onvif::parseProbe(probeWith(c.types), &messageId), c.answered) << c.types;
        if (c.answered)
            EXPECT_EQ(messageId, "uuid:42");
    }
}

TEST(OnvifSoap, DeviceClockAndCreatedTimes)
{
    onvif::SoapDocument doc;
    ASSERT_TRUE(doc.parse("<Envelope><Body><GetSystemDateAndTimeResponse><SystemDateAndTime><UTCDateTime><Time><Hour>7"
                          "</Hour><Minute>5</Minute><Second>9</Second></Time><Date><Year>2030</Year><Month>2</Month><Day>"
                          "28</Day></Date></UTCDateTime></SystemDateAndTime></GetSystemDateAndTimeResponse></Body></Envelope>"));
    std::int64_t clock = 0;
    ASSERT_TRUE(onvif::readDeviceClock(doc, &clock));
    EXPECT_EQ(onvif::formatDateTime(clock), "2030-02-28T07:05:09Z");
    ASSERT_TRUE(doc.parse("<Envelope><Body><Day>31</Day></Body></Envelope>"));
    EXPECT_FALSE(onvif::readDeviceClock(doc, &clock));

    std::int64_t seconds = 0;
    ASSERT_TRUE(onvif::parseDateTime("2030-02-28T07:05:09.123Z", &seconds));   // a generic client's form
    EXPECT_EQ(seconds, clock);
    ASSERT_TRUE(onvif::parseDateTime("2030-02-28T08:05:09+01:00", &seconds));
    EXPECT_EQ(seconds, clock);
    EXPECT_FALSE(onvif::parseDateTime("yesterday", &seconds));
    // The request's Created follows the device's clock.
    ASSERT_TRUE(doc.parse(onvif::request("u", "p", "<x/>", 3 * 3600)));
    onvif::UsernameToken token;
    ASSERT_TRUE(onvif::readUsernameToken(doc, &token));
    ASSERT_TRUE(onvif::parseDateTime(token.created, &seconds));
    EXPECT_NEAR(double(seconds - QDateTime::currentSecsSinceEpoch()), 3 * 3600.0, 5.0);
}

} // namespace
