/*
 * Carries datagrams and TCP connections between loopback clients and simulated devices, in one of
 * two layouts. Unshared, each device has its own sockets beside a group socket, and a 250 ms timer
 * rebinds them when addresses change. Shared, one wildcard UDP socket and a set of listeners on
 * one port serve every device, and the destination address of each packet or connection picks the
 * device. Both hand data to the same handlers, with device -1 meaning a probe to the whole group.
 * joinMulticast has to precede start, which registers the watches before it runs the main loop.
 */
#include "simdevice/ktnet/SimLibRoad.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace sim {

namespace {

// Larger than the biggest possible UDP payload over IPv4 (65507 bytes), so a datagram is never cut
// off.
constexpr std::size_t kDatagramBuffer = 65536;

// On the heap, made by the loops that read datagrams: a thread_local array sat
// in the static TLS of every thread, and glibc zeroes that for each of the
// simulator's five hundred web threads too (about 64 MiB touched at start).
char* datagramBuffer()
{
    // Each reading thread reuses its one buffer, so a handler must copy whatever it needs beyond
    // its own return.
    static thread_local std::unique_ptr<char[]> buffer;
    if (!buffer)
        buffer.reset(new char[kDatagramBuffer]);
    return buffer.get();
}

} // namespace

SimLibRoad::SimLibRoad(std::string name, int udpPort) : name_(std::move(name)), udpPort_(udpPort) {}

SimLibRoad::~SimLibRoad()
{
    stop();
}

// In the unshared layout a failed bind is not an error: it is noted in info_ and, for the device
// sockets, retried by the timer. Only a loop that does not start makes this return false.
// startShared is stricter.
bool SimLibRoad::start(SimRegistry& registry, DatagramHandler onDatagram, PortOf tcpPort, AcceptHandler onAccept,
                       std::string* error, bool shared)
{
    // Kept as a pointer and used for as long as the road runs, so the registry must outlive it.
    registry_ = &registry;
    if (shared)
        return startShared(std::move(onDatagram), std::move(tcpPort), std::move(onAccept), error);
    const std::uint32_t group = searchGroupAddress(registry);
    groupFd_ = bindSocket(SOCK_DGRAM, group, udpPort_);
    if (groupFd_ >= 0) {
        const int fd = groupFd_;
        // -1 tells the handler that the probe was for the group, so fanOut will answer for every
        // device.
        loop_.watch(fd, EPOLLIN, [onDatagram, fd](std::uint32_t) { drain(fd, -1, onDatagram); });
    }
    const int port = udpPort_;
    udp_ = std::make_unique<DeviceSockets>(loop_, registry, SOCK_DGRAM, [port](const SimDeviceState&) { return port; },
                                           [this, onDatagram](std::size_t device, int fd) {
                                               loop_.watch(fd, EPOLLIN, [onDatagram, device, fd](std::uint32_t) {
                                                   drain(fd, int(device), onDatagram);
                                               });
                                           });
    // DeviceSockets belongs to the loop thread; calling it from here works because the loop has
    // not been started yet.
    bool bound = udp_->refresh();
    bindMulticast(onDatagram);
    // An empty function means the service wants no TCP, and tcp_ stays null; armRefresh checks for
    // that.
    if (tcpPort) {
        tcp_ = std::make_unique<DeviceSockets>(loop_, registry, SOCK_STREAM, tcpPort,
                                               [this, onAccept](std::size_t device, int fd) {
                                                   loop_.watch(fd, EPOLLIN, [this, onAccept, device, fd](std::uint32_t) {
                                                       acceptAll(device, fd, onAccept);
                                                   });
                                               });
        // refresh stands on the left of && so that it runs even when no UDP socket could be bound.
        bound = tcp_->refresh() && bound;
    }
    info_ += " " + name_ + "_group=" + formatAddress(group) + (groupFd_ >= 0 ? "" : "(unbound)")
        + (bound ? "" : " " + name_ + "_devices=unbound");
    if (!loop_.start()) {
        *error = name_ + ": event loop";
        return false;
    }
    armRefresh();
    return true;
}

