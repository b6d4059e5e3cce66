/*
 * Sends prepared bytes over one blocking connection and collects the answers until a deadline, a
 * quiet spell or the peer's close ends the exchange. Received bytes gather in one buffer, from
 * which complete answers are cut after every read. Whatever never forms a complete answer is not
 * reported.
 */
#include "RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace testutil {
namespace {

using Clock = std::chrono::steady_clock;

// Takes whole answers off the front of `in`.
void takeAnswers(std::string* in, std::vector<HttpAnswer>* answers)
{
    for (;;) {
        const std::size_t headEnd = in->find("\r\n\r\n");
        // Incomplete heads stay in the buffer for the next call. Bytes that do not begin with this
        // version prefix also stay, and nothing behind them is taken.
        if (headEnd == std::string::npos || in->compare(0, 9, "HTTP/1.1 ") != 0)
            return;
        HttpAnswer answer;
        answer.status = std::atoi(in->c_str() + 9);
        std::size_t at = in->find("\r\n") + 2;
        // The bound includes the CRLF that ends the last header. For "HTTP/1.1 200 OK" with no
        // headers, headEnd is 15 and at is already 17, so the loop does not run.
        while (at < headEnd + 2) {
            const std::size_t end = in->find("\r\n", at);
            const std::string line = in->substr(at, end - at);
            const std::size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            const std::size_t value = colon == std::string::npos ? std::string::npos : line.find_first_not_of(' ', colon + 1);
            // A line without a colon or with an empty value is left out. A repeated name keeps its
            // last value.
            if (value != std::string::npos)
                answer.headers[name] = line.substr(value);
            at = end + 2;
        }
        // A missing length reads as 0, and the lookup itself then adds an empty content-length
        // entry to the headers.
        const std::size_t length = std::size_t(std::strtoul(answer.headers["content-length"].c_str(), nullptr, 10));
        // Nothing has been erased yet, so the head is parsed afresh when more of the body arrives.
        if (in->size() < headEnd + 4 + length)
            return;
        answer.body = in->substr(headEnd + 4, length);
        in->erase(0, headEnd + 4 + length);
        answers->push_back(std::move(answer));
    }
}

} // namespace

RawHttpExchange rawHttp(const std::string& ip, int port, const std::string& bytes, std::size_t expected, int timeoutMs,
                        int settleMs)
{
    RawHttpExchange result;
    // Taken before connecting, so the time to connect counts towards both timeoutMs and
    // closedAfterMs.
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0)
            ::close(fd);
        return result;
    }
    result.connected = true;
    // With no bytes to send the call just watches what the peer does with an idle connection.
    if (!bytes.empty())
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string in;
    const auto end = start + std::chrono::milliseconds(timeoutMs);
    // No settling limit applies until the expected answers are in; until then only the overall
    // deadline counts.
    auto settleEnd = Clock::time_point::max();
    while (Clock::now() < std::min(end, settleEnd)) {
        const auto until = std::min(end, settleEnd);
        pollfd p{fd, POLLIN, 0};
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        // At least 1 ms, since the clock may pass the limit after the loop test and a negative
        // timeout would make poll wait without end.
        if (::poll(&p, 1, std::max(left, 1)) <= 0)
            continue;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A receive error, such as a reset, counts as closed just like an orderly end.
        if (n <= 0) {
            result.closed = true;
            result.closedAfterMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        in.append(buffer, std::size_t(n));
        takeAnswers(&in, &result.answers);
        // Each further read restarts the quiet spell. With the default 300 ms, an answer at 40 ms
        // sets the end to 340 ms, and stray bytes at 200 ms move it to 500 ms.
        if (result.answers.size() >= expected)
            settleEnd = Clock::now() + std::chrono::milliseconds(settleMs);
    }
    ::close(fd);
    return result;
}

std::string soapPost(const std::string& path, const std::string& body, const std::string& extraHeaders)
{
    return "POST " + path + " HTTP/1.1\r\nHost: device\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
        + extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace testutil
