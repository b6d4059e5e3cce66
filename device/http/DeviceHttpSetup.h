#pragma once
// The task convention of the web road: a client set up for one device (its
// session cookie, CSRF token, scheme and address) and the request text
// "scheme://ip:webPort/API/...{body}" (empty when the device's address or
// web port is unusable; the client then sends nothing).
#include <string>

class DeviceInfo;
class HttpCurlClient;

void configureForDevice(HttpCurlClient& client, const DeviceInfo& device);
std::string deviceApiUrl(const DeviceInfo& device, const std::string& path, const std::string& body = std::string());
