#pragma once
// A hand-made ONVIF device for the client's tests: a device service on
// 127.0.0.1 whose answer to each call the test writes (odd ones included: a
// fault the simulator never sends, silence, a reset connection), and a
// WS-Discovery responder on a loopback address of its own that answers each
// probe with the ProbeMatches the test writes. The calls the device received
// are kept in order.
//
//   testutil::OddOnvifDevice device;
//   device.setHandler([](const std::string& action, const std::string&) {
//       return action == "GetDeviceInformation" ? OddOnvifDevice::fault(400, "wsse:FailedAuthentication")
//                                               : OddOnvifDevice::standard(action);
//   });

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

class OddOnvifDevice final {
public:
    struct Reply {
        enum Kind { Answer, Silent, Reset } kind = Answer;
        int status = 200;
        std::string body;
    };
    // The answer to one call (`action`: the body's first element).
    using Handler = std::function<Reply(const std::string& action, const std::string& body)>;

    OddOnvifDevice();
    ~OddOnvifDevice();
    OddOnvifDevice(const OddOnvifDevice&) = delete;
    OddOnvifDevice& operator=(const OddOnvifDevice&) = delete;

    bool listening() const { return listener_ >= 0; }
    int port() const { return port_; }
    std::string ip() const { return "127.0.0.1"; }
    std::string serviceUrl() const;

    void setHandler(Handler handler);
    // The calls received so far, in order.
    std::vector<std::string> calls() const;
    void clearCalls();

    // What a plain camera answers: the clock, device information, one network
    // interface at 127.0.0.1, gateway, DNS, protocols and the writes.
    static Reply standard(const std::string& action);
    static Reply answer(const std::string& responseBody, int status = 200);
    static Reply fault(int status, const std::string& subcode);

    // WS-Discovery on UDP 3702 of a loopback address no one else holds, with
    // this process's searches pointed at it (DEVICE_SEARCH_HOSTS). Each probe
    // is answered by one datagram per text `answers` gives for its MessageID
    // (as the probe wrote it: what RelatesTo names).
    using ProbeAnswers = std::function<std::vector<std::string>(const std::string& messageId)>;
    bool startDiscovery(ProbeAnswers answers);

private:
    void serve();
    void converse(int client);
    void discover();

    int listener_ = -1;
    int port_ = 0;
    int udp_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    Handler handler_;
    ProbeAnswers probeAnswers_;
    std::vector<std::string> calls_;
    std::vector<int> clients_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
    std::thread responder_;
};

} // namespace testutil
