/*
 * Lets a search round report a device once: admit() checks the answer's key against the keys
 * already taken, and the counts of refused answers wait for the destructor's log line.
 */
#include "platform/devicelibs/SearchRoundKeys.h"

#include "platform/devicelibs/DeviceLibsTestHooks.h"

#include <QLoggingCategory>

#include <atomic>

namespace devicelibs {
namespace {

Q_LOGGING_CATEGORY(lcLibSearch, "kt.devicelibs.search", QtWarningMsg)

std::atomic<unsigned> testBound{0};

} // namespace

void setSearchRoundDeviceBound(unsigned bound)
{
    testBound.store(bound);
}

SearchRoundKeys::SearchRoundKeys(const char* road)
    : m_road(road), m_max(testBound.load() ? testBound.load() : kMaxDevices)
{
}

SearchRoundKeys::~SearchRoundKeys()
{
    if (m_dropped > 0 || m_unread > 0)
        qCWarning(lcLibSearch,
                  "%s search round: %zu devices reported; dropped: %zu answers past the bound, %zu datagrams unread",
                  m_road, m_seen.size(), m_dropped, m_unread);
}

bool SearchRoundKeys::admit(const std::string& key)
{
    // With a bound of 2 and A and B admitted, A again returns false uncounted, while C adds one to
    // m_dropped at every answer because its key is not stored.
    if (m_seen.size() >= m_max) {
        if (m_seen.count(key) == 0)
            ++m_dropped;
        return false;
    }
    return m_seen.insert(key).second;
}

} // namespace devicelibs
