/*
 * Turns one device's upgrade record into a row of report text and supplies the wording for its
 * failure reasons. The base class calls reasonText() when a record ends and stores the answer,
 * which value() later hands out as a column. Titles and cells share the column numbers 0 to 10, so
 * a change to one needs the same change in the other.
 */
#include "upgrade/UpgradeDeviceInfo.h"

#include "app/LanguageTable.h"

namespace {

// Gives local time, as fromSecsSinceEpoch() does when no zone is passed.
QString timeText(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

QMap<int, QString> UpgradeDeviceInfo::headers() const
{
    static const QMap<int, QString> titles{
        {0, QStringLiteral("Mac")},         {1, QStringLiteral("S/N")},
        {2, QStringLiteral("P2P")},         {3, QStringLiteral("Name")},
        {4, QStringLiteral("IP")},          {5, QStringLiteral("Old Version")},
        {6, QStringLiteral("New Version")}, {7, QStringLiteral("Start Time")},
        {8, QStringLiteral("Finished Time")}, {9, QStringLiteral("Result")},
        {10, QStringLiteral("Reason")},
    };
    return titles;
}

QString UpgradeDeviceInfo::reasonText(int code) const
{
    // Text 2 keeps its "%1" open; whoever fails a record with that reason fills in the seconds
    // afterwards. A code in neither table, such as 13, gives an empty text.
    static const QMap<int, QString> texts{
        {0, QString()},
        {1, QStringLiteral("Unknown reason.")},
        {2, QStringLiteral("Search failed after %1 seconds.")},
        {3, QStringLiteral("Unexpected device version (version not changed).")},
        {4, QStringLiteral("Upgrade stopped manually while holding.")},
        {5, QStringLiteral("Upgrade stopped manually while searching.")},
        {6, QStringLiteral("Upgrade stopped manually while rebooting, result is not corrected yet.")},
        {7, QStringLiteral("Login failed.")},
        {8, QStringLiteral("Upload disconnected, maybe file is incompatible to the device.")},
        {9, QStringLiteral("Upload failed.")},
        {10, QStringLiteral("Read upgrade file failed.")},
        {11, QStringLiteral("Invalid upgrade file.")},
        {12, QStringLiteral("Upgrade file does not match the device.")},
        {14, QStringLiteral("Username error.")},
        {15, QStringLiteral("Username or password error.")},
    };
    // Reasons the fixed table does not name read as the page says them.
    static const QMap<int, int> pageTexts{
        {ReasonNotActivated, 427},
        {ReasonInterrupted, 670},
    };
    // Only the text numbers are kept in the static map; the wording itself is looked up on each
    // call.
    if (pageTexts.contains(code))
        return LanguageTable::text(pageTexts.value(code));
    return texts.value(code);
}

void UpgradeDeviceInfo::interrupt()
{
    // fail() has this check too, but without it here the line after fail() would overwrite the
    // result of a record that had already ended.
    if (finished)
        return;
    fail(ReasonInterrupted);
    // Replaces the "Failed" that fail() has just set, so this must come second.
    result = LanguageTable::text(669);
}

QString UpgradeDeviceInfo::value(int column) const
{
    switch (column) {
    case 0: return mac;
    case 1: return serialNumber;
    case 2: return p2pId;
    case 3: return name;
    case 4: return ip;
    case 5: return oldVersion;
    case 6: return newVersion;
    case 7: return timeText(startTime);
    // A record written before it finished has no finish time yet.
    case 8: return finishTime > 0 ? timeText(finishTime) : QString();
    case 9: return result;
    case 10: return reason;
    default: return QString();
    }
}
