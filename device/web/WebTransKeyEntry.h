#pragma once
// One entry of a device's TransKey reply ("Key_lists"), read defensively: the
// members come from the device, so a member of the wrong type or out of range
// reads as missing rather than being converted.
#include <QJsonObject>
#include <QString>

struct WebTransKeyEntry
{
    QString type;        // "base_salt", "base_x_public" or another
    int seq = 0;
    bool hasKey = false; // "key" is a text
    QString key;
    // The salt's PBKDF2 count: a whole JSON number within int range, else -1
    // (the proof itself then refuses it, as it refuses a count out of bounds).
    int iterations = -1;

    static WebTransKeyEntry read(const QJsonObject& entry);
    // The first entry of a TransKey reply; an empty entry when there is none.
    static WebTransKeyEntry first(const QJsonObject& reply);
    // A JSON number as a whole int; -1 for anything else. The range is checked
    // before the conversion: a double past int's range does not convert.
    static int wholeCount(const QJsonValue& value);
};
