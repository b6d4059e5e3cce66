// The device-list workbook of the Excel export page for many devices (10,000
// by default): the real page, the real device objects, the button, the save
// on Qt's global pool and the event loop until the page reports the
// workbook written. Prints the time from the button to the written workbook,
// the peak memory the export added to the process, and the longest GUI stall.
// The ideal (a true lower bound of the time) is libxlsxwriter alone writing
// the same cells in its constant-memory mode, measured here too.
// Usage: bench_device_list_workbook [devices]
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "pages/DeviceListWorkbook.h"
#include "pages/ExportExcel.h"
#include "table/CheckBoxTableModel.h"
#include "table/view/CheckBoxTableView.h"

#include "BenchAppData.h"
#include "GuiStallMeter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <xlsxwriter.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Resident-set peak of the process, in KiB (VmHWM).
long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with start 0 matches only at the beginning of the line, so it acts as a prefix
        // test. stol then skips the padding and stops at the unit: "VmHWM:   51200 kB" gives
        // 51200.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// The resident set at this moment, in KiB, taken as the baseline that the later peak is measured
// against; -1 when the status file has no VmRSS line.
long currentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Starts a new peak from the current resident set.
void resetPeak()
{
    // Writing 5 to clear_refs makes Linux set VmHWM back to the present resident set. The text
    // leaves the stream's buffer when the stream closes at the end of the function, so the reset
    // is in force once this returns.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

DeviceInfo* makeDevice(int i)
{
    SearchDevRsp r = SearchDevRsp::zeroed();
    const QByteArray ip = QStringLiteral("10.%1.%2.%3").arg(i >> 16 & 255).arg(i >> 8 & 255).arg(i & 255).toLatin1();
    SearchDevRsp::setField(r.ip, ip);
    SearchDevRsp::setField(r.netmask, QByteArrayLiteral("255.255.0.0"));
    SearchDevRsp::setField(r.gateway, QByteArrayLiteral("10.0.0.1"));
    SearchDevRsp::setField(r.devType, QByteArrayLiteral("IPC"));
    SearchDevRsp::setField(r.software, QByteArrayLiteral("V1.2.3.20260315"));
    SearchDevRsp::setField(r.devName, QStringLiteral("Camera %1").arg(i).toLatin1());
    SearchDevRsp::setField(r.mac, QStringLiteral("02:4B:54:%1:%2:%3").arg(i >> 16 & 255, 2, 16, QLatin1Char('0'))
                                      .arg(i >> 8 & 255, 2, 16, QLatin1Char('0')).arg(i & 255, 2, 16, QLatin1Char('0'))
                                      .toLatin1());
    SearchDevRsp::setField(r.p2pId, QStringLiteral("SIMP2P%1").arg(i, 8, 10, QLatin1Char('0')).toLatin1());
    r.mediaPort = 9000;
    r.webPort = 80;
    r.channelNum = 1;
    r.netMode = 1;
    auto* d = new DeviceInfo;
    d->origin = 0;
    d->setSearchResult(&r, std::string(), false);
    return d;
}

// libxlsxwriter alone, constant memory, the same cells: the ideal time.
double idealMs(const QString& path, const QList<DevicePtr>& devices)
{
    QElapsedTimer clock;
    clock.start();
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(path.toUtf8().constData(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    const QVector<DeviceListWorkbook::Column> cols = DeviceListWorkbook::columns(0, 1);
    // Row 0 stays empty; the devices' cells start in the second row.
    lxw_row_t row = 1;
    for (const DevicePtr& d : devices) {
        for (int c = 0; c < cols.size(); ++c) {
            // The values come from the same class that describes the workbook's columns, so the
            // cost of turning device fields into cell values is part of the ideal too.
            const QVariant value = DeviceListWorkbook::cellValue(*d, cols[c], 0);
            if (value.userType() == QMetaType::Int)
                worksheet_write_number(sheet, row, lxw_col_t(c), value.toDouble(), nullptr);
            else
                worksheet_write_string(sheet, row, lxw_col_t(c), value.toString().toUtf8().constData(), nullptr);
        }
        // Constant-memory mode keeps just the current row and writes it out when a later one
        // begins, so rows must be filled in ascending order: devices in the outer loop, columns in
        // the inner.
        ++row;
    }
    // Closing assembles the xlsx file and frees the book, so it has to fall inside the measured
    // time.
    workbook_close(book);
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const bench::TemporaryAppData appData;
    // Qt reads the platform name while QApplication is constructed, so this must come first. A
    // platform already set in the environment is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // atoi gives 0 for text that is no number, and max raises that to one device.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    QTemporaryDir dir;
    QList<DeviceInfo*> devices;
    for (int i = 0; i < count; ++i)
        devices.append(makeDevice(i + 1));
    DeviceInfoMng::GetInstance()->replaceLanList(devices);

    bool allMet = true;
    {
        // The block ends the page's life before the device list is emptied below and before the
        // application object goes.
        ExportExcel page;
        page.resize(1600, 900);
        page.show();
        page.RefreshDeviceList();
        page.tableView()->updateHeadCheckStateToDelgate(Qt::Checked);
        page.tableView()->updateHeadCheckStateToModel(Qt::Checked);
        const QString path = dir.filePath(QStringLiteral("devices.xlsx"));
        // The chooser answers with a fixed path. It holds path by reference, so path has to stay
        // alive until the export has asked for it.
        ExportExcel::setSaveFileChooser([&](QWidget*) { return path; });

        QEventLoop loop;
        bool saved = false;
        qint64 doneAt = -1;
        bench::GuiStallMeter stall;
        QObject::connect(&page, &ExportExcel::exportFinished, [&](bool ok, const QString&) {
            saved = ok;
            doneAt = stall.elapsedNs();
            loop.quit();
        });
        // Ends the wait after two minutes if the page never reports. doneAt is then still -1 and
        // the time counts as missed.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        // The order matters: baseline first, then the peak reset, then the click. Without the
        // reset, a higher peak from building the devices and the page would be charged to the
        // export.
        const long before = currentKiB();
        resetPeak();
        stall.start();
        page.m_pBtnExcel->click();
        loop.exec();
        const double longestStall = stall.stop();
        // Read before the ideal run below, whose own memory could otherwise raise the peak.
        const long peakAdded = peakKiB() - before;
        int exported = 0;
        // Each comparison adds 0 or 1, giving the number of devices whose export status slot holds
        // 20.
        for (DeviceInfo* d : devices)
            exported += d->familyStatusAt(ExportExcel::ExcelStatusSlot) == 20;

        QList<DevicePtr> held;
        for (DeviceInfo* d : devices)
            held.append(DevicePtr(d));
        const double ideal = idealMs(dir.filePath(QStringLiteral("ideal.xlsx")), held);
        const double ms = doneAt / 1e6;
        const bool devicesOk = saved && exported == count;
        // With an ideal of 400 ms the limit is 3 * 400 + 250 = 1450 ms. The test of doneAt is
        // needed because an unfinished export leaves ms just below zero, which would pass the
        // limit.
        const bool timeOk = doneAt >= 0 && ms < 3 * ideal + 250;
        // Both sides are in KiB: 128 * 1024 KiB is 128 MiB.
        const bool memoryOk = peakAdded >= 0 && peakAdded < 128 * 1024;
        std::printf("RESULT device_list_workbook_devices %d target %d %s\n", exported, count, devicesOk ? "met" : "missed");
        std::printf("RESULT device_list_workbook_ms %.1f target %.1f %s\n", ms, 3 * ideal + 250, timeOk ? "met" : "missed");
        std::printf("RESULT device_list_workbook_peak_added_mib %.1f target 128 %s\n", peakAdded / 1024.0,
                    memoryOk ? "met" : "missed");
        std::printf("RESULT device_list_workbook_longest_gui_stall_ms %.1f target 50 %s\n", longestStall,
                    longestStall < 50 ? "met" : "missed");
        std::printf("(ideal: libxlsxwriter alone writes the same cells in %.1f ms; the target is 3x that plus 250 ms; "
                    "workbook %lld bytes)\n",
                    ideal, static_cast<long long>(QFile(path).size()));
        allMet = devicesOk && timeOk && memoryOk && longestStall < 50;
    }
    // By now the page and the held pointers are gone, so the list is emptied with neither still
    // using its devices.
    DeviceInfoMng::GetInstance()->replaceLanList({});
    return allMet ? 0 : 1;
}
