#pragma once
// The factory-restore page: brings the checked devices back to factory
// settings (operation 19). By edition, protocol and its device-type choice it
// restores the parameter groups chosen in the restore-group dialog (media
// groups through the device library, or the web reset categories) or runs a
// factory reset of the kind chosen there; a factory reset wipes every
// checked device, so the page asks once more before it starts. Edition 33
// also reboots the checked devices from here (operation 22).
#include "pages/OperationPage.h"
#include "pages/RestoreGroupSelection.h"

class LineEdit;
class QComboBox;
class QLabel;
class QPushButton;

class RecoveryDevice final : public OperationPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecoveryDevice)

public:
    static constexpr int PageEvent = 1008;
    static constexpr int ResetQuestionText = 465;

    explicit RecoveryDevice(QWidget* parent = nullptr);
    ~RecoveryDevice() override;

    // The recovery mode of a press: 0 media groups (device library), 1 web
    // categories, 2 factory reset by kind.
    static int RecoveryMode(int edition, int protocol, int deviceTypeIndex);
    // Stores a confirmed selection of mode in the device through its setter.
    static void StoreSelection(DeviceInfo* device, int mode, const RestoreGroupSelection& selection, int edition,
                               int protocol);

    // How the page runs the restore-group dialog and asks its yes/no
    // question; tests replace them (null: the real dialog and message box).
    using SelectionRunner = std::function<RestoreGroupSelection(QWidget* page, int mode)>;
    using QuestionPresenter = std::function<bool(QWidget* page, int textNumber)>;
    static void setSelectionRunner(SelectionRunner runner);
    static void setQuestionPresenter(QuestionPresenter presenter);

    // Form (tests drive it as a user would).
    CheckBoxTableView* m_pDeviceTableView = nullptr;
    QLabel* m_pLabelUserName = nullptr;
    LineEdit* m_pEditUserName = nullptr;
    QLabel* m_pLabelPassword = nullptr;
    LineEdit* m_pEditPassword = nullptr;
    QComboBox* m_pComType = nullptr;
    QPushButton* m_pBtnReboot = nullptr;
    QLabel* m_pLabelDevType = nullptr;
    QComboBox* m_pComDevType = nullptr;
    QPushButton* m_pBtnRecover = nullptr;

public Q_SLOTS:
    void OnClickRecovery();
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
    RestoreGroupSelection runSelection(int mode);
    bool ask(int textNumber);
};
