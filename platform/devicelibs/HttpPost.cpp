/*
 * Sends one HTTP(S) POST with libcurl, either blocking the calling thread or as a transfer on an
 * event loop. Both roads fill the same transfer object, which sets the options and owns the
 * buffers libcurl points into, so it has to outlive the transfer. The reply collects in that
 * object, and the caller gets it with a status that is 0 whenever libcurl reports an error.
 */
#include "platform/devicelibs/HttpPost.h"

#include <curl/curl.h>

#include <memory>

#include "platform/devicelibs/LibEventLoop.h"
#include "platform/devicelibs/LoopHttp.h"

namespace devicelibs {
namespace {

size_t collect(char* data, size_t size, size_t count, void* out)
{
    auto* body = static_cast<std::string*>(out);
    // Returning less than was handed in makes libcurl abort with a write error, so a reply over 1
    // MiB ends as status 0.
    if (body->size() + size * count > 1024 * 1024)
        return 0;
    body->append(data, size * count);
    return size * count;
}

// One POST's easy handle and what it must keep until the transfer ends.
struct PostTransfer {
    // Null when libcurl cannot make a handle; both callers check it before use.
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    std::string body;
    std::string reply;

    PostTransfer(const std::string& url, std::string postBody, const char* contentType, long connectTimeoutMs,
                 long totalTimeoutMs, const std::vector<std::string>& extraHeaders, const HttpDigestLogin* digest)
        : body(std::move(postBody))
    {
        if (!curl)
            return;
        const std::string typeHeader = std::string("Content-Type: ") + contentType;
        headers = curl_slist_append(nullptr, typeHeader.c_str());
        for (const auto& line : extraHeaders)
            headers = curl_slist_append(headers, line.c_str());
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // libcurl keeps this pointer without copying, so it must point at the member and not at
        // the constructor's argument. The explicit size lets a body hold NUL bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalTimeoutMs);
        // Keeps libcurl from using signals for its time-outs, which do not mix with several
        // threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        if (digest) {
            // libcurl keeps its own copies.
            curl_easy_setopt(curl, CURLOPT_USERNAME, digest->user.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, digest->password.c_str());
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST));
        }
    }
    ~PostTransfer()
    {
        curl_slist_free_all(headers);
        if (curl)
            curl_easy_cleanup(curl);
    }
    // A copy would free the handle and the header list twice, and libcurl would still write into
    // the first object's reply.
    PostTransfer(const PostTransfer&) = delete;
    PostTransfer& operator=(const PostTransfer&) = delete;

    long status(int code) const
    {
        long value = 0;
        // An HTTP error such as 401 is still CURLE_OK and returns 401; a time-out returns 0.
        if (code == CURLE_OK)
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &value);
        return value;
    }
};

} // namespace

long httpPost(const std::string& url, const std::string& body, const char* contentType, std::string* reply,
              long connectTimeoutMs, long totalTimeoutMs, const std::vector<std::string>& extraHeaders,
              const HttpDigestLogin* digest, HttpFailure* failure)
{
    PostTransfer transfer(url, body, contentType, connectTimeoutMs, totalTimeoutMs, extraHeaders, digest);
    if (failure)
        *failure = HttpFailure::Other;
    if (!transfer.curl)
        return 0;
    const CURLcode code = curl_easy_perform(transfer.curl);
    const long status = transfer.status(code);
    // Handed over even after a failure, so with status 0 *reply may hold part of a body.
    reply->swap(transfer.reply);
    if (failure) {
        const bool refusedOrReset = code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR;
        *failure = status != 0 ? HttpFailure::None : refusedOrReset ? HttpFailure::RefusedOrReset : HttpFailure::Other;
    }
    return status;
}

void httpPostOnLoop(LoopHttp& http, const std::string& url, std::string body, const char* contentType,
                    long connectTimeoutMs, long totalTimeoutMs, const HttpDigestLogin* digest, HttpPostDone done,
                    unsigned connectionFlags)
{
    // The completion callback holds a reference, so the handle, headers and buffers last as long
    // as it does.
    auto transfer = std::make_shared<PostTransfer>(url, std::move(body), contentType, connectTimeoutMs, totalTimeoutMs,
                                                   std::vector<std::string>{}, digest);
    if (!transfer->curl) {
        // Posted to the loop, since `done` belongs on its thread and this call may come from
        // another.
        http.loop().post([done = std::move(done)] { done(0, std::string()); });
        return;
    }
    http.start(transfer->curl, [transfer, done = std::move(done)](int code) {
        const long status = transfer->status(code);
        done(status, std::move(transfer->reply));
    }, connectionFlags);
}

} // namespace devicelibs
