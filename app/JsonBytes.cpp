/*
 * Converts through QJsonDocument; bytes that fail to parse give an empty object, which a caller
 * cannot tell from a real {}.
 */
#include "app/JsonBytes.h"

#include <QJsonDocument>
#include <QJsonParseError>

QJsonObject jsonFromBytes(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QJsonObject();
    return doc.object();
}

QByteArray bytesFromJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
