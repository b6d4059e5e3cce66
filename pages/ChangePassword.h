#pragma once
// The change-password page: gives every checked device a new login password
// (operation 13). The new password is checked here before anything is sent
// and is handed to the devices only; it is never logged or shown.
#include "pages/OperationPage.h"

class LineEdit;
class QLabel;
class QPushButton;

class ChangePassword final : public OperationPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChangePassword)

public:
    static constexpr int PageEvent = 1004;
    // Refusals of the page's own checks (language text numbers).
    static constexpr int ConfirmationDiffersText = 226;
    static constexpr int EmptyNewPasswordText = 380;

    explicit ChangePassword(QWidget* parent = nullptr);
    ~ChangePassword() override;

    // The new-password checks, in order: 79 accepted, else the refusal.
    static int CheckNewPassword(const QString& newPassword, const QString& confirmation);

    // Form (tests drive it as a user would).
    CheckBoxTableView* m_pDeviceTableView = nullptr;
    QLabel* m_pLabelUserName = nullptr;
    LineEdit* m_pEditUserName = nullptr;
    QLabel* m_pLabelPassword = nullptr;
    LineEdit* m_pEditPassword = nullptr;
    QLabel* m_pLabelNewPWD = nullptr;
    LineEdit* m_pEditNewPWD = nullptr;
    QLabel* m_pLabelConfirmPWD = nullptr;
    LineEdit* m_pEditConfirmPWD = nullptr;
    QPushButton* m_pBtnModify = nullptr;

public Q_SLOTS:
    void OnClickModify();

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
