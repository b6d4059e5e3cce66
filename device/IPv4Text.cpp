/*
 * Converts and checks IPv4 addresses and ports at the border between QString and fixed C buffers.
 * The parsers refuse malformed text with 0, and isDeviceAddress builds on them to give one yes or
 * no for an address and port pair.
 */
#include "device/IPv4Text.h"

#include <QByteArray>

#include <cstdio>
#include <cstring>

int parseIPv4(const char* text, std::uint32_t* out)
{
    if (!text || !out)
        return 0;
    std::uint8_t octets[4] = {};
    int count = 0;        // octets started
    int value = 0;
    int digits = 0;       // digits of the current octet
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            if (digits == 0) {
                if (count == 4)
                    return 0;
                ++count;
            } else if (value == 0) {
                // A further digit after a value of 0 means a leading zero: "0" passes, "01" and
                // "00" do not.
                return 0; // leading zero
            }
            value = value * 10 + (c - '0');
            // Checked after each digit, so value never exceeds 2559 and cannot overflow.
            if (value > 255)
                return 0;
            ++digits;
            octets[count - 1] = std::uint8_t(value);
        } else if (c == '.') {
            // Refuses an empty octet, as in "1..2", and a dot after the fourth.
            if (digits == 0 || count >= 4)
                return 0;
            value = 0;
            digits = 0;
        } else {
            return 0;
        }
    }
    // Too few octets, or a text ending in a dot, such as "1.2.3.".
    if (count < 4 || digits == 0)
        return 0;
    // Copying bytes keeps the first octet at the lowest address whatever the host's byte order.
    std::memcpy(out, octets, 4);
    return 1;
}

char* formatIPv4(const std::uint8_t* octets, char* dest, int destSize)
{
    if (!octets || !dest || destSize <= 0)
        return nullptr;
    char text[20];
    const int length = std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(octets[0]),
                                     unsigned(octets[1]), unsigned(octets[2]), unsigned(octets[3]));
    if (length < 0 || length >= destSize)
        return nullptr;
    std::memcpy(dest, text, std::size_t(length) + 1);
    return dest;
}

char* copyLatin1(const QString& text, char* dest, int destSize)
{
    if (!dest || destSize <= 0)
        return dest;
    const QByteArray bytes = text.toLatin1();
    // Longer text is cut silently, leaving one byte for the 0.
    const int length = qMin(bytes.size(), destSize - 1);
    std::memcpy(dest, bytes.constData(), std::size_t(length));
    dest[length] = 0;
    return dest;
}

bool isPortNumber(long long port)
{
    return port >= 1 && port <= 65535;
}

int parsePortText(const char* text, std::size_t length)
{
    // Five digits keep the value at 99999 or less. Leading zeros pass: "00080" gives 80.
    if (!text || length == 0 || length > 5)
        return 0;
    int value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        value = value * 10 + (text[i] - '0');
    }
    return isPortNumber(value) ? value : 0;
}

bool isDeviceAddress(const char* ip, long long port)
{
    std::uint32_t unused = 0;
    return isPortNumber(port) && parseIPv4(ip, &unused) == 1;
}

bool isDeviceAddress(const QString& ip, long long port)
{
    // toLatin1 would turn characters outside Latin-1 into '?': refuse them first.
    for (const QChar c : ip) {
        // An embedded 0 would end the C string early, and only the part before it would be
        // checked.
        if (c.unicode() > 0x7f || c.unicode() == 0)
            return false;
    }
    return isDeviceAddress(ip.toLatin1().constData(), port);
}
