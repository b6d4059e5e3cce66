#pragma once
// Compact JSON text in and out, without exceptions escaping.
#include <json/json.h>

#include <string>

namespace sim {

std::string jsonText(const Json::Value& v);
bool parseJson(const std::string& text, Json::Value* out);

} // namespace sim
