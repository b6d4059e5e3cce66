// The one helper that opens a device's web page.
#include "platform/desktop/DeviceWebPage.h"

#include <QDesktopServices>
#include <QObject>
#include <gtest/gtest.h>

namespace {

// Receives the URLs QDesktopServices would hand to the browser.
class UrlCatcher final : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // Has to be a slot, because setUrlHandler is given the method by its name, "open".
    void open(const QUrl& url) { urls.append(url); }
};

struct UrlCase {
    const char* address;
    int port;
    bool https;
    const char* url; // empty: refused
};

TEST(DeviceWebPage, BuildsUrlsOnlyFromCheckedAddresses)
{
    // Port 0 and the scheme's own default port are left out of the URL, so 80 vanishes with http
    // but stays with https. Leading zeros are read as decimal: "010" becomes 10, not octal 8.
    const UrlCase cases[] = {
        {"192.168.1.10", 80, false, "http://192.168.1.10/"},
        {"192.168.1.10", 0, false, "http://192.168.1.10/"},
        {"192.168.1.10", 8080, false, "http://192.168.1.10:8080/"},
        {"10.0.0.1", 443, true, "https://10.0.0.1/"},
        {"10.0.0.1", 80, true, "https://10.0.0.1:80/"},
        {"010.000.000.001", 80, false, "http://10.0.0.1/"},
        {"127.0.0.1", 65535, false, "http://127.0.0.1:65535/"},
        {"256.1.1.1", 80, false, ""},
        {"1.2.3", 80, false, ""},
        {"1.2.3.4.5", 80, false, ""},
        {"1.2.3.4 & calc", 80, false, ""},
        {"1.2.3.4\"", 80, false, ""},
        {"host.example", 80, false, ""},
        {"0x7f.0.0.1", 80, false, ""},
        {"1.2.3.-4", 80, false, ""},
        {"", 80, false, ""},
        {"1.2.3.4", 65536, false, ""},
        {"1.2.3.4", -1, false, ""},
        {"::1", 80, false, ""},
    };
    for (const UrlCase& c : cases) {
        const QUrl url = DeviceWebPage::BuildUrl(QString::fromLatin1(c.address), c.port, c.https);
        // A refused address gives an invalid QUrl, whose text is empty and so equals the empty
        // expected string.
        EXPECT_EQ(url.toString(), QString::fromLatin1(c.url)) << c.address << ":" << c.port;
        EXPECT_EQ(url.isValid(), c.url[0] != 0) << c.address;
    }
}

TEST(DeviceWebPage, OpensThroughTheDesktopServices)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    // Both schemes are caught, so the refused http call below would also show up in the catcher if
    // it opened anything.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    EXPECT_TRUE(DeviceWebPage::Open(QStringLiteral("127.0.0.5"), 8443, true));
    EXPECT_FALSE(DeviceWebPage::Open(QStringLiteral("127.0.0.5;reboot"), 80, false));
    // The handlers are removed before the ASSERT, which leaves the function on failure; the
    // catcher is a local object and must not stay registered after its end.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Exactly one URL proves that the refused address was not passed on.
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls.at(0), QUrl(QStringLiteral("https://127.0.0.5:8443/")));
}

} // namespace

#include "tst_DeviceWebPage.moc"
