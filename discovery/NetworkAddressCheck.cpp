/*
 * Checks dotted IPv4 text and calculates with addresses as 32-bit numbers whose top byte is the
 * first octet, so adding 1 carries between octets. The validity checks parse with readParts, the
 * calculations with strictValue. The functions share no state and can be called in any order.
 */
#include "discovery/NetworkAddressCheck.h"

#include "device/IPv4Text.h"

namespace {

// Four parts, each 1..3 decimal digits read as 0..255; optional leading-zero refusal.
bool readParts(const QString& text, bool refuseLeadingZero, quint32* value, int* first, int* last)
{
    if (text.isEmpty() || text.contains(QLatin1Char(' ')) || text.contains(QLatin1String(".."))
        || text.startsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char('.')))
        return false;
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    quint32 v = 0;
    int octets[4] = {};
    for (int i = 0; i < 4; ++i) {
        const QString& p = parts.at(i);
        if (p.isEmpty() || p.size() > 3)
            return false;
        // Only ASCII digits pass, so toInt below never meets a sign or another script's digits.
        for (QChar c : p) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        if (refuseLeadingZero && p.size() > 1 && p.at(0) == QLatin1Char('0'))
            return false;
        const int n = p.toInt();
        if (n > 255)
            return false;
        octets[i] = n;
        v = (v << 8) | quint32(n);
    }
    if (value)
        *value = v;
    if (first)
        *first = octets[0];
    if (last)
        *last = octets[3];
    return true;
}

bool strictValue(const QString& text, quint32* value)
{
    std::uint32_t raw = 0;
    if (parseIPv4(text.toLatin1().constData(), &raw) != 1)
        return false;
    // parseIPv4 leaves the octets in memory in written order; reading them byte by byte gives the
    // same number on either byte order of the machine.
    const auto* b = reinterpret_cast<const unsigned char*>(&raw);
    *value = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
    return true;
}

QString textOf(quint32 v)
{
    return QStringLiteral("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 0xff).arg((v >> 8) & 0xff).arg(v & 0xff);
}

} // namespace

bool NetworkAddressCheck::isValidIp(const QString& text)
{
    int first = 0, last = 0;
    if (!readParts(text, true, nullptr, &first, &last))
        return false;
    return first >= 1 && first <= 223 && first != 127 && last != 0 && last != 255;
}

bool NetworkAddressCheck::isValidMask(const QString& text)
{
    quint32 v = 0;
    if (!readParts(text, false, &v, nullptr, nullptr))
        return false;
    if (v < 0xff000000u || v > 0xfffffffcu)
        return false;
    // Contiguous from the top: the inverted mask plus one is a power of two.
    const quint32 hosts = ~v;
    return (hosts & (hosts + 1)) == 0;
}

QString NetworkAddressCheck::nextAddress(const QString& address)
{
    quint32 v = 0;
    if (!strictValue(address, &v) || v == 0xffffffffu)
        return QString();
    return textOf(v + 1);
}

NetworkAddressCheck::CountResult NetworkAddressCheck::countAddresses(const QString& first, int count,
                                                                     const QString& mask,
                                                                     const QString& gateway,
                                                                     QStringList* out)
{
    quint32 start = 0, m = 0, gw = 0;
    // BadStart also covers a mask or gateway that does not parse. On any refusal out keeps what it
    // held.
    if (!strictValue(first, &start) || !strictValue(mask, &m) || !strictValue(gateway, &gw))
        return CountResult::BadStart;
    const quint32 network = gw & m;
    const quint32 broadcast = network | ~m;
    if ((start & m) != network)
        return CountResult::LeavesSubnet;
    const quint64 lastAddr = quint64(start) + quint64(qMax(count, 1)) - 1;
    // The whole range must stay strictly between network and broadcast address.
    if (start <= network || lastAddr >= broadcast)
        return CountResult::LeavesSubnet;
    if (out) {
        out->clear();
        for (int i = 0; i < count; ++i)
            out->append(textOf(start + quint32(i)));
    }
    return CountResult::Ok;
}
