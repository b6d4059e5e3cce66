/*
 * Reads values from parsed JSON by testing the type before each conversion, because JsonCpp throws
 * on a mismatch. Lookups return references into the given value or to JsonCpp's shared null, so
 * the value must outlive them.
 */
#include "device/json/JsonRead.h"

namespace JsonRead {

const Json::Value& member(const Json::Value& v, const char* key)
{
    if (!v.isObject())
        return Json::Value::nullSingleton();
    const Json::Value* found = v.find(key, key + std::char_traits<char>::length(key));
    return found ? *found : Json::Value::nullSingleton();
}

// An empty key list returns v itself; a JSON null on the way ends the walk just like a missing
// member.
const Json::Value& path(const Json::Value& v, std::initializer_list<const char*> keys)
{
    const Json::Value* at = &v;
    for (const char* key : keys) {
        at = &member(*at, key);
        if (at->isNull())
            break;
    }
    return *at;
}

bool readInt(const Json::Value& v, int* out)
{
    // 3.0 passes and reads as 3, while 3.5, 2147483648 and "3" are refused and leave *out
    // unchanged.
    if (!v.isIntegral() || !v.isInt())
        return false;
    *out = v.asInt();
    return true;
}

int intOr(const Json::Value& v, int fallback)
{
    int value = 0;
    return readInt(v, &value) ? value : fallback;
}

bool boolOr(const Json::Value& v, bool fallback) { return v.isBool() ? v.asBool() : fallback; }

std::string textOr(const Json::Value& v, const std::string& fallback) { return v.isString() ? v.asString() : fallback; }

bool isText(const Json::Value& v, const char* expected) { return v.isString() && v.asString() == expected; }

std::string compact(const Json::Value& v)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, v);
}

} // namespace JsonRead
