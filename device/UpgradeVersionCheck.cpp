/*
 * Passes edition 59 before comparing, so even an empty or unchanged version counts there.
 */
#include "device/UpgradeVersionCheck.h"

namespace UpgradeVersionCheck {

bool showsUpgrade(const QString& versionBefore, const QString& versionFound, int edition)
{
    if (edition == 59)
        return true;
    return !versionFound.isEmpty() && versionFound != versionBefore;
}

} // namespace UpgradeVersionCheck
