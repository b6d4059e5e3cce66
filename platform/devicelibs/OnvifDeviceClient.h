#pragma once
// One ONVIF device service as a real client meets it: the device's clock is
// read first (GetSystemDateAndTime needs no login) and the WS-Security
// timestamp follows it; a device that answers 401 to WS-Security is spoken to
// with HTTP Digest; the service address is the one the device announced
// (https is TLS); the network interface is written by the token the device
// reported. Blocking calls; the caller decides which thread runs them.

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/devicelibs/KtNetBlocks.h"
#include "platform/devicelibs/SoapDocument.h"

namespace devicelibs {

class OnvifDeviceClient final {
public:
    // `url`: the device service address (http or https).
    OnvifDeviceClient(std::string url, std::string user, std::string password, int requestSeconds);
    ~OnvifDeviceClient();
    OnvifDeviceClient(const OnvifDeviceClient&) = delete;
    OnvifDeviceClient& operator=(const OnvifDeviceClient&) = delete;

    // Clock, then a logged-in GetDeviceInformation: a KtNet status code
    // (kNetStatusConnected, ...BadPassword, ...NoAnswer, ...Protocol).
    std::uint32_t connect();
    // Fills ip, netmask, netMode, gateway, dns, webPort and mac; false on failure.
    bool readNetwork(OnvifNetworkBlock* block);
    bool writeNetwork(const OnvifNetworkBlock& block);

    std::string url() const;
    std::int64_t clockOffsetSeconds() const;
    bool usesDigest() const;
    std::string interfaceToken() const;

private:
    // One call; false without a 200 reply that parses and is not a fault.
    bool call(const std::string& body, onvif::SoapDocument* reply);
    long post(const std::string& envelope, bool digest, std::string* reply);
    long postWithRetry(const std::string& url, const std::string& envelope, bool digest, std::string* reply);
    bool readClock();

    mutable std::mutex mutex_;
    std::string url_;
    std::string user_;
    std::string password_;
    int requestSeconds_;
    std::int64_t clockOffset_ = 0;
    bool digest_ = false;
    std::string token_;
    std::string protocolName_ = "HTTP";
};

// The device service address a discovery answer gave for ip:port, so a
// session opened from a search record speaks the scheme and path the device
// announced; empty when none is known.
void rememberOnvifServiceAddress(const std::string& ip, int port, const std::string& url);
std::string onvifServiceAddress(const std::string& ip, int port);

} // namespace devicelibs
