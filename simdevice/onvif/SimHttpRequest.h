#pragma once
// One HTTP/1.1 request read from the bytes a connection has sent so far, as a
// camera's web server frames it: the head split into the request line and
// header fields by name, the body by Content-Length or by the chunked
// transfer coding. A request that cannot be framed safely (a bad or doubled
// length, both a length and a coding, another coding) is refused with the
// status to send, and the connection is closed after it: what follows it on
// the connection cannot be trusted to start a request.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class SimHttpRequest final {
public:
    enum class State { Incomplete, Complete, Refused };

    explicit SimHttpRequest(std::size_t maxSize) : maxSize_(maxSize) {}

    // Reads one request from the front of `in`. Complete: the request is
    // available and consumed() bytes of `in` belong to it. Refused: status()
    // says what to answer before closing.
    State read(const std::string& in);

    // The head is read (also while the body is still to come).
    bool headRead() const { return headRead_; }
    // An HTTP/1.1 client waits for "100 Continue" before it sends the body.
    bool expectsContinue() const;
    std::size_t consumed() const { return consumed_; }
    int status() const { return status_; }
    const std::string& method() const { return method_; }
    const std::string& target() const { return target_; }
    const std::string& version() const { return version_; }
    const std::string& body() const { return body_; }
    // Value of the first field named `name` (any case), trimmed; empty if none.
    std::string header(const std::string& name) const;
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

private:
    State refuse(int status);
    bool parseHead(const std::string& head);
    // Decodes the chunked body that starts at `from`; Incomplete until its last chunk.
    State readChunked(const std::string& in, std::size_t from);

    std::size_t maxSize_;
    std::size_t consumed_ = 0;
    bool headRead_ = false;
    int status_ = 0;
    std::string method_;
    std::string target_;
    std::string version_;
    std::string body_;
    std::vector<std::pair<std::string, std::string>> headers_;   // names lower-case
};

} // namespace sim
