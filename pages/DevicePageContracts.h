#pragma once
// What the device object needs of the pages beyond their task-done function
// (DeviceTaskListener): the video-format page's row refresh, the upgrade
// manager's "upload started", and the save dialog of the configuration export.
#include <QString>

#include <functional>

class DeviceInfo;

// The video-format page: the device calls it on the GUI thread where other
// pages get their task-done call.
class VideoFormatRowListener
{
public:
    virtual ~VideoFormatRowListener() = default;
    virtual void UpdateDeviceRow(DeviceInfo* device) = 0;
};

// The manager of a manual upgrade batch: told when a device's upload session
// has opened, before the upload starts.
class DeviceUploadStartListener
{
public:
    virtual ~DeviceUploadStartListener() = default;
    virtual void onDeviceUploadStarted(DeviceInfo* device) = 0;
};

namespace DevicePageContracts {

// Asks the user for a file to save (title, proposed name, filter) on the GUI
// thread; empty when none was chosen. The pages install the dialog; without
// one nothing is chosen.
using SaveFileChooser = std::function<QString(const QString& title, const QString& proposedName,
                                              const QString& filter)>;
void setSaveFileChooser(SaveFileChooser chooser);
QString chooseSaveFile(const QString& title, const QString& proposedName, const QString& filter);

} // namespace DevicePageContracts
