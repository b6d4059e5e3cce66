#include "operations/VersionQueryTask.h"

#include "device/DeviceInfo.h"
#include "operations/DeviceTaskBodies.h"
#include "operations/frame/LibraryParamCall.h"
#include "platform/devicelibs/KtNetBlocks.h"

#include <cstring>

void VersionQueryTask::queryDeviceVersion(DeviceInfo* device)
{
    if (!device)
        return;
    VersionParamBlock block;
    if (LibraryParamCall::queryBlock(*device, kCmdVersion, &block, sizeof block) == 0) {
        // The earlier version text stays.
        device->setStatus(Failed);
        return;
    }
    // The text ends at its first zero byte, and at the block's end at the latest.
    const char* text = reinterpret_cast<const char*>(block.software);
    device->deviceVersion = QString::fromLatin1(text, int(strnlen(text, sizeof block.software)));
    device->setStatus(Queried);
}

void VersionQueryTask::install()
{
    DeviceTaskBodies::install(DeviceStep::QueryVersion, &VersionQueryTask::queryDeviceVersion);
}
