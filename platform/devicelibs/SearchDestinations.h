#pragma once
// Where a search road sends its probes. On a real network: the broadcast
// address and the road's multicast group. The environment variable
// DEVICE_SEARCH_HOSTS (comma-separated IPv4 addresses) replaces every such
// destination on every road, e.g. 127.0.0.1 for the simulated devices.

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace devicelibs {

// UDP ports of the three search roads.
constexpr unsigned short kNetSearchPort = 9010;
constexpr unsigned short kWrapperSearchPort = 9011;
constexpr unsigned short kOnvifDiscoveryPort = 3702;

constexpr const char* kNetSearchGroup = "239.255.42.42";
constexpr const char* kWrapperSearchGroup = "239.255.42.43";
constexpr const char* kOnvifDiscoveryGroup = "239.255.255.250";

// Addresses from the environment, or `defaults` when it is unset or empty.
// Entries that are not dotted quads are skipped.
std::vector<in_addr> searchHosts(const std::vector<std::string>& defaults);
std::vector<sockaddr_in> searchDestinations(const std::vector<std::string>& defaults, unsigned short port);

// IPv4 addresses of the interfaces that are up and multicast-capable, one per
// interface, so a multicast probe can go out through each; empty while
// DEVICE_SEARCH_HOSTS is set (it replaces every destination).
std::vector<in_addr> multicastInterfaces();

// A point-to-point search probes at most this many addresses.
constexpr std::uint32_t kMaxRangeAddresses = 65536;
// One destination on port per address of first..last (host order); none for a
// reversed or too large range. Under DEVICE_SEARCH_HOSTS (tests, simulator)
// only loopback addresses are kept, so nothing leaves the machine.
std::vector<sockaddr_in> rangeSearchDestinations(std::uint32_t first, std::uint32_t last, unsigned short port);

// Parses a strict dotted quad.
bool parseDottedQuad(const std::string& text, in_addr* out);
std::string formatAddress(in_addr address);

} // namespace devicelibs
