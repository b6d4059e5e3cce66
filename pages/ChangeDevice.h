#pragma once
// The change-device page: writes a new device name, a new device type, or
// both, into every checked device (operation 23). Only ticked fields are
// written; a ticked field left empty and texts that do not fit the device's
// fields are refused here, before anything is sent.
#include "pages/OperationPage.h"

class LineEdit;
class QCheckBox;
class QLabel;
class QPushButton;

class ChangeDevice final : public OperationPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChangeDevice)

public:
    static constexpr int PageEvent = 1014;
    static constexpr int NothingTickedText = 233;
    static constexpr int EmptyTickedFieldText = 104;
    static constexpr int NeedsNewProtocolText = 260;
    static constexpr int UnwritableCharacterText = 492;

    explicit ChangeDevice(QWidget* parent = nullptr);
    ~ChangeDevice() override;

    // The page's own checks, in order, on the texts of the ticked fields
    // (an unticked field is passed empty): 79 accepted, else the refusal.
    static int CheckChange(bool nameTicked, bool typeTicked, const QString& name, const QString& type, int edition,
                           int protocol);
    // The bytes the device receives for a text (Latin-1 in edition 40,
    // else UTF-8); false when a character has no such byte form.
    static bool DeviceBytes(const QString& text, int edition, QByteArray* bytes);

    // Form (tests drive it as a user would).
    CheckBoxTableView* m_pDeviceTableView = nullptr;
    QLabel* m_pLableUserName = nullptr;
    LineEdit* m_pEditUserName = nullptr;
    QLabel* m_pLablePassWord = nullptr;
    LineEdit* m_pEditPassWord = nullptr;
    QCheckBox* m_pCheckDeviceName = nullptr;
    QLineEdit* m_pEditDeviceName = nullptr;
    QCheckBox* m_pCheckDeviceType = nullptr;
    QLineEdit* m_pEditDeviceType = nullptr;
    QPushButton* m_pBtnChange = nullptr;

public Q_SLOTS:
    void OnClickChange();

protected:
    void RetranslateForm() override;
    QList<QWidget*> ActionControls() const override;
    QLineEdit* UserEdit() const override;
    QLineEdit* PasswordEdit() const override;
    QList<QLineEdit*> DefaultPasswordEdits() const override { return {}; }
    QList<QLabel*> FormLabels() const override;
    QList<QLineEdit*> FormEdits() const override;
    bool PageSettingsEvent(QEvent* event) override;

private:
    void setupUi();
};
