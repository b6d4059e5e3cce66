/*
 * Holds one save-file chooser for the whole program and calls it for whoever needs a file name.
 */
#include "pages/DevicePageContracts.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex chooserMutex;
DevicePageContracts::SaveFileChooser& chooserSlot()
{
    static DevicePageContracts::SaveFileChooser chooser;
    return chooser;
}
} // namespace

void DevicePageContracts::setSaveFileChooser(SaveFileChooser chooser)
{
    QMutexLocker lock(&chooserMutex);
    chooserSlot() = std::move(chooser);
}

QString DevicePageContracts::chooseSaveFile(const QString& title, const QString& proposedName,
                                            const QString& filter)
{
    SaveFileChooser chooser;
    {
        // Only the copy is made under the lock: a dialog can stay open long, and a chooser that
        // installs another would deadlock.
        QMutexLocker lock(&chooserMutex);
        chooser = chooserSlot();
    }
    return chooser ? chooser(title, proposedName, filter) : QString();
}
