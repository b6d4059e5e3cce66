#pragma once
// The address range of an extranet search, checked before anything is sent,
// and the requests of its two roads: the device library's point-to-point
// block and the wrapper's range request.
#include <QString>

#include <cstdint>
#include <string>

struct NetP2PSearchBlock;

namespace ExtranetRange {

// Most addresses one search asks (the device library's own bound).
constexpr std::uint32_t MaxAddresses = 65536;

// Refusals (language text numbers); Accepted when the range may be searched.
constexpr int Accepted = 79;
constexpr int NotAddressesText = 501;
constexpr int StartAfterEndText = 502;
constexpr int TooManyText = 503;

struct Verdict
{
    int text = Accepted;
    std::uint32_t first = 0; // host byte order
    std::uint32_t last = 0;
    std::uint64_t count = 0;
    bool accepted() const { return text == Accepted; }
};

// Both ends strict dotted IPv4 addresses (no leading zeros, nothing else, so
// never longer than the block's fields), start <= end, at most MaxAddresses.
Verdict check(const QString& start, const QString& end);

// The road of a search: the wrapper's range search in editions 42, 43 and 44
// and with the current protocol 0, else the device library's.
bool useWrapperRoad(int edition, int protocol);
// The searches' own time-out on a road, in milliseconds.
int protocolTimeoutMs(bool wrapperRoad);

// "oem type" of the range request: the edition's code, else "default".
std::string oemType(int edition);
// {"oem type", "start ip", "stop ip"} with the JSON library's default writer.
std::string wrapperRequest(int edition, const QString& start, const QString& end);
// The point-to-point block (device kind 7), addresses already checked.
void fillPointToPointBlock(NetP2PSearchBlock* block, const QString& start, const QString& end);

} // namespace ExtranetRange
