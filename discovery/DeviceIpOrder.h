#pragma once
// The order of every search result list: devices whose IP text is not a
// dotted quad first (by locale-aware text), then by address as a number.
#include <QList>

class DeviceInfo;

bool deviceIpLess(const DeviceInfo* left, const DeviceInfo* right);
// Sorts with one parse per device instead of one per comparison.
void sortByDeviceIp(QList<DeviceInfo*>& devices);
