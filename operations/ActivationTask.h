#pragma once
// Operations 20 (initialise page) and 30 (the automatic upgrade's first step):
// a factory-new device's first password through the wrapper library's
// multi-device activation job. No session is opened: the task starts one job
// for its device and returns; the result comes back as event 1022 or 1027,
// which the device's event handler turns into the device's status. The new
// password is only ever handed to the job, which seals it to the device's key.
#include <QByteArray>
#include <QString>

#include <string>

class DeviceInfo;

namespace ActivationTask {

enum Status : int {
    AlreadyActivated = 30,
    JobNotStarted = 32,
    JobRunning = 34,
    NoIdOrKey = 62,
};

// What one activation request carries for its device (texts as Latin-1).
struct Entry
{
    QByteArray id;
    QByteArray key;
    QByteArray password;
    bool fullForm = true;      // with "is sync pwd" and "conn ipc pwd"
    bool syncPassword = false;
    QByteArray ipcPassword;
};

// The text handed to kt_start_multi_activate: {"data": <the device object
// {"device":[entry]} written as indented JSON text>, "delay":200, "timeout":3000}.
std::string requestText(const Entry& entry);

// Pool task bodies; a null device does nothing.
void activateDevice(DeviceInfo* device);
void activateAutoUpgradeDevice(DeviceInfo* device);

// Installs both bodies (idempotent).
void install();

} // namespace ActivationTask
