/*
 * Turns an operation number or an event code into constant data: the status to write, the next
 * step, whether to close or finish. The tables sit in the unnamed namespace, and each has a
 * fallback, so the lookup functions at the end give a valid row or status for any int and callers
 * need no not-found branch. A failed connect can take two lookups: connectFailureRow by code, then
 * retryRow by operation when that row says RetryRule. Nothing here changes at run time, so lookups
 * need no lock.
 */
#include "device/EventTables.h"

#include "device/DeviceOperation.h"

#include <algorithm>
#include <iterator>

namespace EventTables {
namespace {

using S = ConnectStep;
using T = DeviceTask;
using I = DeviceStep;
// Count stands for an empty entry. Connect rows hold a real task only with the PoolTask step, so
// the step must be checked before the task is used.
constexpr T NoTask = T::Count;
constexpr I NoStep = I::Count;

// operation, step, task, inline step, priority, direct status, close, notify, on a worker
constexpr ConnectRow kConnectRows[] = {
    {0, S::ModifyDevice, NoTask, NoStep, 0, -1, true, true, true},
    {1, S::StartUpgrade, NoTask, I::StartUpgrade, 0, -1, false, false, false},
    {2, S::DeviceInfoWrite, NoTask, NoStep, 0, -1, true, true, true},
    {3, S::PoolTask, T::RestoreFactoryDefaults, NoStep, 1, -1, false, true, false},
    {4, S::PtzDefaults, NoTask, NoStep, 0, -1, true, true, true},
    {5, S::InlineStep, NoTask, I::StartExport, 0, -1, true, false, true},
    {6, S::PoolTask, T::StartImport, NoStep, 1, -1, false, true, false},
    {7, S::InlineStep, NoTask, I::EnableNtp, 0, -1, true, true, true},
    {8, S::InlineStep, NoTask, I::ModifyOnvifNetwork, 0, -1, true, true, true},
    {9, S::OnvifQuery, NoTask, NoStep, 0, -1, true, true, true},
    {10, S::InlineStep, NoTask, I::QueryVersion, 0, -1, true, true, true},
    {11, S::Nothing, NoTask, NoStep, 0, -1, true, true, false},
    {12, S::Nothing, NoTask, NoStep, 0, -1, true, true, false},
    {13, S::PoolTask, T::ChangePassword, NoStep, 1, -1, false, false, false},
    {14, S::PoolTask, T::QueryStream, NoStep, 1, -1, false, false, false},
    {15, S::PoolTask, T::SetStream, NoStep, 0, -1, false, false, false},
    {16, S::PoolTask, T::SetTime, NoStep, 0, -1, false, false, false},
    {17, S::PoolTask, T::SetOsd, NoStep, 0, -1, false, false, false},
    {18, S::PoolTask, T::QueryOsd, NoStep, 0, -1, false, false, false},
    {19, S::RecoveryTask, NoTask, NoStep, 0, -1, false, false, false},
    {20, S::PoolTask, T::Activate, NoStep, 0, -1, false, false, false},
    {21, S::PoolTask, T::Reboot, NoStep, 0, 38, false, false, false},
    {22, S::PoolTask, T::RebootRecovery, NoStep, 0, 38, false, false, false},
    {23, S::PoolTask, T::ChangeNameType, NoStep, 0, 42, false, false, false},
    {24, S::PoolTask, T::QueryDeveloper, NoStep, 0, 47, false, false, false},
    {25, S::PoolTask, T::SetDeveloper, NoStep, 0, 51, false, false, false},
    {26, S::PoolTask, T::StartAutoUpgrade, NoStep, 0, 15, false, false, false},
    {27, S::Nothing, NoTask, NoStep, 0, -1, true, true, false},
    {28, S::Nothing, NoTask, NoStep, 0, -1, true, true, false},
    {29, S::PoolTask, T::ResetAutoUpgrade, NoStep, 0, 42, false, false, false},
    {30, S::PoolTask, T::ActivateAutoUpgrade, NoStep, 0, -1, false, false, false},
    {31, S::VideoFormatSet, NoTask, NoStep, 0, -1, false, false, false},
    {32, S::VideoFormatResetSalt, NoTask, NoStep, 0, -1, false, false, false},
    {33, S::Nothing, NoTask, NoStep, 0, -1, false, false, false},
};
// An operation without a row starts nothing; its session is closed and the device is reported as
// finished.
constexpr ConnectRow kConnectOther = {-1, S::Nothing, NoTask, NoStep, 0, -1, true, true, false};

// Only codes 3 and 104 leave the outcome to the operation. For example, 104 gives status 3 and
// then the retry rule, while 112 gives the same status 3 but closes and notifies at once.
constexpr ConnectFailureRow kFailureRows[] = {
    {3, 1, false, FailureThen::RetryRule},
    {104, 3, false, FailureThen::RetryRule},
    {103, 2, false, FailureThen::CloseNotify},
    {112, 3, false, FailureThen::CloseNotify},
    {113, 28, true, FailureThen::CloseNotify},
    {125, 26, true, FailureThen::CloseNotify},
    {NotActivatedCode, NotActivatedStatus, false, FailureThen::CloseNotify},
};
// An unlisted code shows status 1 just as code 3 does, but it skips the retry rule.
constexpr ConnectFailureRow kFailureOther = {-1, 1, false, FailureThen::CloseNotify};

// The relogin statuses 42 and 15 repeat the direct statuses of the ResetAutoUpgrade and
// StartAutoUpgrade connect rows; change them together. KeepSession rows hold -1 because no login
// is tried again.
constexpr RetryRow kRetryRows[] = {
    {OperationAutoUpgradeReset, RetryAction::Relogin, 42},
    {OperationAutoUpgrade, RetryAction::Relogin, 15},
    {OperationVideoFormatReset, RetryAction::KeepSession, -1},
    {OperationVideoFormatFinal, RetryAction::KeepSession, -1},
};
constexpr RetryRow kRetryOther = {-1, RetryAction::CloseNotify, -1};

// Teardown and finished agree in each row. Both are false only for 394, 764 and 20002, the codes
// that arrive while the upgrade is still going on.
constexpr UpgradeRow kUpgradeRows[] = {
    {0, 16, true, true},      {104, 3, true, true},    {390, 7, true, true},
    {391, 8, true, true},     {392, 10, true, true},   {393, 11, true, true},
    {394, 12, false, false},  {395, 13, true, true},   {396, 14, true, true},
    {397, 17, true, true},    {764, 15, false, false}, {20000, 18, true, true},
    {20001, 19, true, true},  {20002, 4, false, false},
    {NotActivatedCode, NotActivatedStatus, true, true},
    {UpgradeVersionUnchangedCode, VersionUnchangedStatus, true, true},
    {UpgradeLoginFailedCode, UpgradeLoginFailedStatus, true, true},
    {UpgradeUploadCutCode, UploadCutStatus, true, true},
    {UpgradeUploadUnfinishedCode, UploadUnfinishedStatus, true, true},
    {UpgradeUserNameCode, 2, true, true},
};
// An unlisted code counts as final, so a new progress code needs a row of its own above or it
// would end the device's upgrade.
constexpr UpgradeRow kUpgradeOther = {-1, 9, true, true};

// 1024: the upload's end closes the session; 391 goes on to re-discovery and
// 390/392/393 to the reset that keeps the network. The other final codes end
// the automatic upgrade, so the page hears that the device is finished.
constexpr AutoUpgradeRow kAutoUpgradeRows[] = {
    {394, 82, false, AutoUpgradeNext::Progress, false},
    {764, 15, false, AutoUpgradeNext::Running, false},
    {390, 7, true, AutoUpgradeNext::Reset, false},
    {391, 8, true, AutoUpgradeNext::Rediscover, false},
    {392, 10, true, AutoUpgradeNext::Reset, false},
    {393, 11, true, AutoUpgradeNext::Reset, false},
    {395, 13, true, AutoUpgradeNext::None, true},
    {396, 14, true, AutoUpgradeNext::None, true},
};
// An unlisted code shows status 9, as in the manual table, closes the session and finishes the
// device.
constexpr AutoUpgradeRow kAutoUpgradeOther = {-1, 9, true, AutoUpgradeNext::None, true};

// A row finishes the device exactly when its step is None; the other rows lead to another search,
// a reset or a new round.
constexpr RediscoveryRow kRediscoveryRows[] = {
    {11014, 76, RediscoveryStep::SearchAgainAsRediscovery, false},
    {11015, 76, RediscoveryStep::SearchAgainAsRediscovery, false},
    {11017, 76, RediscoveryStep::SearchAgainAsRediscovery, false},
    {11018, 75, RediscoveryStep::Reset, false},
    {11021, VersionUnchangedStatus, RediscoveryStep::None, true},
    {11020, 78, RediscoveryStep::NextRound, false},
};
// An unlisted code ends re-discovery with status 77.
constexpr RediscoveryRow kRediscoveryOther = {-1, 77, RediscoveryStep::None, true};

// Row for the tables that yield nothing but a status; their fallback is a plain number instead of
// a row.
struct CodeStatus
{
    int code;
    int status;
};
// Codes 11000 to 11011 map in sequence to 61 to 72. The sequence breaks at 11012, which shares 69
// with 11008, and 11013 gives 74.
constexpr CodeStatus kActivationStatus[] = {
    {11000, 61}, {11001, 62}, {11002, 63}, {11003, 64}, {11004, 65},
    {11005, 66}, {11006, 67}, {11007, 68}, {11008, 69}, {11009, 70},
    {11010, 71}, {11011, 72}, {11012, 69}, {11013, 74},
};
// Differs from the activation table at the end: 11012 has its own status 73, and 11013 has no row,
// so it falls back to 69.
constexpr CodeStatus kUpdateStatus[] = {
    {11000, 61}, {11001, 62}, {11002, 63}, {11003, 64}, {11004, 65},
    {11005, 66}, {11006, 67}, {11007, 68}, {11008, 69}, {11009, 70},
    {11010, 71}, {11011, 72}, {11012, 73},
};
// Also the status of code 11008, so the status alone does not tell an unlisted code from that one.
constexpr int kJobOtherStatus = 69;

// A status of -1 leaves the shown status as it is. Rows 1036, 1037 and 1039 start no step yet keep
// the session open.
constexpr VideoFormatRow kVideoFormatRows[] = {
    {1031, VideoFormatStep::FirstLogin, 85, false},
    {1032, VideoFormatStep::Login, -1, false},
    {1033, VideoFormatStep::None, 87, true},
    {1034, VideoFormatStep::None, 86, true},
    {1038, VideoFormatStep::None, 86, true},
    {1040, VideoFormatStep::None, 86, true},
    {1035, VideoFormatStep::None, 88, true},
    {1036, VideoFormatStep::None, 92, false},
    {1037, VideoFormatStep::None, 89, false},
    {1039, VideoFormatStep::None, 91, false},
};
// An unlisted code closes the session without touching the status.
constexpr VideoFormatRow kVideoFormatOther = {-1, VideoFormatStep::None, -1, true};

// Returns a reference into the table or to the fallback, so both must outlive the call; the static
// constants here do, a temporary fallback would dangle.
template <typename Row, std::size_t N>
const Row& findByCode(const Row (&rows)[N], const Row& other, int code)
{
    // A linear search: rows may stand in any order, and the first of two rows with the same code
    // would win.
    const auto it = std::find_if(std::begin(rows), std::end(rows),
                                 [code](const Row& row) { return row.code == code; });
    return it != std::end(rows) ? *it : other;
}

// Same search, but returns the status by value and falls back to kJobOtherStatus.
template <std::size_t N>
int statusByCode(const CodeStatus (&rows)[N], int code)
{
    const auto it = std::find_if(std::begin(rows), std::end(rows),
                                 [code](const CodeStatus& row) { return row.code == code; });
    return it != std::end(rows) ? it->status : kJobOtherStatus;
}

} // namespace

// Searches by the operation field instead of indexing, so row order carries no meaning and a
// negative or too large operation simply gets the fallback.
const ConnectRow& connectRow(int operation)
{
    const auto it = std::find_if(std::begin(kConnectRows), std::end(kConnectRows),
                                 [operation](const ConnectRow& row) { return row.operation == operation; });
    return it != std::end(kConnectRows) ? *it : kConnectOther;
}

const ConnectFailureRow& connectFailureRow(int code)
{
    return findByCode(kFailureRows, kFailureOther, code);
}

// Meant for the operation of a device whose failure row said RetryRule; an operation without a row
// closes and notifies.
const RetryRow& retryRow(int operation)
{
    const auto it = std::find_if(std::begin(kRetryRows), std::end(kRetryRows),
                                 [operation](const RetryRow& row) { return row.operation == operation; });
    return it != std::end(kRetryRows) ? *it : kRetryOther;
}

const UpgradeRow& manualUpgradeRow(int code) { return findByCode(kUpgradeRows, kUpgradeOther, code); }
const AutoUpgradeRow& autoUpgradeRow(int code) { return findByCode(kAutoUpgradeRows, kAutoUpgradeOther, code); }
const RediscoveryRow& rediscoveryRow(int code) { return findByCode(kRediscoveryRows, kRediscoveryOther, code); }
const VideoFormatRow& videoFormatRow(int code) { return findByCode(kVideoFormatRows, kVideoFormatOther, code); }
// Keep apart from updateStatus: code 11013 gives 74 here and 69 there.
int activationStatus(int code) { return statusByCode(kActivationStatus, code); }
int updateStatus(int code) { return statusByCode(kUpdateStatus, code); }

} // namespace EventTables
