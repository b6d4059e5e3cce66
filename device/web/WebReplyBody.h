#pragma once
// The body of one Qt network road reply, taken as it arrives and bounded:
// past kMaxBytes the reply is refused, whatever its Content-Length said.
// The road asks for "identity" encoding, so Qt never inflates a reply and
// the bytes counted are the bytes parsed.
#include <QByteArray>
#include <QJsonObject>

#include <cstddef>

class WebReplyBody final
{
public:
    // The libcurl road's cap: no device reply comes near it.
    static constexpr qint64 kMaxBytes = 8 * 1024 * 1024;
    // Qt's own read buffer of a reply: the rest waits in the socket until
    // append has taken this much.
    static constexpr qint64 kReadBufferBytes = 64 * 1024;

    // Adds a chunk; false (and the body dropped) once it passes the cap.
    bool append(const QByteArray& chunk);
    bool tooLarge() const { return m_tooLarge; }
    const QByteArray& bytes() const { return m_bytes; }

    // The reply as the continuations read it: its JSON object, or an empty
    // object for anything else (an array, a scalar, text that is not JSON,
    // nesting deeper than 128).
    static QJsonObject parseObject(const QByteArray& body);

private:
    QByteArray m_bytes;
    bool m_tooLarge = false;
};
