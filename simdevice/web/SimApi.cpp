/*
 * Collects route functions at program start and builds one path table from them on first use. The
 * request helpers beside it report refusals through fail() and check two kinds of input: a
 * password proof and an encrypted password. Both look up a seq in device.transKeys, which must
 * hold an unused entry of the matching type, and mark it used before the cryptographic check.
 */
#include "simdevice/web/SimApi.h"

#include "simdevice/SimCrypto.h"

#include <mutex>

namespace sim {
namespace {

std::vector<SimApiRegistrar>& registrars()
{
    // Static inside the function, so the list exists even when another file's static initialiser
    // registers first.
    static std::vector<SimApiRegistrar> list;
    return list;
}

bool readSeq(const Json::Value& obj, int* seq)
{
    const Json::Value& v = obj["seq"];
    // 5 and 5.0 pass; 2.5 fails as not integral and 3000000000 as too large for an int.
    if (!v.isIntegral() || !v.isInt())
        return false;
    *seq = v.asInt();
    return true;
}

// "0" + base64 of exactly `size` bytes (size 0: any length).
bool readPrefixed(const Json::Value& v, size_t size, std::string* bytes)
{
    if (!v.isString())
        return false;
    const std::string text = v.asString();
    if (text.size() < 2 || text[0] != '0' || !b64Decode(text.substr(1), bytes))
        return false;
    return size == 0 || bytes->size() == size;
}

} // namespace

void SimApiCall::fail(const std::string& result, const std::string& why)
{
    // Drops whatever the handler had already put in the reply; the HTTP status stays as it is.
    reply = Json::Value(Json::objectValue);
    reply["result"] = result;
    note = why;
}

std::string SimApiCall::header(const std::string& lowerName) const
{
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

bool SimApiCall::checkProof()
{
    const Json::Value& data = body["data"];
    const Json::Value& auth = data.isObject() ? data["base_secondary_authentication"] : Json::Value::nullSingleton();
    int seq = 0;
    if (!auth.isObject() || !auth["cipher"].isString() || !readSeq(auth, &seq)) {
        fail("secondary_auth_failed", "missing secondary authentication");
        return false;
    }
    const auto it = device.transKeys.find(seq);
    if (it == device.transKeys.end() || it->second.type != "base_salt" || it->second.used) {
        fail("secondary_auth_failed", "unknown or used salt seq");
        return false;
    }
    // Used up before the comparison, so a wrong proof costs the seq too and a retry needs a new
    // salt.
    it->second.used = true;
    const std::string expected = b64Encode(secondaryAuthProof(device.password, it->second.salt, it->second.iterations));
    // The empty test keeps an empty expected text from matching an empty cipher.
    if (expected.empty() || !constantTimeEquals(expected, auth["cipher"].asString())) {
        fail("secondary_auth_failed", "wrong proof");
        return false;
    }
    return true;
}

bool SimApiCall::decryptEncPassword(const Json::Value& enc, std::string* password)
{
    int seq = 0;
    std::string sealed, peer;
    if (!enc.isObject() || !readSeq(enc, &seq) || !readPrefixed(enc["cipher"], 0, &sealed)
        || !readPrefixed(enc["peer_key"], 32, &peer)) {
        // Malformed input returns before the lookup and leaves the seq unused.
        fail("enc_password_failed", "malformed encrypted password");
        return false;
    }
    const auto it = device.transKeys.find(seq);
    if (it == device.transKeys.end() || it->second.type != "base_x_public" || it->second.used) {
        fail("enc_password_failed", "unknown or used public-key seq");
        return false;
    }
    it->second.used = true;
    if (!decryptPassword(device.x25519Private, peer, sealed, password)) {
        fail("enc_password_failed", "cipher does not verify");
        return false;
    }
    return true;
}

const SimApiRoute* SimApiTable::find(const std::string& path) const
{
    const auto it = routes_.find(path);
    return it == routes_.end() ? nullptr : &it->second;
}

std::vector<std::string> SimApiTable::paths() const
{
    std::vector<std::string> out;
    for (const auto& kv : routes_)
        out.push_back(kv.first);
    return out;
}

const SimApiTable& SimApiTable::instance()
{
    // Built once, at the first call; a registrar added after that does not get into the table.
    static const SimApiTable table = [] {
        SimApiTable t;
        for (SimApiRegistrar r : registrars())
            r(t);
        return t;
    }();
    return table;
}

bool registerSimApiRoutes(SimApiRegistrar registrar)
{
    registrars().push_back(registrar);
    return true;
}

} // namespace sim
