/*
 * Prepares a client for one device and composes the request text it is given. Both halves read the
 * same DeviceInfo, so the host set on the client matches the host in the URL, which the client
 * compares before sending.
 */
#include "device/http/DeviceHttpSetup.h"

#include "device/DeviceInfo.h"
#include "device/IPv4Text.h"
#include "device/http/HttpCurlClient.h"

void configureForDevice(HttpCurlClient& client, const DeviceInfo& device)
{
    client.setCookie(device.cookie.reveal().toStdString());
    client.setCsrfToken(device.csrfToken.reveal().toStdString());
    client.setHttps(device.https.load());
    client.setHost(device.ip().toLatin1().toStdString());
}

std::string deviceApiUrl(const DeviceInfo& device, const std::string& path, const std::string& body)
{
    // A device text that is no plain address gives no URL: nothing is sent.
    if (!isDeviceAddress(device.ip(), device.webPort()))
        return std::string();
    // The body follows the path with no separator; the client finds it again by its opening brace.
    return std::string(device.https.load() ? "https://" : "http://") + device.ip().toLatin1().toStdString() + ":"
           + std::to_string(device.webPort()) + path + body;
}
