/*
 * Reads a server's Digest challenge and computes the matching Authorization header. Parsing splits
 * the header into a parameter map, settles the algorithm and qop, and marks the challenge valid
 * only at its very end, so each early return leaves it invalid. Building the header depends on
 * that mark: it gives an empty result for an invalid challenge, and otherwise hashes the
 * credentials with the stored parameters.
 */
#include "device/web/DigestChallenge.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {

// Splits `a="b", c=d, e="f, g"` into lower-case names and their values.
QMap<QByteArray, QByteArray> parseParams(const QByteArray& text)
{
    QMap<QByteArray, QByteArray> params;
    int i = 0;
    const int n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == ','))
            ++i;
        const int nameStart = i;
        while (i < n && text[i] != '=' && text[i] != ',')
            ++i;
        // Lower-casing lets later lookups use one spelling. A name that occurs twice keeps its
        // last value.
        const QByteArray name = text.mid(nameStart, i - nameStart).trimmed().toLower();
        // A word without '=' is dropped. The index then stands on a comma or at the end, so the
        // outer loop still moves on.
        if (i >= n || text[i] != '=') {
            continue;
        }
        ++i; // '='
        QByteArray value;
        // Inside quotes a comma belongs to the value, and a backslash is removed while the
        // character after it is kept: "a\"b, c" yields a"b, c. When the closing quote is missing,
        // the index ends one past n, which the loop conditions tolerate.
        if (i < n && text[i] == '"') {
            ++i;
            while (i < n && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < n)
                    ++i;
                value.append(text[i]);
                ++i;
            }
            ++i; // closing quote
        } else {
            const int valueStart = i;
            while (i < n && text[i] != ',')
                ++i;
            value = text.mid(valueStart, i - valueStart).trimmed();
        }
        if (!name.isEmpty())
            params.insert(name, value);
    }
    return params;
}

// Tells whether a value can stand between quotes in a header line without escaping. The comparison
// is unsigned so that bytes from 0x80 up, as in UTF-8 names, pass; as signed char they would be
// negative and count as control characters.
bool headerSafe(const QByteArray& value)
{
    for (const char c : value) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '"' || c == '\\')
            return false;
    }
    return true;
}

} // namespace

DigestChallenge DigestChallenge::parse(const QByteArray& header)
{
    DigestChallenge challenge;
    const QByteArray trimmed = header.trimmed();
    if (!trimmed.toLower().startsWith("digest "))
        return challenge;
    challenge.m_params = parseParams(trimmed.mid(7));
    // A challenge that names no algorithm is taken as MD5.
    const QByteArray algorithm = challenge.m_params.value("algorithm", "MD5").toUpper();
    if (algorithm != "MD5" && algorithm != "SHA-256")
        return challenge;
    challenge.m_sha256 = algorithm == "SHA-256";
    if (challenge.m_params.contains("qop")) {
        const QList<QByteArray> offered = challenge.m_params.value("qop").split(',');
        // The offer is a list: "auth-int, auth" splits into two entries and the second, once
        // trimmed, matches. "auth-int" alone leaves the challenge invalid.
        for (const QByteArray& q : offered)
            challenge.m_qopAuth = challenge.m_qopAuth || q.trimmed() == "auth";
        if (!challenge.m_qopAuth)
            return challenge;
    }
    const QByteArray realm = challenge.m_params.value("realm");
    const QByteArray nonce = challenge.m_params.value("nonce");
    // The device's values are echoed back in our header: refuse any that
    // could break out of their quotes or the header line.
    challenge.m_valid = !nonce.isEmpty() && headerSafe(realm) && headerSafe(nonce)
        && headerSafe(challenge.m_params.value("opaque"));
    return challenge;
}

QByteArray DigestChallenge::authorization(const QByteArray& method, const QByteArray& uri, const QString& user,
                                          const QString& password, QByteArray cnonce) const
{
    if (!m_valid)
        return QByteArray();
    const auto algorithm = m_sha256 ? QCryptographicHash::Sha256 : QCryptographicHash::Md5;
    auto hex = [algorithm](const QByteArray& data) {
        return QCryptographicHash::hash(data, algorithm).toHex();
    };
    const QByteArray userBytes = user.toUtf8();
    // These two are also written between quotes. The password needs no such test because it enters
    // only the hash.
    if (!headerSafe(userBytes) || !headerSafe(uri))
        return QByteArray();
    const QByteArray realmValue = realm();
    const QByteArray nonce = m_params.value("nonce");
    const QByteArray ha1 = hex(userBytes + ':' + realmValue + ':' + password.toUtf8());
    const QByteArray ha2 = hex(method + ':' + uri);
    // The hash and the header must carry the same count, so both use this one value.
    const QByteArray nc = "00000001";
    if (cnonce.isEmpty()) {
        // Two 64-bit numbers are 16 bytes, which become 32 hex digits and need no escaping.
        quint64 random[2] = {QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
        cnonce = QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex();
    }
    // With qop the count and cnonce are part of the hash, and the header below must then send them
    // so the server can repeat the calculation. Without qop neither is used.
    const QByteArray response = m_qopAuth
        ? hex(ha1 + ':' + nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2)
        : hex(ha1 + ':' + nonce + ':' + ha2);
    QByteArray header = "Digest username=\"" + userBytes + "\", realm=\"" + realmValue + "\", nonce=\"" + nonce
        + "\", uri=\"" + uri + "\", algorithm=" + (m_sha256 ? "SHA-256" : "MD5") + ", response=\"" + response + "\"";
    if (m_qopAuth)
        header += ", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
    // Echoed only if the challenge had it; parse() has already checked its characters.
    if (m_params.contains("opaque"))
        header += ", opaque=\"" + m_params.value("opaque") + "\"";
    return header;
}
