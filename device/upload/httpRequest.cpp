#include "device/upload/httpRequest.h"

#include "device/DeviceInfo.h"
#include "device/DeviceJsonText.h"
#include "device/http/HttpCurlClient.h"

#include <json/json.h>

httpRequest::httpRequest(DeviceInfo* owner)
    : QThread(nullptr), m_client(std::make_unique<HttpCurlClient>()), m_owner(owner)
{
    // Not a child of the device: the device's result slot ends and deletes it.
    m_client->setProgressReceiver(m_owner.get());
    m_client->setAbortFlag(&m_stop);
    // Nobody waits for the thread to end (a busy machine may take a while to
    // let it): it goes by itself, on the thread that made it, once it has.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

httpRequest::~httpRequest() = default;

void httpRequest::configureClient(const QByteArray& cookie, const QByteArray& csrfToken, const QString& host,
                                  bool https, int port)
{
    m_client->setCookie(cookie.toStdString());
    m_client->setCsrfToken(csrfToken.toStdString());
    m_client->setHost(host.toLatin1().toStdString());
    m_client->setHttps(https);
    m_client->setPort(port);
}

void httpRequest::setUploadParams(const QString& url, const QByteArray& token, const QString& thirdText,
                                  int size, int speedUnits)
{
    m_url = url;
    m_token = token;
    m_thirdText = thirdText;
    m_size = size;
    m_speedUnits = speedUnits;
}

void httpRequest::run()
{
    bool ok = false;
    // Exactly the announced size of the package this thread holds.
    if (m_package && m_size > 0 && m_size <= m_package->size()) {
        if (m_owner)
            m_client->setProgressReceiver(m_owner.get());
        m_client->setAutoUpgrade(m_autoUpgrade);
        ok = m_client->uploadFile(m_url.toStdString(), m_token.toStdString(), m_thirdText.toStdString(),
                                  m_package->data(), m_size, m_speedUnits);
        // The refusal's word says why; only the model mismatch has a verdict of its own.
        if (!ok) {
            Json::Value reply;
            m_otherModel.store(DeviceJsonText::parseObject(m_client->response().c_str(), &reply)
                               && DeviceJsonText::stringMember(reply, "result") == "upgrade_type_mismatch");
        }
    }
    if (m_autoUpgrade)
        Q_EMIT taskAutoFinished(ok);
    else
        Q_EMIT taskFinished(ok);
}
