// The simulated devices' ONVIF service as strict as the standard a camera
// follows, driven with raw HTTP, SOAP and WS-Discovery datagrams: credentials
// are good once whatever the call, a call without them gets a Digest
// challenge and either advertised way of logging in works, GetCapabilities and
// GetServices claim only what is served, faults carry the codes and HTTP
// statuses SOAP 1.2 gives them, requests are framed by their headers, a
// connection that brings no request is closed, and a probe is answered only
// by a device whose scopes it names.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/devicelibs/OnvifSoap.h"
#include "platform/devicelibs/SoapDocument.h"
#include "simdevice/SimCrypto.h"
#include "support/LibSim.h"
#include "support/RawHttp.h"

using testutil::HttpAnswer;
using testutil::LibSim;
using testutil::rawHttp;
using testutil::soapPost;

namespace {

constexpr int kPort = 8080;
constexpr const char* kUser = "admin";
constexpr const char* kPassword = "admin123";
constexpr const char* kDevicePath = "/onvif/device_service";
constexpr const char* kMediaPath = "/onvif/media_service";
// This string serves both as the namespace declared on media calls and as the key looked up among
// the services the device lists, so it has to match the device's own spelling exactly.
constexpr const char* kMediaNs = "http://www.onvif.org/ver10/media/wsdl";

// Sends one request and hands back the first answer. When nothing came back the result is a
// default HttpAnswer, so callers can compare status, headers and body directly and a silent device
// shows up as a failed comparison.
HttpAnswer post(const std::string& ip, const std::string& path, const std::string& body,
                const std::string& extraHeaders = {})
{
    const auto exchange = rawHttp(ip, kPort, soapPost(path, body, extraHeaders), 1, 5000, 0);
    return exchange.answers.empty() ? HttpAnswer() : exchange.answers.front();
}

// "Code|Subcode|Subcode" of a SOAP 1.2 fault, "faultcode" of a SOAP 1.1 one,
// empty for anything else.
std::string faultCodes(const std::string& body)
{
    // An empty result means either that the body is no fault or that it did not parse. Tests that
    // expect an empty string therefore also check the status or parse the body themselves.
    onvif::SoapDocument doc;
    if (!doc.parse(body) || !doc.isFault())
        return std::string();
    if (doc.indexOf("Fault/faultcode") >= 0)
        return doc.find("Fault/faultcode");
    std::string codes = doc.find("Fault/Code/Value");
    // Each turn goes one Subcode deeper by inserting a segment just before the five characters of
    // "Value": "Code/Subcode/Value" is 18 long, so the insertion at 13 gives
    // "Code/Subcode/Subcode/Value". The leading "Code/" pins the path to one level, since paths
    // are matched from their end. The loop stops at the first level the fault does not have.
    for (std::string path = "Code/Subcode/Value"; doc.indexOf(path) >= 0; path.insert(path.size() - 5, "Subcode/"))
        codes += "|" + doc.find(path);
    return codes;
}

// A value of a Digest challenge ("nonce", "realm").
std::string challengeValue(const std::string& challenge, const std::string& key)
{
    const std::size_t at = challenge.find(key + "=\"");
    if (at == std::string::npos)
        return std::string();
    // Skips the key, the equals sign and the opening quote. With nonce="ab" at position 0, begin
    // is 0 + 5 + 2 = 7 and the closing quote is at 9, so two characters are taken.
    const std::size_t begin = at + key.size() + 2;
    return challenge.substr(begin, challenge.find('"', begin) - begin);
}

// Builds the whole header line, with its line end, as post() expects extra headers. The method is
// fixed to POST in the hash because post() sends nothing else. The nonce count goes as given into
// both the hash and the header, so callers pass it in its eight-digit form.
std::string digestAuthorization(const std::string& challenge, const std::string& uri, const std::string& nc,
                                const std::string& password = kPassword)
{
    const std::string realm = challengeValue(challenge, "realm");
    const std::string nonce = challengeValue(challenge, "nonce");
    // A fixed client nonce makes the header depend just on the challenge, path, count and
    // password: the same arguments give the same bytes, which is what a replay needs.
    const std::string cnonce = "0a4f113b";
    // The password enters here and nowhere else, so a wrong one still yields a well-formed header
    // whose response value alone does not match.
    const std::string ha1 = sim::md5Hex(std::string(kUser) + ":" + realm + ":" + password);
    const std::string ha2 = sim::md5Hex("POST:" + uri);
    const std::string response = sim::md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
    return "Authorization: Digest username=\"" + std::string(kUser) + "\", realm=\"" + realm + "\", nonce=\"" + nonce
        + "\", uri=\"" + uri + "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\", response=\"" + response
        + "\", algorithm=MD5\r\n";
}

// A fresh challenge from the device: a call without credentials.
std::string challengeFrom(const std::string& ip)
{
    return post(ip, kDevicePath, onvif::plainRequest("<tds:GetHostname/>")).header("www-authenticate");
}

// The same WS-Security token (same nonce and Created) with another call.
std::string withCall(std::string request, const std::string& from, const std::string& to)
{
    // Replaces the first occurrence of `from`. If it is absent the result is empty rather than the
    // unchanged request, so a test cannot go on with a message that was not altered. The token's
    // password digest covers nonce, Created and password but not the body, which is why it still
    // fits after the call is exchanged.
    const std::size_t at = request.find(from);
    return at == std::string::npos ? std::string() : request.replace(at, from.size(), to);
}

// The address is pasted in unchecked, which lets the fault test send "nowhere" as a bad argument.
std::string setDns(const std::string& address)
{
    return "<tds:SetDNS><tds:FromDHCP>false</tds:FromDHCP><tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>" + address
        + "</tt:IPv4Address></tds:DNSManual></tds:SetDNS>";
}

// One simulator serves the whole suite, and each test works on device indices of its own, 0 to 7,
// with the authentication test taking both 1 and 2. Patched settings, spent nonces and open
// connections of one test thus do not reach another. A further test needs a free index and a
// larger device count.
class SimOnvifService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new LibSim(8);
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    // Reads the simulator's own state instead of asking over ONVIF, so the check spends no
    // credentials and does not depend on the service under test.
    static std::string dnsOf(const std::string& ip) { return sim->sim().device(ip)["lib"]["dns1"].asString(); }
    static LibSim* sim;
};

