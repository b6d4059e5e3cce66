// The account and maintenance paths of the tool's batch operations: the
// account read and the password write ("ADMIN"), and the reboot.
#include "simdevice/accounts/SimAccountRules.h"
#include "simdevice/ktnet/SimLibDevice.h"
#include "simdevice/web/SimApi.h"

namespace sim {
namespace {

// The device's one administrator account; never its password.
Json::Value adminAccount(const SimDeviceState& d)
{
    Json::Value admin(Json::objectValue);
    admin["username"] = d.user;
    admin["level"] = "administrator";
    admin["enable"] = true;
    return admin;
}

void userGet(SimApiCall& call)
{
    call.reply["data"]["user_info"]["ADMIN"] = adminAccount(call.device);
}

void userSet(SimApiCall& call)
{
    const Json::Value& data = call.body["data"];
    if (!data["type"].isString() || data["type"].asString() != "SavePassword")
        return call.fail("bad_request", "type is not SavePassword");
    const Json::Value& admin = data["user_info"].isObject() ? data["user_info"]["ADMIN"] : Json::Value::nullSingleton();
    if (!admin.isObject())
        return call.fail("bad_request", "no ADMIN account");
    if (admin.isMember("username") && (!admin["username"].isString() || admin["username"].asString() != call.device.user))
        return call.fail("bad_request", "ADMIN names another account");
    std::string password;
    if (!call.decryptEncPassword(admin["base_enc_password"], &password))
        return;
    const std::string broken = accountRuleBroken(call.device.settings["AccountRules"], call.device.user, password);
    if (!broken.empty())
        return call.fail("rule not met", broken);
    call.device.password = password;
    ++call.device.passwordChanges;
}

void rebootSet(SimApiCall& call)
{
    // The reply still goes out; then the device is silent until it is back.
    ++call.device.lib.rebootCount;
    startReboot(call.device, std::string());
}

void accountRoutes(SimApiTable& t)
{
    //       path                                   auth             proof  raw    needs activation
    t.add({"/API/SystemConfig/User/Get", SimAuth::Session, false, false, true, userGet});
    t.add({"/API/SystemConfig/User/Set", SimAuth::Session, true, false, true, userSet});
    t.add({"/API/Maintenance/DeviceReboot/Set", SimAuth::Session, true, false, true, rebootSet});
}

} // namespace

KT_SIM_API_ROUTES(accountRoutes)

} // namespace sim
