// The paths every simulated device answers: key exchange, account rules, OSD
// range, firmware upgrade, first password, factory data and logout.
#include "simdevice/SimCrypto.h"
#include "simdevice/identity/SimIdentity.h"
#include "simdevice/picture/SimVideoFormat.h"
#include "simdevice/web/SimApi.h"
#include "simdevice/ktnet/SimLibDevice.h"

#include <algorithm>
#include <cstdlib>

namespace sim {
namespace {

// Serves the key exchange both before login and inside a session. It takes one or two types and
// answers with one entry for each, in the order asked; naming the same type twice gives two
// entries.
void transKey(SimApiCall& call)
{
    const Json::Value& data = call.body["data"];
    const Json::Value& types = data.isObject() ? data["type"] : Json::Value::nullSingleton();
    if (!types.isArray() || types.empty() || types.size() > 2)
        return call.fail("bad_request", "type list missing");
    Json::Value list(Json::arrayValue);
    // The whole list is checked before the first key is issued, so a refused request leaves no new
    // entries in the device.
    for (const auto& t : types) {
        if (!t.isString() || (t.asString() != "base_salt" && t.asString() != "base_x_public"))
            return call.fail("bad_request", "unknown key type");
    }
    for (const auto& t : types)
        list.append(call.device.issueTransKey(t.asString()));
    call.reply["data"]["Key_lists"] = list;
}

// Passes the stored setting on as it is; if none was configured, "data" is null.
void accountRules(SimApiCall& call) { call.reply["data"] = call.device.settings["AccountRules"]; }

// data.channel_info.items.CHn.items.name.items.pos.items.{x,y}.{min,max}
void osdRange(SimApiCall& call)
{
    const Json::Value& range = call.device.settings["OSDRange"];
    // A limit that is missing or not an int becomes 0, so an unconfigured device answers with a
    // range of 0 to 0.
    const int maxX = range["x_max"].isInt() ? range["x_max"].asInt() : 0;
    const int maxY = range["y_max"].isInt() ? range["y_max"].asInt() : 0;
    std::vector<std::string> channels;
    const Json::Value& asked = call.body["channel"];
    // A missing or null "channel" means all channels from CH1 to channelCount, while an empty list
    // means none and gives an empty items object.
    if (asked.isArray()) {
        for (const auto& c : asked) {
            const std::string name = c.isString() ? c.asString() : std::string();
            const int n = name.size() > 2 && name.compare(0, 2, "CH") == 0 ? std::atoi(name.c_str() + 2) : 0;
            // Rebuilding the name from the number refuses other spellings: "CH01" and "CH1x" both
            // parse as 1 but differ from "CH1". Text without the prefix parses as 0 and fails the
            // lower bound.
            if (n < 1 || n > call.device.channelCount || name != "CH" + std::to_string(n))
                return call.fail("bad_request", "unknown channel");
            channels.push_back(name);
        }
    } else if (!asked.isNull()) {
        return call.fail("bad_request", "channel is not a list");
    } else {
        for (int i = 1; i <= call.device.channelCount; ++i)
            channels.push_back("CH" + std::to_string(i));
    }
    Json::Value items(Json::objectValue);
    for (const auto& ch : channels) {
        Json::Value pos(Json::objectValue);
        pos["items"]["x"]["min"] = 0;
        pos["items"]["x"]["max"] = maxX;
        pos["items"]["y"]["min"] = 0;
        pos["items"]["y"]["max"] = maxY;
        items[ch]["items"]["name"]["items"]["pos"] = pos;
    }
    call.reply["data"]["channel_info"]["items"] = items;
}

// First half of an upgrade: records the announced size and first 1024 bytes under a random token,
// which upgradeUpload later looks up and compares with the package it receives. The password proof
// is asked for here, not at the upload.
void upgradeToken(SimApiCall& call)
{
    const Json::Value& data = call.body["data"];
    if (!data.isObject())
        return call.fail("bad_request", "data missing");
    const Json::Value& head = data["upgrade_head"];
    if (!data["file_name"].isString() || !data["file_size"].isIntegral() || !head.isArray())
        return call.fail("bad_request", "token request incomplete");
    SimUpgrade u;
    u.fileName = data["file_name"].asString();
    u.fileSize = data["file_size"].asInt64();
    // The announced head is the start of the file, so a file shorter than 1024 bytes could not
    // match it.
    if (u.fileSize < 1024 || head.size() != 1024)
        return call.fail("bad_request", "package head must be 1024 bytes");
    for (const auto& b : head) {
        if (!b.isInt() || b.asInt() < 0 || b.asInt() > 255)
            return call.fail("bad_request", "package head byte out of range");
        // A value such as 200 may turn negative as a char but keeps its byte pattern, so it still
        // equals the same byte of the raw upload.
        u.head += char(b.asInt());
    }
    u.token = hexText(randomBytes(16));
    call.reply["data"]["upgrade_token"] = u.token;
    call.device.upgrades.push_back(u);
}

// Second half of an upgrade: finds the announcement by token, compares the body with it, then lets
// judgePackage decide. Each refusal sets the HTTP status itself, because fail() leaves it
// unchanged.
void upgradeUpload(SimApiCall& call)
{
    const std::string token = call.header("x-upgrade-token");
    auto& list = call.device.upgrades;
    // A receivedSize below 0 marks an announcement still waiting for its upload; an empty token,
    // as from a missing header, matches none.
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const SimUpgrade& u) { return !token.empty() && u.token == token && u.receivedSize < 0; });
    // The uploader judges by the HTTP status alone, so refusals are not 200.
    if (it == list.end()) {
        call.status = 403;
        return call.fail("upgrade_token_invalid", "unknown or used upgrade token");
    }
    // Stored before the checks, so even a refused or empty upload uses up the token and the client
    // must announce the package again.
    it->receivedSize = int64_t(call.rawBody.size());
    // Size and head must both match; bytes after the head are left to judgePackage.
    if (it->receivedSize != it->fileSize || call.rawBody.compare(0, it->head.size(), it->head) != 0) {
        call.status = 400;
        return call.fail("upgrade_failed", "package differs from the announced one");
    }
    std::string version;
    const int judged = judgePackage(call.device, call.rawBody, &version);
    // An untagged package is taken and kept, as a plain upload target; only a
    // package that names its version makes the device flash and reboot.
    const int refusal = judged == 393 ? 0 : judged;
    if (refusal != 0) {
        call.status = 400;
        return call.fail(refusal == 395 ? "upgrade_type_mismatch" : "upgrade_failed",
                         refusal == 395 ? "package is for another model" : "package refused");
    }
    it->accepted = true;
    // Silent while it flashes, then back with the package's version.
    if (!version.empty())
        rebootIntoPackage(call.device, version);
}

