/*
 * Builds SOAP envelopes as text for WS-Discovery and the ONVIF device service, and reads such
 * messages back through SoapDocument. The asking side uses probe, request or plainRequest; the
 * answering side uses parseProbe, probeMatches, readUsernameToken, response and fault. request
 * ties the pieces together: it takes a nonce, formats the device's time with formatDateTime and
 * puts both, with the password digest over them, into the header. readDeviceClock yields the
 * device time from which a caller can work out the offset that request expects. The parsers report
 * failure as false, request as an empty string.
 */
#include "platform/devicelibs/OnvifSoap.h"

#include <QDate>
#include <QDateTime>
#include <QUuid>
#include <QString>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/devicelibs/NoncePool.h"
#include "platform/devicelibs/WrapperSeal.h"

namespace onvif {
namespace {

// A macro, because adjacent string literals join at compile time: kTokenHead and kPlainHead can
// then be constexpr views over one unbroken run. The prefixes are declared here, so body text may
// use tds:, tt: or ter: without declaring them itself.
#define KT_ENVELOPE_OPEN \
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" \
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"" \
    " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\"" \
    " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"" \
    " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"" \
    " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"" \
    " xmlns:tt=\"http://www.onvif.org/ver10/schema\"" \
    " xmlns:ter=\"http://www.onvif.org/ver10/error\"" \
    " xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\"" \
    " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"

// The same opening as a plain pointer, for probe and probeMatches, which join their text with
// operator+.
const char* kEnvelopeOpen = KT_ENVELOPE_OPEN;

// The constant runs of a UsernameToken request, each written once; only the
// user, digest, nonce, Created and body go between them.
constexpr std::string_view kTokenHead = KT_ENVELOPE_OPEN
    "<s:Header><wsse:Security s:mustUnderstand=\"1\"><wsse:UsernameToken><wsse:Username>";
constexpr std::string_view kTokenPassword = "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
                                            "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">";
constexpr std::string_view kTokenNonce = "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
                                         "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">";
constexpr std::string_view kTokenCreated = "</wsse:Nonce><wsu:Created>";
constexpr std::string_view kTokenEnd = "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header><s:Body>";
constexpr std::string_view kPlainHead = KT_ENVELOPE_OPEN "<s:Body>";
constexpr std::string_view kEnvelopeClose = "</s:Body></s:Envelope>";

#undef KT_ENVELOPE_OPEN

// Sixteen raw bytes become 24 Base64 characters, the 24 counted in request's reserve.
constexpr std::size_t kNonceSize = 16;

void appendBase64(const unsigned char* bytes, std::size_t size, std::string* out)
{
    const std::size_t at = out->size();
    // EVP_EncodeBlock writes four characters per started group of three bytes plus a terminating
    // NUL, hence the extra one. A 20-byte SHA-1 gives 4 * ((20 + 2) / 3) = 28 characters, so 29
    // are made room for.
    out->resize(at + 4 * ((size + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&(*out)[at]), bytes, int(size));
    // The returned count leaves out the NUL, so this cut removes it; a negative count restores the
    // original length.
    out->resize(at + std::size_t(n < 0 ? 0 : n));
}

// XML-escaped text appended to *out, as QString::toHtmlEscaped() writes it.
void appendEscaped(const std::string& text, std::string* out)
{
    // The scan looks for a non-ASCII byte before anything is appended, so such text is converted
    // whole and no part of it is written twice.
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Qt's form for anything not ASCII (it also mends broken UTF-8).
            out->append(QString::fromStdString(text).toHtmlEscaped().toStdString());
            return;
        }
    // Pure ASCII from here on. An apostrophe passes unchanged, so the result fits element text and
    // double-quoted attributes, not single-quoted ones.
    for (const char c : text) {
        switch (c) {
        case '<': out->append("&lt;"); break;
        case '>': out->append("&gt;"); break;
        case '&': out->append("&amp;"); break;
        case '"': out->append("&quot;"); break;
        default: out->push_back(c);
        }
    }
}

// SHA-1 looked up once: OpenSSL 3's one-shot SHA1() fetches it on every call.
const EVP_MD* sha1()
{
    // A function-local static is initialised once even when threads race for it. A failed fetch
    // leaves null here for good, and appendPasswordDigest then returns false each time.
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

// Base64(SHA-1(nonce + created + password)) appended to *out; the password is
// hashed where it lies, never copied.
bool appendPasswordDigest(const unsigned char* nonce, std::size_t nonceSize, const std::string& created,
                          const std::string& password, std::string* out)
{
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    // One context per thread is reused by each digest and freed when the thread ends.
    // EVP_DigestInit_ex2 starts it afresh, so a call that stopped halfway leaves nothing behind
    // for the next.
    thread_local std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Three updates in a row hash the same as one over the joined bytes. The order nonce, created,
    // password is fixed by the UsernameToken profile; changing it makes devices refuse the login.
    const bool ok = context && sha1() && EVP_DigestInit_ex2(context.get(), sha1(), nullptr) == 1
        && EVP_DigestUpdate(context.get(), nonce, nonceSize) == 1
        && EVP_DigestUpdate(context.get(), created.data(), created.size()) == 1
        && EVP_DigestUpdate(context.get(), password.data(), password.size()) == 1
        && EVP_DigestFinal_ex(context.get(), digest, &size) == 1;
    // Nothing has been appended yet, so false means *out is unchanged.
    if (!ok)
        return false;
    appendBase64(digest, size, out);
    return true;
}

} // namespace

// The size check comes first because the unsigned subtraction would wrap for a suffix longer than
// the text. An empty suffix matches any text.
bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    appendEscaped(text, &out);
    return out;
}

std::string newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// messageId goes in unescaped and without a prefix: pass a bare id such as newUuid gives.
// parseProbeMatches needs the same bare id to recognise the answers.
std::string probe(const std::string& messageId)
{
    return std::string(kEnvelopeOpen) + "<s:Header><a:MessageID>uuid:" + messageId
        + "</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
          "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action></s:Header>"
          "<s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></s:Body></s:Envelope>";
}

bool parseProbe(const std::string& xml, std::string* messageId)
{
    SoapDocument doc;
    if (xml.size() > kMaxProbeMatchesSize || !doc.parse(xml) || doc.indexOf("Envelope/Body/Probe") < 0)
        return false;
    // Types is a list of prefixed names; the prefix is the sender's choice.
    const std::string types = doc.find("Probe/Types");
    // A probe without Types asks for any device, so the loop below is skipped.
    bool wanted = types.empty();
    std::size_t pos = 0;
    while (!wanted && pos < types.size()) {
        const std::size_t begin = types.find_first_not_of(" \t\r\n", pos);
        if (begin == std::string::npos)
            break;
        // The last name may have no blank after it: find_first_of then gives npos, which min turns
        // into the end of the text.
        const std::size_t end = std::min(types.find_first_of(" \t\r\n", begin), types.size());
        const std::string qname = types.substr(begin, end - begin);
        const std::size_t colon = qname.find(':');
        // "dn:NetworkVideoTransmitter" has its colon at 2, so local is what follows from 3 on; a
        // name without a colon is compared whole.
        const std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
        wanted = local == "NetworkVideoTransmitter" || local == "Device";
        pos = end;
    }
    if (!wanted)
        return false;
    *messageId = doc.find("Header/MessageID");
    // Without an id, an answer could not say which probe it relates to.
    return !messageId->empty();
}

// relatesTo is echoed as parseProbe returned it, prefix included: probe("X") sends uuid:X, and
// uuid:X coming back is the first form parseProbeMatches accepts. The answer carries a new id of
// its own.
std::string probeMatches(const std::string& relatesTo, const ProbeMatch& match)
{
    return std::string(kEnvelopeOpen) + "<s:Header><a:MessageID>uuid:" + newUuid() + "</a:MessageID><a:RelatesTo>"
        + escape(relatesTo)
        + "</a:RelatesTo><a:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:To>"
          "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</a:Action></s:Header>"
          "<s:Body><d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>"
        + escape(match.address) + "</a:Address></a:EndpointReference><d:Types>" + escape(match.types)
        + "</d:Types><d:Scopes>" + escape(match.scopes) + "</d:Scopes><d:XAddrs>" + escape(match.xaddrs)
        + "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>";
}

bool parseProbeMatches(const std::string& xml, const std::string& messageId, std::vector<ProbeMatch>* matches)
{
    // Any host can send to our port: one that does not name our probe costs a
    // substring search, one that does is read up to its Body first.
    if (xml.size() > kMaxProbeMatchesSize || messageId.empty() || xml.find(messageId) == std::string::npos)
        return false;
    SoapDocument doc;
    if (!doc.parse(xml, SoapDocument::Until::BodyStart))
        return false;
    const std::string relatesTo = doc.find("Envelope/Header/RelatesTo");
    // For id X the accepted forms are uuid:X, urn:uuid:X and X alone. This also drops a document
    // that holds the id somewhere other than in RelatesTo.
    if (relatesTo != "uuid:" + messageId && relatesTo != "urn:uuid:" + messageId && relatesTo != messageId)
        return false;
    // The first parse stopped at the Body, so the matches can be read only after this full one. If
    // it fails, *matches is still untouched.
    if (!doc.parse(xml))
        return false;
    const auto& elements = doc.elements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (!doc.pathEndsWith(i, "Body/ProbeMatches/ProbeMatch"))
            continue;
        ProbeMatch match;
        for (std::size_t j = i + 1; j < elements.size() && doc.within(j, int(i)); ++j) {
            // Address sits two levels below ProbeMatch, so it is tested by path before the parent
            // check, which lets only direct children through to the names below.
            if (doc.pathEndsWith(j, "ProbeMatch/EndpointReference/Address"))
                match.address = elements[j].text;
            else if (elements[j].parent != int(i))
                continue;
            else if (elements[j].name == "Types")
                match.types = elements[j].text;
            else if (elements[j].name == "Scopes")
                match.scopes = elements[j].text;
            else if (elements[j].name == "XAddrs")
                match.xaddrs = elements[j].text;
        }
        // Matches are added to what the vector already holds. An element the device left out
        // leaves its field empty.
        matches->push_back(std::move(match));
    }
    return true;
}