namespace {

// A socket on the wildcard address, limited to the loopback interface.
// `sharedPort`: further listeners may take the same port (SO_REUSEPORT).
int bindWildcardOnLo(int type, int port, bool sharedPort = false)
{
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (sharedPort)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    // The array's size includes the terminating zero, giving the option a proper interface name.
    const char lo[] = "lo";
    ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, lo, sizeof lo);
    // With one socket for many addresses, the packet info is the only way to learn which address a
    // datagram was sent to; drainShared depends on it.
    if (type == SOCK_DGRAM) {
        ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        // Four times the per-device size, 16 MiB requested, because this single queue takes the
        // traffic of all devices.
        int size = 4 * receiveBufferSize();
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(std::uint16_t(port));
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) < 0 || (type == SOCK_STREAM && ::listen(fd, 4096) < 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// A taken UDP port is fatal here, unlike in the unshared layout, because no other socket could
// answer in its place.
bool SimLibRoad::startShared(DatagramHandler onDatagram, PortOf tcpPort, AcceptHandler onAccept, std::string* error)
{
    shared_ = true;
    group_ = searchGroupAddress(*registry_);
    sharedUdp_ = bindWildcardOnLo(SOCK_DGRAM, udpPort_);
    if (sharedUdp_ < 0) {
        *error = name_ + ": UDP port " + std::to_string(udpPort_) + " is taken";
        return false;
    }
    // A second name for the same descriptor, not another socket, so it must not be closed
    // separately.
    groupFd_ = sharedUdp_;
    loop_.watch(sharedUdp_, EPOLLIN, [this, onDatagram](std::uint32_t) { drainShared(onDatagram); });
    if (tcpPort) {
        // Any free port, so simulators in one namespace do not collide on it;
        // the service gives it to every device (sharedTcpPort()).
        sharedTcp_ = bindWildcardOnLo(SOCK_STREAM, 0, true);
        // The listener was bound to port 0, so the port the kernel chose has to be read back
        // before further listeners can join it.
        sockaddr_in at{};
        socklen_t len = sizeof at;
        if (sharedTcp_ < 0 || ::getsockname(sharedTcp_, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
            *error = name_ + ": no TCP listener";
            return false;
        }
        sharedTcpPort_ = ntohs(at.sin_port);
        const int first = sharedTcp_;
        loop_.watch(first, EPOLLIN, [this, first, onAccept](std::uint32_t) { acceptShared(first, onAccept); });
        // Thousands of devices behind one listener would share one accept
        // queue and one thread; real devices each have their own. The kernel
        // spreads connections over these listeners, each on a worker loop.
        for (std::size_t i = 0; i < kWorkers; ++i) {
            // Sharing the port works because the first listener was opened with SO_REUSEPORT too;
            // Linux requires it on each socket of the group. If one of these fails, the listeners
            // made so far carry on.
            const int fd = bindWildcardOnLo(SOCK_STREAM, sharedTcpPort_, true);
            if (fd < 0)
                break;
            SimEventLoop& loop = worker();
            // The watch is registered from a task on the worker's own loop, not from this thread,
            // as that loop is already running.
            loop.after(0, [this, &loop, fd, onAccept] {
                loop.watch(fd, EPOLLIN, [this, fd, onAccept](std::uint32_t) { acceptShared(fd, onAccept); });
            });
        }
    }
    bindMulticast(onDatagram);
    info_ += " " + name_ + "_group=" + formatAddress(group_) + " " + name_ + "_sockets=shared";
    if (!loop_.start()) {
        *error = name_ + ": event loop";
        return false;
    }
    return true;
}

// Does nothing until startShared has obtained a port. Each device is locked in turn while set
// runs, so set must not lock it again.
void SimLibRoad::setSharedTcpPort(const std::function<void(SimDeviceState&, int)>& set)
{
    if (sharedTcpPort_ <= 0)
        return;
    for (std::size_t i = 0; i < registry_->size(); ++i) {
        SimDeviceState& d = registry_->at(i);
        std::lock_guard<std::mutex> lock(d.mutex);
        set(d, sharedTcpPort_);
    }
}

// Reads until recvmsg fails, normally because the non-blocking queue is empty, so one wake-up
// handles a whole burst.
void SimLibRoad::drainShared(const DatagramHandler& onDatagram)
{
    char* buffer = datagramBuffer();
    for (;;) {
        sockaddr_in from{};
        iovec iov{buffer, kDatagramBuffer};
        char control[256];
        // Rebuilt for each datagram, because recvmsg overwrites the name and control lengths with
        // what it actually used.
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(sharedUdp_, &msg, 0);
        if (n < 0)
            return;
        if ((ntohl(from.sin_addr.s_addr) >> 24) != 127)
            continue;   // the simulator talks to loopback only
        // Stays 0 when no packet info arrives; such a datagram is dropped below unless a device is
        // found under address 0.
        std::uint32_t local = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                local = ntohl(reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c))->ipi_addr.s_addr);
        if (local == group_) {
            onDatagram(buffer, std::size_t(n), from, -1);
            continue;
        }
        SimDeviceState* d = registry_->find(local);
        if (d)
            onDatagram(buffer, std::size_t(n), from, d->index);
    }
}

void SimLibRoad::acceptShared(int listener, const AcceptHandler& onAccept)
{
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // The local address of the accepted connection is the one the client dialled, which
        // identifies the device behind the common listener.
        sockaddr_in local{};
        socklen_t len = sizeof local;
        SimDeviceState* d = nullptr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
            d = registry_->find(ntohl(local.sin_addr.s_addr));
        bool awake = false;
        if (d) {
            std::lock_guard<std::mutex> lock(d->mutex);
            // The address is compared again under the lock because the device may have moved since
            // the lookup; the connection would then belong to nobody.
            awake = d->address == ntohl(local.sin_addr.s_addr) && libAwake(*d);
        }
        if (!awake) {
            ::close(fd);   // no device there, or rebooting: nobody listens
            continue;
        }
        // From here the handler owns the descriptor. It runs on the loop of whichever listener
        // accepted, without the device's mutex, so calls for different connections can overlap.
        onAccept(std::size_t(d->index), fd);
    }
}

