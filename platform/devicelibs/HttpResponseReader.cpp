/*
 * Parses one HTTP/1.x response step by step as bytes arrive, in pieces of any size. New bytes join
 * a buffer, and a phase machine takes whole lines or body bytes from it, going from the status
 * line through the headers to a body whose framing the headers decide. An incomplete line stays
 * buffered for the next call. Reading ends in Done or Failed, after which more bytes are ignored
 * until a reset. Whether the connection can be kept is settled at the end of the headers and
 * withdrawn if bytes follow the response.
 */
#include "platform/devicelibs/HttpResponseReader.h"

#include <algorithm>
#include <cstring>

namespace devicelibs {
namespace {

constexpr std::size_t kMaxChunkLine = 1024;

bool isTokenChar(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
        || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Visible text, spaces, tabs and obs-text; no other control character (a NUL
// or a lone CR could end a value early in a later reader).
bool isFieldText(const std::string& text, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    }
    return true;
}

// `b` must be lower case, since only `a` is folded. The range is half-open, and an empty one
// matches only an empty `b`.
bool equalsNoCase(const std::string& a, std::size_t from, std::size_t to, const char* b)
{
    const std::size_t n = std::strlen(b);
    if (to - from != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[from + i])) != b[i])
            return false;
    return true;
}

// Narrows the half-open range in place; text that is all blanks leaves it empty.
void trimSpaces(const std::string& text, std::size_t* from, std::size_t* to)
{
    while (*from < *to && (text[*from] == ' ' || text[*from] == '\t'))
        ++*from;
    while (*to > *from && (text[*to - 1] == ' ' || text[*to - 1] == '\t'))
        --*to;
}

// The -1 for a non-digit is how chunkSizeLine finds the end of the number.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Also drops unparsed bytes and the old body, so the body has to be taken first.
void HttpResponseReader::reset()
{
    *this = HttpResponseReader();
}

HttpResponseReader::State HttpResponseReader::feed(const char* data, std::size_t size)
{
    if (m_state != State::Reading || size == 0)
        return m_state;
    m_started = true;
    // A body by length goes straight to its place.
    if (m_phase == Phase::Length && m_pos == m_in.size()) {
        // Nothing is buffered here, so the bytes can skip m_in. The append needs no size check,
        // since headerLine refused a length above kMaxBodyBytes. With 10 bytes remaining and 12
        // given, 10 are kept and 2 are left over.
        const std::size_t take = std::size_t(std::min<std::uint64_t>(m_remaining, size));
        m_body.append(data, take);
        m_remaining -= take;
        data += take;
        size -= take;
        if (m_remaining == 0) {
            m_state = State::Done;
            if (size != 0)
                m_keepAlive = false;   // bytes nobody asked for: the connection is not trusted again
        }
        return m_state;
    }
    m_in.append(data, size);
    parse();
    // Erased once per call rather than per line, so a buffer of many headers is not shifted again
    // for each of them.
    if (m_pos > 0) {
        m_in.erase(0, m_pos);
        m_pos = 0;
    }
    return m_state;
}

HttpResponseReader::State HttpResponseReader::closed()
{
    if (m_state != State::Reading)
        return m_state;
    // Only a body without a length or chunks may end this way; in another phase the close cut the
    // response short or came before its first byte.
    if (m_phase == Phase::UntilClose) {
        m_keepAlive = false;
        m_state = State::Done;
    } else {
        fail();
    }
    return m_state;
}

// False has two meanings: the line is not whole yet, or the limit was passed and the state is
// Failed. parse returns in both cases.
bool HttpResponseReader::takeLine(std::string* line, std::size_t limit)
{
    const std::size_t end = m_in.find('\n', m_pos);
    if (end == std::string::npos) {
        // Without this, a device that never sends a line feed would make the buffer grow without
        // end.
        if (m_in.size() - m_pos > limit)
            fail();
        return false;
    }
    std::size_t lineEnd = end;
    if (lineEnd > m_pos && m_in[lineEnd - 1] == '\r')
        --lineEnd;
    // The limit counts the line end as well: with a limit of 2, CR LF passes, but "ab" and LF make
    // 3 bytes and fail.
    if (end + 1 - m_pos > limit) {
        fail();
        return false;
    }
    line->assign(m_in, m_pos, lineEnd - m_pos);
    m_pos = end + 1;
    return true;
}

// Runs until the response ends or the buffer holds too little for the next step. A chunked body
// with a 4-byte chunk goes ChunkSize (4), ChunkData, ChunkEnd, ChunkSize (0), Trailers, and the
// empty line there sets Done.
void HttpResponseReader::parse()
{
    std::string line;
    while (m_state == State::Reading) {
        switch (m_phase) {
        case Phase::StatusLine:
        case Phase::Headers:
        case Phase::Trailers: {
            const std::size_t before = m_pos;
            // The budget shrinks with each line taken, and takeLine refuses a line longer than
            // what is left, so the subtraction cannot wrap.
            if (!takeLine(&line, kMaxHeaderBytes - m_headerBytes))
                return;
            m_headerBytes += m_pos - before;
            bool ok = false;
            if (m_phase == Phase::StatusLine)
                ok = statusLine(line);
            else if (line.empty())
                ok = m_phase == Phase::Headers ? headersDone() : (m_state = State::Done, true);
            else
                ok = headerLine(line);   // a trailer is checked like a header, its value unused
            if (!ok)
                fail();
            break;
        }
        case Phase::Length:
        case Phase::ChunkData: {
            const std::size_t available = m_in.size() - m_pos;
            if (available == 0)
                return;
            // Takes no more than this body or chunk still needs; what follows is the chunk's line
            // end or excess bytes.
            const std::size_t take = std::size_t(std::min<std::uint64_t>(m_remaining, available));
            if (!takeBodyBytes(take))
                return;
            m_remaining -= take;
            if (m_remaining == 0) {
                if (m_phase == Phase::Length)
                    m_state = State::Done;
                else
                    m_phase = Phase::ChunkEnd;
            }
            break;
        }
        case Phase::ChunkEnd:
            // Only a line end may follow a chunk's data, and CR LF is 2 bytes; other text means
            // the chunk size was wrong.
            if (!takeLine(&line, 2))
                return;
            if (!line.empty())
                fail();
            else
                m_phase = Phase::ChunkSize;
            break;
        case Phase::ChunkSize:
            if (!takeLine(&line, kMaxChunkLine))
                return;
            if (!chunkSizeLine(line))
                fail();
            break;
        case Phase::UntilClose: {
            const std::size_t available = m_in.size() - m_pos;
            if (available == 0 || !takeBodyBytes(available))
                return;
            break;
        }
        }
    }
    if (m_state == State::Done && m_pos != m_in.size())
        m_keepAlive = false;   // bytes after the answer: the connection is not trusted again
}

bool HttpResponseReader::takeBodyBytes(std::size_t count)
{
    // Bounds chunked and until-close bodies, whose total is not known beforehand.
    if (m_body.size() + count > kMaxBodyBytes) {
        fail();
        return false;
    }
    m_body.append(m_in, m_pos, count);
    m_pos += count;
    return true;
}

// Positions are fixed: the minor version at 7, a space at 8, the code at 9 to 11. The reason is
// optional, so "HTTP/1.1 200" with its 12 characters passes. Members change only once the whole
// line is accepted.
bool HttpResponseReader::statusLine(const std::string& line)
{
    // "HTTP/1.x NNN reason": no HTTP/0.9, no other version.
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || (line[7] != '0' && line[7] != '1') || line[8] != ' ')
        return false;
    int status = 0;
    for (int i = 9; i < 12; ++i) {
        if (line[std::size_t(i)] < '0' || line[std::size_t(i)] > '9')
            return false;
        status = status * 10 + (line[std::size_t(i)] - '0');
    }
    if (status < 100 || status > 599 || status == 101)
        return false;   // no upgrade was asked for
    if (line.size() > 12 && (line[12] != ' ' || !isFieldText(line, 13, line.size())))
        return false;
    m_http11 = line[7] == '1';
    m_interim = status < 200;
    m_status = status;
    m_phase = Phase::Headers;
    return true;
}

