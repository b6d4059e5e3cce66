#pragma once
// One UDP request/answer round on a library thread: a socket with a large
// receive buffer (a thousand devices answer within a few hundred ms), the
// request sent to every destination, and every datagram handed over until the
// deadline or until the job is stopped.

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace devicelibs {

class AsyncJob;

struct UdpRoundSpec {
    std::vector<sockaddr_in> destinations;
    std::vector<std::string> requests;     // each sent to every destination
    int repeats = 1;                       // sends of the request set, spread over the first 20% of the round
    std::chrono::milliseconds duration{2000};
    bool broadcast = false;                // SO_BROADCAST for real networks
    // A multicast destination gets the requests once through each of these
    // interfaces (their IPv4 addresses); empty: the routing table's choice.
    std::vector<in_addr> multicastInterfaces;
};

// Datagrams read but not handed over yet, at most (their bytes and their
// bookkeeping): far above what ten thousand answering devices queue, so only a
// host flooding the round reaches it; datagrams past it are dropped.
constexpr std::size_t kMaxQueuedDatagramBytes = 32 * 1024 * 1024;

// Runs the round; `onDatagram` gets each datagram and its sender. Returns
// false when the socket could not be opened or nothing could be sent.
// `dropped`, when given, gets the datagrams dropped because the queue was full.
bool runUdpRound(AsyncJob& job, const UdpRoundSpec& spec,
                 const std::function<void(const char* data, std::size_t size, const sockaddr_in& from)>& onDatagram,
                 std::size_t* dropped = nullptr);

// The round's socket (bound to any port, with the spec's options); -1 on failure.
int openRoundSocket(const UdpRoundSpec& spec, int extraTypeFlags = 0);
// Sends every request of the spec to every destination once; the sends that went out.
int sendRoundRequests(int fd, const UdpRoundSpec& spec);

// Receive buffer asked for on search sockets (the kernel caps it at rmem_max).
constexpr int kSearchReceiveBuffer = 8 * 1024 * 1024;

} // namespace devicelibs
