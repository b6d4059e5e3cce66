#pragma once
// The devices one search round has reported, by the road's identity key, and
// the bound on how many it reports: a host that answers with made-up devices
// gets no more than kMaxDevices of them delivered (and remembered), the rest
// dropped and counted, and the round's end writes one log line about them.

#include <cstddef>
#include <string>
#include <unordered_set>

namespace devicelibs {

class SearchRoundKeys final {
public:
    // Far more than a LAN holds (the benchmarks search 10,000 devices).
    static constexpr std::size_t kMaxDevices = 50000;

    // `road` names the search in the log line ("KtNet", "ONVIF", ...).
    explicit SearchRoundKeys(const char* road);
    // Writes the round's one line when answers were dropped.
    ~SearchRoundKeys();
    SearchRoundKeys(const SearchRoundKeys&) = delete;
    SearchRoundKeys& operator=(const SearchRoundKeys&) = delete;

    // True for a device the round has not reported yet while it is under its
    // bound; false for a repeat, or for a new device past the bound (counted).
    bool admit(const std::string& key);
    // Datagrams the round's reader dropped unread (its queue was full).
    void noteUnread(std::size_t count) { m_unread += count; }
    std::size_t dropped() const { return m_dropped; }

private:
    const char* const m_road;
    const std::size_t m_max;
    std::unordered_set<std::string> m_seen;
    std::size_t m_dropped = 0;
    std::size_t m_unread = 0;
};

} // namespace devicelibs
