#include "operations/DeviceOperations.h"

#include "operations/ActivationTask.h"
#include "operations/AutoUpgradeTask.h"
#include "operations/ChangeDeviceTask.h"
#include "operations/DeveloperModeTask.h"
#include "operations/OnvifNetworkTask.h"
#include "operations/PasswordChangeTask.h"
#include "operations/RebootTask.h"
#include "operations/RestoreTask.h"
#include "operations/VersionQueryTask.h"

void DeviceOperations::installAll()
{
    OnvifNetworkTask::install();
    RebootTask::install();
    VersionQueryTask::install();
    PasswordChangeTask::install();
    ChangeDeviceTask::install();
    DeveloperModeTask::install();
    ActivationTask::install();
    RestoreTask::install();
    AutoUpgradeTask::install();
}
