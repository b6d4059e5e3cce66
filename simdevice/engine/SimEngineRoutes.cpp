// Paths the tool's web road uses beyond the base set: the video-format query.
#include "simdevice/web/SimApi.h"

namespace sim {
namespace {

void customFactoryGet(SimApiCall& call)
{
    const Json::Value& stored = call.device.settings["Customfactory"];
    call.reply["data"] = stored.isObject() ? stored : Json::Value(Json::objectValue);
}

void engineRoutes(SimApiTable& t)
{
    //       path                                      auth             proof  raw    needs activation
    t.add({"/API/Maintenance/Customfactory/Get", SimAuth::Session, false, false, true, customFactoryGet});
}

} // namespace

KT_SIM_API_ROUTES(engineRoutes)

} // namespace sim
