#pragma once
// The configuration import/export page: saves the configuration of one
// checked device into a backup file (operation 5) and loads a backup file
// into every checked device (operation 6). The page only prepares the
// devices and queues the work; the save dialog belongs to the export, which
// opens it on the GUI thread once the device has answered.
#include "pages/OperationPage.h"

#include <functional>

class LineEdit;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class ImportExportFrame final : public OperationPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImportExportFrame)

public:
    static constexpr int PageEvent = 1004;
    static constexpr int OneDeviceText = 119;
    static constexpr int FileTooLargeText = 500;
    static constexpr int EmptyFileText = 664;

    explicit ImportExportFrame(QWidget* parent = nullptr);
    ~ImportExportFrame() override;

    // How the page asks for the file to import (title, filter); tests replace it.
    using OpenFileChooser = std::function<QString(const QString& title, const QString& filter)>;
    static void setOpenFileChooser(OpenFileChooser chooser);

    // Form (tests drive it as a user would).
    CheckBoxTableView* m_pDeviceTableView = nullptr;
    QLabel* m_pLabelUserName = nullptr;
    LineEdit* m_pEditUserName = nullptr;
    QLabel* m_pLabelPassword = nullptr;
    LineEdit* m_pEditPassword = nullptr;
    QLabel* m_pLabelParamPassword = nullptr;
    QLineEdit* m_pEditParamPassword = nullptr;
    QLabel* m_pLabelEncode = nullptr;
    QComboBox* m_pComEncode = nullptr;
    QPushButton* m_pBtnExport = nullptr;
    QPushButton* m_pBtnImport = nullptr;

public Q_SLOTS:
    void OnClickExport();
    void OnClickImport();

protected:
    void RetranslateForm() override;
    QList<QWidget*> ActionControls() const override;
    QLineEdit* UserEdit() const override;
    QLineEdit* PasswordEdit() const override;
    QList<QLabel*> FormLabels() const override;
    QList<QLineEdit*> FormEdits() const override;
    QList<QComboBox*> FormCombos() const override;

private:
    void setupUi();
    // The password the export and import carry sealed: the parameter
    // password in edition 59, else the login password.
    QString sealedPassword(const QString& password) const;
};
