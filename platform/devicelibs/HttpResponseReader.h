#pragma once
// Reads one HTTP/1.x response from a device, strictly and within fixed
// bounds: the answer is untrusted input. Bodies by Content-Length, chunked or
// up to the close; interim 1xx answers skipped; anything malformed (a bad or
// conflicting Content-Length, a folded or oversized header, a broken chunk)
// fails the response rather than guessing.

#include <cstddef>
#include <cstdint>
#include <string>

namespace devicelibs {

class HttpResponseReader final {
public:
    // Status line, headers and trailers together.
    static constexpr std::size_t kMaxHeaderBytes = 32 * 1024;
    // As much as the libcurl road keeps of a reply.
    static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

    enum class State { Reading, Done, Failed };

    // Ready for the next response (a kept connection's next request).
    void reset();
    // Takes the next bytes from the connection; Done once the response is whole.
    State feed(const char* data, std::size_t size);
    // The peer closed: Done for a body that runs to the close, else Failed.
    State closed();

    State state() const { return m_state; }
    // Some byte of this response arrived.
    bool started() const { return m_started; }
    int status() const { return m_status; }
    // The connection may carry another request: HTTP/1.1 without "close"
    // (HTTP/1.0 only with "keep-alive"), a delimited body, nothing after it.
    bool keepAlive() const { return m_state == State::Done && m_keepAlive; }
    std::string takeBody() { return std::move(m_body); }
    // The first WWW-Authenticate value of a Digest challenge, else empty.
    const std::string& digestChallenge() const { return m_digestChallenge; }

private:
    enum class Phase { StatusLine, Headers, Length, ChunkSize, ChunkData, ChunkEnd, Trailers, UntilClose };
    void parse();
    // One line from m_in at m_pos (without its CR LF); false until it is whole.
    bool takeLine(std::string* line, std::size_t limit);
    bool statusLine(const std::string& line);
    bool headerLine(const std::string& line);
    bool headersDone();
    bool chunkSizeLine(const std::string& line);
    bool takeBodyBytes(std::size_t count);
    void fail() { m_state = State::Failed; }

    State m_state = State::Reading;
    Phase m_phase = Phase::StatusLine;
    std::string m_in;            // bytes not parsed yet
    std::size_t m_pos = 0;
    std::size_t m_headerBytes = 0;
    bool m_started = false;
    bool m_interim = false;      // reading a 1xx answer's headers
    bool m_http11 = false;
    int m_status = 0;
    bool m_close = false;
    bool m_keepAliveAsked = false;
    bool m_keepAlive = false;
    bool m_chunked = false;
    bool m_hasLength = false;
    std::uint64_t m_length = 0;
    std::uint64_t m_remaining = 0;
    std::string m_body;
    std::string m_digestChallenge;
};

} // namespace devicelibs
