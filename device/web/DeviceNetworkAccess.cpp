#include "device/web/DeviceNetworkAccess.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QThread>

QNetworkAccessManager* DeviceNetworkAccess::manager()
{
    // Only the GUI thread calls this; the first call creates the manager there.
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    static QNetworkAccessManager* const instance = new QNetworkAccessManager();
    return instance;
}
