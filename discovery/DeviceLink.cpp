/*
 * Opens a device's web page either at once on the calling thread, when https is ticked, or after a
 * probe on a pool thread whose result is queued back to the application object's thread. Both ways
 * end in openPage, which calls notOpened when the page could not be opened.
 */
#include "discovery/DeviceLink.h"

#include "device/DeviceInfo.h"
#include "device/DevicePtr.h"
#include "platform/desktop/DeviceWebPage.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

void openPage(const QString& ip, int port, bool https, const DeviceLink::NotOpened& notOpened)
{
    const QUrl url = DeviceWebPage::BuildUrl(ip, port, https);
    if (url.isValid() && DeviceWebPage::OpenUrl(url))
        return;
    if (notOpened)
        notOpened(url.isValid() ? url.toString() : ip);
}

} // namespace

void DeviceLink::open(DeviceInfo* device, bool httpsChecked, QObject* context, NotOpened notOpened)
{
    const DevicePtr held(device);
    if (!held)
        return;
    if (httpsChecked) {
        openPage(held->ip(), 443, true, notOpened);
        return;
    }
    // The application outlives the probe and takes the result; the page that
    // asked is looked at only there, on the GUI thread.
    const bool fromPage = context != nullptr;
    // The QPointer turns null when the page is destroyed. A call without a page gives null as
    // well, so fromPage is kept to tell the two apart.
    const QPointer<QObject> page(context);
    QtConcurrent::run([held, fromPage, page, notOpened] {
        DeviceInfo* d = held.get();
        const QUrl url = d->probeHttps();
        const QString ip = d->ip();
        // A probe URL that names no port falls back to the device's web port.
        const int port = url.port(d->webPort());
        const bool https = url.scheme() == QLatin1String("https");
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [ip, port, https, fromPage, page, notOpened] {
                if (fromPage && page.isNull())
                    return;
                openPage(ip, port, https, notOpened);
            },
            Qt::QueuedConnection);
    });
}
