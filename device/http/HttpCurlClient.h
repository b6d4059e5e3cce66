#pragma once
// The blocking libcurl client of the device HTTP JSON interface. One per task,
// created, used and deleted on one thread; never shared. It never retries.
//
// Device-supplied texts are checked before they reach the wire: the host must
// be a dotted IPv4 address, and header values (cookie, CSRF token, upgrade
// token) must carry no control characters; otherwise the request is not sent.
// Requests that carry credentials do not follow redirects. TLS certificates of
// devices are self-signed and are not verified.
#include <QObject>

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

private:
    // Host and header checks shared by both requests; false: nothing is sent.
    bool checkRequest(const std::string& host, const std::string& extraHeaderValue) const;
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
    CURL* m_handle = nullptr;
    void* m_jsonHeaders = nullptr;   // curl_slist of the prepared JSON request
    std::string m_jsonBody;
    int m_lastResult = 0;
    QObject* m_progressReceiver = nullptr;
    bool m_autoUpgrade = false;
    int m_lastPercent = -1; // last upload percentage posted
    long m_connectTimeout = 10;
    long m_totalTimeoutMs = 60000;
};
