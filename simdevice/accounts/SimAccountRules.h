#pragma once
// The device's own check of a new password against the rules it reports at
// "/API/AccountRules/Get" (settings "AccountRules"). Written for the device
// side, apart from the tool's checker.
#include <json/json.h>

#include <string>

namespace sim {

// Empty when the password meets the rules; else why it does not.
std::string accountRuleBroken(const Json::Value& rules, const std::string& user, const std::string& password);

} // namespace sim
