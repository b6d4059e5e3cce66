/*
 * Runs a small HTTP/1.1 server on its own thread, which takes one connection at a time, reads one
 * full request and answers it from a queue. The test thread fills that queue and copies out the
 * recorded requests, while the serving thread pops the one and appends to the other, so both lists
 * are shared under one mutex. Replies are matched to requests by arrival order alone, not by path.
 */
#pragma once
// A loopback HTTP server that answers each request with the next canned
// reply (status and body) and keeps what it received: a device whose replies
// a test writes byte for byte, malformed ones included.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/LoopbackListener.h"

namespace optest {

class CannedHttpServer final
{
public:
    struct Request { std::string path; std::string body; };

    CannedHttpServer()
    {
        // The socket listens before the thread starts, so serve() finds a valid descriptor and
        // port() is usable once the constructor returns.
        m_fd = testutil::listenOnLoopback(&m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~CannedHttpServer()
    {
        // The flag is set before the socket is shut down: serve() reads it when accept() fails,
        // and would loop again if it were still false.
        m_stop.store(true);
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    CannedHttpServer(const CannedHttpServer&) = delete;
    CannedHttpServer& operator=(const CannedHttpServer&) = delete;

    int port() const { return m_port; }
    // Replies in the order requests will come; an exhausted list answers 404.
    void setReplies(std::vector<std::pair<int, std::string>> replies)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies.assign(replies.begin(), replies.end());
        // Earlier requests are dropped with the old replies, so requests() afterwards holds what
        // came since this call.
        m_requests.clear();
    }
    std::vector<Request> requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    void serve()
    {
        for (;;) {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0) {
                if (m_stop.load())
                    return;
                continue;
            }
            answer(client);
            ::close(client);
        }
    }

    void answer(int client)
    {
        std::string in;
        char buffer[4096];
        std::size_t headerEnd = std::string::npos;
        std::size_t length = 0;
        while (true) {
            if (headerEnd == std::string::npos) {
                headerEnd = in.find("\r\n\r\n");
                if (headerEnd != std::string::npos) {
                    std::string lower = in.substr(0, headerEnd);
                    for (char& c : lower)
                        c = char(std::tolower(static_cast<unsigned char>(c)));
                    const std::size_t at = lower.find("content-length:");
                    // The 15 skips "content-length:" itself, and stoul passes over the blank after
                    // it. Without the header the length stays 0 and the request ends at the blank
                    // line.
                    if (at != std::string::npos)
                        length = std::stoul(lower.substr(at + 15));
                }
            }
            if (headerEnd != std::string::npos && in.size() >= headerEnd + 4 + length)
                break;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            in.append(buffer, std::size_t(n));
        }
        // For "POST /a HTTP/1.1" the first blank is at 4, so the path starts at 5 and runs to the
        // blank at 7.
        const std::size_t pathStart = in.find(' ') + 1;
        Request request{in.substr(pathStart, in.find(' ', pathStart) - pathStart), in.substr(headerEnd + 4, length)};
        std::pair<int, std::string> reply{404, std::string()};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Recorded before the reply is sent, so a client that has its answer will find its
            // request in requests().
            m_requests.push_back(request);
            if (!m_replies.empty()) {
                reply = m_replies.front();
                m_replies.pop_front();
            }
        }
        const std::string out = "HTTP/1.1 " + std::to_string(reply.first) + " X\r\nContent-Type: application/json\r\n"
            + "Content-Length: " + std::to_string(reply.second.size()) + "\r\nConnection: close\r\n\r\n" + reply.second;
        ::send(client, out.data(), out.size(), MSG_NOSIGNAL);
    }

    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::deque<std::pair<int, std::string>> m_replies;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

} // namespace optest
