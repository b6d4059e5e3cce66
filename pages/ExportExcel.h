#pragma once
// The Excel export page: writes the checked devices of the device list into
// an .xlsx workbook, one row per device (DeviceListWorkbook). It talks to no
// device; the workbook is written on a thread of Qt's global pool, and each
// exported device then shows "export succeeded" or "failed" in the table. A
// workbook that cannot be saved is also shown in a message.
#include "pages/OperationPage.h"

#include <functional>

class QLabel;
class QPushButton;

class ExportExcel final : public OperationPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExportExcel)

public:
    static constexpr int SaveFailedText = 504;
    static constexpr int ExcelStatusSlot = 3;

    explicit ExportExcel(QWidget* parent = nullptr);
    ~ExportExcel() override;

    // How the page asks for the workbook's name; tests replace it.
    using SaveFileChooser = std::function<QString(QWidget* page)>;
    static void setSaveFileChooser(SaveFileChooser chooser);

    // Form
    CheckBoxTableView* m_pDeviceTableView = nullptr;
    QLabel* m_lavelStatus = nullptr;
    QPushButton* m_pBtnExcel = nullptr;

Q_SIGNALS:
    // A workbook was written or failed (GUI thread).
    void exportFinished(bool saved, const QString& path);

public Q_SLOTS:
    void on_m_pBtnExcel_clicked();

protected:
    void RetranslateForm() override;
    QList<QWidget*> ActionControls() const override { return {}; }

private:
    void setupUi();
    void exportDone(bool saved, const QString& path, const QString& error, const QList<DevicePtr>& devices);
};
