#pragma once
// The thread that uploads one firmware package to one device over its HTTP
// interface. Progress reaches the device as posted QUpgradeEvents (394); the
// end is one signal with the result. The thread keeps its own reference to
// the package and to the device, so neither goes while the upload runs. Once
// it has ended it deletes itself (deleteLater on the thread that made it).
#include "device/DevicePtr.h"
#include "device/upload/FirmwarePackage.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class DeviceInfo;
class HttpCurlClient;

class httpRequest final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(httpRequest)

public:
    // owner: the device being upgraded (its progress receiver); may be null.
    explicit httpRequest(DeviceInfo* owner);
    ~httpRequest() override;

    void configureClient(const QByteArray& cookie, const QByteArray& csrfToken, const QString& host,
                         bool https, int port);
    void setUploadParams(const QString& url, const QByteArray& token, const QString& thirdText,
                         int size, int speedUnits);
    // The bytes to send; the thread holds the reference until it is deleted.
    void setPackage(FirmwarePackagePtr package) { m_package = std::move(package); }
    void setAutoUpgrade(bool autoUpgrade) { m_autoUpgrade = autoUpgrade; }
    // Ends a running upload soon; its result is then not reported.
    void setStopFlag() { m_stop.store(true); }
    bool isStopping() const { return m_stop.load(); }

    // The device refused the package as made for another model (read once
    // the thread has ended).
    bool refusedForOtherModel() const { return m_otherModel.load(); }

    QString url() const { return m_url; }
    int size() const { return m_size; }

Q_SIGNALS:
    void taskFinished(bool flag);
    void taskAutoFinished(bool flag);

protected:
    void run() override;

private:
    std::unique_ptr<HttpCurlClient> m_client;
    DevicePtr m_owner;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_otherModel{false};
    QString m_url;
    QByteArray m_token;
    QString m_thirdText;
    int m_size = 0;
    int m_speedUnits = 16;
    bool m_autoUpgrade = false;
    FirmwarePackagePtr m_package;
};
