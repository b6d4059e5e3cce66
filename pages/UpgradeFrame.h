#pragma once
// The manual firmware upgrade page: a table of kind 1 and a bottom bar with
// the package file, the devices' credentials, a version field and the
// actions Upgrade, Default (edition 36), Query and Match (edition 13).
//
// Upgrade loads the package once (UpgradePackParser; every device of the
// batch shares those bytes), hands the checked devices to the UpgradeManager
// and queues operation 1 per device through the batch skeleton. The page's
// controls stay disabled until the manager has every verdict and the day's
// report is written (batchFinished); Default and Query are plain skeleton
// batches that end when their devices have.
#include "pages/OperationPage.h"
#include "upgrade/UpgradeRowListener.h"

class LineEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class UpgradeManager;
class UpgradePackParser;
struct UpgradeTask;

class UpgradeFrame final : public OperationPage, public UpgradeRowListener
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpgradeFrame)

public:
    static constexpr int PageEvent = 1004;

    explicit UpgradeFrame(QWidget* parent = nullptr);
    ~UpgradeFrame() override;

    void UpdateDeviceRow(DeviceInfo* device) override;
    UpgradeManager* manager() const { return m_manager; }
    UpgradePackParser* parser() const { return m_parser; }

    // How the page asks for a package file (tests replace it).
    using FileChooser = std::function<QString(const QString& caption, const QString& filter)>;
    static void setFileChooser(FileChooser chooser);
    // The chooser in use (the pages that take a firmware file share it).
    static FileChooser fileChooser();

    // Form (tests drive it as a user would).
    CheckBoxTableView* m_pDeviceTableView = nullptr;
    QLabel* m_pLabelFile = nullptr;
    QLineEdit* m_pEditFilePath = nullptr;
    QPushButton* m_pBtnOpenFile = nullptr;
    QLabel* m_pLabelUserName = nullptr;
    LineEdit* m_pEditUserName = nullptr;
    QLabel* m_pLabelPassword = nullptr;
    LineEdit* m_pEditPassword = nullptr;
    QLabel* m_pLabelVersion = nullptr;
    QLineEdit* m_pEditVersion = nullptr;
    QPushButton* m_pBtnDefault = nullptr;
    QPushButton* m_pBtnMatch = nullptr;
    QPushButton* m_pBtnUpgrade = nullptr;
    QPushButton* m_pBtnQuery = nullptr;

public Q_SLOTS:
    void OnClickOpenFile();
    void OnClickUpgrade();
    void OnClickDefault();
    void on_m_pBtnQuery_clicked();
    void on_m_pBtnMatch_clicked();
    void OnTaskPhaseChanged(UpgradeTask* task);
    void OnBatchFinished();

protected:
    void RetranslateForm() override;
    QList<QWidget*> ActionControls() const override;
    QLineEdit* UserEdit() const override;
    QLineEdit* PasswordEdit() const override;
    QList<QLabel*> FormLabels() const override;
    QList<QLineEdit*> FormEdits() const override;
    bool PageSettingsEvent(QEvent* event) override;
    bool BatchMayEnd() const override;
    // A click shows the row's queried version in the version field.
    bool PageTableClick(const QModelIndex& index) override;

private:
    void setupUi();
    void applyEditionLayout();
    void onReportFailed(const QString& path, bool unreadable);

    UpgradePackParser* m_parser = nullptr;
    UpgradeManager* m_manager = nullptr;
};
