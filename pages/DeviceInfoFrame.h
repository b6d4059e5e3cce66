#pragma once
// The device information page: consecutive addresses for the checked devices
// (Modify, operation 0), factory information (Set, operation 2), factory
// defaults (Default, operation 3, after a confirmation), PTZ defaults
// (operation 4) and, in edition 22 only, NTP (operation 7); and a Search that
// throws the list away and asks for a new round. Set, Default and PTZ default
// run on the device library's road only.
#include "pages/FactoryFieldRules.h"
#include "pages/OperationPage.h"

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

class DeviceInfoFrame final : public OperationPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceInfoFrame)

public:
    static constexpr int PageEvent = 1006;
    static constexpr int FillInText = 104;
    static constexpr int LeavesSubnetText = 486;
    static constexpr int ConfirmDefaultsText = 487;
    static constexpr int NeedsOldProtocolText = 620;

    explicit DeviceInfoFrame(QWidget* parent = nullptr);
    ~DeviceInfoFrame() override;

    // How the page asks for a confirmation (text number); true to go ahead.
    // The default is a VdMessageBox with OK and Cancel; only OK goes ahead.
    using ConfirmPresenter = std::function<bool(QWidget* page, int textNumber)>;
    static void setConfirmPresenter(ConfirmPresenter presenter);

    // The addresses a Modify gives count devices: 79 and the list, or the
    // refusal's text number.
    static int CountAddresses(const QString& start, int count, const QString& gateway, const QString& mask,
                              QStringList* addresses);

    // The network grid's port field is the web port on the web road and the
    // media port on the library road; its label says which.
    static bool PortFieldIsWebPort();

    // The block the last accepted Set built.
    QByteArray deviceInfoBlock() const { return m_deviceInfoBlock; }

    // Form (tests drive it as a user would).
    CheckBoxTableView* m_pDeviceTableView = nullptr;
    QStackedWidget* m_pStackWidget = nullptr;
    QPushButton* m_pBtnSearch = nullptr;
    QLabel* m_pLabelUser = nullptr;
    QLineEdit* m_pEditUser = nullptr;
    QLabel* m_pLabelPassword = nullptr;
    QLineEdit* m_pEditPassword = nullptr;
    QLabel* m_pLabelStartIP = nullptr;
    QLineEdit* m_pEditStartIP = nullptr;
    QLabel* m_pLabelMediaPort = nullptr;
    QLineEdit* m_pEditMediaPort = nullptr;
    QLabel* m_pLabelGateway = nullptr;
    QLineEdit* m_pEditGateway = nullptr;
    QLabel* m_pLabelNetmask = nullptr;
    QLineEdit* m_pEditNetmask = nullptr;
    QPushButton* m_pBtnModify = nullptr;
    std::array<QLabel*, FactoryFieldRules::FieldCount> m_factoryLabels{};
    std::array<QLineEdit*, FactoryFieldRules::FieldCount> m_factoryEdits{};
    std::array<QCheckBox*, FactoryFieldRules::FieldCount> m_factoryChecks{};
    QPushButton* m_pBtnSet = nullptr;
    QPushButton* m_pBtnDefault = nullptr;
    QPushButton* m_pBtnPTZDefault = nullptr;
    QPushButton* m_pBtnSearch_2 = nullptr;
    QLabel* m_pLabelUser_2 = nullptr;
    QLineEdit* m_pEditUser_2 = nullptr;
    QLabel* m_pLabelPassword_2 = nullptr;
    QLineEdit* m_pEditPassword_2 = nullptr;
    QPushButton* m_pBtnEnableNTP = nullptr;

public Q_SLOTS:
    void on_m_pBtnSearch_clicked();
    void on_m_pBtnModify_clicked();
    void on_m_pBtnSet_clicked();
    void on_m_pBtnDefault_clicked();
    void on_m_pBtnPTZDefault_clicked();
    void on_m_pBtnEnableNTP_clicked();
    void on_m_pBtnSearch_2_clicked();

protected:
    void RetranslateForm() override;
    QList<QWidget*> ActionControls() const override;
    QLineEdit* UserEdit() const override { return m_pEditUser; }
    QLineEdit* PasswordEdit() const override { return m_pEditPassword; }
    QList<QLineEdit*> DefaultPasswordEdits() const override { return {}; }
    bool PageTableClick(const QModelIndex& index) override;

private:
    void setupUi();
    // One of the session operations with the credentials of one form page.
    void startSessionBatch(int operation, DeviceStarter starter, QLineEdit* user, QLineEdit* password,
                           std::function<void(DeviceInfo*)> extra = nullptr);
    // Set, Default and PTZ default exist on the device library's road only:
    // on the web road they are refused with a message before anything is sent.
    bool refusedOffTheLibraryRoad();

    QByteArray m_deviceInfoBlock;
};
