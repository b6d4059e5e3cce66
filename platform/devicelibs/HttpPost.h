#pragma once
// One blocking HTTP(S) POST for the library clients (web login, ONVIF SOAP).
// Devices carry self-signed certificates, so the peer is not verified.

#include <functional>
#include <string>
#include <vector>

namespace devicelibs {

class LoopHttp;

// HTTP Digest credentials for devices that challenge with 401 (never Basic).
struct HttpDigestLogin {
    std::string user;
    std::string password;
};

// Why a POST got no answer. Only a refused or reset connection is worth
// another try (a device re-opening its port after a change); a time-out is
// not: the device took the connection and kept silent.
enum class HttpFailure { None, RefusedOrReset, Other };

// The HTTP status (0 without an answer); the body goes to *reply (at most 1 MiB).
// `extraHeaders`: further "Name: value" lines (e.g. a session cookie).
// `failure`, when given: why there was no answer.
long httpPost(const std::string& url, const std::string& body, const char* contentType, std::string* reply,
              long connectTimeoutMs, long totalTimeoutMs, const std::vector<std::string>& extraHeaders = {},
              const HttpDigestLogin* digest = nullptr, HttpFailure* failure = nullptr);

} // namespace devicelibs

namespace devicelibs {

// The same POST as a transfer on a library event loop: no thread waits for the
// device. `done` gets the status (0 without an answer) and the body, once, on
// that loop's thread. `connectionFlags`: LoopHttp::Flags (a flow's requests to
// one device may share a connection).
using HttpPostDone = std::function<void(long status, std::string reply)>;
void httpPostOnLoop(LoopHttp& http, const std::string& url, std::string body, const char* contentType,
                    long connectTimeoutMs, long totalTimeoutMs, const HttpDigestLogin* digest, HttpPostDone done,
                    unsigned connectionFlags = 0);

} // namespace devicelibs
