/*
 * Implements the state of one simulated device and its exchange with JSON. Sessions and transfer
 * keys are created here and kept in tables for later requests, while record logs requests and
 * takeFault hands out the configured misbehaviour. toJson reports this state, and applyJson
 * changes a chosen part of it while the simulator runs. The SimFaults conversions serve both
 * directions, so a reported fault object can be sent back as a patch.
 */
#include "simdevice/SimDeviceState.h"

#include "simdevice/SimCrypto.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>

namespace sim {

// Returns either exactly n bytes or, when the generator fails, an empty string.
std::string randomBytes(size_t n)
{
    std::string out(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(&out[0]), int(n)) != 1)
        out.clear();
    return out;
}

std::string hexText(const std::string& bytes)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string formatAddress(uint32_t a)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (a >> 24) & 255, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return buf;
}

bool parseAddress(const std::string& text, uint32_t* address)
{
    uint32_t value = 0;
    int parts = 0, digits = 0, octet = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        // One step past the end a dot is supplied, so the last part is closed by the same branch
        // as the others. A real dot at the end then leaves a part without digits, which is
        // refused.
        const char c = i < text.size() ? text[i] : '.';
        if (c >= '0' && c <= '9') {
            // Refuses a digit after a leading zero: "0" is valid, but "00" and "01" are not.
            if (digits > 0 && octet == 0)
                return false;
            octet = octet * 10 + (c - '0');
            if (++digits > 3 || octet > 255)
                return false;
        } else if (c == '.') {
            if (digits == 0 || ++parts > 4)
                return false;
            value = (value << 8) | uint32_t(octet);
            digits = octet = 0;
        } else {
            return false;
        }
    }
    if (parts != 4)
        return false;
    *address = value;
    return true;
}

Json::Value SimFaults::toJson() const
{
    Json::Value v(Json::objectValue);
    v["result"] = result;
    v["badJson"] = badJson;
    v["delayMs"] = delayMs;
    v["drop"] = drop;
    v["emptyBody"] = emptyBody;
    v["path"] = path;
    v["remaining"] = remaining;
    v["gzipBytes"] = Json::Int64(gzipBytes);
    v["padBytes"] = Json::Int64(padBytes);
    v["trickleMs"] = trickleMs;
    return v;
}

// Starts from the defaults and takes over only members of the expected type, so a missing or
// mistyped member keeps its default instead of causing an error. Negative delays and sizes become
// 0. remaining is taken as it is, because takeFault counts down only positive values.
SimFaults SimFaults::fromJson(const Json::Value& v)
{
    SimFaults f;
    if (!v.isObject())
        return f;
    if (v["result"].isString())
        f.result = v["result"].asString();
    if (v["badJson"].isBool())
        f.badJson = v["badJson"].asBool();
    if (v["delayMs"].isInt())
        f.delayMs = std::max(0, v["delayMs"].asInt());
    if (v["drop"].isBool())
        f.drop = v["drop"].asBool();
    if (v["trickleMs"].isInt())
        f.trickleMs = std::max(0, v["trickleMs"].asInt());
    if (v["emptyBody"].isBool())
        f.emptyBody = v["emptyBody"].asBool();
    if (v["path"].isString())
        f.path = v["path"].asString();
    if (v["remaining"].isInt())
        f.remaining = v["remaining"].asInt();
    // At most 1 GiB: enough to pass any client's cap.
    if (v["gzipBytes"].isInt64())
        f.gzipBytes = std::min<int64_t>(std::max<int64_t>(0, v["gzipBytes"].asInt64()), int64_t(1) << 30);
    // The upper limit is 64 MiB, so a request for 100 MiB of padding is cut down to 67108864
    // bytes.
    if (v["padBytes"].isInt64())
        f.padBytes = std::min<int64_t>(std::max<int64_t>(0, v["padBytes"].asInt64()), int64_t(64) << 20);
    return f;
}