// Sends through the common socket but sets the source address for this one packet, so the client
// sees the reply come from the device it asked. The source port is the road's UDP port. A failed
// send is ignored, as with any lost datagram.
void SimLibRoad::sendFromAddress(std::uint32_t address, const std::string& bytes, const sockaddr_in& to)
{
    iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
    char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(address);
    // Copied instead of written through a cast pointer, because CMSG_DATA is not guaranteed to be
    // aligned for the struct.
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    ::sendmsg(sharedUdp_, &msg, 0);
}

// Only stores the values for bindMulticast, which runs inside start, so a later call has no effect
// on a running road. Interfaces are given by their own addresses in host byte order.
void SimLibRoad::joinMulticast(std::uint32_t group, std::vector<std::uint32_t> interfaces)
{
    multicastGroup_ = group;
    multicastInterfaces_ = std::move(interfaces);
}

void SimLibRoad::bindMulticast(const DatagramHandler& onDatagram)
{
    if (multicastGroup_ == 0 || multicastInterfaces_.empty())
        return;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Only the groups this socket joined, on the interfaces it joined them on.
    int off = 0;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(std::uint16_t(udpPort_));
    // Binding to the group address instead of the wildcard keeps unicast datagrams for the same
    // port away from this socket.
    at.sin_addr.s_addr = htonl(multicastGroup_);
    int joined = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
        // One successful join is enough; interfaces that refuse are passed over.
        for (std::uint32_t address : multicastInterfaces_) {
            ip_mreq request{};
            request.imr_multiaddr.s_addr = htonl(multicastGroup_);
            request.imr_interface.s_addr = htonl(address);
            if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0)
                ++joined;
        }
    }
    // Also reached when the bind failed, since nothing was joined then. The road runs on without
    // multicast and says so in info_.
    if (joined == 0) {
        ::close(fd);
        info_ += " " + name_ + "_multicast=unbound";
        return;
    }
    loop_.watch(fd, EPOLLIN, [onDatagram, fd](std::uint32_t) { drain(fd, -1, onDatagram); });
}

// Each round arms the next one after its work is done, so rounds never overlap and a moved device
// is reachable again after roughly a quarter of a second. The shared layout needs no timer, as it
// looks devices up for each packet.
void SimLibRoad::armRefresh()
{
    // Follows address and port changes of the devices.
    loop_.after(250, [this] {
        udp_->refresh();
        if (tcp_)
            tcp_->refresh();
        armRefresh();
    });
}

