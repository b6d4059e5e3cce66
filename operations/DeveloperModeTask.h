#pragma once
// Operations 24 and 25 (developer page). 24 reads the device's developer
// switches (telnet, disk export) over the web road; the device library has no
// such query, so there it ends at once as not supported. 25 has no request
// of its own on any road: it ends at once as not supported instead of
// leaving a progress status that never ends.
#include <QString>
#include <json/json.h>

#include <string>

class DeviceInfo;

namespace DeveloperModeTask {

enum Status : int {
    Queried = 46,      // the switches were read
    BadReply = 45,     // the reply does not parse
    Refused = 44,      // the reply's "result" is not "success"
    NotSupported = 49, // no request exists for this on the device's road
};

// The query body: {"version":"1.0"}, or {"data":"","version":"1.0"} when the
// previous query read telnet as "true".
std::string queryBody(const QString& telnetText);

// A reply member as text: a boolean "true"/"false", a string as itself, a
// number in decimal, missing as empty; false for an object or an array.
bool switchText(const Json::Value& member, QString* text);

// Pool task bodies; a null device does nothing.
void queryDeveloperMode(DeviceInfo* device);
void setDeveloperMode(DeviceInfo* device);

void install();

} // namespace DeveloperModeTask
