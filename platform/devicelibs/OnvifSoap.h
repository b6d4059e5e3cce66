#pragma once
// The few ONVIF messages the stand-in needs, built and read with Qt's XML
// stream classes: WS-Discovery Probe/ProbeMatches and the device-service calls
// for network parameters, with a WS-Security UsernameToken digest. Shared by
// the client library and the simulated device.

#include <string>
#include <vector>

namespace onvif {

// One element of a parsed document: local-name path ("Envelope/Body/...") and
// its text. `start` marks the element's opening (text empty).
struct XmlItem {
    std::string path;
    std::string text;
    bool start = false;
};
// False for a document that is not well-formed.
bool flatten(const std::string& xml, std::vector<XmlItem>* items);
// Text of the first element whose path ends with `suffix`.
std::string find(const std::vector<XmlItem>& items, const std::string& suffix);
bool endsWith(const std::string& text, const std::string& suffix);

std::string newUuid();

// --- WS-Discovery -------------------------------------------------------
std::string probe(const std::string& messageId);
struct ProbeMatch {
    std::string address;     // endpoint reference, urn:uuid:...
    std::string types;
    std::string scopes;
    std::string xaddrs;
};
// Matches of a ProbeMatches document that answers `messageId`.
bool parseProbeMatches(const std::string& xml, const std::string& messageId, std::vector<ProbeMatch>* matches);
std::string probeMatches(const std::string& relatesTo, const ProbeMatch& match);
// The probe's MessageID, when the document is a Probe for NetworkVideoTransmitter (or any type).
bool parseProbe(const std::string& xml, std::string* messageId);

// --- device service -------------------------------------------------------
std::string passwordDigest(const std::string& nonceRaw, const std::string& created, const std::string& password);
// Envelope with a UsernameToken header (digest) around `body`.
std::string request(const std::string& user, const std::string& password, const std::string& body);
std::string response(const std::string& body);
std::string fault(const std::string& subcode, const std::string& reason);

struct UsernameToken {
    std::string user;
    std::string digest;
    std::string nonceRaw;
    std::string created;
};
bool readUsernameToken(const std::vector<XmlItem>& items, UsernameToken* token);

constexpr const char* kDeviceServicePath = "/onvif/device_service";

} // namespace onvif
