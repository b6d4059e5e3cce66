#pragma once
// Opens a device's web page in the desktop's browser. This is the one way the
// program opens a device link: the URL is built here from a checked IPv4
// address and port and handed to QDesktopServices; no shell command line is
// ever formed and nothing runs elevated.
#include <QString>
#include <QUrl>

namespace DeviceWebPage {

// The dotted-quad form of text when it is a plain IPv4 address (four decimal
// numbers 0 to 255), else an empty string.
QString CheckedIPv4(const QString& text);

// http(s)://<address>[:port]/ ; port 0 means the scheme's own port. An
// invalid URL when the address is not IPv4 or the port is outside 0 to 65535.
QUrl BuildUrl(const QString& address, int port, bool https);

// Builds the URL and opens it; false when the address or port is refused or
// the desktop could not open it.
bool Open(const QString& address, int port, bool https);
// Opens a URL that BuildUrl made; false when no browser could take it.
bool OpenUrl(const QUrl& url);

// Tests replace the desktop's opener (nullptr: the desktop's again).
using UrlOpener = bool (*)(const QUrl&);
void SetUrlOpener(UrlOpener opener);

} // namespace DeviceWebPage
