#pragma once
// Starts the simulated device process for a test, waits until it listens,
// talks to its control channel and stops it again.
//
//   testutil::SimDevice sim({"--count", "3"});
//   ASSERT_TRUE(sim.start());
//   std::string ip = sim.address(0);                  // "127.0.1.2"
//   sim.patch(ip, R"({"faults":{"result":"failed"}})");
//   Json::Value state = sim.device(ip);              // password, settings, "received" log
#include <QProcess>
#include <QString>
#include <QStringList>

#include <json/json.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

class SimDevice final {
public:
    explicit SimDevice(QStringList args = {"--count", "4"});
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // Path of the simulator executable of this build.
    static QString executable();

    // Starts the process and waits for its ready line; false when it did not come.
    bool start(int timeoutMs = 20000);
    // Ends the process (SIGTERM, then SIGKILL after a grace period).
    void stop();
    bool isRunning() const;
    qint64 pid() const;

    // key=value pairs of the ready line: "control", "count", "http", "https", ...
    std::string readyValue(const std::string& key) const;
    int controlPort() const;
    int httpPort() const;
    int httpsPort() const;

    std::vector<std::string> addresses() const; // every device, in index order
    std::string address(size_t i) const;

    // Control channel.
    Json::Value device(const std::string& ip) const;           // full state with "received"
    bool patch(const std::string& ip, const Json::Value& patch) const;
    bool patch(const std::string& ip, const std::string& patchJson) const;
    bool setFaults(const std::string& ip, const Json::Value& faults) const;
    bool clearFaults(const std::string& ip) const;
    bool clearLog(const std::string& ip) const;
    std::pair<std::string, std::string> openSession(const std::string& ip) const; // {cookie, CSRF token}
    Json::Value received(const std::string& ip) const;         // array of requests the device saw
    int webPort(const std::string& ip) const;

    // One control request; the HTTP status, or 0 when there was no answer.
    int control(const std::string& method, const std::string& path, const std::string& body,
                std::string* response) const;
    // One plain-http POST to a device's web interface at ip:port; status as above.
    int webPost(const std::string& ip, int port, const std::string& path, const std::string& body,
                std::string* response) const;

private:
    static int request(const std::string& method, const std::string& url, const std::string& body,
                       std::string* response);

    QStringList args_;
    std::unique_ptr<QProcess> process_;
    std::map<std::string, std::string> ready_;
};

// Where the HTTP tests send their requests: the simulator, or a real device
// when KT_TEST_DEVICE_IP names one (then also KT_TEST_DEVICE_PORT, default 80;
// KT_TEST_DEVICE_HTTPS=1; KT_TEST_DEVICE_USER, KT_TEST_DEVICE_PASSWORD;
// KT_TEST_DEVICE_COOKIE and KT_TEST_DEVICE_TOKEN for a logged-in web session).
struct DeviceTarget {
    bool real = false;
    std::string ip;
    int port = 0;
    bool https = false;
    std::string user;
    std::string password;
    std::string cookie;
    std::string csrfToken;

    static bool realDeviceConfigured();
    static DeviceTarget fromEnvironment();
    // The first device of a started simulator, with a fresh web session.
    static DeviceTarget fromSimulator(const SimDevice& sim, size_t index = 0);

    std::string baseUrl() const; // "http://ip:port"
};

} // namespace testutil
