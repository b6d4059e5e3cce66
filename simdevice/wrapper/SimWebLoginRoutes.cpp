// The web login that the wrapper library performs: a PBKDF2 proof over a salt
// from "/API/Login/TransKey/Get", answered with a new web session.

#include "simdevice/web/SimApi.h"

namespace sim {
namespace {

void webLogin(SimApiCall& call)
{
    const Json::Value& data = call.body["data"];
    const std::string user = data.isObject() && data["username"].isString() ? data["username"].asString() : std::string();
    if (user != call.device.user) {
        call.fail("user or password error", "unknown user");
        return;
    }
    const auto session = call.device.openSession();
    Json::Value out(Json::objectValue);
    out["cookie"] = session.first;
    out["token"] = session.second;
    out["is_https"] = call.device.https;
    out["port"] = call.device.webPort();
    out["device_type"] = call.device.deviceType == "NVR" ? 2 : call.device.deviceType == "DVR" ? 3 : 1;
    call.reply["data"] = out;
}

// The wrapper's watch of a kept session: answered while the session lives.
void heartbeat(SimApiCall&) {}

void addLoginRoutes(SimApiTable& t)
{
    t.add({"/API/Web/Heartbeat", SimAuth::Session, false, false, true, heartbeat});
    // The proof is checked (and its salt used up) before the handler runs.
    t.add({"/API/Web/Login", SimAuth::None, true, false, true, webLogin});
}

} // namespace
} // namespace sim

using sim::addLoginRoutes;
KT_SIM_API_ROUTES(addLoginRoutes)
