#pragma once
// The automatic upgrade page: takes every checked device through the chain
// activation (when not activated), transfer, reboot wait, re-discovery by
// MAC and restore of every setting, with no further steps. The chain itself
// runs in the devices' event handlers; the page starts it and shows it.
#include "pages/OperationPage.h"

class LineEdit;
class QLabel;
class QLineEdit;
class QPushButton;

class AutoUpgrade final : public OperationPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AutoUpgrade)

public:
    static constexpr int PageEvent = 1004;
    // Bound of one device's whole chain (tests lower it).
    static std::atomic<int> chainTimeoutMs;

    explicit AutoUpgrade(QWidget* parent = nullptr);
    ~AutoUpgrade() override;

    // Form (tests drive it as a user would).
    CheckBoxTableView* m_pDeviceTableView = nullptr;
    QLabel* m_pLabelFilePath = nullptr;
    QLineEdit* m_pEditFilePath = nullptr;
    QPushButton* m_pBtnOpen = nullptr;
    QLabel* m_pLabelUserName = nullptr;
    QLineEdit* m_pEditUserName = nullptr;
    QLabel* m_pLabelPassWord = nullptr;
    LineEdit* m_pEditPassword = nullptr;
    QPushButton* m_pBtnUpgrade = nullptr;

public Q_SLOTS:
    void OnClickOpenFile();
    void OnClickUpgrade();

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
