// The configuration export and import of the web road:
// "/API/Maintenance/ParamManagement/Get" answers data.param, the device's
// backup as base64 text; "/Set" takes one back. Both carry the proof of the
// login password and the password sealed to the device's key, which must be
// the device's own.
#include "simdevice/SimCrypto.h"
#include "simdevice/config/SimConfigBackup.h"
#include "simdevice/ktnet/SimLibDevice.h"
#include "simdevice/web/SimApi.h"

namespace sim {
namespace {

bool checkSealedPassword(SimApiCall& call)
{
    std::string password;
    if (!call.decryptEncPassword(call.body["data"]["base_enc_password"], &password))
        return false;
    if (!constantTimeEquals(password, call.device.password)) {
        call.fail("password error", "sealed password is not the device's");
        return false;
    }
    return true;
}

void paramGet(SimApiCall& call)
{
    if (!checkSealedPassword(call))
        return;
    ensureLibState(call.device);
    call.reply["data"]["param"] = b64Encode(makeConfigBackup(call.device));
}

void paramSet(SimApiCall& call)
{
    if (!checkSealedPassword(call))
        return;
    const Json::Value& param = call.body["data"]["param"];
    std::string backup;
    if (!param.isString() || !b64Decode(param.asString(), &backup))
        return call.fail("param error", "param is not base64");
    ensureLibState(call.device);
    const std::string refused = applyConfigBackup(call.device, backup, backup.size());
    if (!refused.empty())
        return call.fail("param error", refused);
}

void configRoutes(SimApiTable& t)
{
    //       path                                      auth             proof  raw    needs activation
    t.add({"/API/Maintenance/ParamManagement/Get", SimAuth::Session, true, false, true, paramGet});
    t.add({"/API/Maintenance/ParamManagement/Set", SimAuth::Session, true, false, true, paramSet});
}

} // namespace

KT_SIM_API_ROUTES(configRoutes)

} // namespace sim
