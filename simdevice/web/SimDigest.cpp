/*
 * Implements the device's side of HTTP digest authentication with MD5. digestChallenge issues a
 * nonce and remembers it in device.digestNonces; checkDigest parses the client's header, finds
 * that nonce and recomputes the response from the stored user and password. Each nonce carries the
 * last accepted count, which must rise with every request, so a repeated header is refused.
 */
#include "simdevice/web/SimDigest.h"

#include "simdevice/SimCrypto.h"

#include <algorithm>
#include <map>

namespace sim {
namespace {

const char kRealm[] = "simdevice";

// Splits a header such as qop=auth, nc="00000001" into names and values without quotes. Malformed
// text ends the parsing and keeps the pairs read so far; a repeated name keeps its last value.
std::map<std::string, std::string> parseParams(const std::string& text)
{
    std::map<std::string, std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ','))
            ++i;
        const size_t eq = text.find('=', i);
        if (eq == std::string::npos)
            break;
        std::string key = text.substr(i, eq - i);
        i = eq + 1;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            const size_t end = text.find('"', i + 1);
            if (end == std::string::npos)
                break;
            value = text.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            const size_t end = text.find(',', i);
            value = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end == std::string::npos ? text.size() : end;
        }
        // Drops blanks before the equals sign, so that "realm =" is stored as "realm".
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        out[key] = value;
    }
    return out;
}

} // namespace

std::string digestChallenge(SimDeviceState& device)
{
    const std::string nonce = hexText(randomBytes(16));
    device.digestNonces.push_back({nonce, 0});
    // Keeps the newest 64 nonces; a client holding a dropped one needs a new challenge.
    if (device.digestNonces.size() > 64)
        device.digestNonces.erase(device.digestNonces.begin());
    return std::string("Digest realm=\"") + kRealm + "\", qop=\"auth\", algorithm=MD5, nonce=\"" + nonce + "\"";
}

bool checkDigest(SimDeviceState& device, const std::string& method, const std::string& uri,
                 const std::string& authorization)
{
    if (authorization.compare(0, 7, "Digest ") != 0)
        return false;
    auto p = parseParams(authorization.substr(7));
    auto& nonces = device.digestNonces;
    // Looking up a missing parameter yields an empty text, so absent fields fail the comparisons
    // below without separate tests.
    const auto issued = std::find_if(nonces.begin(), nonces.end(),
                                     [&](const SimDeviceState::DigestNonce& n) { return n.nonce == p["nonce"]; });
    if (p["username"] != device.user || p["realm"] != kRealm || p["uri"] != uri || issued == nonces.end())
        return false;
    // With qop the count is 8 hex digits; without (RFC 2069) the nonce is good once.
    std::uint32_t count = 1;
    if (!p["qop"].empty()) {
        const std::string& nc = p["nc"];
        if (p["qop"] != "auth" || nc.size() != 8 || p["cnonce"].empty()
            || nc.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        // Eight hex digits fit 32 bits exactly, so the conversion cannot overflow: "0000000a"
        // gives 10.
        count = std::uint32_t(std::stoul(nc, nullptr, 16));
    }
    const std::string ha1 = md5Hex(device.user + ":" + kRealm + ":" + device.password);
    const std::string ha2 = md5Hex(method + ":" + uri);
    const std::string expected = p["qop"] == "auth"
                                     ? md5Hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2)
                                     : md5Hex(ha1 + ":" + p["nonce"] + ":" + ha2);
    // Counts may skip but not repeat: after 3, 5 passes and 3 fails. A new nonce starts at 0, so a
    // count of 0 is refused, and without qop the fixed 1 passes once.
    if (!constantTimeEquals(expected, p["response"]) || count <= issued->lastCount)
        return false;
    // Moved on after a correct response alone, so a failed attempt does not use up a count.
    issued->lastCount = count;
    return true;
}

} // namespace sim
