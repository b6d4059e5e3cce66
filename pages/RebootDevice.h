/*
 * Adds a credential form and one button to the shared batch page; the base class reaches them
 * through the overridden hooks and keeps the batch state itself.
 */
#pragma once
// The reboot page: restarts every checked device (operation 21).
#include "pages/OperationPage.h"

class LineEdit;
class QLabel;
class QLineEdit;
class QPushButton;

class RebootDevice final : public OperationPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RebootDevice)

public:
    // Above QEvent::User (1000), so it cannot clash with Qt's own events. The traits hand it to
    // the base as the page event.
    static constexpr int PageEvent = 1008;

    explicit RebootDevice(QWidget* parent = nullptr);
    ~RebootDevice() override;

    // Form (tests drive it as a user would).
    CheckBoxTableView* m_pDeviceTableView = nullptr;
    // Null until setupUi has run in the constructor.
    QLabel* m_pLabelUser = nullptr;
    QLineEdit* m_pEditUser = nullptr;
    QLabel* m_pLablePwd = nullptr;
    LineEdit* m_pEditPwd = nullptr;
    QPushButton* m_pBtnReboot = nullptr;

public Q_SLOTS:
    void OnClickReboot();

protected:
    void RetranslateForm() override;
    QList<QWidget*> ActionControls() const override;
    QLineEdit* UserEdit() const override;
    QLineEdit* PasswordEdit() const override;
    QList<QLabel*> FormLabels() const override;
    QList<QLineEdit*> FormEdits() const override;

private:
    void setupUi();
};
