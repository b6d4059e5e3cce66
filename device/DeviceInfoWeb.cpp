// The Qt network road: one POST through the road's network threads, answered
// on the GUI thread by the request's success or failure continuation; and the
// TLS probe of a device's web port.
#include "device/DeviceInfo.h"

#include "app/LogText.h"
#include "app/VdAppSetting.h"
#include "device/web/DeviceNetworkAccess.h"
#include "device/IPv4Text.h"
#include "device/web/DigestChallenge.h"
#include "device/web/WebReplyBody.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>

#include <memory>

Q_LOGGING_CATEGORY(lcWeb, "kt.device.web", QtWarningMsg)

std::atomic<int> DeviceInfo::webTransferTimeoutMs{30000};
std::atomic<int> DeviceInfo::webRequestDeadlineMs{DeviceNetworkAccess::kRequestDeadlineMs};

namespace {

constexpr int kProbeMs = 300;
const char kLogLocation[] = "DeviceInfo::sendHttpRequest";

// Every text here carries device texts (MAC, address, URL): escaped whole.
void runLog(unsigned int line, const QString& text)
{
    VdAppSetting::GetInstance()->log(QString::fromLatin1(kLogLocation), line, deviceTextForLog(text));
}

} // namespace

QString DeviceInfo::webUrl(const QString& path) const
{
    return QStringLiteral("%1://%2:%3/%4")
        .arg(https.load() ? QStringLiteral("https") : QStringLiteral("http"), ip())
        .arg(webPort())
        .arg(path);
}

void DeviceInfo::sendHttpRequest(HttpRequestParam param)
{
    // The address and port come from the device: nothing goes out unless
    // they are a plain IPv4 address and a port (no host name, user part,
    // second port or path can ride along into the URL or Host header).
    if (!isDeviceAddress(ip(), webPort())) {
        runLog(__LINE__, QStringLiteral("%1 request not sent: address %2 port %3 unusable")
                             .arg(mac(), ip(), QString::number(webPort())));
        if (param.onFailure)
            (this->*param.onFailure)(param);
        return;
    }
    const QString url = webUrl(param.path);
    runLog(__LINE__, QStringLiteral("%1 sending to %2").arg(mac(), url));
    qCDebug(lcWeb) << "sending" << url;
    sendWebRequestNow(param, url, false, QByteArray());
}

void DeviceInfo::sendWebRequestNow(const HttpRequestParam& param, const QString& url, bool digestRetry,
                                   const QByteArray& authorization)
{
    QNetworkRequest request{QUrl(url)};
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // devices carry self-signed certificates
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QByteArrayLiteral("Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    // Our own Accept-Encoding keeps Qt from inflating replies: a small
    // compressed reply cannot grow past the body cap inside Qt.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setRawHeader("Host", ip().toLatin1());
    request.setRawHeader("Content-Length", QByteArray::number(param.body.size()));
    request.setRawHeader("Connection", "Keep-Alive");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("X-Requested-With", "XMLHttpRequest");
    request.setRawHeader("X-csrftoken", csrfToken.reveal());
    request.setRawHeader("Cookie", cookie.reveal());
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    // Credentials are ours to send: no redirects, no cached or stored ones.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(webTransferTimeoutMs.load());

    // Sent and read on a network thread; the answer comes back here, on the
    // GUI thread, in paced turns. Only this closure holds the device.
    const DevicePtr self(this);
    const int deadlineMs = webRequestDeadlineMs.load();
    DeviceNetworkAccess::post(request, param.body, [self, param, url, digestRetry, deadlineMs](const WebReply& reply) {
        DeviceInfo* device = self.get();
        if (!device)
            return;
        // A Digest challenge is answered once with the device's credentials;
        // any other challenge (Basic would expose the password) is not.
        if (!digestRetry && reply.error == QNetworkReply::AuthenticationRequiredError) {
            const DigestChallenge challenge = DigestChallenge::parse(reply.wwwAuthenticate);
            if (challenge.isValid()) {
                const QByteArray answer = challenge.authorization(
                    "POST", QUrl(url).path(QUrl::FullyEncoded).toLatin1(), device->user, device->password.reveal());
                if (!answer.isEmpty()) {
                    device->sendWebRequestNow(param, url, true, answer);
                    return;
                }
            }
        }
        if (reply.tooLarge || reply.deadlinePassed) {
            runLog(__LINE__, reply.tooLarge
                                 ? QStringLiteral("%1 reply from %2 passed %3 bytes; step failed")
                                       .arg(device->mac(), url, QString::number(WebReplyBody::kMaxBytes))
                                 : QStringLiteral("%1 reply from %2 not whole within %3 ms; step failed")
                                       .arg(device->mac(), url, QString::number(deadlineMs)));
            if (param.onFailure)
                (device->*param.onFailure)(param);
            return;
        }
        runLog(__LINE__, QStringLiteral("%1 received response from %2").arg(device->mac(), url));
        if (reply.object.value(QStringLiteral("result")).toString() == QStringLiteral("success")) {
            if (param.onSuccess) {
                qCDebug(lcWeb) << "received success, data:" << url;
                (device->*param.onSuccess)(reply.object);
            }
        } else if (param.onFailure) {
            qCDebug(lcWeb) << "received fail from" << url << "resp:" << reply.error;
            (device->*param.onFailure)(param);
        }
    }, deadlineMs);
}

QUrl DeviceInfo::probeHttps()
{
    const QString host = ip();
    const int port = webPort();
    if (!isDeviceAddress(host, port))
        return QUrl();
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.ignoreSslErrors();
    socket.connectToHostEncrypted(host, quint16(port), QIODevice::ReadWrite,
                                  QAbstractSocket::AnyIPProtocol);
    const bool encrypted = socket.waitForEncrypted(kProbeMs);
    if (encrypted)
        https.store(true);
    socket.disconnectFromHost();
    socket.abort();
    return QUrl(QStringLiteral("%1://%2:%3").arg(encrypted ? QStringLiteral("https") : QStringLiteral("http"), host)
                    .arg(port));
}
