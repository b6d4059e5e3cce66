/*
 * Opens IPv4 TCP connections with a bounded wait, closes them, and draws random 32-bit values.
 * connectTcp() hands the descriptor to its caller, who ends it with closeSocket(); that call sets
 * the variable to -1, so a second call does nothing. The descriptor stays non-blocking after
 * connecting, so readers and writers have to poll.
 */
#include "platform/devicelibs/NetClientSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/devicelibs/SearchDestinations.h"

namespace devicelibs {

int connectTcp(const std::string& ip, int port, int timeoutMs)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    if (port <= 0 || port > 65535 || !parseDottedQuad(ip, &to.sin_addr))
        return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (rc < 0 && errno == EINPROGRESS) {
        pollfd pfd{fd, POLLOUT, 0};
        rc = ::poll(&pfd, 1, timeoutMs) == 1 ? 0 : -1;
        // A finished attempt makes the socket writable whether it worked or not, so SO_ERROR tells
        // a refused connection from an open one.
        if (rc == 0) {
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            rc = error == 0 ? 0 : -1;
        }
    }
    if (rc < 0) {
        ::close(fd);
        return -1;
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void closeSocket(int& fd)
{
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    fd = -1;
}

unsigned int randomU32()
{
    unsigned int value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
        value = unsigned(::getpid()) ^ unsigned(reinterpret_cast<std::uintptr_t>(&value));
    return value;
}

} // namespace devicelibs
