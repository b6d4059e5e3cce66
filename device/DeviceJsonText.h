#pragma once
// Device-supplied JSON texts as the session and job code reads them: parsed
// once, members of an unexpected type count as missing, and texts that go
// into request headers are checked first.
#include <QByteArray>
#include <QString>

#include <json/json.h>

namespace DeviceJsonText {

// Parses a library or device JSON text; false when it is not a JSON object.
bool parseObject(const char* text, Json::Value* root);
bool parseObject(const QByteArray& text, Json::Value* root);
// The member as text; empty when missing or not a string.
QByteArray stringMember(const Json::Value& object, const char* name);
// The member as an integer; fallback when missing or not an integer.
qint64 intMember(const Json::Value& object, const char* name, qint64 fallback);
// The member as a bool; false when missing or not a bool.
bool boolMember(const Json::Value& object, const char* name);
// A session cookie or token that may go into a request header: 1..1024
// visible ASCII characters (no control characters, no line breaks).
bool isHeaderSafe(const QByteArray& text);

} // namespace DeviceJsonText
