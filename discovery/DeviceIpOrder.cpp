/*
 * Orders devices by a key made from their IP text: keyOf parses the address and keyLess compares
 * two keys. deviceIpLess builds both keys for a single comparison, while sortByDeviceIp builds
 * them all up front and writes the sorted pointers back into the same list.
 */
#include "discovery/DeviceIpOrder.h"

#include "device/DeviceInfo.h"
#include "device/IPv4Text.h"

#include <algorithm>
#include <vector>

namespace {

struct IpKey
{
    bool parsed = false;
    quint32 value = 0; // first octet most significant
    QString text;
};

IpKey keyOf(const DeviceInfo* device)
{
    IpKey key;
    key.text = device->ip();
    std::uint32_t octets = 0;
    if (parseIPv4(key.text.toLatin1().constData(), &octets) == 1) {
        const auto* b = reinterpret_cast<const unsigned char*>(&octets);
        key.parsed = true;
        key.value = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
    }
    return key;
}

bool keyLess(const IpKey& a, const IpKey& b)
{
    if (a.parsed != b.parsed)
        return !a.parsed;
    if (a.parsed)
        return a.value < b.value;
    return QString::localeAwareCompare(a.text, b.text) < 0;
}

} // namespace

bool deviceIpLess(const DeviceInfo* left, const DeviceInfo* right)
{
    return keyLess(keyOf(left), keyOf(right));
}

void sortByDeviceIp(QList<DeviceInfo*>& devices)
{
    std::vector<std::pair<IpKey, DeviceInfo*>> keyed;
    keyed.reserve(std::size_t(devices.size()));
    for (DeviceInfo* d : devices)
        keyed.emplace_back(keyOf(d), d);
    // std::sort is not stable, so devices with equal keys may come out in either order.
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return keyLess(a.first, b.first); });
    for (int i = 0; i < devices.size(); ++i)
        devices[i] = keyed[std::size_t(i)].second;
}
