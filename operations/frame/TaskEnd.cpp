/*
 * Ends a task in a fixed order: the status is stored before the page is told, so the page can read
 * it, and the logout comes last.
 */
#include "operations/frame/TaskEnd.h"

#include "device/DeviceInfo.h"

void TaskEnd::finish(DeviceInfo* device, int status, int pageKind)
{
    device->setStatus(status);
    if (DeviceTaskListener* page = device->pageSlot(pageKind).page.load())
        page->OnDeviceTaskDone(device, false);
    device->logoutDevice(__LINE__);
}

void TaskEnd::finishToStartingPage(DeviceInfo* device, int status, int fallbackKind)
{
    const int kind = device->startingPageKind.load();
    // A kind outside the slot table, such as -1, gives way to fallbackKind, which is passed on
    // unchecked.
    finish(device, status, kind >= 0 && kind < DeviceInfo::PageSlotCount ? kind : fallbackKind);
}