// Takes the decoded nonce, as readUsernameToken delivers it, not its Base64 text. The result is
// empty if hashing failed.
std::string passwordDigest(const std::string& nonceRaw, const std::string& created, const std::string& password)
{
    std::string digest;
    appendPasswordDigest(reinterpret_cast<const unsigned char*>(nonceRaw.data()), nonceRaw.size(), created, password,
                         &digest);
    return digest;
}

// user is escaped here, but body goes in as it stands, so callers hand over finished XML with its
// values already escaped.
std::string request(const std::string& user, const std::string& password, const std::string& body,
                    std::int64_t clockOffsetSeconds)
{
    // A fresh nonce for every request; without one no request goes out.
    unsigned char nonce[kNonceSize];
    if (!devicelibs::NoncePool::take(nonce, sizeof nonce))
        return std::string();
    // This one string is both hashed and sent: the receiver recomputes the digest from the text it
    // gets, so the two must match byte for byte. For a device 90 seconds ahead the offset is 90.
    const std::string created = formatDateTime(QDateTime::currentSecsSinceEpoch() + clockOffsetSeconds);
    std::string out;
    // 28 and 24 are the Base64 lengths of the 20-byte digest and the 16-byte nonce; the last 16
    // are slack, for instance for escapes in user. A longer result only costs a reallocation.
    out.reserve(kTokenHead.size() + user.size() + kTokenPassword.size() + 28 + kTokenNonce.size() + 24
                + kTokenCreated.size() + created.size() + kTokenEnd.size() + body.size() + kEnvelopeClose.size() + 16);
    out.append(kTokenHead);
    appendEscaped(user, &out);
    out.append(kTokenPassword);
    if (!appendPasswordDigest(nonce, sizeof nonce, created, password, &out))
        return std::string();
    out.append(kTokenNonce);
    appendBase64(nonce, sizeof nonce, &out);
    out.append(kTokenCreated);
    out.append(created);
    out.append(kTokenEnd);
    out.append(body);
    out.append(kEnvelopeClose);
    return out;
}

