/*
 * Strict checks for the two typed identifiers; both trim first and refuse a bad text whole instead
 * of repairing it.
 */
#include "device/FactoryExtraTexts.h"

bool FactoryExtraTexts::parseKeyId(const QString& text, quint32* value)
{
    const QString t = text.trimmed();
    if (t.size() < 2 || t.size() > 2 + MaxKeyDigits || t.at(0) != QLatin1Char('0')
        || (t.at(1) != QLatin1Char('x') && t.at(1) != QLatin1Char('X')))
        return false;
    quint32 v = 0;
    for (int i = 2; i < t.size(); ++i) {
        const char c = t.at(i).toLatin1();
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0 || t.at(i).unicode() > 0x7f)
            return false;
        // Four bits per digit: "0x1A" gives 1, then 16 + 10 = 26. Eight digits at most fill the 32
        // bits, so nothing shifts out.
        v = (v << 4) | quint32(digit);
    }
    // Written only on success; null just checks the text.
    if (value)
        *value = v;
    return true;
}

bool FactoryExtraTexts::boardIdFits(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > MaxBoardBytes)
        return false;
    // Printable ASCII only, so the character count above equals the byte count.
    for (QChar c : t) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}
