/*
 * Writes the checked devices into a workbook without blocking the window. The click handler
 * gathers the devices, the path and the settings on the GUI thread and hands copies to a pool
 * thread, which writes the file and sets each device's status. That thread then posts exportDone()
 * back to the GUI thread, where the rows are refreshed, a failure is shown and exportFinished is
 * emitted.
 */
#include "pages/ExportExcel.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "pages/DeviceListWorkbook.h"
#include "table/CheckBoxTableModel.h"
#include "table/DeviceTableKind.h"
#include "table/view/CheckBoxTableView.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

namespace {

constexpr int kExported = 20;
constexpr int kExportFailed = 21;

OperationPageTraits excelTraits()
{
    OperationPageTraits t;
    t.kind = ExportExcelTable;
    t.pageEvent = 0;
    t.filterColumns = OperationPageTraits::FilterColumns::Plain;
    t.listFilterEditions.clear();
    t.controlsToolBar = false;
    t.columnWidths = {
        {{}, {{2, 100}, {3, 135}, {4, 135}, {5, 125}, {6, 145}, {7, 120}, {8, 120}, {9, 120}, {10, 120}, {11, 120}}, {}},
        {{60}, {{3, 80}, {4, 80}, {7, 220}, {12, 180}}, {}},
    };
    return t;
}

std::mutex chooserMutex;
ExportExcel::SaveFileChooser& chooserSlot()
{
    static ExportExcel::SaveFileChooser chooser;
    return chooser;
}

} // namespace

void ExportExcel::setSaveFileChooser(SaveFileChooser chooser)
{
    std::lock_guard<std::mutex> lock(chooserMutex);
    chooserSlot() = std::move(chooser);
}

ExportExcel::ExportExcel(QWidget* parent) : OperationPage(excelTraits(), parent)
{
    // setupUi() creates the table and the button that the next two lines use, so it runs first.
    setupUi();
    initPage(m_pDeviceTableView);
    connect(m_pBtnExcel, &QPushButton::clicked, this, &ExportExcel::on_m_pBtnExcel_clicked);
}

ExportExcel::~ExportExcel() = default;

void ExportExcel::setupUi()
{
    const OperationPageWidgets form = buildForm({"ExportExcel", {824, 384}, "UpgradeFrameBottom", QFrame::NoFrame,
                                                 QFrame::Plain, "verticalLayout", "horizontalLayout"});
    m_pDeviceTableView = form.table;
    QFrame* frame = form.frame;
    QHBoxLayout* row = form.row;
    row->addItem(new QSpacerItem(94, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_lavelStatus = new QLabel(frame);
    m_lavelStatus->setObjectName(QStringLiteral("m_lavelStatus"));
    m_lavelStatus->setMinimumWidth(500);
    row->addWidget(m_lavelStatus);
    row->addItem(new QSpacerItem(100, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pBtnExcel = new QPushButton(QStringLiteral("ExportExcel"), frame);
    m_pBtnExcel->setObjectName(QStringLiteral("m_pBtnExcel"));
    m_pBtnExcel->setMinimumSize(72, 25);
    row->addWidget(m_pBtnExcel);
}

void ExportExcel::RetranslateForm()
{
    m_pBtnExcel->setText(LanguageTable::text(167));
}

void ExportExcel::on_m_pBtnExcel_clicked()
{
    QList<DeviceInfo*> checked;
    model()->getCheckedDevices(checked);
    if (tableView()->headCheckState() == 0 || checked.isEmpty()) {
        ShowMessage(51);
        return;
    }
    SaveFileChooser chooser;
    {
        // The lock covers only the copy, so it is not held while the user looks at the dialog.
        std::lock_guard<std::mutex> lock(chooserMutex);
        chooser = chooserSlot();
    }
    const QString chosen = chooser ? chooser(this)
                                   : QFileDialog::getSaveFileName(this, tr("SAVE EXCEL"), QString(),
                                                                  tr("Export Files (*.xlsx)"));
    // An empty name is a cancelled dialog; it has to be caught before withExtension() turns it
    // into .xlsx.
    if (chosen.isEmpty())
        return;
    const QString path = DeviceListWorkbook::withExtension(chosen);
    // Counted references: a search round meanwhile retires but never frees them.
    QList<DevicePtr> devices;
    devices.reserve(checked.size());
    for (DeviceInfo* d : checked)
        devices.append(DevicePtr(d));
    // Read here and captured by value, so the workbook follows the settings at the time of the
    // click.
    const int edition = VdAppSetting::GetInstance()->edition;
    const int protocol = VdAppSetting::GetInstance()->protocol;
    // The page may be destroyed while the file is being written, so the worker carries a guarded
    // pointer and leaves testing it to the GUI thread, where widgets are deleted.
    QPointer<ExportExcel> page(this);
    QtConcurrent::run([page, path, devices, edition, protocol] {
        QString error;
        const bool saved = DeviceListWorkbook::write(path, devices, edition, protocol, &error);
        // Statuses are set before the call is posted, so exportDone() finds them when it refreshes
        // the rows.
        for (const DevicePtr& d : devices)
            d->setFamilyStatus(ExcelStatusSlot, saved ? kExported : kExportFailed);
        // The application object is the receiver because it does not depend on the page; the
        // lambda runs in its thread, and its copy of devices keeps the references until the rows
        // are refreshed.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [page, saved, path, error, devices] {
                if (page)
                    page->exportDone(saved, path, error, devices);
            },
            Qt::QueuedConnection);
    });
}

void ExportExcel::exportDone(bool saved, const QString& path, const QString& error, const QList<DevicePtr>& devices)
{
    for (const DevicePtr& d : devices)
        model()->updateDevice(d.get(), false);
    if (!saved)
        ShowMessage(SaveFailedText, error);
    // Emitted for success and failure alike, after the rows have been refreshed.
    Q_EMIT exportFinished(saved, path);
}
