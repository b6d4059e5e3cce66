#pragma once
// JSON objects to and from the bytes of device web requests.
#include <QByteArray>
#include <QJsonObject>

// The object the bytes hold; an empty object for anything else (not JSON,
// an array, a scalar).
QJsonObject jsonFromBytes(const QByteArray& bytes);
// Compact UTF-8 JSON text, no line breaks.
QByteArray bytesFromJson(const QJsonObject& object);
