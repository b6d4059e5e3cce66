#include "platform/devicelibs/HttpPost.h"

#include <curl/curl.h>

namespace devicelibs {
namespace {

size_t collect(char* data, size_t size, size_t count, void* out)
{
    auto* body = static_cast<std::string*>(out);
    if (body->size() + size * count > 1024 * 1024)
        return 0;
    body->append(data, size * count);
    return size * count;
}

} // namespace

long httpPost(const std::string& url, const std::string& body, const char* contentType, std::string* reply,
              long connectTimeoutMs, long totalTimeoutMs, const std::vector<std::string>& extraHeaders,
              const HttpDigestLogin* digest)
{
    CURL* curl = curl_easy_init();
    if (!curl)
        return 0;
    const std::string typeHeader = std::string("Content-Type: ") + contentType;
    curl_slist* headers = curl_slist_append(nullptr, typeHeader.c_str());
    for (const auto& line : extraHeaders)
        headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, reply);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    if (digest) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, digest->user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, digest->password.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST));
    }
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return status;
}

} // namespace devicelibs
