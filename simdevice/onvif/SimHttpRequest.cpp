/*
 * Frames one HTTP request at the front of a growing buffer without keeping any parse position
 * between calls. read() starts over each time: it finds the blank line that ends the head, splits
 * the head with parseHead(), then takes the body by length or through readChunked(). Incomplete
 * means the caller must come back with the same bytes plus more. The accessors show the result of
 * the latest read(), and consumed() is set only when that read was Complete.
 */
#include "simdevice/onvif/SimHttpRequest.h"

#include <algorithm>
#include <cctype>

namespace sim {
namespace {

// Bounds the request head, and also an unfinished line in the trailer after a chunked body.
// Without it a peer that never sends the line end would make the buffer grow on and on.
constexpr std::size_t kMaxHead = 32 * 1024;
constexpr std::size_t kMaxChunkLine = 1024;

std::string lower(std::string text)
{
    for (auto& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::string();
    return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

bool isTokenChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
}

// A decimal length of digits only; false for anything else or one past `max`.
bool parseLength(const std::string& text, std::size_t max, std::size_t* length, bool* tooLarge)
{
    // Nineteen digits is the longest text taken, because the largest such number,
    // 9999999999999999999, still fits a 64-bit size_t. The sum below therefore cannot wrap round
    // to a small length there.
    if (text.empty() || text.size() > 19)
        return false;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + std::size_t(c - '0');
    }
    *tooLarge = value > max;
    *length = value;
    return true;
}

} // namespace

std::string SimHttpRequest::header(const std::string& name) const
{
    const std::string key = lower(name);
    for (const auto& field : headers_)
        if (field.first == key)
            return field.second;
    return std::string();
}

bool SimHttpRequest::expectsContinue() const
{
    // headRead_ comes first because headers_ may still hold fields of an earlier read, or the part
    // of a bad head that was parsed before it failed.
    return headRead_ && version_ == "HTTP/1.1" && lower(header("expect")) == "100-continue";
}

SimHttpRequest::State SimHttpRequest::refuse(int status)
{
    status_ = status;
    return State::Refused;
}

// Takes the head without its closing blank line, so the last field has no line end of its own. The
// request line must be method, target and version with one space between each; the search from
// both ends puts surplus spaces into the target, where they are refused.
bool SimHttpRequest::parseHead(const std::string& head)
{
    headers_.clear();
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t lastSpace = requestLine.rfind(' ');
    if (firstSpace == std::string::npos || lastSpace == firstSpace)
        return false;
    method_ = requestLine.substr(0, firstSpace);
    target_ = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    version_ = requestLine.substr(lastSpace + 1);
    if (method_.empty() || !std::all_of(method_.begin(), method_.end(), isTokenChar) || target_.empty()
        || target_.find(' ') != std::string::npos || (version_ != "HTTP/1.1" && version_ != "HTTP/1.0"))
        return false;
    while (lineEnd != std::string::npos) {
        const std::size_t begin = lineEnd + 2;
        lineEnd = head.find("\r\n", begin);
        const std::string line = head.substr(begin, lineEnd == std::string::npos ? std::string::npos : lineEnd - begin);
        // No folded lines, and no blank between a field's name and its colon.
        const std::size_t colon = line.find(':');
        // The missing colon has to be ruled out before the range check, which uses the position as
        // an offset into the line.
        if (colon == 0 || colon == std::string::npos
            || !std::all_of(line.begin(), line.begin() + std::ptrdiff_t(colon), isTokenChar))
            return false;
        headers_.emplace_back(lower(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return true;
}

SimHttpRequest::State SimHttpRequest::read(const std::string& in)
{
    // The results of the last call are cleared first, since a caller may read the same request
    // several times while its body arrives.
    status_ = 0;
    consumed_ = 0;
    headRead_ = false;
    body_.clear();
    const std::size_t headEnd = in.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return in.size() > kMaxHead ? refuse(431) : State::Incomplete;
    if (headEnd > kMaxHead)
        return refuse(431);
    if (!parseHead(in.substr(0, headEnd)))
        return refuse(400);
    headRead_ = true;
    std::vector<std::string> lengths;
    std::vector<std::string> codings;
    for (const auto& field : headers_) {
        if (field.first == "content-length")
            lengths.push_back(field.second);
        else if (field.first == "transfer-encoding")
            codings.push_back(lower(field.second));
    }
    const std::size_t bodyStart = headEnd + 4;
    if (!codings.empty()) {
        // A length beside a coding is how requests get smuggled: refused.
        if (!lengths.empty())
            return refuse(400);
        // "chunked" alone can be decoded here, so a list such as "gzip, chunked" gets 501 as well.
        if (codings.size() != 1 || codings.front() != "chunked")
            return refuse(501);
        return readChunked(in, bodyStart);
    }
    std::size_t length = 0;
    for (const auto& text : lengths) {
        std::size_t value = 0;
        bool tooLarge = false;
        // Repeated lengths pass only when they agree: 5 and 5 give 5, while 5 and 6 give 400. The
        // address comparison spots the first entry, which has nothing before it to agree with.
        if (!parseLength(text, maxSize_, &value, &tooLarge) || (&text != &lengths.front() && value != length))
            return refuse(400);
        if (tooLarge)
            return refuse(413);
        length = value;
    }
    if (in.size() < bodyStart + length)
        return State::Incomplete;
    body_ = in.substr(bodyStart, length);
    consumed_ = bodyStart + length;
    return State::Complete;
}

// Walks the chunks from the start of the body, adding each to body_, which read() has emptied. For
// "5;x=1" the size is 5: the walk checks that five bytes and a line end are there, copies the five
// and moves on by seven.
SimHttpRequest::State SimHttpRequest::readChunked(const std::string& in, std::size_t from)
{
    std::size_t at = from;
    for (;;) {
        const std::size_t lineEnd = in.find("\r\n", at);
        if (lineEnd == std::string::npos)
            return in.size() - at > kMaxChunkLine ? refuse(400) : State::Incomplete;
        const std::string line = in.substr(at, std::min(in.find(';', at), lineEnd) - at);   // extensions ignored
        const std::string size = trimmed(line);
        // At most eight hex digits, so the value ends at 0xFFFFFFFF and stoul has neither bad text
        // nor an overflow to throw for.
        if (size.empty() || size.size() > 8 || !std::all_of(size.begin(), size.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c));
            }))
            return refuse(400);
        const std::size_t chunk = std::stoul(size, nullptr, 16);
        at = lineEnd + 2;
        if (chunk == 0)
            break;
        // Checked before the chunk has arrived, so an oversized body is refused on its announced
        // size instead of being buffered first.
        if (body_.size() + chunk > maxSize_)
            return refuse(413);
        if (in.size() < at + chunk + 2)
            return State::Incomplete;
        if (in.compare(at + chunk, 2, "\r\n") != 0)
            return refuse(400);
        body_.append(in, at, chunk);
        at += chunk + 2;
    }
    // Trailer fields, then the blank line that ends the request.
    for (;;) {
        // Trailer fields are skipped, not added to headers_. An empty line, where the line end
        // sits right at the current position, closes the request.
        const std::size_t lineEnd = in.find("\r\n", at);
        if (lineEnd == std::string::npos)
            return in.size() - at > kMaxHead ? refuse(431) : State::Incomplete;
        const bool last = lineEnd == at;
        at = lineEnd + 2;
        if (last)
            break;
    }
    consumed_ = at;
    return State::Complete;
}

} // namespace sim
