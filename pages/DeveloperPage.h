#pragma once
// The developer page: reads the developer switches (telnet, disk export) of
// every checked device (operation 24). The switches are only read: no
// request exists to write them, so Set says at once that it is not supported
// and starts nothing.
#include "pages/OperationPage.h"

class LineEdit;
class QComboBox;
class QLabel;
class QPushButton;

class DeveloperPage final : public OperationPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeveloperPage)

public:
    static constexpr int PageEvent = 1018;
    static constexpr int NotSupportedText = 248;

    explicit DeveloperPage(QWidget* parent = nullptr);
    ~DeveloperPage() override;

    // Form (tests drive it as a user would).
    CheckBoxTableView* m_pDeviceTableView = nullptr;
    QLabel* m_pLabelUsername = nullptr;
    LineEdit* m_pEditUsername = nullptr;
    QLabel* m_pLabelPassword = nullptr;
    LineEdit* m_pEditPassword = nullptr;
    QLabel* m_pLabelTelnet = nullptr;
    QComboBox* m_pComTelnet = nullptr;
    QLabel* m_pLabelLog = nullptr;
    QComboBox* m_pComLog = nullptr;
    QPushButton* m_pBtnQuery = nullptr;
    QPushButton* m_pBtnSet = nullptr;

public Q_SLOTS:
    void OnClickSet();
    void OnClickQuery();

protected:
    void RetranslateForm() override;
    QList<QWidget*> ActionControls() const override;
    QLineEdit* UserEdit() const override;
    QLineEdit* PasswordEdit() const override;
    QList<QLineEdit*> DefaultPasswordEdits() const override { return {}; }
    QList<QLabel*> FormLabels() const override;
    QList<QLineEdit*> FormEdits() const override;

private:
    void setupUi();
};
