#pragma once
// What one simulated device answers on its ONVIF device service, as the ONVIF
// Core specification has a camera answer: the pre-authentication calls
// (GetSystemDateAndTime, GetCapabilities, GetServices,
// GetServiceCapabilities), the network and identity calls a generic client
// makes at connect time, and the network writes. Its media service holds one
// profile and nothing to stream, and claims no streaming. A request is a SOAP 1.2
// node's: another envelope version, or a header block it must understand and
// does not, is a fault. Logins are checked as cameras do: a UsernameToken
// must be fresh by the device's clock and its (nonce, Created) unused; HTTP
// Digest counts each nonce's uses; a call without credentials gets a Digest
// challenge. A Digest-only device takes Digest alone. Independent of how
// connections are served.

#include <string>

#include "simdevice/SimRegistry.h"

namespace sim {

struct SimOnvifReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/soap+xml; charset=utf-8";
    std::string wwwAuthenticate;   // set with a 401
};

// How far a UsernameToken's Created may lie from the device's clock.
constexpr int kOnvifTokenWindowSeconds = 300;

// One SOAP request to device `device` on `path`; `authorization` is the HTTP
// Authorization header (may be empty); `onConnection`: the request's number on
// its connection, for the log. Locks the device while it answers.
SimOnvifReply answerOnvif(SimRegistry& registry, std::size_t device, const std::string& path, const std::string& body,
                          const std::string& authorization, int onConnection = 0);

// The device service address the device announces (scheme by its TLS mode).
// Caller holds the device's mutex.
std::string onvifServiceAddress(const SimDeviceState& d);
// The device's scopes, space-separated, as discovery and GetScopes give them.
// Caller holds the device's mutex.
std::string onvifScopes(const SimDeviceState& d);

} // namespace sim
