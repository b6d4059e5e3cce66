#pragma once
// Operations 5 and 6: the device's configuration into a backup file on the
// PC, and a backup file back into devices, over the web road or the device
// library. The backup file holds the device's configuration image with no
// header of ours: raw bytes (library road; web road with the encode choice
// clear) or the device's base64 text (web road with the encode choice set).
//
// Export: the configuration is read on a pool worker (never on the GUI
// thread), the session closes, and only then, on the GUI thread, the save
// dialog opens and the file is written. Nothing empty, unreadable or refused
// is ever saved as a success, and a failed export leaves an existing file
// as it was. Import: a file larger than the road takes is refused before
// anything is sent.
#include <QByteArray>
#include <QString>

class DeviceInfo;

namespace ConfigTransferTask {

enum Status : int {
    Exported = 20,
    ExportFailed = 21,
    Imported = 22,
    ImportFailed = 23,
};

// Largest backup a device takes over the device library: the data area of
// the library's import block.
constexpr qint64 MaxLibraryImportBytes = 393216;
// Largest backup the current road sends: on the web road, the largest reply
// that road reads, so every backup it exported goes back.
qint64 maxImportBytes();

// What the device gave, in the form the file holds; empty when the read
// failed, was refused, or gave nothing or something that is not a
// configuration (worker thread).
QByteArray readConfiguration(DeviceInfo& device);
// Sends a backup file's bytes; true when the device took them (worker thread).
bool sendConfiguration(DeviceInfo& device, const QByteArray& fileBytes, const QString& fileName);

// The export step (a pool worker, session open): reads, then hands the
// saving to the GUI thread.
void startExportDevice(DeviceInfo* device);
// The import task (a pool worker, session open).
void startImportDevice(DeviceInfo* device);

// The proposed file name: the device name reduced to a safe base name (no
// folder, no separators or control characters, not hidden), then ".txt".
QString proposedFileName(const QString& deviceName);
// Writes bytes to path through a temporary file and a rename, readable and
// writable by the owner only. False (the old file untouched) on any failure.
bool writeBackupFile(const QString& path, const QByteArray& bytes, QString* error);

// The device's base64 parameter text cleaned as it arrives: spaces, control
// characters and bytes above 0x7f removed.
QByteArray cleanParamText(const QByteArray& text);

void install();

} // namespace ConfigTransferTask