// An envelope without a header has the same shape in both directions, so response builds it.
std::string plainRequest(const std::string& body)
{
    return response(body);
}

bool parseDateTime(const std::string& text, std::int64_t* seconds)
{
    // The shortest form with a time, "2026-01-01T10:00:00", has 19 characters; a bare date, which
    // Qt would accept as midnight, is refused here.
    if (text.size() < 19 || text.size() > 40)
        return false;
    QDateTime when = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    if (!when.isValid())
        when = QDateTime::fromString(QString::fromStdString(text), Qt::ISODate);
    if (!when.isValid())
        return false;
    *seconds = when.toSecsSinceEpoch();
    return true;
}

std::string formatDateTime(std::int64_t seconds)
{
    // Years 1970..9999 written directly (every request has one); Qt for the rest.
    constexpr std::int64_t kYear10000 = 253402300800;
    if (seconds < 0 || seconds >= kYear10000)
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate).toStdString();
    const std::int64_t days = seconds / 86400;
    const int daySeconds = int(seconds % 86400);
    // Civil date of a day count (H. Hinnant's days_from_civil, inverted).
    const std::int64_t z = days + 719468;
    // An era is 400 years or 146097 days, after which the Gregorian calendar repeats. Adding
    // 719468 counts from 1 March of year 0, which puts the leap day at the end of a counted year.
    const std::int64_t era = z / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Day 19782 gives z 739250, era 5 and doe 8765, then yoe 23, doy 365 and mp 11, which is 29
    // February 2024.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March: 0 is March, 10 is January. January and February close the
    // counted year, so the civil year is one higher.
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const unsigned year = unsigned(yoe + era * 400 + (month <= 2 ? 1 : 0));
    char text[] = "0000-00-00T00:00:00Z";
    // Fills digits from the right over the template's zeros, so 7 in two places becomes 07.
    const auto put = [&text](std::size_t at, unsigned value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + std::size_t(i)] = char('0' + value % 10);
    };
    put(0, year, 4);
    put(5, month, 2);
    put(8, day, 2);
    put(11, unsigned(daySeconds / 3600), 2);
    put(14, unsigned(daySeconds / 60 % 60), 2);
    put(17, unsigned(daySeconds % 60), 2);
    return std::string(text, sizeof text - 1);
}