Json::Value SimReceived::toJson() const
{
    Json::Value v(Json::objectValue);
    v["service"] = service;
    v["path"] = path;
    // Headers become an array of pairs, since an object keyed by name would lose their order and
    // any repeated name.
    Json::Value h(Json::arrayValue);
    for (const auto& kv : headers) {
        Json::Value pair(Json::arrayValue);
        pair.append(kv.first);
        pair.append(kv.second);
        h.append(pair);
    }
    v["headers"] = h;
    v["body"] = body;
    v["bodySize"] = Json::UInt64(bodySize);
    v["httpStatus"] = httpStatus;
    v["onConnection"] = onConnection;
    v["result"] = result;
    v["note"] = note;
    return v;
}

Json::Value SimUpgrade::toJson() const
{
    Json::Value v(Json::objectValue);
    v["token"] = token;
    v["fileName"] = fileName;
    v["fileSize"] = Json::Int64(fileSize);
    // Only the length of head is reported, not its bytes.
    v["headSize"] = Json::UInt64(head.size());
    v["receivedSize"] = Json::Int64(receivedSize);
    v["accepted"] = accepted;
    return v;
}

// The key in sessions is the whole text "session=" plus 32 hex digits, so hasSession must be given
// the cookie in that same form, with its name.
std::pair<std::string, std::string> SimDeviceState::openSession()
{
    const std::string cookie = "session=" + hexText(randomBytes(16));
    const std::string token = hexText(randomBytes(16));
    sessions[cookie] = token;
    return {cookie, token};
}

bool SimDeviceState::hasSession(const std::string& cookie, const std::string& csrf) const
{
    const auto it = sessions.find(cookie);
    // An empty token is refused outright, because it would otherwise equal an empty stored one.
    return it != sessions.end() && !csrf.empty() && constantTimeEquals(it->second, csrf);
}

// Hands out a numbered entry and stores its counterpart under the same seq. "base_salt" gets a new
// random salt with the iteration count; every other type gets the device's public key. Room is
// made before inserting, so the table never grows past 256 entries by this call.
Json::Value SimDeviceState::issueTransKey(const std::string& type)
{
    // Keep a bounded number of outstanding entries, like a device with a small table.
    while (transKeys.size() >= 256)
        transKeys.erase(transKeys.begin());
    const int seq = nextSeq++;
    SimTransKey k;
    k.type = type;
    Json::Value entry(Json::objectValue);
    entry["type"] = type;
    if (type == "base_salt") {
        k.salt = randomBytes(size_t(std::max(1, saltLength)));
        // The count is stored with the salt, so a later change of iterations does not affect
        // entries already issued.
        k.iterations = iterations;
        entry["key"] = b64Encode(k.salt);
        entry["iter"] = iterations;
    } else {
        // The "0" stands in front of the base64 text and is not part of it. For a 32-byte key the
        // value has 1 + 44 = 45 characters, which b64Decode would refuse unless the prefix is
        // removed first.
        entry["key"] = "0" + b64Encode(x25519Public);
    }
    entry["seq"] = seq;
    transKeys[seq] = k;
    return entry;
}

// Returns the fault for a matching path and uses up one of its turns. With remaining 2, two
// matching requests get the fault, and the second one resets faults to the defaults. With 0 or a
// negative value the fault stays until it is replaced. Paths that do not match use up nothing.
SimFaults SimDeviceState::takeFault(const std::string& path)
{
    if (!faults.matches(path))
        return {};
    SimFaults taken = faults;
    if (faults.remaining > 0 && --faults.remaining == 0)
        faults = SimFaults();
    return taken;
}

void SimDeviceState::record(SimReceived r)
{
    ++requestCount;
    // A full log loses its older half at once, so the remaining entries are not shifted on every
    // request. requestCount is not reduced and can exceed the number of logged entries.
    if (received.size() >= kMaxReceived)
        received.erase(received.begin(), received.begin() + kMaxReceived / 2);
    received.push_back(std::move(r));
}

