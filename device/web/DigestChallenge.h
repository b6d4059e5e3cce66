#pragma once
// HTTP Digest authentication (RFC 7616) for the Qt network road. Devices that
// challenge a request are answered with Digest only; a Basic challenge, which
// would send the password in the clear, is not answered.
#include <QByteArray>
#include <QMap>
#include <QString>

class DigestChallenge final
{
public:
    // Parses a WWW-Authenticate value; isValid() is false unless it is a
    // Digest challenge with a realm and nonce, an algorithm of MD5 or
    // SHA-256, and qop absent or offering "auth".
    static DigestChallenge parse(const QByteArray& header);

    bool isValid() const { return m_valid; }
    QByteArray realm() const { return m_params.value("realm"); }

    // The Authorization header value for one request. cnonce may be given
    // (tests); empty makes a random one.
    QByteArray authorization(const QByteArray& method, const QByteArray& uri, const QString& user,
                             const QString& password, QByteArray cnonce = QByteArray()) const;

private:
    bool m_valid = false;
    bool m_sha256 = false;
    bool m_qopAuth = false;
    QMap<QByteArray, QByteArray> m_params;
};
