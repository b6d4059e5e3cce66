/*
 * Maps status codes and operations to what the window shows. One table gives the language text
 * number of a status, the other the family slots an operation writes to; statusText looks up the
 * number, fetches the text and adds the upload percentage or countdown for the few codes that
 * carry one. Both tables are indexed by position, so an entry put in the middle shifts the meaning
 * of those after it.
 */
#include "device/DeviceStatus.h"

#include "app/LanguageTable.h"

namespace DeviceStatusTable {

namespace {

// Language text number of statuses 0..100; -1 shows an empty text.
constexpr int kStatusTexts[] = {
    15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  // 0-9
    25,  26,  27,  28,  29,  30,  313, 24,  314, 315, // 10-19
    120, 121, 122, 123, 139, 140, 161, 162, 185, 200, // 20-29
    201, 202, 203, 204, 205, 76,  224, 75,  225, 229, // 30-39
    230, 231, 232, 236, 247, 246, 139, 244, 78,  248, // 40-49
    77,  245, 249, 250, 251, 252, 253, 254, 255, 256, // 50-59
    257, 262, 263, 264, 265, 266, 267, 268, 269, 270, // 60-69
    271, 272, 273, 274, 279, 292, 292, 293, 292, -1,  // 70-79
    485, -1,  291, 303, 306, 324, 320, 321, 322, 323, // 80-89
    320, 323, 324, 427, 570, 571, 665, 666, 667, 668, // 90-99
    671,                                              // 100
};
constexpr int kStatusCount = int(sizeof kStatusTexts / sizeof kStatusTexts[0]);
// Catches a missing or extra entry at compile time, but not two entries that changed places.
static_assert(kStatusCount == 101, "statuses 0 to 100");

// Family slots of operations 0..33.
constexpr FamilySlots kFamilies[] = {
    {SlotSearch, 0},          // 0 network change
    {SlotUpgrade, 0},         // 1 manual upgrade
    {0, 0},                   // 2
    {0, 0},                   // 3
    {0, 0},                   // 4
    {SlotImportExport, 0},    // 5 export
    {SlotImportExport, 0},    // 6 import
    {0, 0},                   // 7
    {SlotSearch, 0},          // 8 ONVIF network change
    {SlotSearch, 0},          // 9 ONVIF network read
    {0, 0},                   // 10
    {0, 0},                   // 11
    {0, 0},                   // 12
    {SlotChangePassword, 0},  // 13
    {SlotStream, 0},          // 14
    {SlotStream, 0},          // 15
    {SlotStream, 0},          // 16
    {SlotOsd, 0},             // 17
    {SlotOsd, 0},             // 18
    {SlotRecovery, 0},        // 19
    {SlotInitialDevice, 0},   // 20
    {SlotReboot, 0},          // 21
    {SlotRecovery, SlotChangeDevice}, // 22 reboot from the recovery page
    {SlotChangeDevice, 0},    // 23
    {0, 0},                   // 24
    {0, 0},                   // 25
    {SlotAutoUpgrade, 0},     // 26
    {SlotAutoUpgrade, 0},     // 27
    {0, 0},                   // 28
    {SlotAutoUpgrade, 0},     // 29
    {0, 0},                   // 30
    {SlotVideoFormat, 0},     // 31
    {SlotVideoFormat, 0},     // 32
    {SlotVideoFormat, 0},     // 33
};
static_assert(sizeof kFamilies / sizeof kFamilies[0] == 34, "operations 0 to 33");

} // namespace

FamilySlots familySlotsFor(int operation)
{
    // Keeps the index inside the 34 entries; other operations get a default FamilySlots.
    if (operation < 0 || operation > 33)
        return {};
    return kFamilies[operation];
}

int textNumberFor(DeviceStatus status)
{
    // Codes outside the table get -1, the same mark the table uses for statuses without text, so
    // callers have one case to test.
    if (status < 0 || status >= kStatusCount)
        return -1;
    return kStatusTexts[status];
}

QString statusText(DeviceStatus status, int uploadPercent, int countdownSeconds)
{
    const int number = textNumberFor(status);
    // Status 79 ends here through its -1 entry, and 101 through the range test.
    if (number < 0)
        return QString();
    const QString text = LanguageTable::text(number);
    switch (status) {
    // The number follows the text directly: at 45 percent the result is the text and then 45, with
    // no sign added.
    case 12:
        return QStringLiteral("%1%2").arg(text).arg(uploadPercent);
    case 18:
    case 89:
    case 91:
        // The marker is looked for first because QString::arg prints a warning when the text has
        // no place for the value; such a text is shown unchanged.
        return text.contains(QLatin1String("%1")) ? text.arg(countdownSeconds) : text;
    default:
        return text;
    }
}

} // namespace DeviceStatusTable
