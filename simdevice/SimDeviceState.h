#pragma once
// One simulated device: what it is, what it holds and what it has received.
// Every field is guarded by `mutex`; services lock it for the short time they
// read or change the device and never while they sleep or do network I/O.
#include <json/json.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// Misbehaviour a test switches on for one device.
struct SimFaults {
    std::string result;   // non-empty: replies carry this "result" instead of "success"
    bool badJson = false; // reply body that does not parse as JSON
    int delayMs = 0;      // extra wait before the reply (e.g. past the client's time-out)
    bool drop = false;    // close the connection without any reply
    bool emptyBody = false; // HTTP 200 with an empty body (a device going down)
    std::string path;     // empty: every API path; otherwise only this one
    int remaining = -1;   // -1: until cleared; n > 0: the next n matching requests
    // > 0: the JSON reply is padded with blanks to this many bytes and sent
    // gzip-compressed (Content-Encoding: gzip), so a small transfer inflates.
    int64_t gzipBytes = 0;
    // > 0: the reply is padded with blanks to this many bytes, uncompressed.
    int64_t padBytes = 0;
    // > 0: the headers go at once, then the body one byte at a time, this
    // many ms apart (a device that keeps a request alive without finishing it).
    int trickleMs = 0;

    bool any() const
    {
        return !result.empty() || badJson || delayMs > 0 || drop || emptyBody || gzipBytes > 0 || padBytes > 0
            || trickleMs > 0;
    }
    bool matches(const std::string& requestPath) const { return any() && (path.empty() || path == requestPath); }
    Json::Value toJson() const;
    static SimFaults fromJson(const Json::Value& v);
};

// One request as the device saw it.
struct SimReceived {
    std::string service;  // "http", "https", or a service name of a plug-in
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;     // first kMaxStoredBody bytes
    uint64_t bodySize = 0;
    int httpStatus = 0;   // what the device answered
    std::string result;   // the "result" it answered, when JSON
    std::string note;     // why it refused, when it did
    int onConnection = 0; // its number among the requests of its TCP connection (0: not counted)

    static constexpr size_t kMaxStoredBody = 64 * 1024;
    Json::Value toJson() const;
};

// Key material handed out by a TransKey request; each seq is good for one use.
struct SimTransKey {
    std::string type;  // "base_salt" or "base_x_public"
    std::string salt;  // raw bytes (salt entries)
    int iterations = 0;
    bool used = false;
};

struct SimUpgrade {
    std::string token;
    std::string fileName;
    int64_t fileSize = 0;
    std::string head;       // the announced first bytes
    int64_t receivedSize = -1;
    bool accepted = false;
    Json::Value toJson() const;
};

class SimDeviceState final {
public:
    SimDeviceState() = default;
    SimDeviceState(const SimDeviceState&) = delete;
    SimDeviceState& operator=(const SimDeviceState&) = delete;

    mutable std::mutex mutex;

    // Identity
    int index = 0;
    uint32_t address = 0; // host byte order
    std::string ip;
    std::string mac;
    std::string name;
    std::string deviceType = "IPC";
    std::string model;
    std::string firmwareVersion;
    std::string serial;
    std::string makerCode = "default";
    std::string p2pId;
    int channelCount = 1;

    // Account
    bool activated = true;
    std::string user = "admin";
    std::string password;
    int passwordChanges = 0; // passwords set through the web or the library

    // Ports; the web service fills httpPort/httpsPort, other services their own.
    bool https = false;
    int httpPort = 0;
    int httpsPort = 0;
    std::map<std::string, int> ports; // e.g. "media", "onvif": filled by plug-in services
    int webPort() const { return https ? httpsPort : httpPort; }
    // A network change of the web port: the port of the scheme it speaks now
    // (the web service opens a listener there within a moment).
    void setWebPort(int port) { (https ? httpsPort : httpPort) = port; }

    // Key exchange
    int iterations = 1000;
    int saltLength = 16;
    std::string x25519Private; // 32 raw bytes
    std::string x25519Public;  // 32 raw bytes
    std::map<int, SimTransKey> transKeys;
    int nextSeq = 1;

    // Web session: cookie text -> CSRF token
    std::map<std::string, std::string> sessions;
    // HTTP Digest nonces handed out, each with the highest nonce count a
    // request has used with it (a count is good once, so a captured header
    // cannot be sent again).
    struct DigestNonce {
        std::string nonce;
        std::uint32_t lastCount = 0;
    };
    std::vector<DigestNonce> digestNonces;

    // Settings by API area (e.g. "AccountRules", "OSDRange"); JSON objects.
    Json::Value settings{Json::objectValue};

