#pragma once
// The sockets of one device-library road in the simulator: a UDP socket on the
// search group address (a probe there reaches every device), one UDP socket
// and optionally one TCP listener per device, re-bound when a network change
// moves the device, all served by one event-loop thread.

#include <netinet/in.h>

#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "simdevice/SimRegistry.h"
#include "simdevice/ktnet/SimEventLoop.h"
#include "simdevice/ktnet/SimLibDevice.h"

namespace sim {

class SimLibRoad final {
public:
    // One datagram from a loopback sender; onlyDevice -1: it came to the group.
    using DatagramHandler =
        std::function<void(const char* data, std::size_t size, const sockaddr_in& from, int onlyDevice)>;
    // A connection to the device, accepted while its library side is awake.
    using AcceptHandler = std::function<void(std::size_t device, int fd)>;
    using PortOf = std::function<int(const SimDeviceState&)>;

    SimLibRoad(std::string name, int udpPort);
    ~SimLibRoad();
    SimLibRoad(const SimLibRoad&) = delete;
    SimLibRoad& operator=(const SimLibRoad&) = delete;

    // `tcpPort` empty: no listeners. A road whose addresses are taken (another
    // simulator on the same block) still starts, and says so in readyInfo().
    // `shared`: one UDP socket and one TCP port for every device (see
    // SimOptions::sharedSockets; a few listeners share the port, so the accept
    // handler may run on the road's loop or a worker); a device's TCP port is
    // then the first device's.
    bool start(SimRegistry& registry, DatagramHandler onDatagram, PortOf tcpPort, AcceptHandler onAccept,
               std::string* error, bool shared = false);
    // Before start(): also receive datagrams sent to a multicast group on the
    // road's port, joined only on the interfaces with these addresses (host
    // order), so nothing outside them reaches the simulator. They count as
    // datagrams to the group (onlyDevice -1).
    void joinMulticast(std::uint32_t group, std::vector<std::uint32_t> interfaces);
    void stop();
    const std::string& readyInfo() const { return info_; }

    SimEventLoop& loop() { return loop_; }
    // One of a few loops for the CPU work of answers (unsealing a password),
    // taken in turn, so the road's one thread does not do every device's in a
    // row. Any thread; started on first use.
    SimEventLoop& worker();
    static constexpr std::size_t kWorkers = 8;
    // The worker loop whose thread calls this (one that accepted on a shared
    // port), or null.
    SimEventLoop* currentWorker();
    // Shared sockets: gives every device the shared listener's port (`set`
    // writes it into the device's state); nothing otherwise.
    void setSharedTcpPort(const std::function<void(SimDeviceState&, int)>& set);
    SimRegistry& registry() { return *registry_; }
    int groupFd() const { return groupFd_; }
    // Sends from the device's own address (the group socket when it has none).
    void sendFrom(std::size_t device, const std::string& bytes, const sockaddr_in& to);
    void sendFromGroup(std::size_t device, const std::string& bytes, const sockaddr_in& to);
    // A datagram to one device is answered by it at once (answer(device, 0));
    // one to the group by every device, each after a random delay of up to
    // spreadMs so that the answers do not all come together. Loop thread only.
    void fanOut(int onlyDevice, int spreadMs, const std::function<void(std::size_t device, int delayMs)>& answer);

private:
    void armRefresh();
    static void drain(int fd, int onlyDevice, const DatagramHandler& onDatagram);
    void drainShared(const DatagramHandler& onDatagram);
    void acceptShared(int listener, const AcceptHandler& onAccept);
    void sendFromAddress(std::uint32_t address, const std::string& bytes, const sockaddr_in& to);
    bool startShared(DatagramHandler onDatagram, PortOf tcpPort, AcceptHandler onAccept, std::string* error);
    void acceptAll(std::size_t device, int listenFd, const AcceptHandler& onAccept);

    void bindMulticast(const DatagramHandler& onDatagram);

    std::string name_;
    int udpPort_;
    std::uint32_t multicastGroup_ = 0;
    std::vector<std::uint32_t> multicastInterfaces_;
    SimRegistry* registry_ = nullptr;
    SimEventLoop loop_;
    std::mutex workersMutex_;
    std::vector<std::unique_ptr<SimEventLoop>> workers_;
    std::size_t nextWorker_ = 0;
    int groupFd_ = -1;
    bool shared_ = false;
    std::uint32_t group_ = 0;
    int sharedUdp_ = -1;
    int sharedTcp_ = -1;
    int sharedTcpPort_ = 0;
    std::unique_ptr<DeviceSockets> udp_;
    std::unique_ptr<DeviceSockets> tcp_;
    std::string info_;
    std::mt19937 random_{std::random_device{}()};
};

} // namespace sim
