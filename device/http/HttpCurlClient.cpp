/*
 * Runs blocking POSTs to a device with libcurl: JSON requests on one easy handle that the client
 * keeps, firmware uploads on a handle made for each call. The request text is cut into host, port,
 * path and body, then host, port and header values are checked before any transfer option is set.
 * Reply bytes collect in m_receiveBuffer through writeCallback, and finishTransfer may replace
 * them with a fixed text. A prepareJson that succeeds is to be followed by finishJson, which frees
 * the header list and wipes the body.
 */
#include "device/http/HttpCurlClient.h"

#include "device/DeviceEvents.h"
#include "device/IPv4Text.h"

#include <QCoreApplication>
#include <QDebug>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// curl_global_init/cleanup are not thread-safe; clients come and go on many
// worker threads at once.
std::mutex& curlGlobalMutex()
{
    // A function-local static is constructed on first use, and the language makes that
    // construction thread-safe, so the first clients may start on several threads at once.
    static std::mutex m;
    return m;
}

const char kUserAgent[] = "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko";

// Header values become whole text lines, so a CR or LF inside one would begin another header. The
// unsigned loop variable keeps UTF-8 bytes from 0x80 up from comparing as negative and being
// rejected.
bool hasControlCharacters(const std::string& text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// Owns a curl_slist for one scope. curl_slist_append copies each line, so the strings need not
// outlive the constructor. Setting list to null hands ownership on, since freeing a null list does
// nothing.
struct HeaderList {
    curl_slist* list = nullptr;
    explicit HeaderList(const std::vector<std::string>& lines)
    {
        for (const auto& line : lines)
            list = curl_slist_append(list, line.c_str());
    }
    ~HeaderList() { curl_slist_free_all(list); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
};

// Adapts libcurl's integer progress signature to progressCallback; the result goes back to
// libcurl, where non-zero aborts the transfer.
int transferInfo(void* client, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
{
    return HttpCurlClient::progressCallback(client, double(dlTotal), double(dlNow), double(ulTotal), double(ulNow));
}

} // namespace

HttpCurlClient::HttpCurlClient()
{
    // libcurl counts these calls, so each client pairs one init with one cleanup and the library
    // stays up until the last client is gone.
    std::lock_guard<std::mutex> lock(curlGlobalMutex());
    curl_global_init(CURL_GLOBAL_ALL);
}

HttpCurlClient::~HttpCurlClient()
{
    // The handle may still point to the header list, so it goes first; both must be gone before
    // the global cleanup. The list is non-null here only when a prepared request was never
    // finished.
    if (m_handle)
        curl_easy_cleanup(m_handle);
    curl_slist_free_all(static_cast<curl_slist*>(m_jsonHeaders));
    std::lock_guard<std::mutex> lock(curlGlobalMutex());
    curl_global_cleanup();
}

void HttpCurlClient::setCookie(const std::string& cookie) { m_cookie = cookie; }
void HttpCurlClient::setCsrfToken(const std::string& token) { m_csrfToken = token; }
void HttpCurlClient::setHttps(bool https) { m_https = https; }
void HttpCurlClient::setHost(const std::string& host) { m_host = host; }

void HttpCurlClient::setPort(int port)
{
    // The separate flag makes even port 0 count as set: it is then refused by checkRequest instead
    // of giving way to the port in the URL.
    m_fixedPort = port;
    m_fixedPortSet = true;
}

void HttpCurlClient::setDigestCredentials(const std::string& user, const std::string& password)
{
    m_digestUser = user;
    m_digestPassword = password;
}

void HttpCurlClient::setProgressReceiver(QObject* receiver) { m_progressReceiver = receiver; }
void HttpCurlClient::setAutoUpgrade(bool autoUpgrade) { m_autoUpgrade = autoUpgrade; }

void HttpCurlClient::setTimeLimits(long connectSeconds, long totalMilliseconds)
{
    m_connectTimeout = connectSeconds;
    m_totalTimeoutMs = totalMilliseconds;
}

bool HttpCurlClient::splitUrl(const std::string& input, std::string& host, std::string& port, std::string& path,
                              std::string& body) const
{
    std::string text = input;
    const size_t open = text.find('{');
    if (open != std::string::npos) {
        const size_t close = text.rfind('}');
        // Reaching to the last closing brace keeps nested objects whole and drops whatever
        // follows; without a closing brace the rest is taken as it stands.
        body = close != std::string::npos && close > open ? text.substr(open, close - open + 1) : text.substr(open);
        text.resize(open);
    } else {
        body.clear();
    }
    static const std::string http = "http://", https = "https://";
    if (text.compare(0, http.size(), http) == 0)
        text.erase(0, http.size());
    else if (text.compare(0, https.size(), https) == 0)
        text.erase(0, https.size());
    else
        return false;
    const size_t slash = text.find('/');
    path = slash == std::string::npos ? "/" : text.substr(slash);
    // With no slash, slash is npos and substr takes all the remaining text as the host part.
    const std::string hostPart = text.substr(0, slash);
    const size_t colon = hostPart.find(':');
    if (colon != std::string::npos) {
        host = hostPart.substr(0, colon);
        port = hostPart.substr(colon + 1);
    } else {
        host = hostPart;
        // The default follows m_https and not the scheme just removed, because the URL that is
        // sent is rebuilt from m_https too.
        port = m_https ? "443" : "80";
    }
    return true;
}

// The Content-Length line replaces the one libcurl would make, so bodyLength must be the exact
// byte count later given as CURLOPT_POSTFIELDSIZE.
std::vector<std::string> HttpCurlClient::jsonHeaders(const std::string& host, size_t bodyLength) const
{
    return {"Accept: */*",
            kUserAgent,
            "Host: " + host,
            "Content-Length: " + std::to_string(bodyLength),
            "Connection: Keep-Alive",
            "Cache-Control: no-cache",
            "Content-Type: application/json",
            "X-Requested-With: XMLHttpRequest",
            "X-csrftoken: " + m_csrfToken,
            "Cookie: " + m_cookie};
}

// The token must have passed checkRequest before it is placed in a header line here; uploadFile
// keeps that order.
std::vector<std::string> HttpCurlClient::uploadHeaders(const std::string& host, int size,
                                                       const std::string& token) const
{
    return {"Accept: application/json,text/plain,*/*",
            kUserAgent,
            "Host: " + host,
            "Content-Length: " + std::to_string(size),
            std::string("Referer: ") + (m_https ? "https://" : "http://") + host + "/",
            "Connection: Keep-Alive",
            "Cache-Control: no-cache",
            "X-csrftoken: " + m_csrfToken,
            "Cookie: " + m_cookie,
            "X-Upgrade-Token: " + token};
}

// Callers clear host when the URL does not split, and an empty host is no IPv4 address, so a
// malformed URL is refused here as well.
bool HttpCurlClient::checkRequest(const std::string& host, long port, const std::string& extraHeaderValue) const
{
    // The URL text is cut again here: the host it yields must be the whole
    // device address (no zero byte ending it early), and the one the client
    // was set up for, so a device text cannot move the request elsewhere.
    if (host.find('\0') != std::string::npos || !isDeviceAddress(host.c_str(), port)
        || (!m_host.empty() && host != m_host)) {
        qDebug() << "HttpCurlClient: refused, the device address is not an IPv4 address with a port 1-65535";
        return false;
    }
    if (hasControlCharacters(m_cookie) || hasControlCharacters(m_csrfToken) || hasControlCharacters(extraHeaderValue)) {
        qDebug() << "HttpCurlClient: refused, a session header value holds control characters";
        return false;
    }
    return true;
}

// Decides whether prepareJson allows redirects. Digest credentials count only as a complete pair,
// the same condition under which they are handed to libcurl. The body is searched as plain text,
// so a match inside some value also turns redirects off.
bool HttpCurlClient::carriesCredentials(const std::string& body) const
{
    return !m_cookie.empty() || !m_csrfToken.empty() || (!m_digestUser.empty() && !m_digestPassword.empty())
           || body.find("base_secondary_authentication") != std::string::npos
           || body.find("base_enc_password") != std::string::npos;
}

long HttpCurlClient::portNumber(const std::string& port) const
{
    if (m_fixedPortSet)
        return m_fixedPort;
    char* end = nullptr;
    const long value = std::strtol(port.c_str(), &end, 10);
    // 0 marks an unusable port, which checkRequest refuses. "80x" stops at the x and "70000" is
    // out of range, so both give 0; strtol clamps longer numbers to the limits of long, which the
    // range test also catches.
    return (port.empty() || *end != '\0' || value < 0 || value > 65535) ? 0 : value;
}

bool HttpCurlClient::postJson(const std::string& urlAndBody)
{
    if (!prepareJson(urlAndBody))
        return false;
    return finishJson(int(curl_easy_perform(m_handle)));
}

bool HttpCurlClient::prepareJson(const std::string& urlAndBody)
{
    std::string host, port, path, body;
    if (!splitUrl(urlAndBody, host, port, path, body))
        host.clear();
    // writeCallback appends, so a reply left from an earlier request would stand before this one
    // and use up part of its size limit.
    m_receiveBuffer.clear();
    m_status = 0;
    m_replyTooLarge = false;
    // The handle is reused, which lets libcurl keep the connection open between requests. Its
    // options persist too, so everything that can vary is set again below.
    if (!m_handle) {
        m_handle = curl_easy_init();
        if (!m_handle) {
            std::printf("Failed to init curl \n");
            return false;
        }
    }
    const long portValue = portNumber(port);
    if (!checkRequest(host, portValue, std::string())) {
        // This code stands for any refusal, including a bad header value. Clearing the response
        // keeps an earlier reply from being read as the answer to this request.
        m_lastResult = CURLE_URL_MALFORMAT;
        m_response.clear();
        return false;
    }
    // Frees the list of a request that was prepared but not finished. The handle may still point
    // to it until CURLOPT_HTTPHEADER is set below, so no transfer may run in between.
    curl_slist_free_all(static_cast<curl_slist*>(m_jsonHeaders));
    HeaderList headers(jsonHeaders(host, body.size()));
    m_jsonHeaders = headers.list;
    headers.list = nullptr;   // owned by the client until finishJson
    // libcurl does not copy CURLOPT_POSTFIELDS, so the body has to live in a member until
    // finishJson. The header lines took its size before this swap.
    m_jsonBody.swap(body);
    // The port is left out here and goes in through CURLOPT_PORT. A local string is enough because
    // libcurl copies the URL.
    const std::string url = std::string(m_https ? "https://" : "http://") + host + path;

    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(m_jsonHeaders));
    curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, m_connectTimeout);
    curl_easy_setopt(m_handle, CURLOPT_TIMEOUT_MS, m_totalTimeoutMs);
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy name turns proxies off even when environment variables set one, so the
    // request goes straight to the device.
    curl_easy_setopt(m_handle, CURLOPT_PROXY, "");
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
    receiveInto(m_handle);
    curl_easy_setopt(m_handle, CURLOPT_POST, 1L);
    curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE, long(m_jsonBody.size()));
    curl_easy_setopt(m_handle, CURLOPT_POSTFIELDS, m_jsonBody.c_str());
    // A redirect would carry the session or the password proof to another place.
    const bool follow = !carriesCredentials(m_jsonBody);
    curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(m_handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The empty string offers every encoding this libcurl supports and has replies decompressed,
    // so writeCallback sees plain bytes.
    curl_easy_setopt(m_handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(m_handle, CURLOPT_PORT, portValue);
    if (!m_digestUser.empty() && !m_digestPassword.empty()) {
        curl_easy_setopt(m_handle, CURLOPT_USERNAME, m_digestUser.c_str());
        curl_easy_setopt(m_handle, CURLOPT_PASSWORD, m_digestPassword.c_str());
        curl_easy_setopt(m_handle, CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST));
    } else {
        // Without this reset the reused handle would keep the credentials of an earlier request.
        curl_easy_setopt(m_handle, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(m_handle, CURLOPT_PASSWORD, nullptr);
        curl_easy_setopt(m_handle, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    }
    return true;
}

bool HttpCurlClient::finishJson(int curlCode)
{
    long status = 0;
    curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
    m_status = int(status);
    // The list and the body go now; the handle must not keep them.
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(m_handle, CURLOPT_POSTFIELDS, nullptr);
    curl_slist_free_all(static_cast<curl_slist*>(m_jsonHeaders));
    m_jsonHeaders = nullptr;
    // clear alone would only reset the length and leave the bytes in memory, so the wipe comes
    // first.
    OPENSSL_cleanse(&m_jsonBody[0], m_jsonBody.size());   // may carry a password proof
    m_jsonBody.clear();

    finishTransfer(curlCode);
    // Copied after finishTransfer so that callers see its time-out or size text in place of a
    // partial reply.
    m_response = m_receiveBuffer;
    return m_status == 200 && !m_replyTooLarge;
}

void HttpCurlClient::receiveInto(CURL* handle)
{
    // A Content-Length above the cap is refused before the body comes; the
    // write function counts what arrives after decompression.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxReplyBytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpCurlClient::writeCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
}

// An oversized reply shows up in two ways: libcurl reports a declared length above the cap itself,
// while a stop by writeCallback comes back as a write error with m_replyTooLarge set. Both end as
// CURLE_FILESIZE_EXCEEDED.
void HttpCurlClient::finishTransfer(int curlResult)
{
    m_lastResult = curlResult;
    if (curlResult == CURLE_FILESIZE_EXCEEDED)
        m_replyTooLarge = true;
    if (m_replyTooLarge) {
        m_lastResult = CURLE_FILESIZE_EXCEEDED;
        // The swap releases the large buffer, whose capacity an assignment would keep.
        std::string(kReplyTooLargeText).swap(m_receiveBuffer);
        qDebug() << "HttpCurlClient: reply body over" << kMaxReplyBytes << "bytes; transfer ended";
    } else if (curlResult == CURLE_OPERATION_TIMEDOUT) {
        m_receiveBuffer = kTimedOutText;
    }
}

bool HttpCurlClient::uploadFile(const std::string& url, const std::string& token, const std::string& /*unused*/,
                                const char* data, int size, int speedUnits)
{
    std::string host, port, path, body;
    if (!splitUrl(url, host, port, path, body))
        host.clear();
    m_receiveBuffer.clear();
    m_status = 0;
    m_replyTooLarge = false;
    // -1 equals no real percentage, so the first one, 0 included, is posted.
    m_lastPercent = -1;
    // A handle of its own keeps the JSON options, such as digest credentials and time limits, out
    // of the upload.
    CURL* handle = curl_easy_init();
    if (!handle) {
        std::printf("Failed to init curl \n");
        return false;
    }
    const long portValue = portNumber(port);
    if (!checkRequest(host, portValue, token) || (!data && size > 0) || size < 0) {
        curl_easy_cleanup(handle);
        m_lastResult = CURLE_URL_MALFORMAT;
        m_response.clear();
        return false;
    }
    // The package goes out without a Content-Type; "Content-Type:" keeps
    // libcurl from labelling it as form data.
    std::vector<std::string> lines = uploadHeaders(host, size, token);
    lines.push_back("Content-Type:");
    // libcurl stores only the pointer to the list, so headers must stay in scope until the
    // transfer has ended.
    HeaderList headers(lines);
    const std::string requestUrl = std::string(m_https ? "https://" : "http://") + host + path;

    if (m_https) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 1L);
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(handle, CURLOPT_URL, requestUrl.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, long(size));
    receiveInto(handle);
    // One unit is 512 KiB per second: 2 gives 1048576 bytes per second, and 0 means no limit. The
    // cast comes before the multiplication because 4096 units would already overflow a 32-bit int.
    curl_easy_setopt(handle, CURLOPT_MAX_SEND_SPEED_LARGE, curl_off_t(speedUnits) * 524288);
    // Progress calls are off by default; without this line neither the percentage nor the abort
    // flag would work.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &transferInfo);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 360L);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // A null pointer would make libcurl ask a read callback for the body, so an empty package
    // passes an empty string.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, data ? data : "");
    curl_easy_setopt(handle, CURLOPT_PORT, portValue);

    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    m_status = int(status);
    curl_easy_cleanup(handle);

    // finishTransfer overwrites the buffer with kTimedOutText, so the partial reply is saved
    // before it runs. After a time-out response() therefore holds what arrived, unlike with JSON
    // requests.
    const bool timedOut = result == CURLE_OPERATION_TIMEDOUT;
    if (timedOut)
        m_response = m_receiveBuffer; // what came before the time-out
    finishTransfer(result);
    if (!timedOut)
        m_response = m_receiveBuffer;
    if (timedOut || m_replyTooLarge)
        return false;
    if (m_lastResult != CURLE_OK)
        qDebug() << "Curl error:" << m_lastResult;
    return m_status == 200;
}

size_t HttpCurlClient::writeCallback(char* data, size_t size, size_t count, void* sink)
{
    auto* self = static_cast<HttpCurlClient*>(sink);
    if (!self)
        return 0;
    const size_t bytes = size * count;
    // Compares with the room left, so no sum can overflow, and min keeps the subtraction from
    // wrapping. With 8388600 bytes stored of 8388608 there is room for 8, and a block of 9 is
    // refused whole.
    if (bytes > kMaxReplyBytes - std::min(self->m_receiveBuffer.size(), kMaxReplyBytes)) {
        // Returning less than was given ends the transfer.
        self->m_replyTooLarge = true;
        return 0;
    }
    self->m_receiveBuffer.append(data, bytes);
    return bytes;
}

int HttpCurlClient::progressCallback(void* client, double /*downloadTotal*/, double /*downloadNow*/,
                                     double uploadTotal, double uploadNow)
{
    auto* self = static_cast<HttpCurlClient*>(client);
    // Tested before the progress conditions, so an abort works without a receiver and before the
    // upload size is known.
    if (self && self->m_abort && self->m_abort->load())
        return 1; // libcurl ends the transfer
    if (!self || !self->m_progressReceiver || uploadTotal <= 0)
        return 0;
    // Truncation means 999 of 1000 bytes gives 99; 100 appears only once everything is sent.
    const int percent = int(uploadNow / uploadTotal * 100);
    // Posted only when the percentage changes: libcurl calls this far more often.
    if (percent >= 0 && percent <= 100 && percent != self->m_lastPercent) {
        // postEvent takes ownership of the event, but the receiver is a plain pointer and must
        // outlive the upload.
        self->m_lastPercent = percent;
        const auto type = QEvent::Type(self->m_autoUpgrade ? 1024 : 1001);
        // Complete when made (extra is -1): the receiver's thread reads it.
        QCoreApplication::postEvent(self->m_progressReceiver, new QUpgradeEvent(type, 394, percent));
    }
    return 0;
}
