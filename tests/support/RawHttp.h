#pragma once
// A raw HTTP/1.1 client for tests of a peer's framing: sends bytes exactly as
// given on one loopback connection and reads back every answer, framed by its
// Content-Length, and whether the peer closed the connection.

#include <map>
#include <string>
#include <vector>

namespace testutil {

struct HttpAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;   // names lower-case
    std::string body;
    std::string header(const std::string& lowerName) const
    {
        const auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct RawHttpExchange {
    bool connected = false;
    std::vector<HttpAnswer> answers;
    bool closed = false;        // the peer closed the connection
    double closedAfterMs = 0;   // when, from the connect
};

// Sends `bytes` and reads until `expected` answers came and `settleMs` more
// passed without any (a stray answer shows), the peer closed, or timeoutMs.
RawHttpExchange rawHttp(const std::string& ip, int port, const std::string& bytes, std::size_t expected = 1,
                        int timeoutMs = 5000, int settleMs = 300);

// "POST <path> HTTP/1.1" with Host, a SOAP 1.2 content type, the extra header
// lines (each ending in CRLF) and the body framed by Content-Length.
std::string soapPost(const std::string& path, const std::string& body, const std::string& extraHeaders = {});

} // namespace testutil