    // --- device-library side (simdevice/ktnet, simdevice/wrapper, simdevice/onvif) ---
    struct LibState {
        bool initialised = false;
        std::string netmask = "255.255.0.0";
        std::string gateway;
        std::string dns1 = "127.0.0.53";
        std::string dns2;
        int netMode = 2;              // 0 dhcp, 2 static
        int mediaPort = 9000;         // KtNet sessions
        int onvifPort = 8080;         // ONVIF device service
        int64_t devTypeId = 0;
        uint8_t deviceKind = 0;       // product family a filtered probe asks for
        bool longAccountLayout = true;
        std::map<uint32_t, std::string> blocks;                 // block commands, raw bytes
        std::map<uint32_t, std::vector<std::string>> records;   // per-channel commands
        int configImports = 0;        // configuration backups taken
        int searchDelayMs = 0;        // added before every search answer
        // A hostile host: after its own answer to a search probe (every road)
        // the device sends this many more, each naming another device.
        int searchFlood = 0;
        int rebootMs = 3000;
        int rebootCount = 0;          // reboots done (web, library)
        // Firmware upgrade: the package's ingest bound (bytes per second, on
        // each road) and a misbehaviour: "fail" (refuses the package at the
        // end), "stall" (stops taking bytes half-way), "oldVersion" (reboots
        // but comes back with the version it had).
        std::int64_t upgradeIngestBytesPerSec = 32 * 1024 * 1024;
        std::string upgradeFault;
        int upgradeStallMs = 600000;
        // Video-format switch (picture/SimVideoFormat): "neverBack",
        // "lostAfterReset", "unchanged" or empty; a setting waits for its reset.
        std::string videoFormatFault;
        bool videoFormatResetPending = false;
        int extraAccounts = 0;        // accounts after the administrator (0x1f9)
        // Library-side fault a test switches on: requests naming `command`
        // (0: every command) and op are answered with `result` (-1: normally), with
        // an empty record list (`noRecords`), or not at all (`drop`).
        struct Fault {
            std::uint32_t command = 0;
            std::uint32_t op = 0;     // 0: every request op (2 query records, 4 set, ...)
            int result = -1;
            bool noRecords = false;
            bool drop = false;
            bool any() const { return result >= 0 || noRecords || drop; }
        } fault;
        int64_t offlineUntilMs = 0;   // steady-clock ms; rebooting until then
        int64_t offlineFromMs = 0;    // steady-clock ms; still flashing (answering) before it
        int upgradeFlashMs = 0;       // after taking a package: answers this long, then reboots
        std::string firmwareAfterReboot;
        int loginFailures = 0;
        int64_t lockedUntilMs = 0;    // too many wrong passwords
        uint32_t lastJobSeq = 0;      // wrapper job answered last (requests repeat)
        // ONVIF device service
        int64_t onvifClockOffsetS = 0;          // the device's clock minus the real one
        std::string onvifInterfaceToken = "eth0";
        bool onvifHttpsOnly = false;            // the device service speaks TLS only
        bool onvifDigestOnly = false;           // HTTP Digest; 401 to WS-Security
        // SetNetworkInterfaces answers RebootNeeded and keeps the new settings
        // until SystemReboot.
        bool onvifRebootNeeded = false;
        struct PendingInterface {
            bool pending = false;
            bool dhcp = false;
            uint32_t address = 0;
            int prefix = 0;
        } onvifPending;
        std::string ntpServer = "127.0.0.123";
        std::vector<std::string> onvifNonces;   // recently used nonce + Created + call
    } lib;
    // True while the device reboots and answers nothing.
    bool libOffline() const;
    friend Json::Value libJson(const SimDeviceState& d);                          // for toJson
    friend std::string applyLibJson(SimDeviceState& d, const Json::Value& patch); // for applyJson

    std::vector<SimUpgrade> upgrades;
    SimFaults faults;
    std::vector<SimReceived> received;
    uint64_t requestCount = 0;
    static constexpr size_t kMaxReceived = 2000;

    // Opens a web session as a successful login does: {cookie, CSRF token}.
    std::pair<std::string, std::string> openSession();
    bool hasSession(const std::string& cookie, const std::string& csrf) const;

    // Issues one key entry of a TransKey reply.
    Json::Value issueTransKey(const std::string& type);

    // Takes the fault to apply to one request on `path` (counts down "remaining").
    SimFaults takeFault(const std::string& path);

    void record(SimReceived r);

    // Full state for the control channel (never printed).
    Json::Value toJson(bool withLog) const;
    // Applies a control patch; returns an error text, empty on success.
    std::string applyJson(const Json::Value& patch);
};

std::string randomBytes(size_t n);
std::string hexText(const std::string& bytes);
std::string formatAddress(uint32_t address);
bool parseAddress(const std::string& text, uint32_t* address);

} // namespace sim
