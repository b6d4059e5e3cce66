#include "device/web/WebReplyBody.h"

#include <QJsonDocument>

bool WebReplyBody::append(const QByteArray& chunk)
{
    if (m_tooLarge)
        return false;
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
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.isObject() ? document.object() : QJsonObject();
}
