#pragma once
// Operation 23 (change-device page): the new device name and device type in
// one write, each only when not empty. Web road: "/API/Maintenance/Customfactory/Set"
// answered with HTTP digest authentication (no key exchange, no proof);
// device-library road: command 0xd8 with the factory block.
//
// Texts that do not fit the device's fields are refused before anything is
// sent (status TooLong); they are never cut.
#include <QByteArray>

class DeviceInfo;

namespace ChangeDeviceTask {

enum Status : int {
    Accepted = 41,    // the device took the change
    BadReply = 40,    // web road: the reply does not parse
    Refused = 39,     // the device refused, or the library call failed
    TooLong = 80,     // a text does not fit its device field; nothing was sent
};

// Byte limits of the factory block's fields.
constexpr int MaxTypeBytes = 32;
constexpr int MaxNameBytes = 864;

// 79 when both 8-bit texts fit, else the language text of the refusal
// (490 type, 491 name).
int fitRefusal(const QByteArray& name, const QByteArray& type);

// The web body: {"data":{"device_name":...,"device_type":...},"version":"1.0"},
// without "data" when both are empty.
std::string webBody(const QByteArray& name, const QByteArray& type);

// The road of operation 23: its own edition list, the current protocol 0, or
// a device whose open session is not a KtNet one.
bool webRoad(const DeviceInfo& device);

// Pool task body; a null device does nothing.
void changeDeviceNameType(DeviceInfo* device);

void install();

} // namespace ChangeDeviceTask
