#pragma once
// The task bodies and inline steps that a device runs once its session is
// open. The device's event handler and starters call them through this table;
// the operations library installs the real bodies. A body that is not
// installed ends the operation with a failure status, so no device is left
// busy waiting for a step that does not exist in this build.
#include <QJsonObject>

class DeviceInfo;

using DeviceTaskBody = void (*)(DeviceInfo* device);
// A continuation of the Qt network road that the operations library supplies.
using DeviceReplyBody = void (*)(DeviceInfo* device, const QJsonObject& reply);

// Worker-pool task bodies, queued by the event handler when a session opens.
enum class DeviceTask : int {
    RestoreFactoryDefaults, // 3, priority 1
    StartImport,            // 6, priority 1
    ChangePassword,         // 13, priority 1
    QueryStream,            // 14, priority 1
    SetStream,              // 15
    SetTime,                // 16
    SetOsd,                 // 17
    QueryOsd,               // 18
    FactoryReset,           // 19, recovery mode 2
    RestoreDefaults,        // 19, recovery mode 0 or 1
    Activate,               // 20
    Reboot,                 // 21
    RebootRecovery,         // 22
    ChangeNameType,         // 23
    QueryDeveloper,         // 24
    SetDeveloper,           // 25
    StartAutoUpgrade,       // 26
    ResetAutoUpgrade,       // 29
    ActivateAutoUpgrade,    // 30
    Count
};

// Steps run inline on the GUI thread by the event handler.
enum class DeviceStep : int {
    StartExport,              // 5
    EnableNtp,                // 7
    ModifyOnvifNetwork,       // 8
    QueryVersion,             // 10
    StartUpgrade,             // 1, after the upgrade manager heard of the upload
    SendSetVideoFormat,       // 31
    VideoFormatFirstLogin,    // event 1030 code 1031
    StartAutoUpgradeSearch,   // re-discovery after the automatic upgrade
    CloseAutoUpgradeSession,  // before every final step of event 1024
    Count
};

// Reply continuations (GUI thread).
enum class DeviceReplyStep : int {
    VideoFormatReset, // the reset request, after the salt of the video-format reset
    VideoFormatFirstPassword,      // after the public key: the key material
    VideoFormatFirstPasswordKeyed, // ... then the first-password request
    VideoFormatFirstLoginDone,     // first password set (or not needed): login
    VideoFormatSetDone,            // the device took the standard
    VideoFormatResetDone,          // the device took the reset
    Count
};

namespace DeviceTaskBodies {

// The installed body, or the fallback that reports the step as unavailable.
DeviceTaskBody task(DeviceTask task);
DeviceTaskBody step(DeviceStep step);
bool isInstalled(DeviceTask task);
bool isInstalled(DeviceStep step);

// Installs a body (null restores the fallback). Called at start-up by the
// library that owns the bodies, and by tests.
void install(DeviceTask task, DeviceTaskBody body);
void install(DeviceStep step, DeviceTaskBody body);
DeviceReplyBody replyStep(DeviceReplyStep step);
void install(DeviceReplyStep step, DeviceReplyBody body);

} // namespace DeviceTaskBodies