Json::Value SimDeviceState::toJson(bool withLog) const
{
    Json::Value v(Json::objectValue);
    v["index"] = index;
    v["ip"] = ip;
    v["mac"] = mac;
    v["name"] = name;
    v["deviceType"] = deviceType;
    v["model"] = model;
    v["firmwareVersion"] = firmwareVersion;
    v["serial"] = serial;
    v["makerCode"] = makerCode;
    v["p2pId"] = p2pId;
    v["channelCount"] = channelCount;
    v["activated"] = activated;
    v["user"] = user;
    v["password"] = password;
    v["passwordChanges"] = passwordChanges;
    v["https"] = https;
    v["webPort"] = webPort();
    v["httpPort"] = httpPort;
    v["httpsPort"] = httpsPort;
    Json::Value p(Json::objectValue);
    for (const auto& kv : ports)
        p[kv.first] = kv.second;
    v["ports"] = p;
    v["iterations"] = iterations;
    v["saltLength"] = saltLength;
    // Only the number of sessions is given, so cookies and tokens do not appear in the report.
    v["sessions"] = Json::UInt64(sessions.size());
    v["settings"] = settings;
    v["lib"] = libJson(*this); // device-library side
    v["faults"] = faults.toJson();
    v["requestCount"] = Json::UInt64(requestCount);
    Json::Value up(Json::arrayValue);
    for (const auto& u : upgrades)
        up.append(u.toJson());
    v["upgrades"] = up;
    // The log can be large, so it is included only on request.
    if (withLog) {
        Json::Value log(Json::arrayValue);
        for (const auto& r : received)
            log.append(r.toJson());
        v["received"] = log;
    }
    return v;
}

// Returns an empty string on success and an error text otherwise. Members are applied in order
// without a rollback: if "settings" is no object, the plain fields above it are already changed,
// while "lib", "faults" and the two clearing commands are skipped.
std::string SimDeviceState::applyJson(const Json::Value& patch)
{
    if (!patch.isObject())
        return "patch is not an object";
    // The three helpers ignore a missing member or one of the wrong type, so a patch needs to name
    // only what it changes. They check types but not ranges: issueTransKey raises a salt length
    // below 1 to 1, and secondaryAuthProof returns an empty string for an iteration count below 1.
    auto text = [&](const char* key, std::string& field) {
        if (patch.isMember(key) && patch[key].isString())
            field = patch[key].asString();
    };
    auto integer = [&](const char* key, int& field) {
        if (patch.isMember(key) && patch[key].isInt())
            field = patch[key].asInt();
    };
    auto flag = [&](const char* key, bool& field) {
        if (patch.isMember(key) && patch[key].isBool())
            field = patch[key].asBool();
    };
    text("name", name);
    text("deviceType", deviceType);
    text("model", model);
    text("firmwareVersion", firmwareVersion);
    text("serial", serial);
    text("makerCode", makerCode);
    text("p2pId", p2pId);
    text("user", user);
    text("password", password);
    integer("channelCount", channelCount);
    flag("activated", activated);
    flag("https", https);
    integer("iterations", iterations);
    integer("saltLength", saltLength);
    if (patch.isMember("settings")) {
        if (!patch["settings"].isObject())
            return "settings is not an object";
        // Settings are merged by top-level key: keys not named keep their value, and a nested
        // object is replaced as a whole. A null is stored as null and does not remove the key.
        for (const auto& key : patch["settings"].getMemberNames())
            settings[key] = patch["settings"][key];
    }
    if (patch.isMember("lib")) {
        const std::string error = applyLibJson(*this, patch["lib"]); // device-library side
        if (!error.empty())
            return error;
    }
    // Faults are replaced, not merged. A patch with only "delayMs" sets every other fault back to
    // its default, and an empty object switches to the defaults altogether.
    if (patch.isMember("faults"))
        faults = SimFaults::fromJson(patch["faults"]);
    // patch is const, so looking up a missing member yields a null value and adds nothing.
    // Clearing the log leaves requestCount unchanged.
    if (patch["clearLog"].isBool() && patch["clearLog"].asBool())
        received.clear();
    if (patch["closeSessions"].isBool() && patch["closeSessions"].asBool())
        sessions.clear();
    return {};
}

} // namespace sim
