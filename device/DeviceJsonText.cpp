/*
 * Turns JSON text into a checked object and reads single members from it without trusting their
 * types. The parse functions let only an object through, and the member readers test the type
 * before converting, so an unexpected value ends in an empty text, false or the caller's fallback.
 */
#include "device/DeviceJsonText.h"

#include "device/json/ParseJsonText.h"

#include <memory>
#include <string>

bool DeviceJsonText::parseObject(const char* text, Json::Value* root)
{
    if (!text || !root)
        return false;
    return parseObject(QByteArray(text), root);
}

bool DeviceJsonText::parseObject(const QByteArray& text, Json::Value* root)
{
    if (!root)
        return false;
    Json::CharReaderBuilder builder;
    // Parsed into a local value, so *root keeps its old content on failure.
    Json::Value value;
    if (!ParseJsonText(builder, text.toStdString(), &value, nullptr))
        return false;
    if (!value.isObject())
        return false;
    *root = std::move(value);
    return true;
}

QByteArray DeviceJsonText::stringMember(const Json::Value& object, const char* name)
{
    if (!object.isObject())
        return QByteArray();
    const Json::Value& member = object[name];
    if (!member.isString())
        return QByteArray();
    // Copied by length, so a zero byte inside the text does not cut it short.
    const std::string text = member.asString();
    return QByteArray(text.data(), int(text.size()));
}

qint64 DeviceJsonText::intMember(const Json::Value& object, const char* name, qint64 fallback)
{
    if (!object.isObject())
        return fallback;
    const Json::Value& member = object[name];
    if (!member.isIntegral() || member.isBool())
        return fallback;
    // An unsigned number above the qint64 range gives the fallback.
    return member.isInt64() ? qint64(member.asInt64()) : fallback;
}

bool DeviceJsonText::boolMember(const Json::Value& object, const char* name)
{
    if (!object.isObject())
        return false;
    const Json::Value& member = object[name];
    return member.isBool() && member.asBool();
}

bool DeviceJsonText::isHeaderSafe(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 1024)
        return false;
    for (const char c : text) {
        // Made unsigned so that bytes above 127 compare as 128 to 255 whatever the sign of char.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e)
            return false;
    }
    return true;
}
