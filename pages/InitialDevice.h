#pragma once
// The initialise page: gives every checked factory-new device its first
// password (operation 20, the wrapper library's activation job; no session)
// and chooses whether the cameras behind a recorder take the same password
// (set mode 0) or the camera password of the page (set mode 1). Its table
// lists only devices that are not activated. The passwords go to the
// activation job only, which seals them to each device's own key.
#include "pages/OperationPage.h"

class LineEdit;
class QComboBox;
class QLabel;
class QPushButton;

class InitialDevice final : public OperationPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InitialDevice)

public:
    static constexpr int PageEvent = 1010;
    static constexpr int MissingIdOrKeyText = 283;
    static constexpr int NeedsNewProtocolText = 260;
    static constexpr int ConfirmationDiffersText = 222;
    static constexpr int EmptyInputText = 221;
    // The question before activating with a password longer than the pages
    // that log in can type (%1: their limit), and that limit.
    static constexpr int LongPasswordQuestionText = 663;
    static constexpr int LoginPasswordLength = 16;

    explicit InitialDevice(QWidget* parent = nullptr);
    ~InitialDevice() override;

    // The input checks of a press, in order: 79 accepted, else the refusal.
    static int CheckInput(const QString& user, const QString& password, const QString& confirmation,
                          int protocol, const QList<DeviceInfo*>& devices);

    // Form (tests drive it as a user would).
    CheckBoxTableView* m_pDeviceTableView = nullptr;
    QLabel* m_pLableUserName = nullptr;
    QLineEdit* m_pEditUserName = nullptr;
    QLabel* m_pLabelPwd = nullptr;
    LineEdit* m_pEditPwd = nullptr;
    QLabel* m_pLabelConfirmPwd = nullptr;
    LineEdit* m_pEditConfirmPwd = nullptr;
    QLabel* m_pLabelSyncIPCPwd = nullptr;
    LineEdit* m_pEditSyncIPCPwd = nullptr;
    QLabel* m_pLabelSetMode = nullptr;
    QComboBox* m_pComSetMode = nullptr;
    QPushButton* m_pBtnInitialized = nullptr;

public Q_SLOTS:
    void OnClickInitialized();
    void OnInitialModeChanged();

protected:
    void RetranslateForm() override;
    QList<QWidget*> ActionControls() const override;
    QLineEdit* UserEdit() const override;
    QLineEdit* PasswordEdit() const override;
    QList<QLineEdit*> DefaultPasswordEdits() const override;
    QList<QLabel*> FormLabels() const override;
    QList<QLineEdit*> FormEdits() const override;

private:
    void setupUi();
};
