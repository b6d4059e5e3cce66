#pragma once
// First page of the configuration window: one button that reboots the
// session's device. The button only announces the wish (onReboot); the
// window runs DoReboot on a worker and shows the outcome.
#include "pages/login/VdSession.h"

#include <QWidget>

class QPushButton;
class VdDevice;

class Reboot final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Reboot)

public:
    explicit Reboot(QWidget* parent = nullptr);
    ~Reboot() override;

    void Retranslate();
    QPushButton* RebootButton() const { return m_pBtnReboot; }

    // Worker thread. KtNet: remote test 0x12f. Web: the salt, then
    // "/API/Maintenance/DeviceReboot/Set" with the proof of the login password.
    static SessionReply DoReboot(const VdSession& session);

    VdDevice* session = nullptr;

Q_SIGNALS:
    void onReboot();

public Q_SLOTS:
    void OnClickReboot();

protected:
    void customEvent(QEvent* event) override;

private:
    QPushButton* m_pBtnReboot = nullptr;
};
