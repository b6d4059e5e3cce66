/*
 * Judges port text by its characters and length first, then by its numeric value.
 */
#include "discovery/PortValidator.h"

QValidator::State PortValidator::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos)
    if (input.isEmpty())
        return Acceptable;
    for (QChar c : input) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return Invalid;
    }
    if (input.size() > 1 && input.at(0) == QLatin1Char('0'))
        return Invalid;
    // Tested before toInt, so the number converted is at most 99999 and cannot overflow.
    if (input.size() > 5)
        return Invalid;
    const int value = input.toInt();
    return value >= 1 && value <= 65535 ? Acceptable : Invalid;
}
