#include "operations/DeviceOperations.h"

#include "operations/ConfigTransferTask.h"
#include "operations/OnvifNetworkTask.h"
#include "operations/PasswordChangeTask.h"
#include "operations/RebootTask.h"
#include "operations/VersionQueryTask.h"

void DeviceOperations::installAll()
{
    OnvifNetworkTask::install();
    RebootTask::install();
    VersionQueryTask::install();
    PasswordChangeTask::install();
    ConfigTransferTask::install();
}
