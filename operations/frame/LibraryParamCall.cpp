/*
 * Each call checks its arguments, builds a request or clears the caller's buffer, and hands it
 * with the device's current session handle to one KtNet function, whose result goes back
 * unchanged. Arguments that cannot be used return 0 before the library is reached, so callers see
 * them as an ordinary failure. Answers arrive in the caller's block or through a callback, which
 * gets the device back as its user pointer.
 */
#include "operations/frame/LibraryParamCall.h"

#include "device/DeviceInfo.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtNetBlocks.h"

#include <cstring>

namespace {

KtNetHandle sessionOf(const DeviceInfo& device)
{
    // Loaded anew for each call, so a later call uses whichever session the device holds by then.
    return KtNetHandle(device.sessionHandle.load());
}

} // namespace

int LibraryParamCall::queryBlock(const DeviceInfo& device, std::uint32_t command, void* block, std::uint32_t size)
{
    if (!block || size < 4)
        return 0;
    std::memset(block, 0, size);
    // The block's own size goes into its first four bytes, and only after the clearing, which
    // would erase it. This is also why a size below 4 is refused above: the copy would run past
    // the block.
    std::memcpy(block, &size, 4);
    NetQueryParamExRequest request;
    request.command = command;
    request.subCommand = 0;
    request.block = block;
    request.blockSize = size;
    return KtNetQueryParamEx(sessionOf(device), &request);
}

int LibraryParamCall::queryUserAccounts(DeviceInfo& device)
{
    NetQueryParamRequest request;
    request.command = kCmdUsers;
    request.selection = nullptr;
    request.headerSize = DeviceInfo::UserHeaderSize;
    request.headerCallback = &DeviceInfo::userHeaderCallback;
    request.recordSize = std::uint32_t(sizeof(DeviceInfo::UserRecord));
    request.recordCallback = &DeviceInfo::userRecordCallback;
    // The callbacks receive this pointer back; through it the header and the records reach the
    // device that asked.
    request.user = device.callbackUser();
    return KtNetQueryParam(sessionOf(device), &request);
}

int LibraryParamCall::setUserAccounts(const DeviceInfo& device)
{
    // With no accounts loaded the write reports failure instead of reaching the library with a
    // count of 0.
    if (device.userRecords.isEmpty())
        return 0;
    NetSetParamRequest request;
    request.command = kCmdUsers;
    request.block = nullptr;
    request.records = device.userRecords.constData();
    request.recordCount = std::uint32_t(device.userRecords.size());
    return KtNetSetParam(sessionOf(device), &request);
}

int LibraryParamCall::getDeviceInfo(const DeviceInfo& device, void* block, int size)
{
    if (!block || size <= 0)
        return 0;
    std::memset(block, 0, std::size_t(size));
    return KtNetGetDevInfo(sessionOf(device), block, size);
}

int LibraryParamCall::setBlock(const DeviceInfo& device, std::uint32_t command, const void* block)
{
    if (!block)
        return 0;
    NetSetParamRequest request;
    request.command = command;
    request.block = block;
    request.records = nullptr;
    request.recordCount = 0;
    return KtNetSetParam(sessionOf(device), &request);
}

int LibraryParamCall::queryChannelRecords(const DeviceInfo& device, std::uint32_t command, std::uint32_t recordSize,
                                          void (*callback)(const void* record, void* user))
{
    ChannelSelection selection;
    selection.size = sizeof selection;
    // Every bit of every mask word is set, so the device's channel count need not be known here.
    for (auto& m : selection.mask)
        m = 0xFFFFFFFFu;
    NetQueryParamRequest request;
    request.command = command;
    // Pointing at a local is enough, as the records are delivered before the call returns.
    request.selection = &selection;
    request.recordSize = recordSize;
    request.recordCallback = callback;
    request.user = device.callbackUser();
    return KtNetQueryParam(sessionOf(device), &request);
}

int LibraryParamCall::setRecords(const DeviceInfo& device, std::uint32_t command, const void* records, int count)
{
    if (!records || count <= 0)
        return 0;
    NetSetParamRequest request;
    request.command = command;
    request.block = nullptr;
    // No record size is set here, only a count, so the records must already have the layout that
    // the command expects.
    request.records = records;
    request.recordCount = std::uint32_t(count);
    return KtNetSetParam(sessionOf(device), &request);
}
