#include "simdevice/ktnet/SimLibRoad.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

namespace sim {

SimLibRoad::SimLibRoad(std::string name, int udpPort) : name_(std::move(name)), udpPort_(udpPort) {}

SimLibRoad::~SimLibRoad()
{
    stop();
}

bool SimLibRoad::start(SimRegistry& registry, DatagramHandler onDatagram, PortOf tcpPort, AcceptHandler onAccept,
                       std::string* error)
{
    registry_ = &registry;
    const std::uint32_t group = searchGroupAddress(registry);
    groupFd_ = bindSocket(SOCK_DGRAM, group, udpPort_);
    if (groupFd_ >= 0) {
        const int fd = groupFd_;
        loop_.watch(fd, EPOLLIN, [onDatagram, fd](std::uint32_t) { drain(fd, -1, onDatagram); });
    }
    const int port = udpPort_;
    udp_ = std::make_unique<DeviceSockets>(loop_, registry, SOCK_DGRAM, [port](const SimDeviceState&) { return port; },
                                           [this, onDatagram](std::size_t device, int fd) {
                                               loop_.watch(fd, EPOLLIN, [onDatagram, device, fd](std::uint32_t) {
                                                   drain(fd, int(device), onDatagram);
                                               });
                                           });
    bool bound = udp_->refresh();
    bindMulticast(onDatagram);
    if (tcpPort) {
        tcp_ = std::make_unique<DeviceSockets>(loop_, registry, SOCK_STREAM, tcpPort,
                                               [this, onAccept](std::size_t device, int fd) {
                                                   loop_.watch(fd, EPOLLIN, [this, onAccept, device, fd](std::uint32_t) {
                                                       acceptAll(device, fd, onAccept);
                                                   });
                                               });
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
    at.sin_addr.s_addr = htonl(multicastGroup_);
    int joined = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
        for (std::uint32_t address : multicastInterfaces_) {
            ip_mreq request{};
            request.imr_multiaddr.s_addr = htonl(multicastGroup_);
            request.imr_interface.s_addr = htonl(address);
            if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0)
                ++joined;
        }
    }
    if (joined == 0) {
        ::close(fd);
        info_ += " " + name_ + "_multicast=unbound";
        return;
    }
    loop_.watch(fd, EPOLLIN, [onDatagram, fd](std::uint32_t) { drain(fd, -1, onDatagram); });
}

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

void SimLibRoad::stop()
{
    loop_.stop();
}

void SimLibRoad::drain(int fd, int onlyDevice, const DatagramHandler& onDatagram)
{
    static thread_local char buffer[65536];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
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
            if (!libAwake(d)) {
                ::close(fd);   // rebooting: nobody listens
                continue;
            }
        }
        onAccept(device, fd);
    }
}

void SimLibRoad::fanOut(int onlyDevice, int spreadMs, const std::function<void(std::size_t, int)>& answer)
{
    // A device may be told to answer searches late (lib.searchDelayMs).
    auto ownDelay = [this](std::size_t i) {
        SimDeviceState& d = registry_->at(i);
        std::lock_guard<std::mutex> lock(d.mutex);
        return d.lib.searchDelayMs;
    };
    if (onlyDevice >= 0) {
        answer(std::size_t(onlyDevice), ownDelay(std::size_t(onlyDevice)));
        return;
    }
    std::uniform_int_distribution<int> spread(0, spreadMs);
    for (std::size_t i = 0; i < registry_->size(); ++i)
        answer(i, spread(random_) + ownDelay(i));
}

void SimLibRoad::sendFrom(std::size_t device, const std::string& bytes, const sockaddr_in& to)
{
    int fd = udp_->fd(device);
    if (fd < 0)
        fd = groupFd_;
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void SimLibRoad::sendFromGroup(std::size_t device, const std::string& bytes, const sockaddr_in& to)
{
    const int fd = groupFd_ >= 0 ? groupFd_ : udp_->fd(device);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

} // namespace sim
