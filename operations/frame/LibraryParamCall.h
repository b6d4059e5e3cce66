#pragma once
// Device-library parameter calls of the task bodies on the device's open
// session: a block filled in place, and the per-record account list. Each
// returns the library's result (non-zero: success, unless a task says only 1).
#include <cstdint>

class DeviceInfo;

namespace LibraryParamCall {

// KtNetQueryParamEx: block[0..4) := size, the rest zero, then filled.
int queryBlock(const DeviceInfo& device, std::uint32_t command, void* block, std::uint32_t size);

// KtNetQueryParam of the user accounts (0x1f9): the header and every record
// land in the device (DeviceInfo::userHeader, userRecords), in the order the
// library delivers them, before this returns.
int queryUserAccounts(DeviceInfo& device);

// KtNetSetParam of every record in device.userRecords; the library's result.
int setUserAccounts(const DeviceInfo& device);

// KtNetSetParam of one block (restore 0x209, time 0x20c); the library's result.
int setBlock(const DeviceInfo& device, std::uint32_t command, const void* block);

// KtNetQueryParam of every channel's record of command (stream, OSD): the
// selection names every channel; callback gets each record, with the device
// as its user, before this returns.
int queryChannelRecords(const DeviceInfo& device, std::uint32_t command, std::uint32_t recordSize,
                        void (*callback)(const void* record, void* user));

// KtNetSetParam of count records lying one after another; 0 for no record.
int setRecords(const DeviceInfo& device, std::uint32_t command, const void* records, int count);

// KtNetGetDevInfo into a zeroed block of size bytes; the library's result.
int getDeviceInfo(const DeviceInfo& device, void* block, int size);

} // namespace LibraryParamCall
