#pragma once
// The verdict on a device found again after a firmware upgrade: the manual
// upgrade and the automatic chain judge the version it reports alike.
#include <QString>

namespace UpgradeVersionCheck {

// Whether the version the device reports after the flash shows an upgrade:
// not empty and not the version it had before. Edition 59 takes any device
// that came back as upgraded.
bool showsUpgrade(const QString& versionBefore, const QString& versionFound, int edition);

} // namespace UpgradeVersionCheck
