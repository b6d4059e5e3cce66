// The reset paths of the configuration window: what the device can reset
// ("/API/Maintenance/Reset/Range") and the reset itself ("/API/Maintenance/Reset/Set",
// with the proof). The range a device answers is its setting "ResetRange"
// (the whole "data" object; a test patches it); without one it offers the
// parameter groups. A reset is kept in settings "Reset": "count" and "last"
// (what it was asked to reset, without the proof).
#include "simdevice/web/SimApi.h"

namespace sim {
namespace {

Json::Value defaultRange()
{
    Json::Value data(Json::objectValue);
    for (const char* key : {"channel", "record", "event", "ai", "network", "except_network_param", "device", "system",
                            "alarm", "ptz"})
        data[key] = true;
    return data;
}

void resetRange(SimApiCall& call)
{
    const Json::Value& configured = call.device.settings["ResetRange"];
    call.reply["data"] = configured.isObject() ? configured : defaultRange();
}

void resetSet(SimApiCall& call)
{
    Json::Value asked = call.body["data"];
    if (!asked.isObject())
        return call.fail("bad_request", "no data");
    asked.removeMember("base_secondary_authentication");
    if (asked.empty())
        return call.fail("bad_request", "nothing to reset");
    Json::Value& kept = call.device.settings["Reset"];
    kept["count"] = kept["count"].asInt() + 1;
    kept["last"] = asked;
}

void resetRoutes(SimApiTable& t)
{
    //       path                                auth             proof  raw    needs activation
    t.add({"/API/Maintenance/Reset/Range", SimAuth::Session, false, false, true, resetRange});
    t.add({"/API/Maintenance/Reset/Set", SimAuth::Session, true, false, true, resetSet});
}

} // namespace

KT_SIM_API_ROUTES(resetRoutes)

} // namespace sim
