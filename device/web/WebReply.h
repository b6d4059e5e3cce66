#pragma once
// What the GUI side of the Qt network road gets of one finished reply: the
// network thread reads and parses the body, the GUI thread only decides.
#include <QByteArray>
#include <QJsonObject>
#include <QNetworkReply>

struct WebReply
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray wwwAuthenticate; // the challenge of a 401, for the Digest answer
    QJsonObject object;         // the body's JSON object (WebReplyBody::parseObject)
    bool tooLarge = false;      // the body passed WebReplyBody::kMaxBytes: nothing parsed
    bool deadlinePassed = false; // not whole within the request's deadline: aborted, nothing parsed
};
