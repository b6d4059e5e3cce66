#include "platform/devicelibs/OnvifSoap.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QUuid>
#include <QXmlStreamReader>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>

#include "platform/devicelibs/WrapperSeal.h"

namespace onvif {
namespace {

const char* kEnvelopeOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
    " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
    " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\""
    " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
    " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
    " xmlns:ter=\"http://www.onvif.org/ver10/error\""
    " xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\""
    " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">";

} // namespace

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string escape(const std::string& text)
{
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

std::string newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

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
    bool wanted = types.empty();
    std::size_t pos = 0;
    while (!wanted && pos < types.size()) {
        const std::size_t begin = types.find_first_not_of(" \t\r\n", pos);
        if (begin == std::string::npos)
            break;
        const std::size_t end = std::min(types.find_first_of(" \t\r\n", begin), types.size());
        const std::string qname = types.substr(begin, end - begin);
        const std::size_t colon = qname.find(':');
        const std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
        wanted = local == "NetworkVideoTransmitter" || local == "Device";
        pos = end;
    }
    if (!wanted)
        return false;
    *messageId = doc.find("Header/MessageID");
    return !messageId->empty();
}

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
    if (relatesTo != "uuid:" + messageId && relatesTo != "urn:uuid:" + messageId && relatesTo != messageId)
        return false;
    if (!doc.parse(xml))
        return false;
    const auto& elements = doc.elements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (!doc.pathEndsWith(i, "Body/ProbeMatches/ProbeMatch"))
            continue;
        ProbeMatch match;
        for (std::size_t j = i + 1; j < elements.size() && doc.within(j, int(i)); ++j) {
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
        matches->push_back(std::move(match));
    }
    return true;
}

std::string passwordDigest(const std::string& nonceRaw, const std::string& created, const std::string& password)
{
    const std::string input = nonceRaw + created + password;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    return devicelibs::base64Encode(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string request(const std::string& user, const std::string& password, const std::string& body,
                    std::int64_t clockOffsetSeconds)
{
    std::string nonceRaw(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(&nonceRaw[0]), int(nonceRaw.size()));
    const std::string created = formatDateTime(QDateTime::currentSecsSinceEpoch() + clockOffsetSeconds);
    return std::string(kEnvelopeOpen)
        + "<s:Header><wsse:Security s:mustUnderstand=\"1\"><wsse:UsernameToken><wsse:Username>" + escape(user)
        + "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
          "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">"
        + passwordDigest(nonceRaw, created, password)
        + "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
          "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">"
        + devicelibs::base64Encode(nonceRaw) + "</wsse:Nonce><wsu:Created>" + created
        + "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}

std::string plainRequest(const std::string& body)
{
    return std::string(kEnvelopeOpen) + "<s:Body>" + body + "</s:Body></s:Envelope>";
}

bool parseDateTime(const std::string& text, std::int64_t* seconds)
{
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
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate).toStdString();
}

bool readDeviceClock(const SoapDocument& doc, std::int64_t* seconds)
{
    const int utc = doc.indexOf("SystemDateAndTime/UTCDateTime");
    if (utc < 0)
        return false;
    auto part = [&](const char* suffix) {
        const auto& elements = doc.elements();
        for (std::size_t i = std::size_t(utc) + 1; i < elements.size() && doc.within(i, utc); ++i)
            if (doc.pathEndsWith(i, suffix))
                return std::atoi(elements[i].text.c_str());
        return -1;
    };
    const int year = part("Date/Year"), month = part("Date/Month"), day = part("Date/Day");
    const int hour = part("Time/Hour"), minute = part("Time/Minute"), second = part("Time/Second");
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return false;
    *seconds = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    return true;
}

std::string response(const std::string& body)
{
    return std::string(kEnvelopeOpen) + "<s:Body>" + body + "</s:Body></s:Envelope>";
}

std::string fault(const std::string& subcode, const std::string& reason)
{
    return response("<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>" + escape(subcode)
                    + "</s:Value></s:Subcode></s:Code><s:Reason><s:Text xml:lang=\"en\">" + escape(reason)
                    + "</s:Text></s:Reason></s:Fault>");
}

bool readUsernameToken(const SoapDocument& doc, UsernameToken* token)
{
    token->user = doc.find("Security/UsernameToken/Username");
    token->digest = doc.find("Security/UsernameToken/Password");
    token->created = doc.find("Security/UsernameToken/Created");
    return !token->user.empty() && devicelibs::base64Decode(doc.find("Security/UsernameToken/Nonce"), &token->nonceRaw);
}

} // namespace onvif