bool HttpResponseReader::headerLine(const std::string& line)
{
    if (line[0] == ' ' || line[0] == '\t')
        return false;   // obsolete line folding
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    for (std::size_t i = 0; i < colon; ++i)
        if (!isTokenChar(static_cast<unsigned char>(line[i])))
            return false;   // also no space before the colon
    std::size_t from = colon + 1;
    std::size_t to = line.size();
    if (!isFieldText(line, from, to))
        return false;
    trimSpaces(line, &from, &to);
    // The syntax is checked by now, but the values of an interim answer or a trailer must not
    // change the framing of the real response.
    if (m_interim || m_phase == Phase::Trailers)
        return true;
    if (equalsNoCase(line, 0, colon, "content-length")) {
        // Digits only ("+5", "5, 5" or "0x10" is no length); more than we keep fails at once.
        if (from == to)
            return false;
        std::uint64_t value = 0;
        for (std::size_t i = from; i < to; ++i) {
            if (line[i] < '0' || line[i] > '9')
                return false;
            value = value * 10 + std::uint64_t(line[i] - '0');
            // Checked at each digit, so the value is still small before the next multiplication
            // and cannot overflow, however many digits come.
            if (value > kMaxBodyBytes)
                return false;
        }
        // The same length sent twice is accepted.
        if (m_hasLength && value != m_length)
            return false;   // two lengths that disagree
        m_hasLength = true;
        m_length = value;
    } else if (equalsNoCase(line, 0, colon, "transfer-encoding")) {
        // Only "chunked" alone: other codings are never asked for.
        if (m_chunked || !equalsNoCase(line, from, to, "chunked"))
            return false;
        m_chunked = true;
    } else if (equalsNoCase(line, 0, colon, "connection")) {
        // The value is a comma-separated list, and unknown words are ignored. If both "close" and
        // "keep-alive" come, headersDone lets "close" win.
        std::size_t at = from;
        while (at < to) {
            std::size_t end = line.find(',', at);
            if (end == std::string::npos || end > to)
                end = to;
            std::size_t a = at, b = end;
            trimSpaces(line, &a, &b);
            if (equalsNoCase(line, a, b, "close"))
                m_close = true;
            else if (equalsNoCase(line, a, b, "keep-alive"))
                m_keepAliveAsked = true;
            at = end + 1;
        }
    } else if (equalsNoCase(line, 0, colon, "www-authenticate")) {
        // The 7 characters include the space after the scheme, and something must follow them.
        // Other schemes are passed over, and a later Digest challenge does not replace the first.
        if (m_digestChallenge.empty() && to - from > 7 && equalsNoCase(line, from, from + 7, "digest "))
            m_digestChallenge.assign(line, from, to - from);
    }
    return true;
}

