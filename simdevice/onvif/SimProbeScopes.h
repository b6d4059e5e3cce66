#pragma once
// Whether a WS-Discovery Probe's Scopes select a device: every scope the
// probe lists must match one of the device's, by the probe's MatchBy rule
// (default RFC 3986: same scheme and authority, any case, and the probe's
// path segments a prefix of the device scope's; or strcmp0: the same text).
// A rule the device does not know matches nothing, so such a probe goes
// unanswered.

#include <string>

namespace sim {

bool probeScopesMatch(const std::string& probeScopes, const std::string& matchBy, const std::string& deviceScopes);

} // namespace sim
