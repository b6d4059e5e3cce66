#pragma once
// One blocking HTTP(S) POST for the library clients (web login, ONVIF SOAP).
// Devices carry self-signed certificates, so the peer is not verified.

#include <string>
#include <vector>

namespace devicelibs {

// HTTP Digest credentials for devices that challenge with 401 (never Basic).
struct HttpDigestLogin {
    std::string user;
    std::string password;
};

// The HTTP status (0 without an answer); the body goes to *reply (at most 1 MiB).
// `extraHeaders`: further "Name: value" lines (e.g. a session cookie).
long httpPost(const std::string& url, const std::string& body, const char* contentType, std::string* reply,
              long connectTimeoutMs, long totalTimeoutMs, const std::vector<std::string>& extraHeaders = {},
              const HttpDigestLogin* digest = nullptr);

} // namespace devicelibs
