// Status writes and the table texts of DeviceInfo.
#include "device/DeviceInfo.h"

#include "app/LanguageTable.h"

void DeviceInfo::setStatus(int code)
{
    // Read once at entry, so the listeners are told under this operation even if another thread
    // stores a new one while the fields are written.
    const int op = operation.load();
    setStatusFields(code);
    forwardStatus(op, code);
}

void DeviceInfo::setStatusFields(int code)
{
    status.store(code);
    // An operation can feed up to two slots: 22 writes both SlotRecovery and SlotChangeDevice. An
    // unused second slot is 0.
    const DeviceStatusTable::FamilySlots families = DeviceStatusTable::familySlotsFor(operation.load());
    setFamilyStatus(families.first, code);
    setFamilyStatus(families.second, code);
}

void DeviceInfo::setFamilyStatus(int slot, int code)
{
    // The array index is slot - 1, so the range test must come first; a slot outside the range is
    // ignored.
    if (slot >= DeviceStatusTable::FirstFamilySlot && slot <= DeviceStatusTable::LastFamilySlot)
        familyStatus[std::size_t(slot - 1)].store(code);
}

int DeviceInfo::familyStatusAt(int slot) const
{
    // Unlike the setter, a slot outside the range is answered with the overall status.
    if (slot >= DeviceStatusTable::FirstFamilySlot && slot <= DeviceStatusTable::LastFamilySlot)
        return familyStatus[std::size_t(slot - 1)].load();
    return status.load();
}

void DeviceInfo::forwardStatus(int op, int code)
{
    if (op == OperationManualUpgrade) {
        // Loaded once, so that the null test and the calls use the same pointer.
        DeviceUpgradeListener* manager = upgradeManager.load();
        if (!manager)
            return;
        if (code == 8) {
            manager->onDeviceUploadFinished(this);
            return;
        }
        // Stays -1 for codes that are not a failed end, such as the progress code 12, and the
        // listener then hears nothing. Codes and reasons are numbered differently: code 7 becomes
        // reason 8, while code 8 is the finished upload handled above.
        int reason = -1;
        switch (code) {
        case 1: reason = 7; break;
        case 93: reason = 16; break; // not activated: no login was tried
        case 2: reason = 14; break;
        case 3: reason = 15; break;
        case 7: reason = 8; break;
        case 9: reason = 9; break;
        case 10: reason = 10; break;
        case 11: reason = 11; break;
        case 13: reason = 12; break;
        default: break;
        }
        if (reason >= 0)
            manager->onDeviceUpgradeFailed(this, reason);
        return;
    }
    // The range test relies on the video-format operations having consecutive values.
    if (op >= OperationVideoFormatSet && op <= OperationVideoFormatFinal
        && (code == 3 || code == 86 || code == 88)) {
        if (DeviceFailRecord* record = videoFormatRecord.load())
            record->fail(0);
    }
}

// Reports the status last kept in the upgrade slot again without writing one: a stored 2 reaches
// the listener as reason 14.
void DeviceInfo::forwardUpgradeStatus()
{
    const int op = operation.load();
    if (op == OperationManualUpgrade)
        forwardStatus(op, familyStatusAt(DeviceStatusTable::SlotUpgrade));
}

void DeviceInfo::forwardVideoFormatStatus()
{
    const int op = operation.load();
    if (op >= OperationVideoFormatSet && op <= OperationVideoFormatFinal)
        forwardStatus(op, familyStatusAt(DeviceStatusTable::SlotVideoFormat));
}

QString DeviceInfo::statusText(int slot) const
{
    return DeviceStatusTable::statusText(familyStatusAt(slot), uploadPercent.load(),
                                         countdownSeconds.load());
}

QString DeviceInfo::netModeText() const
{
    // Text number for a mode that the switch does not list.
    int number = 55;
    switch (netMode()) {
    case NetModeDhcp: number = 56; break;
    case NetModePppoe: number = 57; break;
    case NetModeStatic: number = 58; break;
    case NetMode3g: number = 187; break;
    case NetModeWifi: number = 186; break;
    default: break;
    }
    return LanguageTable::text(number);
}

QString DeviceInfo::devDateText() const
{
    // Year 0 or a month or day out of range gives an empty text. Days are not checked against the
    // month, and nothing is padded: 2021, 4, 5 gives 2021-4-5.
    return record.read([](const SearchDevRsp& r) {
        const int year = r.devDateYear;
        const int month = r.devDateMonth;
        const int day = r.devDateDay;
        if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31)
            return QString();
        return QStringLiteral("%1-%2-%3").arg(year).arg(month).arg(day);
    });
}

QString DeviceInfo::versionMatchText() const
{
    const QString have = deviceVersion.get();
    const QString want = expectedVersion.get();
    if (have.isEmpty() || want.isEmpty())
        return QString();
    // The texts must be identical; no version order is worked out.
    return LanguageTable::text(have == want ? 145 : 146);
}
