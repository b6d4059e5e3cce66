#include "platform/devicelibs/OnvifSoap.h"

#include <QByteArray>
#include <QDateTime>
#include <QUuid>
#include <QXmlStreamReader>
#include <openssl/rand.h>
#include <openssl/sha.h>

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

std::string escape(const std::string& text)
{
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

} // namespace

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool flatten(const std::string& xml, std::vector<XmlItem>* items)
{
    QXmlStreamReader reader(QByteArray::fromStdString(xml));
    std::vector<std::string> stack;
    std::string path;
    std::vector<std::size_t> open;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            stack.push_back(reader.name().toString().toStdString());
            path.clear();
            for (const auto& part : stack)
                path += (path.empty() ? "" : "/") + part;
            items->push_back({path, std::string(), true});
            items->push_back({path, std::string(), false});
            open.push_back(items->size() - 1);
            if (stack.size() > 64)
                return false;
            break;
        }
        case QXmlStreamReader::Characters:
            if (!open.empty())
                (*items)[open.back()].text += reader.text().toString().trimmed().toStdString();
            break;
        case QXmlStreamReader::EndElement:
            if (!stack.empty())
                stack.pop_back();
            if (!open.empty())
                open.pop_back();
            break;
        default:
            break;
        }
        if (items->size() > 100000)
            return false;
    }
    return !reader.hasError();
}

std::string find(const std::vector<XmlItem>& items, const std::string& suffix)
{
    for (const auto& item : items)
        if (!item.start && endsWith(item.path, suffix))
            return item.text;
    return std::string();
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
    std::vector<XmlItem> items;
    if (!flatten(xml, &items))
        return false;
    bool isProbe = false;
    for (const auto& item : items)
        if (item.start && endsWith(item.path, "Body/Probe"))
            isProbe = true;
    const std::string types = find(items, "Probe/Types");
    if (!isProbe || (!types.empty() && types.find("NetworkVideoTransmitter") == std::string::npos))
        return false;
    *messageId = find(items, "Header/MessageID");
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
    std::vector<XmlItem> items;
    if (!flatten(xml, &items))
        return false;
    const std::string relatesTo = find(items, "Header/RelatesTo");
    if (relatesTo != "uuid:" + messageId && relatesTo != messageId)
        return false;
    ProbeMatch* current = nullptr;
    for (const auto& item : items) {
        if (item.start) {
            if (endsWith(item.path, "ProbeMatches/ProbeMatch")) {
                matches->emplace_back();
                current = &matches->back();
            }
            continue;
        }
        if (!current)
            continue;
        if (endsWith(item.path, "ProbeMatch/EndpointReference/Address"))
            current->address = item.text;
        else if (endsWith(item.path, "ProbeMatch/Types"))
            current->types = item.text;
        else if (endsWith(item.path, "ProbeMatch/Scopes"))
            current->scopes = item.text;
        else if (endsWith(item.path, "ProbeMatch/XAddrs"))
            current->xaddrs = item.text;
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

std::string request(const std::string& user, const std::string& password, const std::string& body)
{
    std::string nonceRaw(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(&nonceRaw[0]), int(nonceRaw.size()));
    const std::string created = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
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

bool readUsernameToken(const std::vector<XmlItem>& items, UsernameToken* token)
{
    token->user = find(items, "UsernameToken/Username");
    token->digest = find(items, "UsernameToken/Password");
    token->created = find(items, "UsernameToken/Created");
    return !token->user.empty() && devicelibs::base64Decode(find(items, "UsernameToken/Nonce"), &token->nonceRaw);
}

} // namespace onvif
