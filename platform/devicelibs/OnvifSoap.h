#pragma once
// The few ONVIF messages the stand-in needs, built as text and read with
// SoapDocument: WS-Discovery Probe/ProbeMatches and the device-service calls
// for network parameters, with a WS-Security UsernameToken digest. Shared by
// the client library and the simulated device.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/devicelibs/SoapDocument.h"

namespace onvif {

bool endsWith(const std::string& text, const std::string& suffix);
std::string escape(const std::string& text);

std::string newUuid();

// --- WS-Discovery -------------------------------------------------------
std::string probe(const std::string& messageId);
struct ProbeMatch {
    std::string address;     // endpoint reference, urn:uuid:...
    std::string types;
    std::string scopes;
    std::string xaddrs;
};
// Largest ProbeMatches datagram read; real ones are a few KB.
constexpr std::size_t kMaxProbeMatchesSize = 32 * 1024;
// Matches of a ProbeMatches document that answers `messageId`. A datagram that
// does not answer it (RelatesTo) is dropped before its body is parsed.
bool parseProbeMatches(const std::string& xml, const std::string& messageId, std::vector<ProbeMatch>* matches);
std::string probeMatches(const std::string& relatesTo, const ProbeMatch& match);
// The probe's MessageID, when the document is a Probe with no Types or with
// NetworkVideoTransmitter or Device among them (any prefix).
bool parseProbe(const std::string& xml, std::string* messageId);

// --- device service -------------------------------------------------------
std::string passwordDigest(const std::string& nonceRaw, const std::string& created, const std::string& password);
// Envelope with a UsernameToken header (digest) around `body`; its Created
// time is this machine's clock plus `clockOffsetSeconds` (the device's clock).
std::string request(const std::string& user, const std::string& password, const std::string& body,
                    std::int64_t clockOffsetSeconds = 0);
// Envelope without a security header (pre-authentication calls, HTTP Digest).
std::string plainRequest(const std::string& body);
std::string response(const std::string& body);

// UTC seconds since the epoch of an xs:dateTime ("2026-01-01T10:00:00Z",
// fractions and "+hh:mm" allowed); false for anything else.
bool parseDateTime(const std::string& text, std::int64_t* seconds);
std::string formatDateTime(std::int64_t seconds);
// The device's UTC clock from a GetSystemDateAndTimeResponse, in seconds.
bool readDeviceClock(const SoapDocument& doc, std::int64_t* seconds);
std::string fault(const std::string& subcode, const std::string& reason);

struct UsernameToken {
    std::string user;
    std::string digest;
    std::string nonceRaw;
    std::string created;
};
bool readUsernameToken(const SoapDocument& doc, UsernameToken* token);

constexpr const char* kDeviceServicePath = "/onvif/device_service";

} // namespace onvif
