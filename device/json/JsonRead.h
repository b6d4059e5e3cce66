#pragma once
// Reading members of device replies, which are outside input: a member that is
// missing or of another type reads as missing (the fallback). None of these
// throws, whatever the value holds.
#include <json/json.h>

#include <initializer_list>
#include <string>

namespace JsonRead {

// v[key] when v is an object that has it; a null value otherwise.
const Json::Value& member(const Json::Value& v, const char* key);
// Follows keys through nested objects; null as soon as one is missing.
const Json::Value& path(const Json::Value& v, std::initializer_list<const char*> keys);

// Integers must be whole numbers within int range.
bool readInt(const Json::Value& v, int* out);
int intOr(const Json::Value& v, int fallback);
bool boolOr(const Json::Value& v, bool fallback);
std::string textOr(const Json::Value& v, const std::string& fallback = std::string());
bool isText(const Json::Value& v, const char* expected);

// Compact JSON text (keys in byte order, no spaces, no line end).
std::string compact(const Json::Value& v);

} // namespace JsonRead
