/*
 * Collects a reply's chunks up to a cap and turns the text into a QJsonObject, by parsing it with
 * jsoncpp in strict mode and copying the tree recursively into Qt's JSON types.
 */
#include "device/web/WebReplyBody.h"

#include "device/json/ParseJsonText.h"

#include <QJsonArray>

namespace {

QJsonValue toQt(const Json::Value& value)
{
    switch (value.type()) {
    case Json::nullValue:
        return QJsonValue(QJsonValue::Null);
    // Each number goes over as a double, so integers beyond 2^53 may be rounded.
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
        return value.asDouble();
    case Json::stringValue:
        return QString::fromStdString(value.asString());
    case Json::booleanValue:
        return value.asBool();
    case Json::arrayValue: {
        QJsonArray array;
        for (const Json::Value& item : value)
            array.append(toQt(item));
        return array;
    }
    case Json::objectValue: {
        QJsonObject object;
        for (auto it = value.begin(); it != value.end(); ++it)
            object.insert(QString::fromStdString(it.name()), toQt(*it));
        return object;
    }
    }
    return QJsonValue();
}

} // namespace

bool WebReplyBody::append(const QByteArray& chunk)
{
    if (m_tooLarge)
        return false;
    // Compares with the room left; a chunk that fills the cap exactly is accepted. With 8388600
    // bytes held, 8 more fit and 9 do not.
    if (chunk.size() > kMaxBytes - m_bytes.size()) {
        m_tooLarge = true;
        m_bytes = QByteArray();
        return false;
    }
    m_bytes.append(chunk);
    return true;
}

QJsonObject WebReplyBody::parseObject(const QByteArray& body)
{
    // jsoncpp, as on the libcurl road: Qt 5's own JSON parser leaks memory
    // on some malformed texts (found by the reply fuzz target), and a device
    // chooses what it sends.
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // The limit also bounds the recursion of toQt, which goes one call deeper per nesting level.
    builder["stackLimit"] = 128;
    Json::Value root;
    if (!ParseJsonText(builder, body.toStdString(), &root, nullptr) || !root.isObject())
        return QJsonObject();
    return toQt(root).toObject();
}