// Also called by the destructor, so it can run a second time after an explicit stop. The main loop
// is stopped first, then the workers under the lock that guards their list.
void SimLibRoad::stop()
{
    loop_.stop();
    std::lock_guard<std::mutex> lock(workersMutex_);
    for (auto& w : workers_)
        w->stop();
}

// Starts the workers on first use, so a road that never asks for one has no extra threads. Calls
// then go round in turn: with four workers they get 0, 1, 2, 3, 0. The lock covers both the
// creation and the counter.
SimEventLoop& SimLibRoad::worker()
{
    std::lock_guard<std::mutex> lock(workersMutex_);
    if (workers_.empty()) {
        for (std::size_t i = 0; i < kWorkers; ++i) {
            workers_.push_back(std::make_unique<SimEventLoop>());
            workers_.back()->start();
        }
    }
    return *workers_[nextWorker_++ % workers_.size()];
}

// Null on the road's main loop, so callers can tell whether they are already running on a worker.
SimEventLoop* SimLibRoad::currentWorker()
{
    SimEventLoop* loop = SimEventLoop::current();
    return loop == &loop_ ? nullptr : loop;
}

// Unshared counterpart of drainShared: the socket itself tells the device, so onlyDevice is passed
// through unchanged. An empty datagram (n is 0) still reaches the handler.
void SimLibRoad::drain(int fd, int onlyDevice, const DatagramHandler& onDatagram)
{
    char* buffer = datagramBuffer();
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, kDatagramBuffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return;
        if ((ntohl(from.sin_addr.s_addr) >> 24) != 127)
            continue;   // the simulator talks to loopback only
        onDatagram(buffer, std::size_t(n), from, onlyDevice);
    }
}

void SimLibRoad::acceptAll(std::size_t device, int listenFd, const AcceptHandler& onAccept)
{
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        {
            SimDeviceState& d = registry_->at(device);
            std::lock_guard<std::mutex> lock(d.mutex);
            // The kernel has already completed the handshake, so a rebooting device can only close
            // the connection. Leaving through continue also releases the lock.
            if (!libAwake(d)) {
                ::close(fd);   // rebooting: nobody listens
                continue;
            }
        }
        // Called after the lock's scope has ended, so the handler can lock the device itself. It
        // takes over the descriptor.
        onAccept(device, fd);
    }
}

// Does not wait: it passes each device's delay in milliseconds to answer, which has to do the
// scheduling. random_ is used without a lock, so group probes must be handled on one thread.
void SimLibRoad::fanOut(int onlyDevice, int spreadMs, const std::function<void(std::size_t, int)>& answer)
{
    // A device may be told to answer searches late (lib.searchDelayMs).
    auto ownDelay = [this](std::size_t i) {
        SimDeviceState& d = registry_->at(i);
        std::lock_guard<std::mutex> lock(d.mutex);
        return d.lib.searchDelayMs;
    };
    if (onlyDevice >= 0) {
        // A probe to a single device gets no random spread, only its configured delay.
        answer(std::size_t(onlyDevice), ownDelay(std::size_t(onlyDevice)));
        return;
    }
    // Both ends are included and spreadMs must not be negative. With spreadMs 200, a draw of 120
    // and a searchDelayMs of 1000, the device answers after 1120 ms.
    std::uniform_int_distribution<int> spread(0, spreadMs);
    for (std::size_t i = 0; i < registry_->size(); ++i)
        answer(i, spread(random_) + ownDelay(i));
}

void SimLibRoad::sendFrom(std::size_t device, const std::string& bytes, const sockaddr_in& to)
{
    if (shared_) {
        sendFromAddress(registry_->addressOf(device), bytes, to);
        return;
    }
    int fd = udp_->fd(device);
    // A device moved off loopback has no socket of its own, so its answer leaves from the group
    // address instead.
    if (fd < 0)
        fd = groupFd_;
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void SimLibRoad::sendFromGroup(std::size_t device, const std::string& bytes, const sockaddr_in& to)
{
    if (shared_) {
        sendFromAddress(group_, bytes, to);
        return;
    }
    // The reverse preference of sendFrom: the device's own socket is used only when the group
    // address could not be bound.
    const int fd = groupFd_ >= 0 ? groupFd_ : udp_->fd(device);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

} // namespace sim