LibSim* SimOnvifService::sim = nullptr;

// A captured UsernameToken or Digest Authorization header sent again, with
// the same call or another (a write), is refused; a Digest nonce is good
// again only with a higher nonce count.
TEST_F(SimOnvifService, CredentialsAreGoodOnceWhateverTheCall)
{
    const std::string ip = sim->address(0);
    // Kept to compare at the end: a write that was applied although its answer reported a refusal
    // would be missed by the status checks alone.
    const std::string dnsBefore = dnsOf(ip);
    const std::string token = onvif::request(kUser, kPassword, "<tds:GetHostname/>");
    const std::string challenge = challengeFrom(ip);
    EXPECT_FALSE(challengeValue(challenge, "nonce").empty()) << challenge;
    // Every header made here carries the nonce of the same challenge, so the rows differ in the
    // count and not in the nonce.
    const auto digest = [&](const char* nc) { return digestAuthorization(challenge, kDevicePath, nc); };
    // The rows depend on their order. The first one spends the token that the next three replay,
    // expecting 400. For the Digest nonce, count 1 is taken, 1 again is refused with 401, 2 is
    // taken, and 1 after 2 is refused because the count has to rise.
    struct Case {
        const char* what;
        std::string body;
        std::string headers;
        int status;
    } cases[] = {
        {"token", token, "", 200},
        {"token again", token, "", 400},
        {"token with another call", withCall(token, "<tds:GetHostname/>", "<tds:GetDNS/>"), "", 400},
        {"token with a write", withCall(token, "<tds:GetHostname/>", setDns("127.0.0.77")), "", 400},
        {"digest nc 1", onvif::plainRequest("<tds:GetHostname/>"), digest("00000001"), 200},
        {"digest nc 1 again", onvif::plainRequest("<tds:GetHostname/>"), digest("00000001"), 401},
        {"digest nc 1 with a write", onvif::plainRequest(setDns("127.0.0.78")), digest("00000001"), 401},
        {"digest nc 2", onvif::plainRequest("<tds:GetDNS/>"), digest("00000002"), 200},
        {"digest nc 1 after 2", onvif::plainRequest("<tds:GetDNS/>"), digest("00000001"), 401},
    };
    for (const auto& c : cases) {
        // Catches a withCall() that did not find the call it was to replace; an empty body would
        // otherwise be refused for the wrong reason.
        ASSERT_FALSE(c.body.empty()) << c.what;
        const HttpAnswer answer = post(ip, kDevicePath, c.body, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.what << "\n" << answer.body;
    }
    EXPECT_EQ(dnsOf(ip), dnsBefore);   // neither replayed write was applied
}

// Each variant takes what GetServices says it takes, and nothing else; a
// call without credentials (also curl's first, empty request) gets a Digest
// challenge with a SOAP fault; curl's own Digest works end to end.
TEST_F(SimOnvifService, AuthenticationAsAdvertised)
{
    struct Variant {
        const char* name;
        std::size_t device;
        const char* patch;
    } variants[] = {{"default", 1, "{}"}, {"digest only", 2, R"({"lib":{"onvifDigestOnly":true}})"}};
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        const std::string ip = sim->address(v.device);
        ASSERT_TRUE(sim->sim().patch(ip, std::string(v.patch)));
        const std::string services =
            post(ip, kDevicePath,
                 onvif::plainRequest("<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>"))
                .body;
        // Has to hold before the two flags are read: in a fault or an empty answer neither
        // attribute is found, and the device would seem to advertise no way of logging in.
        ASSERT_NE(services.find("GetServicesResponse"), std::string::npos) << services;
        // The leading space ties the match to the start of an attribute name, so a longer name
        // that merely ends in UsernameToken does not count.
        const bool tokenAdvertised = services.find(" UsernameToken=\"true\"") != std::string::npos;
        const bool digestAdvertised = services.find(" HttpDigest=\"true\"") != std::string::npos;

        for (const std::string& body : {onvif::plainRequest("<tds:GetHostname/>"), std::string()}) {
            const HttpAnswer bare = post(ip, kDevicePath, body);
            EXPECT_EQ(bare.status, 401) << "body of " << body.size() << " bytes";
            // Prefix comparisons, because parameters follow the scheme and the media type.
            // Starting at position 0 is valid on an empty string too, so a missing header fails
            // the check instead of throwing.
            EXPECT_EQ(bare.header("www-authenticate").compare(0, 7, "Digest "), 0);
            EXPECT_EQ(bare.header("content-type").compare(0, 20, "application/soap+xml"), 0);
            EXPECT_EQ(faultCodes(bare.body), "s:Sender|ter:NotAuthorized") << bare.body;
        }
        const HttpAnswer token = post(ip, kDevicePath, onvif::request(kUser, kPassword, "<tds:GetHostname/>"));
        // Comparing the two truth values fails in both directions: when an advertised method is
        // refused and when a method that was not advertised is accepted.
        EXPECT_EQ(token.status == 200, tokenAdvertised) << token.status;
        if (!tokenAdvertised)
            EXPECT_EQ(token.status, 401);
        // A new challenge for this attempt and another for the wrong password, so count 1 is the
        // first use of each nonce and a refusal cannot come from a replay.
        const HttpAnswer digest = post(ip, kDevicePath, onvif::plainRequest("<tds:GetHostname/>"),
                                       digestAuthorization(challengeFrom(ip), kDevicePath, "00000001"));
        EXPECT_EQ(digest.status == 200, digestAdvertised) << digest.status;
        const HttpAnswer wrong = post(ip, kDevicePath, onvif::plainRequest("<tds:GetHostname/>"),
                                      digestAuthorization(challengeFrom(ip), kDevicePath, "00000001", "wrong"));
        EXPECT_EQ(wrong.status, 401);

        // libcurl's Digest: an empty first request, then the answer to the
        // challenge, and on the same handle the next call with the next count.
        CURL* curl = curl_easy_init();
        ASSERT_NE(curl, nullptr);
        const std::string url = "http://" + ip + ":" + std::to_string(kPort) + kDevicePath;
        std::string sink;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Keeps a proxy set in the environment from taking the request meant for the simulated
        // device.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST));
        curl_easy_setopt(curl, CURLOPT_USERPWD, (std::string(kUser) + ":" + kPassword).c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
        // The plus sign turns the lambda into a plain function pointer, which is needed because
        // curl_easy_setopt takes variadic arguments. Returning the full byte count tells libcurl
        // that all was consumed; any other number would abort the transfer.
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        for (const char* call : {"<tds:GetHostname/>", "<tds:GetDNS/>"}) {
            // libcurl keeps the pointer given as POSTFIELDS without copying the bytes, so this
            // string has to live until curl_easy_perform returns.
            const std::string body = onvif::plainRequest(call);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
            long status = 0;
            // The checks in this loop do not leave the test on failure, so the handle still
            // reaches its cleanup.
            EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
            // Gives the status of the last response, so the 401 that opened the exchange does not
            // show here.
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            EXPECT_EQ(status, 200) << call << "\n" << sink;
        }
        curl_easy_cleanup(curl);
    }
}

// What GetCapabilities and GetServices name is served at the address they
// give, and nothing claims streaming the device does not do.
TEST_F(SimOnvifService, ClaimsOnlyWhatItServes)
{
    const std::string ip = sim->address(3);
    const std::string token = onvif::request(kUser, kPassword, "<tds:GetScopes/>");
    const std::string scopes = post(ip, kDevicePath, token).body;
    // The searches for text that must be absent would also succeed on a fault or an empty body.
    // Asserting the response name first gives them meaning; the protocols below are handled alike.
    ASSERT_NE(scopes.find("GetScopesResponse"), std::string::npos) << scopes;
    EXPECT_EQ(scopes.find("Profile/Streaming"), std::string::npos);
    const std::string protocols = post(ip, kDevicePath, onvif::request(kUser, kPassword, "<tds:GetNetworkProtocols/>")).body;
    ASSERT_NE(protocols.find("GetNetworkProtocolsResponse"), std::string::npos) << protocols;
    EXPECT_EQ(protocols.find("RTSP"), std::string::npos);

    onvif::SoapDocument capabilities;
    ASSERT_TRUE(capabilities.parse(post(ip, kDevicePath, onvif::plainRequest("<tds:GetCapabilities/>")).body));
    for (const char* transport : {"RTPMulticast", "RTP_TCP", "RTP_RTSP_TCP"})
        EXPECT_EQ(capabilities.find("Media/StreamingCapabilities/" + std::string(transport)), "false") << transport;
    // Remembered so that GetServices can be held to the same media address further down.
    const std::string mediaAddress = capabilities.find("Capabilities/Media/XAddr");
    // By category: the two services it has, and no other.
    struct Category {
        const char* name;
        bool device;
        bool media;
        const char* fault;
    } categories[] = {{"All", true, true, ""},
                      {"Device", true, false, ""},
                      {"Media", false, true, ""},
                      {"PTZ", false, false, "s:Receiver|ter:ActionNotSupported|ter:NoSuchService"}};
    for (const auto& c : categories) {
        const HttpAnswer answer = post(ip, kDevicePath,
                                       onvif::plainRequest(std::string("<tds:GetCapabilities><tds:Category>") + c.name
                                                           + "</tds:Category></tds:GetCapabilities>"));
        onvif::SoapDocument doc;
        // Needed before the absence checks: an address missing from an unparsed document would
        // look like a category correctly left out.
        ASSERT_TRUE(doc.parse(answer.body)) << c.name;
        EXPECT_EQ(doc.indexOf("Capabilities/Device/XAddr") >= 0, c.device) << c.name;
        EXPECT_EQ(doc.indexOf("Capabilities/Media/XAddr") >= 0, c.media) << c.name;
        EXPECT_EQ(faultCodes(answer.body), c.fault) << c.name;
    }

    // Every service GetServices lists answers its own GetServiceCapabilities at its address.
    onvif::SoapDocument services;
    ASSERT_TRUE(services.parse(post(ip, kDevicePath, onvif::plainRequest("<tds:GetServices/>")).body));
    std::map<std::string, std::string> listed;   // namespace -> address
    // Elements are kept in document order, and the one right after a Namespace is taken as that
    // service's address. Putting another element between the two would pair the namespace with the
    // wrong text.
    for (std::size_t i = 0; i < services.elements().size(); ++i)
        if (services.pathEndsWith(i, "GetServicesResponse/Service/Namespace"))
            listed[services.elements()[i].text] = services.elements()[i + 1].text;
    // The device and the media service. The count is checked before the lookup by key, since
    // operator[] on the map adds an empty entry for a missing namespace.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[kMediaNs], mediaAddress);
    const std::string base = "http://" + ip + ":" + std::to_string(kPort);
    for (const auto& service : listed) {
        // The address must start with this device's own host and port, because what follows is
        // used as the request path: cutting the base off its media address leaves
        // "/onvif/media_service", for example.
        ASSERT_EQ(service.second.compare(0, base.size(), base), 0) << service.second;
        // Binding the x prefix to the listed namespace lets one request text serve both services.
        const HttpAnswer answer = post(ip, service.second.substr(base.size()),
                                       onvif::plainRequest("<x:GetServiceCapabilities xmlns:x=\"" + service.first + "\"/>"));
        EXPECT_EQ(answer.status, 200) << service.first << "\n" << answer.body;
        EXPECT_EQ(faultCodes(answer.body), "") << service.first;
    }

    // The media service holds a profile and offers nothing to stream.
    const auto media = [](const std::string& call) { return "<trt:" + call + " xmlns:trt=\"" + kMediaNs + "\"/>"; };
    struct Case {
        const char* call;
        int status;
        const char* fault;
    } cases[] = {
        {"GetProfiles", 200, ""},
        {"GetVideoSources", 200, ""},
        {"GetStreamUri", 400, "s:Sender|ter:InvalidArgVal|ter:InvalidStreamSetup"},
        {"GetSnapshotUri", 500, "s:Receiver|ter:ActionNotSupported"},
    };
    for (const auto& c : cases) {
        const HttpAnswer answer = post(ip, kMediaPath, onvif::request(kUser, kPassword, media(c.call)));
        EXPECT_EQ(answer.status, c.status) << c.call << "\n" << answer.body;
        EXPECT_EQ(faultCodes(answer.body), c.fault) << c.call;
    }
}

// Faults as SOAP 1.2 over HTTP names them; each service takes its own calls only.
TEST_F(SimOnvifService, FaultsAsSoapNamesThem)
{
    const std::string ip = sim->address(4);
    // The call itself needs no credentials, so the refusal is due to the envelope's namespace. The
    // expected answer is in the older form as well, text/xml with a faultcode, which faultCodes()
    // returns without subcodes.
    const std::string soap11 = "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                               "<e:Body><tds:GetSystemDateAndTime xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"/>"
                               "</e:Body></e:Envelope>";
    // Puts a header block before the body by replacing the body's opening tag with the block plus
    // that tag. Both variants are alike except for the flag, so the 500 for "1" and the 200 for
    // "0" hang on mustUnderstand alone.
    const auto withHeader = [](const char* mustUnderstand) {
        return withCall(onvif::plainRequest("<tds:GetSystemDateAndTime/>"), "<s:Body>",
                        std::string("<s:Header><x:Route xmlns:x=\"urn:example:route\" s:mustUnderstand=\"") + mustUnderstand
                            + "\"/></s:Header><s:Body>");
    };
    // The statuses follow the fault code: Sender gives 400, while Receiver, MustUnderstand and
    // VersionMismatch give 500. The calls sent to the wrong service carry valid credentials, so
    // what is refused is the call and not the login.
    struct Case {
        const char* what;
        const char* path;
        std::string body;
        int status;
        const char* codes;
        const char* contentType;
    } cases[] = {
        {"call it lacks", kDevicePath, onvif::request(kUser, kPassword, "<tds:GetZeroConfiguration/>"), 500,
         "s:Receiver|ter:ActionNotSupported", "application/soap+xml"},
        {"SOAP 1.1 envelope", kDevicePath, soap11, 500, "SOAP-ENV:VersionMismatch", "text/xml"},
        {"unknown mustUnderstand header", kDevicePath, withHeader("1"), 500, "s:MustUnderstand", "application/soap+xml"},
        {"unknown optional header", kDevicePath, withHeader("0"), 200, "", "application/soap+xml"},
        {"media call at the device service", kDevicePath,
         onvif::request(kUser, kPassword, std::string("<trt:GetProfiles xmlns:trt=\"") + kMediaNs + "\"/>"), 500,
         "s:Receiver|ter:ActionNotSupported", "application/soap+xml"},
        {"device call at the media service", kMediaPath, onvif::request(kUser, kPassword, "<tds:GetDeviceInformation/>"),
         500, "s:Receiver|ter:ActionNotSupported", "application/soap+xml"},
        {"bad argument", kDevicePath, onvif::request(kUser, kPassword, setDns("nowhere")), 400,
         "s:Sender|ter:InvalidArgVal", "application/soap+xml"},
    };
    for (const auto& c : cases) {
        HttpAnswer answer = post(ip, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.what << "\n" << answer.body;
        EXPECT_EQ(faultCodes(answer.body), c.codes) << c.what << "\n" << answer.body;
        EXPECT_EQ(answer.header("content-type").compare(0, std::strlen(c.contentType), c.contentType), 0) << c.what;
    }
    // The MustUnderstand fault names the header it did not understand.
    EXPECT_NE(post(ip, kDevicePath, withHeader("1")).body.find("NotUnderstood qname=\"h:Route\""), std::string::npos);
}

// Requests framed by their header fields as a server reads them: one answer
// for each request, and a request it cannot frame refused and the connection
// closed.
TEST_F(SimOnvifService, RequestsFramedByTheirHeaderFields)
{
    const std::string ip = sim->address(5);
    const std::string body = onvif::plainRequest("<tds:GetSystemDateAndTime/>");
    const std::string head = std::string("POST ") + kDevicePath + " HTTP/1.1\r\nHost: device\r\n";
    const auto chunked = [&](const std::string& extra) {
        std::string out = head + extra + "Transfer-Encoding: chunked\r\n\r\n";
        // Cuts the body into pieces of at most 100 bytes, each preceded by its size in
        // hexadecimal: 250 bytes would go as 64, 64 and 32. The loop ends before an empty piece
        // could arise, which matters because a chunk of size 0 marks the end of the body.
        for (std::size_t at = 0; at < body.size(); at += 100) {
            const std::string piece = body.substr(at, 100);
            char size[16];
            std::snprintf(size, sizeof size, "%zx", piece.size());
            out += std::string(size) + "\r\n" + piece + "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    // The list of statuses also sets how many answers are waited for. The connection is expected
    // to close where the end of the request cannot be determined, as the start of a next one would
    // be unknown. The GET is refused too, but it is framed clearly and the connection stays open.
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<int> statuses;
        bool closed;
    } cases[] = {
        {"a field whose name ends in content-length",
         soapPost(kDevicePath, body, "X-Content-Length: 10\r\n"), {200}, false},
        {"chunked", chunked(""), {200}, false},
        {"chunked, then another request", chunked("") + soapPost(kDevicePath, body), {200, 200}, false},
        {"another transfer coding", head + "Transfer-Encoding: gzip\r\n\r\n", {501}, true},
        {"a length and chunked", chunked("Content-Length: 5\r\n"), {400}, true},
        {"two different lengths", head + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", {400}, true},
        {"a length that is not a number", head + "Content-Length: +3\r\n\r\nabc", {400}, true},
        {"not a POST", std::string("GET ") + kDevicePath + " HTTP/1.1\r\nHost: device\r\n\r\n", {405}, false},
        // The client waits for the interim answer before it sends the body.
        {"a body announced with Expect: 100-continue", head + "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n", {100},
         false},
    };
    for (const auto& c : cases) {
        const auto exchange = rawHttp(ip, kPort, c.bytes, c.statuses.size(), 3000, 400);
        std::vector<int> statuses;
        for (const auto& a : exchange.answers)
            statuses.push_back(a.status);
        EXPECT_EQ(statuses, c.statuses) << c.what;
        EXPECT_EQ(exchange.closed, c.closed) << c.what;
    }
}

// A connection that brings no whole request is closed after the device's
// idle time (ten seconds), counted from the accept: nothing sent at all, or a
// head whose body never comes.
TEST_F(SimOnvifService, ConnectionWithoutARequestIsClosed)
{
    const std::string ip = sim->address(6);
    const std::string half = soapPost(kDevicePath, onvif::plainRequest("<tds:GetSystemDateAndTime/>"));
    // Nothing at all, a complete head with a body 20 bytes short of its announced length, and a
    // cut inside the request line.
    const std::string cases[] = {std::string(), half.substr(0, half.size() - 20), half.substr(0, 30)};
    // The three connections wait side by side, so the test takes one idle time instead of three.
    // Each task holds its own copy of the bytes, while the address is shared by reference and
    // outlives the futures.
    std::vector<std::future<testutil::RawHttpExchange>> running;
    for (const auto& bytes : cases)
        running.push_back(std::async(std::launch::async, [&ip, bytes] { return rawHttp(ip, kPort, bytes, 1, 16000); }));
    for (std::size_t i = 0; i < running.size(); ++i) {
        const auto exchange = running[i].get();
        EXPECT_TRUE(exchange.answers.empty()) << i;
        EXPECT_TRUE(exchange.closed) << i;
        // The window leaves room around the ten seconds for timers and a busy machine. The 16
        // seconds each exchange may last lie beyond the upper limit, so a late close is still
        // measured.
        EXPECT_GE(exchange.closedAfterMs, 9000) << i;
        EXPECT_LE(exchange.closedAfterMs, 14000) << i;
    }
}

// A WS-Discovery probe sent to one device, with these scopes; whether the
// device answered it within a second.
class ScopeProbe {
public:
    explicit ScopeProbe(const std::string& ip) : ip_(ip)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so the system picks a free one, and the answers come back to this
        // same socket.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    ~ScopeProbe() { ::close(fd_); }
    // Sends the probe; its message id.
    std::string send(const std::string& scopes, const std::string& matchBy)
    {
        // The prefix is cut off again for onvif::probe, which takes the bare id, but stays in the
        // returned value because that is compared with the RelatesTo text of the answers.
        const std::string id = "uuid:" + onvif::newUuid();
        // Without a rule the attribute is left out entirely, so the device applies its default way
        // of matching.
        const std::string rule = matchBy.empty() ? std::string() : " MatchBy=\"" + matchBy + "\"";
        const std::string probe = withCall(onvif::probe(id.substr(5)), "</d:Types>",
                                           "</d:Types><d:Scopes" + rule + ">" + onvif::escape(scopes) + "</d:Scopes>");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // The WS-Discovery port, addressed on the one device instead of the multicast group, so
        // that the other simulated devices are not asked.
        to.sin_port = htons(3702);
        ::inet_pton(AF_INET, ip_.c_str(), &to.sin_addr);
        ::sendto(fd_, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        return id;
    }
    // Message ids the answers within timeoutMs relate to.
    std::set<std::string> answered(int timeoutMs)
    {
        std::set<std::string> ids;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Listens for the whole time even when answers are in, because a probe that must stay
        // unanswered can be recognised by silence alone. The short poll keeps the overrun past the
        // deadline to about 50 milliseconds.
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            // Larger than the biggest UDP payload, so an answer is not cut short.
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            onvif::SoapDocument doc;
            if (n > 0 && doc.parse(std::string(buffer, std::size_t(n))))
                ids.insert(doc.find("Header/RelatesTo"));
        }
        return ids;
    }

private:
    std::string ip_;
    int fd_ = -1;
};

TEST_F(SimOnvifService, ProbeAnsweredOnlyForScopesTheDeviceHas)
{
    const std::string ip = sim->address(7);
    const std::string mac = sim->sim().device(ip)["mac"].asString();
    const std::string strcmp0 = "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0";
    // With no rule given, a scope matches by leading path segments and without regard to the case
    // of scheme and host: "/name" fits a longer name scope, "/MA" does not fit "/MAC". Under
    // strcmp0 the whole text must be equal, so "/MAC" without the address is refused although it
    // is a prefix. A rule the device does not know gets no answer.
    struct Case {
        std::string scopes;
        std::string matchBy;
        bool answered;
    } cases[] = {
        {"", "", true},
        {"onvif://www.onvif.org/name", "", true},
        {"ONVIF://WWW.ONVIF.ORG/MAC/" + mac, "", true},
        {"onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/MAC/" + mac, "", true},
        {"onvif://www.onvif.org/Profile/Streaming", "", false},
        {"onvif://www.onvif.org/MAC/00:00:00:00:00:01", "", false},
        {"onvif://www.onvif.org/MA", "", false},   // segments, not characters
        {"onvif://www.onvif.org/MAC/" + mac, strcmp0, true},
        {"onvif://www.onvif.org/MAC", strcmp0, false},
        {"onvif://www.onvif.org/MAC", "urn:example:no-such-rule", false},
    };
    ScopeProbe probe(ip);
    std::vector<std::string> ids;
    // All probes go out before listening starts, so one wait of 1.5 seconds covers every row. The
    // ids keep the order of the rows, which is how each answer is traced back to its case.
    for (const auto& c : cases)
        ids.push_back(probe.send(c.scopes, c.matchBy));
    const std::set<std::string> answered = probe.answered(1500);
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(answered.count(ids[i]) > 0, cases[i].answered) << "\"" << cases[i].scopes << "\" " << cases[i].matchBy;
}

} // namespace
