/*
 * Picks the fields of a key entry out of device JSON through Qt's typed accessors, which give a
 * default value instead of failing when the type is wrong.
 */
#include "device/web/WebTransKeyEntry.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

WebTransKeyEntry WebTransKeyEntry::read(const QJsonObject& entry)
{
    WebTransKeyEntry out;
    out.type = entry.value(QStringLiteral("type")).toString();
    out.seq = entry.value(QStringLiteral("seq")).toInt();
    const QJsonValue key = entry.value(QStringLiteral("key"));
    out.hasKey = key.isString();
    out.key = key.toString();
    out.iterations = wholeCount(entry.value(QStringLiteral("iter")));
    return out;
}

WebTransKeyEntry WebTransKeyEntry::first(const QJsonObject& reply)
{
    // Each step yields an empty object or array when its member is missing or of another type, so
    // the chain needs no checks in between.
    const QJsonArray list =
        reply.value(QStringLiteral("data")).toObject().value(QStringLiteral("Key_lists")).toArray();
    return read(list.isEmpty() ? QJsonObject() : list.first().toObject());
}

int WebTransKeyEntry::wholeCount(const QJsonValue& value)
{
    if (!value.isDouble())
        return -1;
    const double number = value.toDouble();
    // Also false for NaN; the bounds are exact in a double.
    if (!(number >= 0 && number <= double(std::numeric_limits<int>::max())) || std::trunc(number) != number)
        return -1;
    // Whole values in range get here: 1000.0 gives 1000, while 1000.5 has already returned -1.
    return int(number);
}