// Needs neither session nor proof, so the activated flag is what limits it to a device without a
// password. That test comes first, and a refusal there uses up no key seq.
void firstPassword(SimApiCall& call)
{
    if (call.device.activated)
        return call.fail("already_activated", "device already has a password");
    const Json::Value& data = call.body["data"];
    std::string password;
    // decryptEncPassword has already filled the refusal, so a plain return is enough.
    if (!data.isObject() || !call.decryptEncPassword(data["base_enc_password"], &password))
        return;
    // Reached after decryption, so an empty password has used up its key seq as well.
    if (password.empty())
        return call.fail("bad_request", "empty password");
    call.device.password = password;
    call.device.activated = true;
}

// Handles a video standard on its own, or a name and type with other members. Name and type are
// written first, and the other members are stored if that write was accepted.
void customFactorySet(SimApiCall& call)
{
    // No "data": nothing to change (a write with neither name nor type).
    const Json::Value& data = call.body["data"];
    if (data.isNull())
        return;
    if (!data.isObject())
        return call.fail("bad_request", "data is not an object");
    // The video standard: taken through a restart, never mixed with other data.
    if (data.isMember("video_format")) {
        if (data.size() != 1)
            return call.fail("bad_request", "video_format comes alone");
        // A successful call has already started the restart, so the handler has nothing more to
        // do.
        const std::string refusal = setVideoFormat(call.device, data["video_format"]);
        if (!refusal.empty())
            return call.fail("invalid_param", refusal);
        return;
    }
    const Json::Value& name = data["device_name"];
    const Json::Value& type = data["device_type"];
    // Null counts the same as absent; a number or an object is refused before anything is written.
    if ((!name.isNull() && !name.isString()) || (!type.isNull() && !type.isString()))
        return call.fail("invalid_param", "name or type is not a text");
    const std::string nameText = name.isString() ? name.asString() : std::string();
    const std::string typeText = type.isString() ? type.asString() : std::string();
    // A null pointer stands for a member that was not sent, which differs from an empty text. The
    // two strings are named locals so that the pointers stay valid during the call.
    const std::string refusal =
        writeNameType(call.device, name.isString() ? &nameText : nullptr, type.isString() ? &typeText : nullptr);
    if (!refusal.empty())
        return call.fail("invalid_param", refusal);
    Json::Value& stored = call.device.settings["Customfactory"];
    for (const auto& key : data.getMemberNames()) {
        // Name and type went through writeNameType and are not copied here; other members are
        // stored unchecked by type, replacing earlier values and leaving unnamed ones alone.
        if (key != "device_name" && key != "device_type")
            stored[key] = data[key];
    }
}

void developerModeGet(SimApiCall& call)
{
    // A read: no data, or the empty text a client sends after telnet was on.
    const Json::Value& data = call.body["data"];
    if (!data.isNull() && !(data.isString() && data.asString().empty()))
        return call.fail("bad_request", "unexpected data");
    call.reply["data"] = developerSwitches(call.device);
}

// The whole cookie header serves as the session's key.
void webLogout(SimApiCall& call) { call.device.sessions.erase(call.header("cookie")); }

// The three flags are, in order, proof, rawBody and needsActivation. A path added twice keeps the
// later route.
void baseRoutes(SimApiTable& t)
{
    // Open without login or activation because firstPassword needs a "base_x_public" entry, which
    // a factory-new device can hand out through this path.
    t.add({"/API/Login/TransKey/Get", SimAuth::None, false, false, false, transKey});
    t.add({"/API/Maintenance/TransKey/Get", SimAuth::Session, false, false, true, transKey});
    t.add({"/API/AccountRules/Get", SimAuth::Session, false, false, true, accountRules});
    t.add({"/API/ChannelConfig/OSD/Range", SimAuth::Session, false, false, true, osdRange});
    t.add({"/API/Maintenance/SystemUpgrade/Token", SimAuth::Session, true, false, true, upgradeToken});
    // The body is the raw package and has no room for a JSON proof; the token from the previous
    // route ties it to a proven request.
    t.add({"/API/Maintenance/SystemUpgrade/Upgrade", SimAuth::Session, false, true, true, upgradeUpload});
    t.add({"/API/FirstLogin/Password/Set", SimAuth::None, false, false, false, firstPassword});
    t.add({"/API/Maintenance/Customfactory/Set", SimAuth::Digest, false, false, true, customFactorySet});
    t.add({"/API/Maintenance/DeveloperMode/Get", SimAuth::Session, false, false, true, developerModeGet});
    t.add({"/API/Web/Logout", SimAuth::Session, false, false, true, webLogout});
}

} // namespace

KT_SIM_API_ROUTES(baseRoutes)

} // namespace sim
