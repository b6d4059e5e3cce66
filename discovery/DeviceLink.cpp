#include "discovery/DeviceLink.h"

#include "device/DeviceInfo.h"
#include "device/DevicePtr.h"
#include "platform/desktop/DeviceWebPage.h"

#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>

void DeviceLink::open(DeviceInfo* device, bool httpsChecked)
{
    const DevicePtr held(device);
    if (!held)
        return;
    if (httpsChecked) {
        DeviceWebPage::Open(held->ip(), 443, true);
        return;
    }
    // The application object outlives the probe and opens the page.
    QtConcurrent::run([held] {
        DeviceInfo* d = held.get();
        const QUrl url = d->probeHttps();
        const QString ip = d->ip();
        const int port = url.port(d->webPort());
        const bool https = url.scheme() == QLatin1String("https");
        QMetaObject::invokeMethod(QCoreApplication::instance(), [ip, port, https] { DeviceWebPage::Open(ip, port, https); },
                                  Qt::QueuedConnection);
    });
}
