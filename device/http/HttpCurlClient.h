#pragma once
// The blocking libcurl client of the device HTTP JSON interface. One per task,
// created, used and deleted on one thread; never shared. It never retries.
//
// Device-supplied texts are checked before they reach the wire: the host must
// be a dotted IPv4 address, and header values (cookie, CSRF token, upgrade
// token) must carry no control characters, and the port must be 1..65535;
// otherwise the request is not sent. A reply body (counted after libcurl has
// decompressed it) longer than kMaxReplyBytes ends the transfer: the request
// fails with lastResult() CURLE_FILESIZE_EXCEEDED and response()
// kReplyTooLargeText.
// Requests that carry credentials do not follow redirects. TLS certificates of
// devices are self-signed and are not verified.
#include <QObject>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

typedef void CURL;

class HttpCurlClient final
{
public:
    HttpCurlClient();
    ~HttpCurlClient();
    HttpCurlClient(const HttpCurlClient&) = delete;
    HttpCurlClient& operator=(const HttpCurlClient&) = delete;

    void setCookie(const std::string& cookie);
    void setCsrfToken(const std::string& token);
    // true: "https://" and default port 443; false: "http://" and 80.
    void setHttps(bool https);
    // When set, every request's URL must name exactly this address.
    void setHost(const std::string& host);
    // Every later request goes to this port, whatever the URL says.
    void setPort(int port);
    // When both are non-empty, JSON requests answer HTTP digest authentication.
    void setDigestCredentials(const std::string& user, const std::string& password);
    void setProgressReceiver(QObject* receiver);
    // Upload progress as event 1024 instead of 1001.
    void setAutoUpgrade(bool autoUpgrade);
    // Time limits of JSON requests (default 10 s to connect, 60 s in all).
    void setTimeLimits(long connectSeconds, long totalMilliseconds);
    // An upload in progress ends soon after *flag becomes true (null: never).
    void setAbortFlag(const std::atomic<bool>* flag) { m_abort = flag; }

    // One JSON POST: scheme, address, ":", port, path, then the body. True for HTTP 200.
    bool postJson(const std::string& urlAndBody);
    // The same POST in two halves, for a caller that runs many transfers at
    // once (libcurl multi): prepareJson sets it up on handle() without running
    // it (false: nothing is to be sent); finishJson takes the transfer's
    // CURLcode and gives what postJson would have returned.
    bool prepareJson(const std::string& urlAndBody);
    CURL* handle() const { return m_handle; }
    bool finishJson(int curlCode);
    // One firmware upload of size bytes from data (not copied; must stay valid).
    bool uploadFile(const std::string& url, const std::string& token, const std::string& unused, const char* data,
                    int size, int speedUnits);
    std::string response() const { return m_response; }
    int status() const { return m_status; }
    int lastResult() const { return m_lastResult; }

    // Cuts "scheme://host[:port][/path]{body}" into its parts; false when the
    // scheme is neither http nor https (outputs unchanged).
    bool splitUrl(const std::string& input, std::string& host, std::string& port, std::string& path,
                  std::string& body) const;
    // The header lines of a JSON request and of an upload, in sending order.
    std::vector<std::string> jsonHeaders(const std::string& host, size_t bodyLength) const;
    std::vector<std::string> uploadHeaders(const std::string& host, int size, const std::string& token) const;

    static size_t writeCallback(char* data, size_t size, size_t count, void* sink);
    static int progressCallback(void* client, double downloadTotal, double downloadNow, double uploadTotal,
                                double uploadNow);

    static constexpr const char* kTimedOutText = "Connection timed out";
    static constexpr const char* kReplyTooLargeText = "Reply too large";
    // No device reply comes near this (a configuration export, the largest,
    // is a few hundred KiB of base64).
    static constexpr std::size_t kMaxReplyBytes = 8u * 1024u * 1024u;
    bool replyTooLarge() const { return m_replyTooLarge; }

private:
    // Host and header checks shared by both requests; false: nothing is sent.
    bool checkRequest(const std::string& host, long port, const std::string& extraHeaderValue) const;
    // Limits, write function and sink of a transfer's reply body.
    void receiveInto(CURL* handle);
    // After a transfer: the time-out and size texts, and the result.
    void finishTransfer(int curlResult);
    bool carriesCredentials(const std::string& body) const;
    long portNumber(const std::string& port) const;

    std::string m_response;
    std::string m_csrfToken;
    std::string m_cookie;
    std::string m_host;
    std::string m_digestUser;
    std::string m_digestPassword;
    int m_fixedPort = 0;
    int m_status = 0;
    bool m_https = false;
    bool m_fixedPortSet = false;
    std::string m_receiveBuffer;
    bool m_replyTooLarge = false;
    CURL* m_handle = nullptr;
    void* m_jsonHeaders = nullptr;   // curl_slist of the prepared JSON request
    std::string m_jsonBody;
    int m_lastResult = 0;
    QObject* m_progressReceiver = nullptr;
    bool m_autoUpgrade = false;
    int m_lastPercent = -1; // last upload percentage posted
    const std::atomic<bool>* m_abort = nullptr;
    long m_connectTimeout = 10;
    long m_totalTimeoutMs = 60000;
};
