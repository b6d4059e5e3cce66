#pragma once
// One ONVIF device service as a real client meets it: the device's clock is
// read first (GetSystemDateAndTime needs no login) and the WS-Security
// timestamp follows it; a device that answers 401 to WS-Security is spoken to
// with HTTP Digest; the service address is the one the device announced
// (https is TLS); the network interface is written by the token the device
// reported. Blocking calls (the caller decides which thread runs them), and
// the session start also step by step on a library event loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/devicelibs/HttpPost.h"
#include "platform/devicelibs/KtNetBlocks.h"
#include "platform/devicelibs/SoapDocument.h"

namespace devicelibs {

class LoopHttp;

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
    // The same steps as asynchronous POSTs on `http`'s loop: no thread waits
    // for the device. `done` runs once, on that loop, with the status code;
    // `wanted` is asked before each step (false: stop, `done` still runs).
    // `keepAlive` owns this client until then.
    using ConnectDone = std::function<void(std::uint32_t code)>;
    void connectOnLoop(LoopHttp& http, std::shared_ptr<void> keepAlive, std::function<bool()> wanted, ConnectDone done);
    // Fills ip, netmask, netMode, gateway, dns, webPort and mac; false on failure.
    bool readNetwork(OnvifNetworkBlock* block);
    // A device that needs a restart to apply the new interface settings is
    // told to restart (SystemReboot); until it has, it still holds the old ones.
    enum class NetworkWrite { Failed, Applied, Restarting, NeedsRestart };
    NetworkWrite writeNetwork(const OnvifNetworkBlock& block);

    std::string url() const;
    std::int64_t clockOffsetSeconds() const;
    bool usesDigest() const;
    std::string interfaceToken() const;

private:
    struct LoopConnect;
    // One call; false without a 200 reply that parses and is not a fault.
    bool call(const std::string& body, onvif::SoapDocument* reply);
    long post(const std::string& envelope, bool digest, std::string* reply, HttpFailure* failure = nullptr);
    long postTo(const std::string& url, const std::string& envelope, bool digest, std::string* reply,
                HttpFailure* failure = nullptr);
    bool readClock();
    // The steps' verdicts, shared by both ways of connecting.
    // Takes the device clock from a GetSystemDateAndTime reply.
    void takeClock(long status, const std::string& reply);
    // A status code, or kNeedDigest when the device wants HTTP Digest.
    static constexpr std::uint32_t kNeedDigest = 0xffffffffu;
    std::uint32_t loginVerdict(long status, const std::string& reply);
    std::uint32_t digestVerdict(long status, const std::string& reply);
    std::string loginEnvelope();
    std::unique_ptr<struct HttpDigestLogin> digestLogin();
    void useHttps(const std::string& https);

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
