/*
 * Checks an IPv4 address, builds a root URL from it and passes that to an opener. Open refuses bad
 * input through BuildUrl's invalid URL, while OpenUrl does no check of its own. The opener is
 * process-wide and atomic.
 */
#include "platform/desktop/DeviceWebPage.h"

#include <QDesktopServices>
#include <QStringList>

#include <atomic>

namespace DeviceWebPage {

QString CheckedIPv4(const QString& text)
{
    // Empty parts are kept, so 1..2.3 splits into four and fails on the empty one.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return QString();
    QStringList numbers;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return QString();
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return QString();
        const int value = part.toInt();
        if (value > 255)
            return QString();
        // Reprinting the number drops leading zeros: 010 becomes 10.
        numbers.append(QString::number(value));
    }
    return numbers.join(QLatin1Char('.'));
}

QUrl BuildUrl(const QString& address, int port, bool https)
{
    const QString host = CheckedIPv4(address);
    if (host.isEmpty() || port < 0 || port > 65535)
        return QUrl();
    QUrl url;
    url.setScheme(https ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(host);
    const int defaultPort = https ? 443 : 80;
    // Port 80 is left out for http but kept for https.
    if (port != 0 && port != defaultPort)
        url.setPort(port);
    url.setPath(QStringLiteral("/"));
    return url;
}

namespace {
std::atomic<UrlOpener> g_opener{nullptr};
}

bool Open(const QString& address, int port, bool https)
{
    const QUrl url = BuildUrl(address, port, https);
    if (!url.isValid())
        return false;
    return OpenUrl(url);
}

bool OpenUrl(const QUrl& url)
{
    // One load serves both test and call, so a concurrent reset cannot make it null in between.
    if (const UrlOpener opener = g_opener.load())
        return opener(url);
    return QDesktopServices::openUrl(url);
}

void SetUrlOpener(UrlOpener opener)
{
    g_opener.store(opener);
}

} // namespace DeviceWebPage