// The order decides the framing: 204 and 304 have no body whatever their headers say, then chunks
// go before a length, and a length before reading to the close.
bool HttpResponseReader::headersDone()
{
    if (m_interim) {
        // 100 Continue and the like: the real answer follows.
        m_interim = false;
        // m_headerBytes is not reset, so a device sending interim answers without end runs out of
        // the header budget and fails.
        m_phase = Phase::StatusLine;
        return true;
    }
    m_keepAlive = !m_close && (m_http11 || m_keepAliveAsked);
    if (m_status == 204 || m_status == 304) {
        m_state = State::Done;
        return true;
    }
    if (m_chunked) {
        // Both framings at once: the chunks count, and the connection is not kept.
        if (m_hasLength)
            m_keepAlive = false;
        m_phase = Phase::ChunkSize;
        return true;
    }
    if (m_hasLength) {
        if (m_length > kMaxBodyBytes)
            return false;
        m_remaining = m_length;
        m_phase = Phase::Length;
        if (m_remaining == 0)
            m_state = State::Done;
        return true;
    }
    // With neither framing, the close is the only end mark, so the connection cannot serve another
    // request.
    m_keepAlive = false;
    m_phase = Phase::UntilClose;
    return true;
}

bool HttpResponseReader::chunkSizeLine(const std::string& line)
{
    std::size_t i = 0;
    std::uint64_t size = 0;
    while (i < line.size() && hexValue(line[i]) >= 0) {
        // At most eight hex digits, leading zeros included, keep the size within 32 bits. "1a"
        // gives 1 * 16 + 10 = 26.
        if (i >= 8)
            return false;
        size = size * 16 + std::uint64_t(hexValue(line[i]));
        ++i;
    }
    if (i == 0)
        return false;
    // Chunk extensions are allowed and ignored.
    std::size_t rest = i;
    while (rest < line.size() && (line[rest] == ' ' || line[rest] == '\t'))
        ++rest;
    if (rest < line.size() && (line[rest] != ';' || !isFieldText(line, rest, line.size())))
        return false;
    // Refuses an oversized chunk before its data is read. The body never exceeds kMaxBodyBytes, so
    // the subtraction cannot wrap; with 1000000 bytes held, a chunk of up to 48576 still fits.
    if (size > kMaxBodyBytes - m_body.size())
        return false;
    if (size == 0) {
        // The zero chunk ends the data but not the response: Done waits for the empty line after
        // any trailers.
        m_phase = Phase::Trailers;
        return true;
    }
    m_remaining = size;
    m_phase = Phase::ChunkData;
    return true;
}

} // namespace devicelibs
