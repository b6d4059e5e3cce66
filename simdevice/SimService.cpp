/*
 * Gathers service factories in one process-wide list as registrations arrive, and hands readers a
 * copy sorted by order.
 */
#include "simdevice/SimService.h"

#include <algorithm>

namespace sim {
namespace {

std::vector<SimServiceEntry>& entries()
{
    // Built on first use, so registrations made during static initialisation find it ready.
    static std::vector<SimServiceEntry> list;
    return list;
}

} // namespace

bool registerSimService(int order, const char* name, SimServiceFactory factory)
{
    entries().push_back({order, name, factory});
    return true;
}

std::vector<SimServiceEntry> registeredSimServices()
{
    auto list = entries();
    std::stable_sort(list.begin(), list.end(),
                     [](const SimServiceEntry& a, const SimServiceEntry& b) { return a.order < b.order; });
    return list;
}

} // namespace sim
