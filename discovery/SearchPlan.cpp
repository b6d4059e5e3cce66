/*
 * Turns edition, protocol and view into the set of searches for one round and counts them as end
 * markers.
 */
#include "discovery/SearchPlan.h"

SearchPlan SearchPlan::forRound(int edition, int protocol, bool onvifView)
{
    SearchPlan plan;
    if (onvifView) {
        plan.onvifSearch = true;
    } else if (edition == 34 || edition == 11) {
        // Both roads; a multi-search result replaces the native one.
        plan.multiSearch = true;
        plan.netSearch = true;
    } else if (edition == 22 || edition == 47 || protocol == 0) {
        plan.multiSearch = true;
        // Edition 42 gets here only with protocol 0; two searches then start, so endMarkers
        // becomes 2.
        plan.plainMultiSearch = edition == 42;
    } else {
        plan.netSearch = true;
    }
    plan.endMarkers = int(plan.multiSearch) + int(plan.plainMultiSearch) + int(plan.netSearch)
        + int(plan.onvifSearch);
    return plan;
}
