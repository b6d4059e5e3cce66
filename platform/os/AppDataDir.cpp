/*
 * Picks the base folder for configuration by trying the given value, then Qt's generic
 * configuration location, then .config under the home folder, and last a folder under the
 * temporary directory. An empty path or a file-system root is passed over.
 */
#include "platform/os/AppDataDir.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

bool AppDataDir::usable(const QString& absolutePath)
{
    if (absolutePath.isEmpty())
        return false;
    // A folder made directly at the file-system root would scatter our files
    // into "/" (or a drive root); refuse it.
    return !QDir(absolutePath).isRoot();
}

QString AppDataDir::resolve(const QString& appData)
{
    if (!appData.trimmed().isEmpty()) {
        // A relative value is taken from the current directory; cleaning it first lets "/x/.."
        // show up as the root.
        const QString abs = QDir::cleanPath(QFileInfo(appData).absoluteFilePath());
        if (usable(abs))
            return abs;
    }
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!config.isEmpty()) {
        const QString abs = QDir::cleanPath(QFileInfo(config).absoluteFilePath());
        if (usable(abs))
            return abs;
    }
    const QString home = QDir::homePath();
    if (usable(home))
        return QDir::cleanPath(home + QStringLiteral("/.config"));
    return QDir::cleanPath(QDir::tempPath() + QStringLiteral("/devicetool-config"));
}

QString AppDataDir::path()
{
    return resolve(qEnvironmentVariable("APPDATA"));
}
