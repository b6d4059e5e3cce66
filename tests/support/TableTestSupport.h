/*
 * Builds the devices that table tests list, from a few plain fields. A spec is copied field by
 * field into a zeroed search reply, the reply becomes the record of a new device, and a set owns
 * that device while handing out raw pointers to it. The set has no way to remove a device, so
 * these pointers hold until the set itself is destroyed.
 */
#pragma once
// Devices for the device-table tests, built from a few record fields.
#include "device/DeviceInfo.h"
#include "discovery/SearchDevRsp.h"

#include <QList>

#include <memory>
#include <vector>

namespace tabletest {

struct DeviceSpec
{
    QByteArray ip = "192.168.1.10";
    QByteArray name = "camera";
    QByteArray mac = "00:11:22:33:44:55";
    int mediaPort = 9000;
    int webPort = 80;
    int channels = 1;
    bool activated = true;
    QByteArray maker = "maker";
    QByteArray netmask = "255.255.255.0";
    QByteArray gateway = "192.168.1.1";
    QByteArray devType = "IPC";
    QByteArray software = "V1.0";
    QByteArray serial = "SN001";
    QByteArray p2p = "P2P001";
    int netMode = NetModeStatic;
};

inline std::unique_ptr<DeviceInfo> makeDevice(const DeviceSpec& spec)
{
    auto device = std::make_unique<DeviceInfo>();
    // Starts from zero so that reply fields without a counterpart in the spec have the same value
    // in each test.
    SearchDevRsp r = SearchDevRsp::zeroed();
    SearchDevRsp::setField(r.ip, spec.ip);
    SearchDevRsp::setField(r.devName, spec.name);
    SearchDevRsp::setField(r.mac, spec.mac);
    SearchDevRsp::setField(r.manufacture, spec.maker);
    SearchDevRsp::setField(r.netmask, spec.netmask);
    SearchDevRsp::setField(r.gateway, spec.gateway);
    SearchDevRsp::setField(r.devType, spec.devType);
    SearchDevRsp::setField(r.software, spec.software);
    SearchDevRsp::setField(r.serialNumber, spec.serial);
    SearchDevRsp::setField(r.p2pId, spec.p2p);
    r.mediaPort = spec.mediaPort;
    r.webPort = spec.webPort;
    r.channelNum = spec.channels;
    r.netMode = spec.netMode;
    // The record holds the opposite flag, so the default spec, which is activated, stores 0.
    r.notActivated = spec.activated ? 0 : 1;
    device->record.set(r);
    return device;
}

// Owns test devices; declare it before the models that list them, so the
// models (which hold references) go first.
class DeviceSet final
{
public:
    DeviceInfo* add(const DeviceSpec& spec)
    {
        m_devices.push_back(makeDevice(spec));
        return m_devices.back().get();
    }
    DeviceInfo* add(const QByteArray& ip, const QByteArray& name = "camera")
    {
        DeviceSpec spec;
        spec.ip = ip;
        spec.name = name;
        spec.mac = "mac-" + ip;
        return add(spec);
    }
    // Devices 10.0.0.1, 10.0.0.2, ... named by names (default "camera").
    void addNumbered(int count, const QList<QByteArray>& names = {})
    {
        // A name list shorter than count is allowed: with count 3 and one name "a" the devices are
        // called a, camera, camera.
        for (int i = 0; i < count; ++i)
            add("10.0.0." + QByteArray::number(i + 1), names.value(i, "camera"));
    }
    QList<DeviceInfo*> list() const
    {
        QList<DeviceInfo*> result;
        for (const auto& device : m_devices)
            result.append(device.get());
        return result;
    }
    // An index out of range, a negative one included, throws std::out_of_range.
    DeviceInfo* at(int i) const { return m_devices.at(std::size_t(i)).get(); }

private:
    // Held by pointer, so growth of the vector moves the pointers and not the devices that models
    // and tests already refer to.
    std::vector<std::unique_ptr<DeviceInfo>> m_devices;
};

} // namespace tabletest
