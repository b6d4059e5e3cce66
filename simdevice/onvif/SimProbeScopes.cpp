/*
 * Splits the probe's and the device's scope lists at white space, then looks for a device scope to
 * match each wanted one and stops at the first that has none. The strcmp0 rule compares the plain
 * text. The RFC 3986 rule first cuts both URIs into a lower-cased scheme and authority and a list
 * of path segments. Nothing is kept between calls.
 */
#include "simdevice/onvif/SimProbeScopes.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace sim {
namespace {

constexpr const char* kRfc3986 = "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986";
constexpr const char* kStrcmp0 = "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0";

std::vector<std::string> words(const std::string& list)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = list.find_first_not_of(" \t\r\n", at)) != std::string::npos) {
        // The last word has no white space after it, so the search gives npos and min brings that
        // back to the end of the list.
        const std::size_t end = std::min(list.find_first_of(" \t\r\n", at), list.size());
        out.push_back(list.substr(at, end - at));
        at = end;
    }
    return out;
}

std::string lower(std::string text)
{
    for (auto& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct Uri {
    std::string schemeAndAuthority;   // lower-case
    std::vector<std::string> segments;
};

bool splitUri(const std::string& text, Uri* uri)
{
    const std::size_t scheme = text.find("://");
    if (scheme == std::string::npos || scheme == 0)
        return false;
    const std::size_t pathStart = std::min(text.find('/', scheme + 3), text.size());
    const std::size_t pathEnd = std::min(text.find_first_of("?#", pathStart), text.size());
    uri->schemeAndAuthority = lower(text.substr(0, pathStart));
    uri->segments.clear();
    std::size_t at = pathStart;
    while (at < pathEnd) {
        const std::size_t end = std::min(text.find('/', at + 1), pathEnd);
        const std::string segment = text.substr(at + 1, end - at - 1);
        if (segment == "." || segment == "..")
            return false;
        // "/a/" gives just "a", while "/a//b" keeps its inner empty segment and so differs from
        // "/a/b".
        if (!segment.empty() || end < pathEnd)   // a trailing slash adds nothing
            uri->segments.push_back(segment);
        at = end;
    }
    return true;
}

// Whole segments are compared: a wanted path "/a" matches a held "/a/b" but not "/ab". The size
// test has to come before std::equal, which reads as many held segments as there are wanted ones.
bool rfc3986Match(const std::string& wanted, const std::string& held)
{
    Uri w, h;
    if (!splitUri(wanted, &w) || !splitUri(held, &h) || w.schemeAndAuthority != h.schemeAndAuthority
        || w.segments.size() > h.segments.size())
        return false;
    return std::equal(w.segments.begin(), w.segments.end(), h.segments.begin());
}

} // namespace

bool probeScopesMatch(const std::string& probeScopes, const std::string& matchBy, const std::string& deviceScopes)
{
    const std::string rule = matchBy.empty() ? kRfc3986 : matchBy;
    if (rule != kRfc3986 && rule != kStrcmp0)
        return false;
    const std::vector<std::string> held = words(deviceScopes);
    // A probe without scopes never enters the loop and matches, provided its rule is known.
    for (const std::string& wanted : words(probeScopes)) {
        const bool found = std::any_of(held.begin(), held.end(), [&](const std::string& scope) {
            return rule == kStrcmp0 ? scope == wanted : rfc3986Match(wanted, scope);
        });
        if (!found)
            return false;
    }
    return true;
}

} // namespace sim
