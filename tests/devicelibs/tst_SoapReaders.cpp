// The two SOAP readers behind SoapDocument: the one-pass SoapFastReader must
// read a document exactly as the QXmlStreamReader-based SoapQtReader does, or
// refuse what that refuses, or leave the document to it. Checked on every
// reply the simulated devices send, on requests as our client and generic
// clients write them, on hostile and malformed input, and on mutations of
// real replies. Also the request side: fresh nonces, a digest the device
// accepts, and texts as Qt wrote them before.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QString>

#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/devicelibs/NoncePool.h"
#include "platform/devicelibs/OnvifSoap.h"
#include "platform/devicelibs/SoapDocument.h"
#include "platform/devicelibs/SoapFastReader.h"
#include "platform/devicelibs/SoapQtReader.h"
#include "simdevice/SimOptions.h"
#include "simdevice/SimRegistry.h"
#include "simdevice/onvif/SimOnvifDevice.h"

namespace {

using onvif::SoapDocument;
using onvif::SoapElement;
using onvif::SoapFastReader;
using onvif::SoapLimits;
using onvif::SoapQtReader;
using Until = SoapDocument::Until;
using Verdict = SoapFastReader::Verdict;

// Writes each element as name^parent{text}(token), so comparing two strings compares those four
// fields, the order and the number of elements. An element Hour with parent 3 and text 23 comes
// out as "Hour^3{23}() ". A field added to SoapElement goes unchecked until it is written here
// too.
std::string describe(const std::vector<SoapElement>& elements)
{
    std::string out;
    for (const auto& e : elements)
        out += e.name + "^" + std::to_string(e.parent) + "{" + e.text + "}(" + e.token + ") ";
    return out;
}

// The start of a long description, for messages.
std::string head(const std::string& text)
{
    return text.size() > 600 ? text.substr(0, 600) + "..." : text;
}

// Makes hostile input readable in a test log: printable ASCII stays, and any other byte becomes
// \xNN, so a line feed shows as \x0A. The 400 counts input bytes, so the result can grow to 1600
// characters.
std::string printable(const std::string& xml)
{
    std::string out;
    for (const char c : xml.substr(0, 400)) {
        // Where char is signed, 0xFF would be -1, fail both range checks in a misleading way and
        // be passed to snprintf as a negative int. The cast gives 255, printed as \xFF.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            // An escape takes four characters and the terminator, so eight bytes are enough for
            // any value of b.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

// What readBoth found out. Callers check mismatch first; fast and parsed let them also demand a
// certain outcome, which agreement alone does not show.
struct Reading {
    Verdict fast = Verdict::Undecided;
    bool parsed = false;     // SoapDocument::parse
    std::string mismatch;    // empty when all agree
};

// Reads `xml` with both readers and through SoapDocument; they must agree.
Reading readBoth(const std::string& xml, Until until = Until::End, const SoapLimits& limits = SoapLimits())
{
    Reading r;
    std::vector<SoapElement> fast, qt;
    // The verdict is kept apart from the elements because Undecided is a third answer: the fast
    // reader neither accepts nor refuses, and its list is then ignored below.
    r.fast = SoapFastReader::read(xml, until, limits, &fast);
    // The size bound is applied here, in front of the Qt reader, so oversized input counts as
    // refused with an empty list. SoapDocument must come to the same result, while the fast reader
    // is handed the input whatever its size.
    const bool qtParsed = xml.size() <= limits.maxInput && SoapQtReader::read(xml, until, limits, &qt);
    SoapDocument doc;
    r.parsed = doc.parse(xml, until, limits);
    // The elements are compared even when both sides refuse, so a refusal must leave the same list
    // behind as the Qt reader does. The fast reader is judged only if it decided: Parsed must go
    // with a Qt success and Refused with a Qt failure. When SoapDocument already differs, the fast
    // reader's own difference is not reported.
    if (r.parsed != qtParsed || describe(doc.elements()) != describe(qt))
        r.mismatch = "SoapDocument: " + std::to_string(r.parsed) + " " + head(describe(doc.elements()));
    else if (r.fast != Verdict::Undecided && ((r.fast == Verdict::Parsed) != qtParsed || describe(fast) != describe(qt)))
        r.mismatch = "fast reader: " + std::to_string(int(r.fast)) + " " + head(describe(fast));
    // The Qt result and the input are added just once, after either kind of difference, so the
    // string stays empty exactly when everything agreed.
    if (!r.mismatch.empty())
        r.mismatch += "\n  Qt reader: " + std::to_string(qtParsed) + " " + head(describe(qt)) + "\n  input: " + printable(xml);
    return r;
}

// Every call the simulated device answers, with the body that asks for it.
struct Call {
    const char* path;
    std::string body;
};

// Returns 23 calls per device: thirteen plain reads, GetServices with its option, three media
// calls of which one goes to the wrong path, and six writes. The tds and tt prefixes are not bound
// in these bodies, so the envelope put around them has to declare both; trt is declared on its own
// element.
std::vector<Call> everyCall(const sim::SimDeviceState& d)
{
    const char* device = onvif::kDeviceServicePath;
    std::vector<Call> calls;
    for (const char* action : {"GetSystemDateAndTime", "GetCapabilities", "GetServices", "GetServiceCapabilities",
                               "GetDeviceInformation", "GetHostname", "GetScopes", "GetDNS", "GetNTP",
                               "GetNetworkInterfaces", "GetNetworkDefaultGateway", "GetNetworkProtocols", "GetWsdlUrl"})
        calls.push_back({device, std::string("<tds:") + action + "/>"});
    calls.push_back({device, "<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>"});
    calls.push_back({"/onvif/media_service", "<trt:GetProfiles xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"/>"});
    calls.push_back({"/onvif/media_service", "<trt:GetProfile xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"/>"});
    // Another service's call, which the device service does not take (a fault).
    calls.push_back({device, "<trt:GetProfiles xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"/>"});
    // Writes that leave the device as it is, and refused ones (faults).
    calls.push_back({device, "<tds:SetNetworkDefaultGateway><tds:IPv4Address>"
                                 + (d.lib.gateway.empty() ? std::string("127.0.0.1") : d.lib.gateway)
                                 + "</tds:IPv4Address></tds:SetNetworkDefaultGateway>"});
    // Sending back the DNS address the state already holds lets the write succeed without changing
    // the device for the calls after it.
    calls.push_back({device, "<tds:SetDNS><tds:DNSManual><tt:IPv4Address>" + d.lib.dns1
                                 + "</tt:IPv4Address></tds:DNSManual></tds:SetDNS>"});
    // An address that is no IP address, then a port of 0 and an interface token of "none" ask for
    // changes that cannot be carried out, so the pool gets fault replies to writes as well as to
    // reads.
    calls.push_back({device, "<tds:SetDNS><tds:DNSManual><tt:IPv4Address>nowhere</tt:IPv4Address></tds:DNSManual></tds:SetDNS>"});
    calls.push_back({device, "<tds:SetNetworkProtocols><tds:NetworkProtocols><tt:Name>HTTP</tt:Name><tt:Port>0</tt:Port>"
                             "</tds:NetworkProtocols></tds:SetNetworkProtocols>"});
    calls.push_back({device, "<tds:SetNetworkInterfaces><tds:InterfaceToken>none</tds:InterfaceToken></tds:SetNetworkInterfaces>"});
    // Reboot stands last, so every other call of this list is answered before it.
    calls.push_back({device, "<tds:Reboot/>"});
    return calls;
}

// For each simulated device the test gathers requests, replies and discovery messages into one
// list, then runs the whole list through readBoth. The device answers come from real calls into
// answerOnvif, so a change in how the simulator writes XML is tested here without touching this
// code.
TEST(SoapReaders, EveryReplyOfTheSimulatedDevicesTakesTheFastPathAndReadsAsBefore)
{
    sim::SimOptions options;
    options.demo = true;   // the mixed set: digest-only, TLS-only, not activated, clock offsets
    sim::SimRegistry registry(options);
    // Filled across all devices: an action counts as answered if one device gave a real reply.
    // Devices that refuse the call for their own reasons therefore do not fail the test.
    std::set<std::string> answered;   // replies that were not faults
    int replies = 0;
    for (std::size_t i = 0; i < registry.size(); ++i) {
        sim::SimDeviceState& d = registry.at(i);
        std::vector<std::string> documents;
        for (const Call& call : everyCall(d)) {
            // The device's clock offset goes into the request, so its Created time follows the
            // device's clock and not this host's. Without it, a device that checks the time could
            // refuse the token and the pool would hold mostly faults.
            const std::string request = onvif::request(d.user, d.password, call.body, d.lib.onvifClockOffsetS);
            // Requests are documents for the readers too, so the signed envelope and the plain one
            // join the list next to the reply.
            documents.push_back(request);
            documents.push_back(onvif::plainRequest(call.body));
            const sim::SimOnvifReply reply = sim::answerOnvif(registry, i, call.path, request, std::string());
            documents.push_back(reply.body);
            ++replies;
            SoapDocument doc;
            // The order matters: isFault and bodyAction look at what parse has just filled in, so
            // they come after it and only when it succeeded.
            if (reply.status == 200 && doc.parse(reply.body) && !doc.isFault())
                answered.insert(doc.bodyAction());
        }
        // The request the device cannot read gets a fault of its own.
        documents.push_back(sim::answerOnvif(registry, i, onvif::kDeviceServicePath, "<s:Envelope>", "").body);
        // And so do a SOAP 1.1 envelope and a header the device must understand and does not.
        documents.push_back(sim::answerOnvif(registry, i, onvif::kDeviceServicePath,
                                             "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/"
                                             "envelope/\"><e:Body><tds:GetSystemDateAndTime xmlns:tds=\"http://www.onvif.org"
                                             "/ver10/device/wsdl\"/></e:Body></e:Envelope>",
                                             "")
                                .body);
        documents.push_back(sim::answerOnvif(registry, i, onvif::kDeviceServicePath,
                                             "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-"
                                             "envelope\"><e:Header><x:Route xmlns:x=\"urn:example\" e:mustUnderstand=\"1\"/>"
                                             "</e:Header><e:Body/></e:Envelope>",
                                             "")
                                .body);
        // The match is filled from the device's own name, MAC and service address, so the
        // discovery reply holds the values each simulated device would announce.
        onvif::ProbeMatch match;
        match.address = "urn:uuid:" + onvif::newUuid();
        match.types = "dn:NetworkVideoTransmitter tds:Device";
        match.scopes = "onvif://www.onvif.org/name/" + d.name + " onvif://www.onvif.org/MAC/" + d.mac;
        match.xaddrs = sim::onvifServiceAddress(d);
        documents.push_back(onvif::probe(onvif::newUuid()));
        documents.push_back(onvif::probeMatches("uuid:" + onvif::newUuid(), match));
        for (const std::string& xml : documents) {
            // Both end points are tried on every document, since a reader may agree on the whole
            // document and still differ when it is told to end at the Body.
            for (const Until until : {Until::End, Until::BodyStart}) {
                const Reading r = readBoth(xml, until);
                // Comparing with an empty string, and not testing for emptiness, makes the failure
                // message print the mismatch itself.
                EXPECT_EQ(r.mismatch, "");
                // Our own envelopes are XML documents, with a declaration.
                if (xml.compare(0, 5, "<?xml") == 0) {
                    // Agreement is not enough here. readBoth skips the comparison when the fast
                    // reader says Undecided, so one that gave up on every document would pass; our
                    // own envelopes have to be decided by it.
                    EXPECT_EQ(r.fast, Verdict::Parsed) << printable(xml);
                    EXPECT_TRUE(r.parsed) << printable(xml);
                }
            }
        }
    }
    // With 23 calls per device, 20 devices give 460 replies and 19 give 437, which is below the
    // 440 asked for, so the demo set must hold at least 20 devices. The three handmade envelopes
    // sent to each device are not counted.
    EXPECT_GE(replies, 20 * 22);
    // The table holds real answers, not only faults.
    for (const char* action : {"GetSystemDateAndTimeResponse", "GetDeviceInformationResponse",
                               "GetNetworkInterfacesResponse", "GetNetworkProtocolsResponse", "GetServicesResponse",
                               "GetProfilesResponse", "GetCapabilitiesResponse", "SetDNSResponse",
                               "SetNetworkDefaultGatewayResponse"})
        EXPECT_TRUE(answered.count(action)) << action;
}

// Replies and requests as other implementations write them: declarations,
// line breaks, their own prefixes, default namespaces, comments, CDATA,
// references, text outside ASCII.
TEST(SoapReaders, DocumentsAsCamerasAndGenericClientsWriteThem)
{
    // Ends with the Envelope start tag still open, so a case that uses it has to add the Body and
    // the closing SOAP-ENV:Envelope tag itself.
    const std::string gsoapHead =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\" "
        "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
        "xmlns:ter=\"http://www.onvif.org/ver10/error\">";
    // One value per case is read back by path, while readBoth compares all the elements. A path
    // may start deep in the tree, as UTCDateTime/Time/Hour does. In the fault,
    // Fault/Code/Subcode/Value must give ter:NotAuthorized and not the Value directly under Code,
    // which is SOAP-ENV:Sender.
    const struct {
        const char* what;
        std::string xml;
        const char* find;      // a path to read back
        const char* expected;  // its text
    } cases[] = {
        {"gSOAP clock, CRLF and indents",
         gsoapHead + "\r\n  <SOAP-ENV:Body>\r\n    <tds:GetSystemDateAndTimeResponse>\r\n      <tds:SystemDateAndTime>\r\n"
             "        <tt:DateTimeType>NTP</tt:DateTimeType>\r\n        <tt:UTCDateTime><tt:Time><tt:Hour>23</tt:Hour>"
             "<tt:Minute>59</tt:Minute><tt:Second>58</tt:Second></tt:Time><tt:Date><tt:Year>2026</tt:Year>"
             "<tt:Month>12</tt:Month><tt:Day>31</tt:Day></tt:Date></tt:UTCDateTime>\r\n      </tds:SystemDateAndTime>\r\n"
             "    </tds:GetSystemDateAndTimeResponse>\r\n  </SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>\r\n",
         "UTCDateTime/Time/Hour", "23"},
        {"fault with xml:lang and a reason on two lines",
         gsoapHead + "<SOAP-ENV:Body><SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"
             "<SOAP-ENV:Subcode><SOAP-ENV:Value>ter:NotAuthorized</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code>"
             "<SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">Sender not\r\nauthorized</SOAP-ENV:Text></SOAP-ENV:Reason>"
             "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>",
         "Fault/Code/Subcode/Value", "ter:NotAuthorized"},
        {"default namespace, single quotes, no declaration",
         "<Envelope xmlns='http://www.w3.org/2003/05/soap-envelope'><Body><GetDeviceInformationResponse "
         "xmlns='http://www.onvif.org/ver10/device/wsdl'><Manufacturer>A&amp;B &#x4E2D;&#25991;</Manufacturer>"
         "<Model><![CDATA[IPC <4K>]]></Model></GetDeviceInformationResponse></Body></Envelope>",
         "GetDeviceInformationResponse/Manufacturer", "A&B \xE4\xB8\xAD\xE6\x96\x87"},
        {"UTF-8 text and comments between parts",
         "<?xml version='1.0' encoding='utf-8' standalone='yes'?><!-- device firmware 5.1 --><env:Envelope "
         "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:tds=\"urn:tds\"><env:Body><tds:GetHostnameResponse>"
         "<tds:HostnameInformation><tds:Name> \xE6\x91\x84\xE5\x83\x8F\xE6\x9C\xBA-1 <!-- set by installer --> </tds:Name>"
         "</tds:HostnameInformation></tds:GetHostnameResponse></env:Body></env:Envelope>\n<!-- end -->\n",
         "HostnameInformation/Name", "\xE6\x91\x84\xE5\x83\x8F\xE6\x9C\xBA-1"},
        {"interfaces with tokens, prefixes declared on the element that uses them",
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><d:GetNetworkInterfacesResponse "
         "xmlns:d=\"urn:d\"><d:NetworkInterfaces token=\"eth0\" xmlns:t=\"urn:t\"><t:Enabled>true</t:Enabled>"
         "<t:Info><t:HwAddress>00:11:22:33:44:55</t:HwAddress></t:Info></d:NetworkInterfaces>"
         "<d:NetworkInterfaces token='wlan&#32;0' xmlns:t=\"urn:other\"><t:Enabled>false</t:Enabled></d:NetworkInterfaces>"
         "</d:GetNetworkInterfacesResponse></s:Body></s:Envelope>",
         "NetworkInterfaces/Info/HwAddress", "00:11:22:33:44:55"},
        {"a generic client's UsernameToken request",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
         "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\" "
         "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><SOAP-ENV:Header><wsse:Security SOAP-ENV:mustUnderstand=\"true\">"
         "<wsse:UsernameToken wsu:Id=\"UsernameToken-1\"><wsse:Username>admin</wsse:Username><wsse:Password "
         "Type=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">"
         "kXwF1F3dC3qk1XlmgdrR3yO/sxo=</wsse:Password><wsse:Nonce>LKqI6G/AikKCQrN0zqZFlg==</wsse:Nonce>"
         "<wsu:Created>2026-12-18T03:00:00.123Z</wsu:Created></wsse:UsernameToken></wsse:Security></SOAP-ENV:Header>"
         "<SOAP-ENV:Body><tds:GetDeviceInformation/></SOAP-ENV:Body></SOAP-ENV:Envelope>",
         "Security/UsernameToken/Created", "2026-12-18T03:00:00.123Z"},
    };
    for (const auto& c : cases) {
        const Reading r = readBoth(c.xml);
        EXPECT_EQ(r.mismatch, "") << c.what;
        // None of these forms may fall back to the Qt reader: CRLF indents, single quotes, CDATA,
        // comments and character references all have to be handled on the fast path.
        EXPECT_EQ(r.fast, Verdict::Parsed) << c.what;
        SoapDocument doc;
        ASSERT_TRUE(doc.parse(c.xml)) << c.what;
        // Checks the text against a literal, so an error shared by both readers shows as well. For
        // the manufacturer, &#x4E2D; must become the bytes E4 B8 AD and &#25991;, which is U+6587,
        // the bytes E6 96 87. The host name loses the spaces at its edges, including the one
        // before the comment.
        EXPECT_EQ(doc.find(c.find), c.expected) << c.what;
    }
}

// Wraps inner in depth elements n, so nest(2, "x") is <n><n>x</n></n>. As all tags are alike, the
// closing ones need no reversing. An opening tag is three bytes, so cutting nest(100000, "x") at
// 300000 bytes leaves just the opening tags, with neither the x nor an end tag.
std::string nest(std::size_t depth, const std::string& inner)
{
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
        open += "<n>";
        close += "</n>";
    }
    return open + inner + close;
}

// Input a device or a LAN host could send to hurt us or to be read two ways.
TEST(SoapReaders, HostileAndMalformedInputReadsAsTheFullReaderReadsIt)
{
    // The expect column is about SoapDocument as a whole, the fast column about the fast reader
    // alone. The plain Parsed is this enum's value and differs from Verdict::Parsed.
    enum Expect { Refused, Parsed };
    std::string manyElements = "<a>";
    // With the root this makes 20002 elements, while size and depth stay small, so the element
    // count is the only reason to refuse the document.
    for (int i = 0; i < 20001; ++i)
        manyElements += "<b/>";
    manyElements += "</a>";
    std::string manyAttributes = "<a";
    // The counterpart to the loop above: 2000 attributes with values of 40 characters make a start
    // tag of about 97 KB that must still be accepted. All names differ, because a repeated one
    // would make the document malformed.
    for (int i = 0; i < 2000; ++i)
        manyAttributes += " a" + std::to_string(i) + "='" + std::string(40, 'v') + "'";
    manyAttributes += "/>";
    const std::string longToken(1024, 'x');
    // In UTF-8 this is 1026 bytes, so a reader that counted bytes against the bound of 1024 would
    // refuse it wrongly. One more such character gives 1026 units, and that case must be refused.
    const std::string longWideToken = std::string(1022, 'x') + "\xF0\x9F\x98\x80";   // 1024 UTF-16 units
    // Strings with NUL bytes in them are built with an explicit length, 8 for the NUL case and 10
    // for the UTF-16 one, because a string made from the bare literal would end at the first NUL.
    const struct {
        const char* what;
        std::string xml;
        Expect expect;
        // Undecided frees a case from an exact verdict, not from agreement: readBoth still fails
        // if the fast reader decides and decides differently from the Qt reader.
        Verdict fast;   // what the fast reader must say (Undecided: not checked)
    } cases[] = {
        // sizes and depth
        {"input past the size bound", "<a>" + std::string(1024 * 1024, 'x') + "</a>", Refused, Verdict::Undecided},
        {"nesting at the bound", nest(32, "x"), Parsed, Verdict::Parsed},
        {"nesting past the bound", nest(33, "x"), Refused, Verdict::Refused},
        {"nesting past the bound, never closed", nest(100000, "x").substr(0, 300000), Refused, Verdict::Refused},
        {"too many elements", manyElements, Refused, Verdict::Refused},
        {"many long attributes", manyAttributes, Parsed, Verdict::Undecided},
        {"name past the bound", "<a><" + std::string(129, 'n') + "/></a>", Refused, Verdict::Refused},
        {"token at the bound", "<a token='" + longToken + "'/>", Parsed, Verdict::Parsed},
        {"token past the bound", "<a token='" + longToken + "x'/>", Refused, Verdict::Refused},
        {"token at the bound in UTF-16 units", "<a token='" + longWideToken + "'/>", Parsed, Verdict::Parsed},
        {"token past it by a surrogate pair", "<a token='" + longWideToken + "\xF0\x9F\x98\x80'/>", Refused, Verdict::Refused},
        // DTDs and entities
        {"billion laughs",
         "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;\">]>"
         "<Envelope><Body>&b;&b;&b;</Body></Envelope>",
         Refused, Verdict::Refused},
        {"external entity", "<!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>", Refused, Verdict::Refused},
        {"DTD inside the root", "<a><!DOCTYPE a></a>", Refused, Verdict::Undecided},
        {"undeclared entity", "<a>&x;</a>", Refused, Verdict::Undecided},
        {"entity name in capitals", "<a>&AMP;</a>", Refused, Verdict::Undecided},
        {"reference without ';'", "<a>&amp</a>", Refused, Verdict::Undecided},
        {"reference to NUL", "<a>&#0;</a>", Refused, Verdict::Undecided},
        {"reference to a surrogate", "<a>&#xD800;</a>", Refused, Verdict::Undecided},
        {"reference past U+10FFFF", "<a>&#99999999999;</a>", Refused, Verdict::Undecided},
        {"reference with capital X", "<a>&#X41;</a>", Refused, Verdict::Undecided},
        {"references and line ends", "<a> x &amp;&lt;&gt;&quot;&apos; &#65;&#x42;&#0067;\r\ny\rz </a>", Parsed, Verdict::Parsed},
        {"references to spaces Qt trims", "<a>&#x85;&#160;x&#x3000;&#32;</a>", Parsed, Verdict::Parsed},
        {"text trimmed of Unicode spaces", "<a>\xC2\xA0\xE2\x80\x80x\xE3\x80\x80 \xC2\x85</a>", Parsed, Verdict::Parsed},
        // truncation and balance
        {"empty", "", Refused, Verdict::Undecided},
        {"white space only", " \r\n", Refused, Verdict::Undecided},
        {"not closed", "<Envelope><Body>", Refused, Verdict::Undecided},
        {"cut in a tag", "<Envelope><Bo", Refused, Verdict::Undecided},
        {"cut in a value", "<a x='1", Refused, Verdict::Undecided},
        {"end tag mismatch", "<a><b></a></b>", Refused, Verdict::Undecided},
        {"end tag with another prefix", "<a xmlns:p='u' xmlns:q='u'><p:b></q:b></a>", Refused, Verdict::Undecided},
        {"end tag without start", "</a>", Refused, Verdict::Undecided},
        {"two roots", "<a/><b/>", Refused, Verdict::Undecided},
        {"text after the root", "<a/>x", Refused, Verdict::Undecided},
        {"text before the root", "x<a/>", Refused, Verdict::Undecided},
        {"']]>' in text", "<a>x]]>y</a>", Refused, Verdict::Undecided},
        {"']]' without '>' in text", "<a>x]]y]</a>", Parsed, Verdict::Parsed},
        // CDATA, comments, processing instructions
        {"CDATA pieces trimmed each", "<a> x <![CDATA[ <y> ]]> z <![CDATA[]]]]></a>", Parsed, Verdict::Parsed},
        {"CDATA outside the root", "<![CDATA[x]]><a/>", Refused, Verdict::Undecided},
        {"CDATA never closed", "<a><![CDATA[x</a>", Refused, Verdict::Undecided},
        {"comments split text", "<a>x<!--c-->y<!---->z</a>", Parsed, Verdict::Parsed},
        {"'--' in a comment", "<a><!-- a -- b --></a>", Refused, Verdict::Undecided},
        {"comment never closed", "<a/><!--", Refused, Verdict::Undecided},
        {"processing instructions", "<?pi?><a>x<?pi data?>y</a><?pi x?>", Parsed, Verdict::Parsed},
        {"PI target with a colon", "<?p:i?><a/>", Refused, Verdict::Undecided},
        {"PI named xml inside", "<a><?xml x?></a>", Refused, Verdict::Undecided},
        {"declaration not at the start", " <?xml version='1.0'?><a/>", Refused, Verdict::Undecided},
        {"XML 1.1", "<?xml version='1.1'?><a/>", Refused, Verdict::Undecided},
        {"standalone maybe", "<?xml version='1.0' standalone='maybe'?><a/>", Refused, Verdict::Undecided},
        {"declared Latin-1", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>", Parsed, Verdict::Undecided},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF<a>x</a>", Parsed, Verdict::Undecided},
        {"UTF-16 with byte-order mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10), Parsed, Verdict::Undecided},
        // bytes and characters
        {"broken UTF-8", "<a>\xFF</a>", Refused, Verdict::Undecided},
        {"overlong UTF-8", "<a>\xC0\x80</a>", Refused, Verdict::Undecided},
        {"UTF-8 surrogate", "<a>\xED\xA0\x80</a>", Refused, Verdict::Undecided},
        {"U+FFFE", "<a>\xEF\xBF\xBE</a>", Refused, Verdict::Undecided},
        {"control character", "<a>\x01</a>", Refused, Verdict::Undecided},
        {"NUL", std::string("<a>\0</a>", 8), Refused, Verdict::Undecided},
        {"broken UTF-8 after the Body", "<Envelope><Body/>\xFF</Envelope>", Refused, Verdict::Undecided},
        {"name outside ASCII", "<\xC3\xA9t\xC3\xA9>x</\xC3\xA9t\xC3\xA9>", Parsed, Verdict::Undecided},
        {"name starting with a digit", "<1a/>", Refused, Verdict::Undecided},
        {"name with dots and dashes", "<a.b-c_d/>", Parsed, Verdict::Parsed},
        // namespaces
        {"undeclared element prefix", "<p:a/>", Refused, Verdict::Undecided},
        {"undeclared attribute prefix", "<a p:x='1'/>", Refused, Verdict::Undecided},
        {"prefix out of scope", "<a><b xmlns:p='u'/><p:c/></a>", Refused, Verdict::Undecided},
        {"prefix bound to nothing", "<a xmlns:p=''/>", Refused, Verdict::Undecided},
        {"prefix xml bound elsewhere", "<a xmlns:xml='u'/>", Refused, Verdict::Undecided},
        {"prefix xmlns declared", "<a xmlns:xmlns='u'/>", Refused, Verdict::Undecided},
        {"element in xmlns", "<xmlns:a/>", Refused, Verdict::Undecided},
        {"element in xml", "<xml:a/>", Parsed, Verdict::Parsed},
        {"two colons", "<a:b:c xmlns:a='u'/>", Refused, Verdict::Undecided},
        {"default namespace undone", "<a xmlns='u'><b xmlns=''/></a>", Parsed, Verdict::Parsed},
        {"one prefix, two meanings in turn", "<a><p:b xmlns:p='u'>x</p:b><p:b xmlns:p='v'>y</p:b></a>", Parsed, Verdict::Parsed},
        // attributes
        {"attribute twice", "<a x='1' x='2'/>", Refused, Verdict::Undecided},
        {"one attribute in two spellings", "<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>", Refused, Verdict::Undecided},
        {"no space between attributes", "<a x='1'y='2'/>", Refused, Verdict::Undecided},
        {"unquoted value", "<a x=1/>", Refused, Verdict::Undecided},
        {"'<' in a value", "<a x='<'/>", Refused, Verdict::Undecided},
        {"'>' in a value", "<a token='>'/>", Parsed, Verdict::Parsed},
        {"space before '/>' only", "<a/ >", Refused, Verdict::Undecided},
        {"white space around '='", "<a\ttoken = \"t\"\r\n/>", Parsed, Verdict::Parsed},
        {"token normalised", "<a token=' t&amp;1\r\n\tx&#10;y '/>", Parsed, Verdict::Parsed},
        {"prefixed token is not the token", "<a xmlns:p='u' p:token='1'/>", Parsed, Verdict::Parsed},
        {"token outside ASCII", "<a token='\xE7\xBD\x91\xE5\x8F\xA3'/>", Parsed, Verdict::Parsed},
    };
    for (const auto& c : cases) {
        const Reading r = readBoth(c.xml);
        EXPECT_EQ(r.mismatch, "") << c.what;
        // Agreement alone would let both readers accept a DTD or a broken reference together, so
        // the outcome is also fixed by the table.
        EXPECT_EQ(r.parsed, c.expect == Parsed) << c.what;
        if (c.fast != Verdict::Undecided) {
            EXPECT_EQ(int(r.fast), int(c.fast)) << c.what;
        }
        // The table's two columns hold for Until::End, the default used above. For
        // Until::BodyStart only agreement is asked, because a document that goes wrong after the
        // Body need not end the same way.
        EXPECT_EQ(readBoth(c.xml, Until::BodyStart).mismatch, "") << c.what;
    }
}

// A datagram or reply cut anywhere reads as the full reader reads it.
TEST(SoapReaders, EveryTruncationOfRealDocuments)
{
    // Between them the two documents have a declaration, a comment, a header, attributes,
    // references and CDATA, so the cuts fall inside each of these constructs at every byte.
    const std::string documents[] = {
        onvif::response("<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth&amp;0\"><tt:Enabled>true"
                        "</tt:Enabled><tt:Info><tt:Name>eth0</tt:Name></tt:Info></tds:NetworkInterfaces>"
                        "</tds:GetNetworkInterfacesResponse>"),
        "<?xml version='1.0'?>\r\n<!--c--><e:Envelope xmlns:e='u'><e:Header><a>1</a></e:Header><e:Body><x>&#65; "
        "<![CDATA[q]]> &lt;</x></e:Body></e:Envelope>\n",
    };
    int mismatches = 0;
    for (const std::string& xml : documents)
        for (std::size_t size = 0; size <= xml.size(); ++size)
            for (const Until until : {Until::End, Until::BodyStart}) {
                // The size runs from 0 to the full length, both included, so the empty input and
                // the whole document are read too. A document of n bytes is read 2(n + 1) times.
                const Reading r = readBoth(xml.substr(0, size), until);
                // The counter goes up for every mismatch, but only the first five are printed,
                // since one error tends to show at many neighbouring cuts. The check after the
                // loop still reports the total.
                if (!r.mismatch.empty() && ++mismatches <= 5)
                    ADD_FAILURE() << r.mismatch;
            }
    EXPECT_EQ(mismatches, 0);
}

// Random edits of real documents, with tight and default limits. Most become
// malformed (the full reader decides); those the fast reader decides must
// agree. The full fuzz run is fuzz/fuzz_soap.cpp.
TEST(SoapReaders, MutatedRepliesReadAsTheFullReaderReadsThem)
{
    // The third seed holds a new nonce and time in each run, so a failing input that grew from it
    // should be taken from the printed message and not expected again from the same round.
    const std::string seeds[] = {
        onvif::response("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:UTCDateTime><tt:Time><tt:Hour>7"
                        "</tt:Hour></tt:Time></tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>"),
        onvif::fault("ter:NotAuthorized", "Sender & <not> authorized"),
        onvif::request("admin", "pw", "<tds:GetDeviceInformation/>"),
        "<?xml version='1.0' encoding='utf-8' standalone='no' ?>\r\n<!-- c --><e:Envelope xmlns:e='u' xmlns='d'><e:Body>"
        "<a token=' t&amp;1\r\n'>  x &#65;&#x42; y <![CDATA[ z ]]> w<!--c--> v <?p q?> \xC2\xA0u\xC2\xA0 </a><b/></e:Body>"
        "</e:Envelope>\n<?pi?> ",
    };
    // Mostly delimiters, halves of references and tags, and the names the readers look for, so an
    // insertion hits the edges of the grammar far more often than random bytes would. &#133; and
    // &#160; write as references the same U+0085 and U+00A0 that also stand here as raw bytes.
    const char* pieces[] = {"<", ">", "/", "&", ";", "&amp;", "&#", "&#x", ":", "p:", "xmlns", "xmlns:", "='u'", "\"",
                            "'", " ", "\r", "\n", "]]>", "<![CDATA[", "<!--", "-->", "--", "<?", "?>", "<!DOCTYPE a>",
                            "token", "=", "\xC2\xA0", "\xC2\x85", "\xE3\x80\x80", "\xFF", "\x01", "\xEF\xBB\xBF", "xml",
                            "Body", "Envelope", "&#133;", "&#160;", "&bogus;", "a", "-", "\xF0\x9F\x98\x80"};
    // The small limits put ordinary seeds right at the bounds: "Envelope" has exactly 8 letters,
    // while "GetDeviceInformation" has 20. Both readers must then apply each limit at the same
    // point.
    SoapLimits tight;
    tight.maxDepth = 4;
    tight.maxElements = 12;
    tight.maxName = 8;
    tight.maxAttribute = 4;
    // The fixed seed repeats the same choices of document, place and edit in every run.
    std::mt19937 random(20261218);
    int decided = 0, mismatches = 0;
    const int rounds = 4000;
    for (int i = 0; i < rounds; ++i) {
        std::string xml = seeds[random() % (sizeof seeds / sizeof *seeds)];
        // One to three edits, each made on the result of the one before, so a later edit can
        // repair or worsen an earlier one.
        for (unsigned edits = 1 + random() % 3; edits > 0; --edits) {
            // The position may equal the length, so an insertion can also append. Adding one also
            // keeps the divisor from being zero when an earlier edit has emptied the string.
            const std::size_t at = random() % (xml.size() + 1);
            switch (random() % 4) {
            case 0:
                xml.insert(at, pieces[random() % (sizeof pieces / sizeof *pieces)]);
                break;
            case 1:
                // erase stops at the end of the string if fewer bytes are left than asked for, and
                // at the very end it removes nothing.
                xml.erase(at, 1 + random() % 6);
                break;
            case 2:
                // Position size() is allowed for the other edits, but there is no byte there to
                // overwrite.
                if (at < xml.size())
                    xml[at] = char(random() % 256);
                break;
            default:
                xml.resize(at);
            }
        }
        // Odd rounds use the tight limits with Until::BodyStart, even rounds the default limits
        // with Until::End, so each pair gets 2000 rounds.
        const bool tightRound = i % 2 == 1;
        const Reading r = readBoth(xml, tightRound ? Until::BodyStart : Until::End, tightRound ? tight : SoapLimits());
        decided += r.fast != Verdict::Undecided;
        if (!r.mismatch.empty() && ++mismatches <= 5)
            ADD_FAILURE() << r.mismatch;
    }
    EXPECT_EQ(mismatches, 0);
    // More than 200 of the 4000 rounds must get a verdict from the fast reader. Without this the
    // test would pass even if it answered Undecided each time, as readBoth would have nothing to
    // compare.
    EXPECT_GT(decided, rounds / 20);   // the fast reader is exercised, not only the fallback
}

// Builds 2000 signed requests and reads each back as the receiving side would, so writing,
// escaping, nonce, digest and time are tested together, not one by one.
TEST(OnvifSoapRequest, EveryRequestHasAFreshNonceAndADigestTheDeviceAccepts)
{
    // The password, like the user name below, holds markup characters, so a missing escape would
    // break the envelope or change the name that is read back.
    const std::string password = "pa<ss>&\"word";
    std::set<std::string> nonces;
    for (int i = 0; i < 2000; ++i) {
        const std::string envelope = onvif::request("ad<min>", password, "<tds:GetDeviceInformation/>", -7200);
        // The password must not travel in any form: neither its raw start nor its escaped
        // spelling, which has &lt; in place of <, may be found in the envelope.
        ASSERT_EQ(envelope.find("pa<ss"), std::string::npos);
        ASSERT_EQ(envelope.find(onvif::escape(password)), std::string::npos);
        SoapDocument doc;
        ASSERT_TRUE(doc.parse(envelope));
        onvif::UsernameToken token;
        ASSERT_TRUE(onvif::readUsernameToken(doc, &token));
        EXPECT_EQ(token.user, "ad<min>");
        ASSERT_EQ(token.nonceRaw.size(), 16u);
        // insert reports false in second when the value is already in the set, so a nonce repeated
        // at any distance within the 2000 requests is caught.
        EXPECT_TRUE(nonces.insert(token.nonceRaw).second) << "nonce used twice";
        // The digest is worked out again from the nonce and time as parsed, the only values a
        // device has besides the password. The next check changes the password by one letter and
        // must get another digest, which shows that the password counts.
        EXPECT_EQ(token.digest, onvif::passwordDigest(token.nonceRaw, token.created, password));
        EXPECT_NE(token.digest, onvif::passwordDigest(token.nonceRaw, token.created, password + "x"));
        std::int64_t created = 0;
        ASSERT_TRUE(onvif::parseDateTime(token.created, &created));
        // Created must lie two hours behind this host's clock, as the offset of -7200 asks. The
        // five seconds cover whole-second rounding and the time between building the request and
        // reading the clock.
        EXPECT_NEAR(double(created - QDateTime::currentSecsSinceEpoch()), -7200.0, 5.0);
        EXPECT_EQ(doc.bodyAction(), "GetDeviceInformation");
    }
    // A known vector: Base64(SHA-1(nonce + created + password)).
    EXPECT_EQ(onvif::passwordDigest("abc", "2026-01-01T00:00:00Z", "secret"),
              QByteArray(QCryptographicHash::hash("abc2026-01-01T00:00:00Zsecret", QCryptographicHash::Sha1).toBase64())
                  .toStdString());
}

// fork copies the parent's memory, and with it any random bytes drawn ahead but not yet handed
// out. Parent and child would then take the same next nonce unless the pool notices the fork; the
// test has both take one and compares them.
TEST(OnvifSoapRequest, NoncesAreNotSharedWithAForkedChild)
{
    unsigned char before[16];
    // This draw must come before the fork. With nothing drawn yet, both processes would start
    // afresh and differ anyway, and the test would prove nothing.
    ASSERT_TRUE(devicelibs::NoncePool::take(before, sizeof before));   // this thread's batch is drawn
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        unsigned char nonce[16] = {};
        const bool ok = devicelibs::NoncePool::take(nonce, sizeof nonce);
        const ssize_t written = write(pipeEnds[1], nonce, ok ? sizeof nonce : 0);
        // _exit ends the child at once. A return or exit would let it go on with the remaining
        // tests or run the exit handlers and flush output buffers copied from the parent.
        _exit(written == ssize_t(sizeof nonce) ? 0 : 1);
    }
    unsigned char parent[16], fromChild[16];
    // The parent's first draw after the fork is the one that a shared batch would make equal to
    // the child's.
    ASSERT_TRUE(devicelibs::NoncePool::take(parent, sizeof parent));
    // A write this small to a pipe is not split, so the 16 bytes of the nonce arrive in a single
    // read.
    ASSERT_EQ(read(pipeEnds[0], fromChild, sizeof fromChild), ssize_t(sizeof fromChild));
    int status = 0;
    // Collects the ended child, so it does not stay behind as a zombie for the rest of the test
    // run.
    waitpid(child, &status, 0);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    // The length is given because a nonce may contain a zero byte, at which a plain C string would
    // end and leave the rest uncompared.
    EXPECT_NE(std::string(reinterpret_cast<char*>(parent), 16), std::string(reinterpret_cast<char*>(fromChild), 16));
    EXPECT_NE(std::string(reinterpret_cast<char*>(before), 16), std::string(reinterpret_cast<char*>(parent), 16));
}

// The texts the request is built from, and the device clock read from a
// reply, as Qt wrote and read them before.
TEST(OnvifSoapRequest, CreatedTimesEscapingAndDeviceClockAsQtHadThem)
{
    // The values sit at the edges of calendar arithmetic: the epoch and the second before it, a
    // leap day in 2000, the day after February in 2100, which has no leap day, the turn from 9999
    // to 10000, and the start of year 1.
    for (const std::int64_t seconds :
         {std::int64_t(0), std::int64_t(951782400) /* 2000-02-29 */, std::int64_t(4107542400) /* 2100-03-01 */,
          std::int64_t(1798761599), std::int64_t(253402300799), std::int64_t(253402300800), std::int64_t(-1),
          std::int64_t(-62135596800)}) {
        // Qt is the measure, also beyond the four-digit years: whatever text it gives for a time,
        // formatDateTime must give the same.
        EXPECT_EQ(onvif::formatDateTime(seconds),
                  QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate).toStdString())
            << seconds;
    }
    // Steps of 37 days and 3599 seconds move the date and the time of day together; the second
    // value is 1970-02-07T00:59:59. That gives about 79000 times up to the end of 9999, and ASSERT
    // stops at the first wrong one.
    for (std::int64_t seconds = 0; seconds < 253402300800; seconds += 86400 * 37 + 3599)
        ASSERT_EQ(onvif::formatDateTime(seconds),
                  QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate).toStdString())
            << seconds;
    // The device's clock as QDate, QTime and QDateTime read it.
    const struct {
        // Next to valid clocks the list has days that do not exist, such as 29 February in 1900,
        // 2023 and 2100, and each field just past its range, such as hour 24 or second 60. The
        // year 0 is not valid for QDate, while -44 is.
        int year, month, day, hour, minute, second;
    } clocks[] = {{2026, 12, 18, 3, 4, 5}, {1970, 1, 1, 0, 0, 0}, {1969, 12, 31, 23, 59, 59}, {2000, 2, 29, 12, 0, 0},
                  {1900, 2, 29, 0, 0, 0}, {2100, 2, 29, 0, 0, 0}, {2024, 2, 29, 23, 59, 59}, {2023, 2, 29, 0, 0, 0},
                  {2026, 4, 31, 0, 0, 0}, {2026, 13, 1, 0, 0, 0}, {2026, 0, 1, 0, 0, 0}, {2026, 1, 0, 0, 0, 0},
                  {2026, 1, 1, 24, 0, 0}, {2026, 1, 1, 0, 60, 0}, {2026, 1, 1, 0, 0, 60}, {2026, 1, 1, -1, 0, 0},
                  {1, 1, 1, 0, 0, 0}, {9999, 12, 31, 23, 59, 59}, {0, 6, 1, 0, 0, 0}, {-44, 3, 15, 12, 0, 0},
                  {10000, 1, 1, 0, 0, 0}};
    for (const auto& c : clocks) {
        SoapDocument doc;
        // The numbers go in as text, so -1 and -44 also test that a sign is read. Parsing must
        // succeed for every entry, as a wrong date is still a well-formed document.
        ASSERT_TRUE(doc.parse("<Envelope><Body><SystemDateAndTime><UTCDateTime><Time><Hour>" + std::to_string(c.hour)
                              + "</Hour><Minute>" + std::to_string(c.minute) + "</Minute><Second>"
                              + std::to_string(c.second) + "</Second></Time><Date><Year>" + std::to_string(c.year)
                              + "</Year><Month>" + std::to_string(c.month) + "</Month><Day>" + std::to_string(c.day)
                              + "</Day></Date></UTCDateTime></SystemDateAndTime></Body></Envelope>"));
        const QDate date(c.year, c.month, c.day);
        const QTime time(c.hour, c.minute, c.second);
        std::int64_t seconds = 0;
        // The clock must be accepted exactly when Qt finds both the date and the time valid; one
        // bad field is enough for a refusal.
        EXPECT_EQ(onvif::readDeviceClock(doc, &seconds), date.isValid() && time.isValid()) << c.year << "-" << c.month;
        // An invalid date has no point in time to compare with, so the seconds are checked for
        // accepted clocks only.
        if (date.isValid() && time.isValid()) {
            EXPECT_EQ(seconds, QDateTime(date, time, Qt::UTC).toSecsSinceEpoch()) << c.year << "-" << c.month;
        }
    }
    // The quoted text must become &lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;, with the
    // apostrophe left alone as toHtmlEscaped leaves it. In the last text fromStdString turns the
    // stray byte FF into U+FFFD, so escape has to write that character's UTF-8 bytes and not copy
    // the FF.
    for (const std::string text : {"", "plain", "<a href=\"x\">&'</a>", "\xE4\xB8\xAD<\xE6\x96\x87>", "bad\xFF<utf8>"})
        EXPECT_EQ(onvif::escape(text), QString::fromStdString(text).toHtmlEscaped().toStdString()) << text;
}

} // namespace
