/*
 * Turns host names from the environment or from defaults, local interfaces and address ranges into
 * IPv4 targets for a device search. parseDottedQuad filters the texts, searchHosts picks their
 * source, and searchDestinations adds the port. DEVICE_SEARCH_HOSTS steers the whole search: it
 * replaces the default hosts, switches multicast interfaces off and limits ranges to loopback.
 */
#include "platform/devicelibs/SearchDestinations.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstdlib>
#include <set>
#include <sstream>

namespace devicelibs {

bool parseDottedQuad(const std::string& text, in_addr* out)
{
    int octets = 0;
    // -1 means no digit since the last dot, which is how "1..2.3" and a trailing dot are caught.
    int value = -1;
    unsigned long result = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (value == 0)
                return false;   // leading zero
            if (value < 0) {
                if (++octets > 4)
                    return false;
                value = 0;
            }
            value = value * 10 + (c - '0');
            // Checked after each digit, so value cannot overflow on a long run of digits.
            if (value > 255)
                return false;
        } else if (c == '.') {
            if (value < 0 || octets >= 4)
                return false;
            result = (result << 8) | unsigned(value);
            value = -1;
        } else {
            return false;
        }
    }
    if (octets != 4 || value < 0)
        return false;
    result = (result << 8) | unsigned(value);
    out->s_addr = htonl(std::uint32_t(result));
    return true;
}

std::string formatAddress(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::vector<in_addr> searchHosts(const std::vector<std::string>& defaults)
{
    std::vector<std::string> names;
    const char* env = std::getenv("DEVICE_SEARCH_HOSTS");
    if (env && *env) {
        std::stringstream stream(env);
        std::string item;
        while (std::getline(stream, item, ',')) {
            const auto first = item.find_first_not_of(" \t");
            const auto last = item.find_last_not_of(" \t");
            if (first != std::string::npos)
                names.push_back(item.substr(first, last - first + 1));
        }
    } else {
        // Defaults count only when the variable is unset or empty. A list with no valid address in
        // it yields no hosts.
        names = defaults;
    }
    std::vector<in_addr> hosts;
    for (const auto& name : names) {
        in_addr address{};
        if (parseDottedQuad(name, &address))
            hosts.push_back(address);
    }
    return hosts;
}

std::vector<sockaddr_in> searchDestinations(const std::vector<std::string>& defaults, unsigned short port)
{
    std::vector<sockaddr_in> destinations;
    for (const in_addr& host : searchHosts(defaults)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr = host;
        destinations.push_back(to);
    }
    return destinations;
}

std::vector<in_addr> multicastInterfaces()
{
    std::vector<in_addr> addresses;
    const char* env = std::getenv("DEVICE_SEARCH_HOSTS");
    if (env && *env)
        return addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    std::set<std::string> interfaces;
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        // The insert comes last, so only a usable IPv4 entry claims the interface name; further
        // addresses of that interface are then skipped.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP)
            || !(it->ifa_flags & IFF_MULTICAST) || !interfaces.insert(it->ifa_name).second)
            continue;
        addresses.push_back(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr);
    }
    ::freeifaddrs(list);
    return addresses;
}

std::vector<sockaddr_in> rangeSearchDestinations(std::uint32_t first, std::uint32_t last, unsigned short port)
{
    std::vector<sockaddr_in> destinations;
    // Both ends are included and in host byte order. An inverted or too large range gives an empty
    // list, not a shortened one.
    if (first > last || last - first >= kMaxRangeAddresses)
        return destinations;
    const bool loopbackOnly = std::getenv("DEVICE_SEARCH_HOSTS") != nullptr;
    for (std::uint64_t a = first; a <= last; ++a) {
        if (loopbackOnly && (a >> 24) != 127)
            continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(std::uint32_t(a));
        destinations.push_back(to);
    }
    return destinations;
}

} // namespace devicelibs