bool readDeviceClock(const SoapDocument& doc, std::int64_t* seconds)
{
    const int utc = doc.indexOf("SystemDateAndTime/UTCDateTime");
    if (utc < 0)
        return false;
    // Searches only inside UTCDateTime, so a LocalDateTime with the same child names is not picked
    // up. A missing element gives -1, text that is no number gives 0.
    auto part = [&](const char* suffix) {
        const auto& elements = doc.elements();
        for (std::size_t i = std::size_t(utc) + 1; i < elements.size() && doc.within(i, utc); ++i)
            if (doc.pathEndsWith(i, suffix))
                return std::atoi(elements[i].text.c_str());
        return -1;
    };
    const int year = part("Date/Year"), month = part("Date/Month"), day = part("Date/Day");
    const int hour = part("Time/Hour"), minute = part("Time/Minute"), second = part("Time/Second");
    // The -1 of a missing time part fails here, and so does a leap second written as 60.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    if (year < 1 || year > 9999) {
        // Qt's calendar for years no camera clock shows (before year 1: no year 0).
        const QDate date(year, month, day);
        if (!date.isValid())
            return false;
        *seconds = QDateTime(date, QTime(hour, minute, second), Qt::UTC).toSecsSinceEpoch();
        return true;
    }
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    // The month is checked before it indexes monthDays; the order of these tests matters.
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0))
        return false;
    // Days since 1970-01-01 of a Gregorian date (H. Hinnant's days_from_civil).
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    // year is at least 1 here, so y is not negative and plain division rounds down as the formula
    // needs.
    const std::int64_t era = y / 400;
    const std::int64_t yoe = y - era * 400;
    // Inverse of formatDateTime: 29 February 2024 gives y 2023, era 5, yoe 23, doy 337 + 28 = 365,
    // doe 8765 and days 19782.
    const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = era * 146097 + doe - 719468;
    *seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

// body is inserted unescaped; fault escapes its own values before it calls this.
std::string response(const std::string& body)
{
    std::string out;
    out.reserve(kPlainHead.size() + body.size() + kEnvelopeClose.size());
    out.append(kPlainHead);
    out.append(body);
    out.append(kEnvelopeClose);
    return out;
}

// The code is s:Sender whatever the subcode. A prefix in subcode has to be one the envelope
// declares, such as ter:.
std::string fault(const std::string& subcode, const std::string& reason)
{
    return response("<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>" + escape(subcode)
                    + "</s:Value></s:Subcode></s:Code><s:Reason><s:Text xml:lang=\"en\">" + escape(reason)
                    + "</s:Text></s:Reason></s:Fault>");
}

// Only an empty user or an undecodable nonce gives false. digest and created are filled as found,
// and comparing the digest is left to the caller.
bool readUsernameToken(const SoapDocument& doc, UsernameToken* token)
{
    token->user = doc.find("Security/UsernameToken/Username");
    token->digest = doc.find("Security/UsernameToken/Password");
    token->created = doc.find("Security/UsernameToken/Created");
    return !token->user.empty() && devicelibs::base64Decode(doc.find("Security/UsernameToken/Nonce"), &token->nonceRaw);
}

} // namespace onvif
