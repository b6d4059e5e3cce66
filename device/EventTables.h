#pragma once
// The dispatch tables of the device's event handler, as data: what each
// event type and code does to a device (status, step, Close, Notify flag,
// next operation). DeviceInfo::customEvent looks a row up and carries it out.
#include "operations/DeviceTaskBodies.h"

namespace EventTables {

// ---- event 1000, code 101: the session is open ------------------------------
enum class ConnectStep {
    Nothing,
    ModifyDevice,        // 0
    StartUpgrade,        // 1: upgrade manager first, then the upgrade step
    DeviceInfoWrite,     // 2
    PtzDefaults,         // 4
    InlineStep,          // `inlineStep`
    OnvifQuery,          // 9
    PoolTask,            // `task` with `priority`
    RecoveryTask,        // 19: factory reset (mode 2) or restore
    VideoFormatSet,      // 31: set request with an empty object
    VideoFormatResetSalt // 32
};

struct ConnectRow
{
    int operation;
    ConnectStep step;
    DeviceTask task;       // PoolTask
    DeviceStep inlineStep; // InlineStep
    unsigned char priority;
    int directStatus;      // -1: none; else written to status and family without forwarding
    bool close;
    bool notify;           // the finished flag; Notify is always called
    // The step calls a device library and may wait on the network: it runs
    // on a worker, which then closes and notifies, instead of the GUI thread.
    bool onWorker;
};
// The row of an operation; operations outside 0..33 get the "any other" row.
const ConnectRow& connectRow(int operation);

// ---- event 1000, other codes: the session failed -------------------------------
enum class FailureThen { CloseNotify, RetryRule };
struct ConnectFailureRow
{
    int code; // -1: any other
    int status;
    bool direct; // written without setStatus forwarding
    FailureThen then;
};
const ConnectFailureRow& connectFailureRow(int code);
// Posted instead of a login for a device whose search record says it is not
// activated: it has no password yet, so no login could succeed.
constexpr int NotActivatedCode = 130;
constexpr int NotActivatedStatus = 93;

// Retry rule after codes 3 and 104, by operation.
enum class RetryAction { CloseNotify, Relogin, KeepSession };
struct RetryRow
{
    int operation; // -1: every other
    RetryAction action;
    int reloginStatus; // status and family while the login is tried again
};
const RetryRow& retryRow(int operation);
constexpr int MaxRelogins = 3;

// ---- event 1001: manual upgrade ------------------------------------------------
struct UpgradeRow
{
    int code; // -1: any other
    int status;
    bool teardown;
    bool finished;
};
const UpgradeRow& manualUpgradeRow(int code);
constexpr int UpgradeProgressCode = 394;
constexpr int UpgradeWaitCode = 20002;
constexpr int UploadBeginsCode = 764;
// Verdicts of the upgrade manager whose reason the row names, with their statuses.
constexpr int UpgradeVersionUnchangedCode = 20003;
constexpr int UpgradeLoginFailedCode = 20007;
constexpr int UpgradeUploadCutCode = 20008;
constexpr int UpgradeUploadUnfinishedCode = 20009;
constexpr int UpgradeUserNameCode = 20014;
constexpr int VersionUnchangedStatus = 96;
constexpr int UploadCutStatus = 97;
constexpr int UploadUnfinishedStatus = 98;
constexpr int UpgradeLoginFailedStatus = 99;
// A password the road's fixed field cannot hold whole: refused before sending.
constexpr int PasswordNotCarriedStatus = 100;

// ---- event 1024: automatic upgrade ---------------------------------------------
enum class AutoUpgradeNext { None, Progress, Running, Rediscover, Reset };
struct AutoUpgradeRow
{
    int code; // -1: any other
    int status;
    bool closeSession;
    AutoUpgradeNext next;
    bool finished;
};
const AutoUpgradeRow& autoUpgradeRow(int code);

// ---- event 1025: re-discovery after the automatic upgrade ------------------------
enum class RediscoveryStep { None, SearchAgainAsRediscovery, Reset, NextRound };
struct RediscoveryRow
{
    int code; // -1: any other
    int status;
    RediscoveryStep step;
    bool finished;
};
const RediscoveryRow& rediscoveryRow(int code);
constexpr int RediscoveryTimeoutCode = 11014;

// ---- events 1022, 1027 (activation) and 1023 (network update) --------------------
int activationStatus(int code);
int updateStatus(int code);
constexpr int JobNeedAuthCode = 11009;
constexpr int JobSuccessCode = 11000;
constexpr int JobAlreadyActivatedCode = 11006;
constexpr int JobNoResponseCode = 11008;

// ---- event 1030: video-format steps ---------------------------------------------
enum class VideoFormatStep { None, FirstLogin, Login };
struct VideoFormatRow
{
    int code; // -1: any other
    VideoFormatStep step;
    int status; // -1: unchanged
    bool close;
};
const VideoFormatRow& videoFormatRow(int code);

} // namespace EventTables
