/*
 * Rewrites dotted IPv4 texts by parsing them into four numbers and joining those again,
 * zero-filled to three digits or at their natural width; a text that fails to parse is handed back
 * as it came.
 */
#include "table/IpAddressText.h"

#include <QDebug>
#include <QStringList>

namespace {

// Splits into four values 0..255, or warns and returns false.
bool ipParts(const QString& ip, int (&values)[4])
{
    const QStringList parts = ip.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        qWarning() << "Invalid IP address";
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // Base 10 is fixed so that leading zeros do no harm: 010 reads as 10, where base 0 would
        // take it as octal 8.
        const int value = parts.at(i).toInt(&ok, 10);
        if (!ok || value < 0 || value > 255) {
            qWarning() << "Invalid IP part:" << parts.at(i);
            return false;
        }
        values[i] = value;
    }
    return true;
}

QString joinParts(const int (&values)[4], int width)
{
    QStringList parts;
    for (const int value : values)
        parts << QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
    return parts.join(QLatin1Char('.'));
}

} // namespace

QString padIpAddress(const QString& ip)
{
    if (ip.size() == 15)
        return ip;
    int values[4];
    return ipParts(ip, values) ? joinParts(values, 3) : ip;
}

QString unpadIpAddress(const QString& ip)
{
    int values[4];
    return ipParts(ip, values) ? joinParts(values, 0) : ip;
}
