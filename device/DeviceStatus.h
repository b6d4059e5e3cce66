#pragma once
// Device status codes, their language texts and the status family of each
// operation.
#include <QString>
#include <cstdint>

using DeviceStatus = std::int32_t;

namespace DeviceStatusTable {

constexpr DeviceStatus None = -1;
constexpr int FirstFamilySlot = 1;
constexpr int LastFamilySlot = 14;
constexpr int FamilySlotCount = 14;

// Status slots (the argument of DeviceInfo::statusText); 0 or any number
// outside 1..14 selects the current status.
enum Slot : int {
    SlotCurrent = 0,
    SlotChangeDevice = 1,
    SlotChangePassword = 2,
    SlotExcelExport = 3,
    SlotExtranet = 4,
    SlotImportExport = 5,
    SlotInitialDevice = 6,
    SlotOsd = 7,
    SlotReboot = 8,
    SlotRecovery = 9,
    SlotSearch = 10,
    SlotStream = 11,
    SlotUpgrade = 12,
    SlotAutoUpgrade = 13,
    SlotVideoFormat = 14,
};

// The family slots that an operation writes: up to two (operation 22 writes
// recovery and change device); 0 marks an unused entry. An operation outside
// 0..33 or without a family writes none.
struct FamilySlots
{
    int first = 0;
    int second = 0;
};
FamilySlots familySlotsFor(int operation);

// Language text number of a status; -1 when the status shows an empty text.
int textNumberFor(DeviceStatus status);

// The text a table shows: statuses 12, 18, 89 and 91 add the upload percent
// or the countdown.
QString statusText(DeviceStatus status, int uploadPercent, int countdownSeconds);

} // namespace DeviceStatusTable
