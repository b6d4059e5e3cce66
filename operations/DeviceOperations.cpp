/*
 * Fills the device's task and step tables at start-up by calling the install function of one
 * operation module after another. The modules shown here each store plain function pointers
 * through DeviceTaskBodies::install, so no device or session is needed yet. A table slot keeps the
 * last pointer stored, which is why a repeated run leaves the same result.
 */
#include "operations/DeviceOperations.h"

#include "operations/ConfigTransferTask.h"
#include "operations/ActivationTask.h"
#include "operations/AutoUpgradeTask.h"
#include "operations/ChangeDeviceTask.h"
#include "operations/DateTimeTask.h"
#include "operations/DeveloperModeTask.h"
#include "operations/OsdTask.h"
#include "operations/OnvifNetworkTask.h"
#include "operations/PasswordChangeTask.h"
#include "operations/RebootTask.h"
#include "operations/RestoreTask.h"
#include "operations/StreamConfigTask.h"
#include "operations/VersionQueryTask.h"
#include "operations/VideoFormatTask.h"

void DeviceOperations::installAll()
{
    OnvifNetworkTask::install();
    RebootTask::install();
    VersionQueryTask::install();
    PasswordChangeTask::install();
    ConfigTransferTask::install();
    ChangeDeviceTask::install();
    DeveloperModeTask::install();
    ActivationTask::install();
    RestoreTask::install();
    StreamConfigTask::install();
    DateTimeTask::install();
    OsdTask::install();
    AutoUpgradeTask::install();
    VideoFormatTask::install();
}
