#pragma once
// Operation 13: a new login password for one device. Web road: the device's
// rules (editions 43 and 44), the account read, the key exchange, then the
// write of the "ADMIN" account with the proof and the encrypted password.
// Device-library road: the account list (command 0x1f9) read, record 0 given
// the new password in the device's layout, every record written back.
//
// The new password is checked before anything is sent: a password that the
// road cannot carry as it stands (empty, not Latin-1, longer than the
// library's field) is refused, never cut. It never reaches a log.
#include <QString>

class DeviceInfo;

namespace PasswordChangeTask {

enum Status : int {
    Changed = 5,
    Failed = 6,
    RulesUnavailable = 30,
    // 52..60: the broken rule (language texts 249..257)
    FirstRuleStatus = 52,
    TooShort = 53,
    TooLong = 54,
    CharacterNotAllowed = 59,
};

// Library-road field widths of the new password (short and long layouts).
constexpr int ShortFieldBytes = 8;
constexpr int LongFieldBytes = 32;

void changeDevicePassword(DeviceInfo* device);

// The status a rules result (language text number) gives: 0 for accepted.
int statusForRulesResult(int textNumber);
// 0 when the password can be sent as it stands in a field of maxBytes
// (0: no limit); else the refusal status.
int transferCheck(const QString& newPassword, int maxBytes);

// Record 0 of the account list (0x1f9) given a new password: the password
// and the session's user name, at 80/112 (32 bytes) in the long layout and at
// 8/16 (8 bytes) in the short one; the modified flag set. Callers have checked
// the password's length with transferCheck.
void editAccountRecord(unsigned char* record, bool longLayout, const QString& newPassword, const QString& user);
// Zeroes the password field(s) of a record after it was sent.
void wipeAccountPassword(unsigned char* record, bool longLayout);
// The device information block (KtNetGetDevInfo) announces the long layout.
bool longAccountLayout(const void* deviceInfoBlock);

void install();

} // namespace PasswordChangeTask
