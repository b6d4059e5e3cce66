// "/API/Maintenance/Reset/Range" and "/API/Maintenance/Reset/Set": what the
// device can restore, and the restore or reset itself (proof required).
#include "simdevice/picture/SimVideoFormat.h"
#include "simdevice/reset/SimRestorable.h"
#include "simdevice/web/SimApi.h"

#include <algorithm>

namespace sim {
namespace {

bool listed(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

void resetRange(SimApiCall& call)
{
    // A test's own answer (e.g. categories only, without reset kinds).
    const Json::Value& configured = call.device.settings["ResetRange"];
    if (configured.isObject()) {
        call.reply["data"] = configured;
        return;
    }
    Json::Value data(Json::objectValue);
    Json::Value items(Json::arrayValue);
    for (const auto& kind : resetKinds(call.device))
        items.append(kind);
    data["factory_type"]["type"] = "string";
    data["factory_type"]["items"] = items;
    for (const auto& category : restoreCategories(call.device))
        data[category]["type"] = "bool";
    call.reply["data"] = data;
}

void resetSet(SimApiCall& call)
{
    const Json::Value& data = call.body["data"];
    if (!data.isObject())
        return call.fail("bad_request", "data missing");
    SimDeviceState& d = call.device;
    // A switch of the video standard ends with this reset, whatever it names.
    if (finishVideoFormatSwitch(d))
        return;
    if (data.isMember("factory_type")) {
        const Json::Value& kind = data["factory_type"];
        if (!kind.isString() || !listed(resetKinds(d), kind.asString()))
            return call.fail("unsupported_type", "reset kind not listed");
        applyReset(d, kind.asString());
        return;
    }
    // A restore by categories: every member a listed category with a bool.
    const std::vector<std::string> offered = restoreCategories(d);
    std::vector<std::string> chosen;
    for (const auto& name : data.getMemberNames()) {
        if (name == "base_secondary_authentication")
            continue;
        if (name == "secondary_authentication" || !listed(offered, name))
            return call.fail("bad_request", "category not offered: " + name);
        if (!data[name].isBool())
            return call.fail("bad_request", "category flag is not a bool: " + name);
        if (data[name].asBool())
            chosen.push_back(name);
    }
    const bool keepAddress = data["except_network_param"].isBool() && data["except_network_param"].asBool();
    for (const auto& name : chosen) {
        if (name == "except_network_param")
            continue;
        restoreSetting(d, name);
        if (name == "network" && !keepAddress)
            restoreSetting(d, "network_address");
    }
}

void resetRoutes(SimApiTable& t)
{
    t.add({"/API/Maintenance/Reset/Range", SimAuth::Session, false, false, true, resetRange});
    t.add({"/API/Maintenance/Reset/Set", SimAuth::Session, true, false, true, resetSet});
}

} // namespace

KT_SIM_API_ROUTES(resetRoutes)

} // namespace sim
