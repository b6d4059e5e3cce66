// Device table with 10,000 devices: time to set the list, sort by address,
// filter by a text, check all and refresh every row once, and the model's
// heap use per row beyond the device objects. Targets: 50 ms each, 1 KiB/row.
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "shell/TableViewSortProxy.h"
#include "table/CheckBoxTableModel.h"
#include "table/view/CheckBoxTableView.h"
#include "BenchAppData.h"

#include <QApplication>
#include <QElapsedTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int DeviceCount = 10000;
constexpr double TimeTargetMs = 50.0;
constexpr double BytesPerRowTarget = 1024.0;

// Bytes that glibc's malloc currently reports as allocated. One reading means little alone; main
// subtracts two of them to charge the growth to the model.
size_t heapInUse()
{
    return mallinfo2().uordblks;
}

std::vector<std::unique_ptr<DeviceInfo>> makeDevices()
{
    std::vector<std::unique_ptr<DeviceInfo>> devices;
    // The fixed seed repeats the same number sequence on each run, so timings of the sort are
    // compared over the same addresses.
    std::mt19937 random(42);
    for (int i = 0; i < DeviceCount; ++i) {
        auto device = std::make_unique<DeviceInfo>();
        SearchDevRsp r = SearchDevRsp::zeroed();
        // Yields base up to base + range - 1 as decimal text: part(1, 254) gives 1 to 254, so the
        // last octet is neither 0 nor 255.
        const auto part = [&random](int base, int range) { return QByteArray::number(int(base + random() % range)); };
        const QByteArray ip = part(10, 200) + "." + part(0, 256) + "." + part(0, 256) + "." + part(1, 254);
        SearchDevRsp::setField(r.ip, ip);
        SearchDevRsp::setField(r.devName, "cam-" + QByteArray::number(i));
        // The index is written as six hex digits, so index 255 ends in 0000ff and no two devices
        // are given the same value.
        SearchDevRsp::setField(r.mac, "00:11:22:" + QByteArray::number(i, 16).rightJustified(6, '0'));
        SearchDevRsp::setField(r.software, "V1." + QByteArray::number(i % 7));
        r.mediaPort = 9000 + i % 50;
        r.webPort = 80;
        r.channelNum = 1 + i % 4;
        device->record.set(r);
        devices.push_back(std::move(device));
    }
    return devices;
}

// One measured result with its upper limit. The name is also turned into the label of the RESULT
// line.
struct Figure
{
    const char* name;
    double value;
    double target;
    const char* unit;
};

// Works from nanoseconds because QElapsedTimer::elapsed() gives whole milliseconds: 12,345,678 ns
// becomes about 12.35.
double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const bench::TemporaryAppData appData;
    QApplication app(argc, argv);
    VdAppSetting::GetInstance()->edition = 0;
    // Owns the devices for the whole run. The list below only borrows the pointers, so this must
    // outlive the model and view in the inner scope.
    auto devices = makeDevices();
    QList<DeviceInfo*> list;
    for (const auto& device : devices)
        list.append(device.get());

    std::vector<Figure> figures;
    QElapsedTimer timer;
    {
        CheckBoxTableView view;
        // Taken after the devices, the list and the view exist but before the model does, which
        // keeps their memory out of the per-row figure.
        const size_t before = heapInUse();
        auto* model = new CheckBoxTableModel(&view, SearchTable, 0);
        TableViewSortProxy* proxy = model->sortProxy();
        view.setCheckModel(proxy, 0);
        // Shown, so every step pays for the rows the view lays out and paints.
        view.resize(1280, 800);
        view.show();
        // Handles the events from showing the empty view now, so they don't count towards the
        // first timed step.
        QCoreApplication::processEvents();

        timer.start();
        model->setDeviceList(list);
        // Inside the timed span on purpose: layout and paint work that the new list leaves in the
        // event queue belongs to this figure.
        QCoreApplication::processEvents();
        figures.push_back({"set the list", elapsedMs(timer), TimeTargetMs, "ms"});
        const size_t withRows = heapInUse();

        timer.start();
        proxy->sort(1, Qt::AscendingOrder);
        figures.push_back({"sort by address", elapsedMs(timer), TimeTargetMs, "ms"});

        timer.start();
        proxy->setFilterKeyColumn(5);
        // Of the names cam-0 to cam-9999, 1 + 10 + 100 + 1000 = 1111 contain this text.
        proxy->setFilterRegularExpression(QStringLiteral("cam-1"));
        model->updateVisibleRows();
        figures.push_back({"filter by a text", elapsedMs(timer), TimeTargetMs, "ms"});
        // Read before the filter is cleared, and after the figure is stored, so the call isn't
        // timed.
        const int shown = proxy->rowCount();

        timer.start();
        proxy->setFilterRegularExpression(QString());
        model->updateVisibleRows();
        figures.push_back({"clear the filter", elapsedMs(timer), TimeTargetMs, "ms"});

        timer.start();
        model->setAllChecked(Qt::Checked);
        figures.push_back({"check all", elapsedMs(timer), TimeTargetMs, "ms"});
        QList<DeviceInfo*> checked;
        model->getCheckedDevices(checked);

        timer.start();
        for (DeviceInfo* device : list)
            model->updateDevice(device, true);
        QCoreApplication::processEvents();
        figures.push_back({"refresh every row", elapsedMs(timer), TimeTargetMs, "ms"});

        // Rows, visible and checked lists, the row index and the proxy's mapping.
        const size_t after = heapInUse();
        // Uses the larger of the two readings, so memory released by later steps can't hide what
        // setting the list took. Growth of 5,000,000 bytes would give 500 per row.
        const double perRow = double(std::max(after, withRows) - before) / DeviceCount;
        figures.push_back({"model memory per row", perRow, BytesPerRowTarget, "bytes"});

        std::printf("devices %d, filter shows %d rows, %d ticked\n", DeviceCount, shown, int(checked.size()));
    }

    bool met = true;
    for (const Figure& f : figures) {
        // Strictly below: a step of exactly 50.0 ms counts as missed. The loop goes on after a
        // miss, so every figure is printed before the exit code reports it.
        const bool ok = f.value < f.target;
        met = met && ok;
        QString name = QString::fromLatin1(f.name);
        // Makes the label a single word for whoever parses the output: "set the list" is printed
        // as table_set_the_list.
        name.replace(' ', '_');
        std::printf("RESULT table_%s %.2f%s target <%.0f%s %s\n", name.toLatin1().constData(), f.value, f.unit, f.target,
                    f.unit, ok ? "met" : "missed");
    }
    return met ? 0 : 1;
}
