// The device table model: rows per kind, cell values and their types per
// kind and edition, roles, row refreshes and header texts. Every model here
// runs under QAbstractItemModelTester.
#include "table/CheckBoxTableModel.h"

#include "app/VdAppSetting.h"
#include "shell/TableViewSortProxy.h"
#include "table/IpAddressText.h"

#include "support/NumberedLanguage.h"
#include "support/SettingsOverride.h"
#include "support/TableTestSupport.h"
#include "support/TestWait.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

namespace {

using tabletest::DeviceSet;
using tabletest::DeviceSpec;
using testutil::numberedText;
using testutil::SettingsOverride;

// Loads the numbered texts again before each test, because the language change test loads a set in
// which text 32 is replaced. The assertion is fatal: when the load fails, the test body does not
// run against missing texts.
class TableModelTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(testutil::loadNumberedLanguage({}, 440)); }
};

// A model with its proxy and a tester watching both.
struct TestedModel
{
    // Takes the proxy from the model instead of making one, so tests see the sorting and filtering
    // that belongs to the model. In Fatal mode a broken model contract, such as a wrong parent or
    // row count, ends the process at the spot instead of being counted as one more failed
    // expectation.
    TestedModel(int kind, int checkColumn = 0)
        : model(nullptr, kind, checkColumn)
        , proxy(model.sortProxy())
        , tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal)
        , proxyTester(proxy, QAbstractItemModelTester::FailureReportingMode::Fatal)
    {
    }
    // Keep the model first: members are initialised in declaration order, and the proxy and both
    // testers are made from it. On destruction the testers go before the model they watch.
    CheckBoxTableModel model;
    TableViewSortProxy* proxy;
    QAbstractItemModelTester tester;
    QAbstractItemModelTester proxyTester;
};

// Edition 0 and a tested model of a kind listing count numbered devices.
struct NumberedTable
{
    // The edition and the model are ready before the body runs; the devices are then added and
    // listed in one step, so row i shows device i for kinds that do not leave devices out.
    NumberedTable(int kind, int count)
        : edition(0, 0)
        , t(kind)
    {
        devices.addNumbered(count);
        t.model.setDeviceList(devices.list());
    }
    // Declared first, so the override is in place before the model is built and lasts until the
    // model is gone.
    SettingsOverride edition;
    DeviceSet devices; // outlives the model, which holds references
    TestedModel t;
};

// Finds the column by the number of its header text, since the position of a title depends on kind
// and edition. A title that the table lacks yields a text such as "<no column 44>", which matches
// no expected value and names the title in the failure message.
QVariant cellByTitle(const CheckBoxTableModel& model, int row, int title)
{
    const int column = model.columnTitles().indexOf(title);
    if (column < 0)
        return QVariant(QStringLiteral("<no column %1>").arg(title));
    return model.data(model.index(row, column));
}

// One cell to check: kind and edition choose the table, spec fills its single row, and title is
// the text number of the column. The type of expected counts as well as its value, so 0 and "0"
// are different expectations.
struct CellCase
{
    const char* name;
    int kind;
    int edition;
    DeviceSpec spec;
    int title;
    QVariant expected;
};

// GoogleTest finds this overload by argument lookup and prints the case name in a failure, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const CellCase& c, std::ostream* os)
{
    *os << c.name;
}

class CellValues : public TableModelTest, public ::testing::WithParamInterface<CellCase>
{
};

TEST_P(CellValues, ShowTheValueOfTheTitleWithItsType)
{
    // Each case gets its own device set and model. The override comes first and the devices come
    // before the model, so that on leaving the scope the model goes first, then the devices it
    // refers to, then the edition.
    const CellCase& c = GetParam();
    SettingsOverride edition(c.edition, 0);
    DeviceSet devices;
    devices.add(c.spec);
    TestedModel t(c.kind);
    t.model.setDeviceList(devices.list());
    const QVariant value = cellByTitle(t.model, 0, c.title);
    // Compared separately because QVariant in Qt 5 converts before it compares: the number 9000
    // equals the text "9000", although the two sort differently.
    EXPECT_EQ(value.userType(), c.expected.userType()) << value.typeName();
    EXPECT_EQ(value, c.expected);
    // The tool tip is the value.
    const int column = t.model.columnTitles().indexOf(c.title);
    EXPECT_EQ(t.model.data(t.model.index(0, column), Qt::ToolTipRole), value);
}

// Starts from the default spec and applies one change, so a constant below states just what sets
// it apart from base.
DeviceSpec spec(std::function<void(DeviceSpec&)> change)
{
    DeviceSpec s;
    change(s);
    return s;
}

const DeviceSpec base;
const DeviceSpec portZero = spec([](DeviceSpec& s) { s.mediaPort = 0; });
const DeviceSpec paddedIp = spec([](DeviceSpec& s) {
    s.ip = "192.168.001.010";
    s.netmask = "255.255.255.000";
});
const DeviceSpec inactive = spec([](DeviceSpec& s) { s.activated = false; });
const DeviceSpec fourChannels = spec([](DeviceSpec& s) { s.channels = 4; });

INSTANTIATE_TEST_SUITE_P(
    Search, CellValues,
    ::testing::Values(
        CellCase{"row number", 0, 0, base, 31, 1}, CellCase{"ip", 0, 0, base, 32, QStringLiteral("192.168.1.10")},
        CellCase{"media port", 0, 0, base, 33, 9000}, CellCase{"web port", 0, 0, base, 42, 80},
        CellCase{"channels", 0, 0, fourChannels, 34, 4}, CellCase{"name", 0, 0, base, 60, QStringLiteral("camera")},
        CellCase{"type", 0, 0, base, 35, QStringLiteral("IPC")},
        CellCase{"software", 0, 0, base, 36, QStringLiteral("V1.0")},
        CellCase{"mask", 0, 0, base, 37, QStringLiteral("255.255.255.0")},
        CellCase{"gateway", 0, 0, base, 38, QStringLiteral("192.168.1.1")},
        CellCase{"mac", 0, 0, base, 39, QStringLiteral("00:11:22:33:44:55")},
        CellCase{"net mode", 0, 0, base, 43, numberedText(58)},
        CellCase{"p2p", 0, 0, base, 126, QStringLiteral("P2P001")}, CellCase{"activation", 0, 0, inactive, 197, numberedText(429)},
        CellCase{"activated", 0, 0, base, 197, numberedText(428)},
        CellCase{"fresh status", 0, 0, base, 44, QString()},
        CellCase{"port 0 elsewhere", 0, 0, portZero, 33, 0},
        CellCase{"port 0 in 60", 0, 60, portZero, 33, QStringLiteral("N/A")},
        CellCase{"port in 60", 0, 60, base, 33, 9000},
        CellCase{"padded mask 60", 0, 60, base, 37, QStringLiteral("255.255.255.000")},
        CellCase{"padded gateway 60", 0, 60, base, 38, QStringLiteral("192.168.001.001")},
        CellCase{"yes in 60", 0, 60, base, 197, QStringLiteral("Yes")},
        CellCase{"no in 60", 0, 60, inactive, 197, QStringLiteral("No")},
        CellCase{"unpadded ip 57", 0, 57, paddedIp, 32, QStringLiteral("192.168.1.10")},
        CellCase{"unpadded mask 57", 0, 57, paddedIp, 37, QStringLiteral("255.255.255.0")},
        CellCase{"padded ip elsewhere", 0, 0, paddedIp, 32, QStringLiteral("192.168.001.010")},
        CellCase{"serial 57", 0, 57, base, 307, QStringLiteral("SN001")},
        CellCase{"maker 7 one channel", 0, 7, base, 60, QStringLiteral("maker")},
        CellCase{"name 7 four channels", 0, 7, fourChannels, 60, QStringLiteral("camera")},
        CellCase{"excel maker 7", 5, 7, base, 60, QStringLiteral("maker")},
        CellCase{"reboot name 7", 11, 7, base, 60, QStringLiteral("camera")},
        CellCase{"ip alt 40", 0, 40, base, 190, QStringLiteral("192.168.1.10")},
        CellCase{"mac alt 40", 0, 40, base, 189, QStringLiteral("00:11:22:33:44:55")},
        CellCase{"https cell", 6, 0, base, 157, QString(QLatin1String(""))},
        CellCase{"excel padded mask 60", 5, 60, base, 37, QStringLiteral("255.255.255.000")},
        CellCase{"initialise yes/no 60", 10, 60, inactive, 197, QStringLiteral("No")},
        CellCase{"stream bitrate never read", 7, 0, base, 180, QString()}, CellCase{"reboot port 0 in 60", 11, 60, portZero, 33,
                                                                  QStringLiteral("N/A")}));

// These kinds do not simply repeat the search table. In edition 60 the activation cell of kind 15
// keeps the translated text 429, while kinds 0 and 10 show a plain "No" for the same device. Port
// 0 turns into "N/A" here too, and again in edition 60 but not in edition 0.
INSTANTIATE_TEST_SUITE_P(
    ColumnKinds, CellValues,
    ::testing::Values(CellCase{"upgrade port 0 in 60", 1, 60, portZero, 33, QStringLiteral("N/A")},
                      CellCase{"upgrade port 0 in 0", 1, 0, portZero, 33, 0},
                      CellCase{"upgrade web port 43", 1, 43, base, 42, 80},
                      CellCase{"upgrade mac 40", 1, 40, base, 189, QStringLiteral("00:11:22:33:44:55")},
                      CellCase{"video port 0 in 60", 15, 60, portZero, 33, QStringLiteral("N/A")},
                      CellCase{"video activation 60", 15, 60, inactive, 197, numberedText(429)},
                      CellCase{"video activation", 15, 0, base, 197, numberedText(428)},
                      CellCase{"video channels", 15, 0, fourChannels, 34, 4},
                      CellCase{"upgrade row number", 1, 0, base, 31, 1}));

TEST_F(TableModelTest, UpgradeTableOfEdition40ShowsItsSixValuesInOrder)
{
    SettingsOverride edition(40, 0);
    DeviceSet devices;
    // Slot 12 is the one this table shows, and status 5 reads as text 20, the last value expected
    // below.
    devices.add(base)->setFamilyStatus(12, 5);
    TestedModel t(UpgradeTable);
    t.model.setDeviceList(devices.list());
    // Six values plus column 0, which the loop below skips; the expected list therefore starts at
    // column 1, and column c is compared with entry c - 1.
    ASSERT_EQ(t.model.columnCount(), 7);
    const QVariantList expected = {QStringLiteral("192.168.1.10"), 9000, QStringLiteral("camera"),
                                   QStringLiteral("00:11:22:33:44:55"), QStringLiteral("V1.0"), numberedText(20)};
    for (int column = 1; column <= 6; ++column)
        EXPECT_EQ(t.model.data(t.model.index(0, column)), expected.at(column - 1)) << column;
    // The separate accessor has to agree with data() for the same cell.
    EXPECT_EQ(t.model.upgradeCell(0, 1), expected.at(0));
}

// Tells where the status cell of a kind takes its value from. The edition matters for kind 14:
// edition 1 reads slot 13, while editions 0 and 61 read the current status.
struct StatusCase
{
    int kind;
    int edition;
    int familySlot; // -1: the current status
};

class StatusColumn : public TableModelTest, public ::testing::WithParamInterface<StatusCase>
{
};

// Gives each possible source its own text, so a wrong one can be told from the output: 17 means
// the current status was shown, 18 the slot of another family, 20 the right slot.
TEST_P(StatusColumn, ShowsTheKindsOwnSlot)
{
    const StatusCase c = GetParam();
    SettingsOverride edition(c.edition, 0);
    DeviceSet devices;
    DeviceInfo* device = devices.add(inactive); // kind 10 lists inactive devices only
    device->status = 2;                    // text 17
    // Has to run before the kind's own slot is set, as it would overwrite that slot with status 3.
    for (int slot = 1; slot <= 14; ++slot) // every family something else
        device->setFamilyStatus(slot, 3);  // text 18
    if (c.familySlot > 0)
        device->setFamilyStatus(c.familySlot, 5); // text 20
    TestedModel t(c.kind);
    t.model.setDeviceList(devices.list());
    // Kind 3 has slot 5 and must show text 20; kind 2 has -1, so its cell must show text 17
    // although the family slots are filled.
    const QString expected = numberedText(c.familySlot > 0 ? 20 : 17);
    EXPECT_EQ(cellByTitle(t.model, 0, 44), expected);
}

// Kinds 0 to 15 each occur at least once, and each slot from 1 to 14 belongs to one kind. Kinds 3
// and 15 appear with a second edition to show that their slot does not change with it.
INSTANTIATE_TEST_SUITE_P(Cases, StatusColumn,
                         ::testing::Values(StatusCase{0, 0, 10}, StatusCase{1, 0, 12}, StatusCase{2, 0, -1},
                                           StatusCase{3, 0, 5}, StatusCase{3, 20, 5}, StatusCase{4, 0, 2},
                                           StatusCase{5, 0, 3}, StatusCase{6, 0, 4}, StatusCase{7, 0, 11},
                                           StatusCase{8, 0, 7}, StatusCase{9, 0, 9}, StatusCase{10, 0, 6},
                                           StatusCase{11, 0, 8}, StatusCase{12, 0, 1}, StatusCase{13, 0, -1},
                                           StatusCase{14, 1, 13}, StatusCase{14, 61, -1}, StatusCase{14, 0, -1},
                                           StatusCase{15, 0, 14}, StatusCase{15, 34, 14}));

TEST_F(TableModelTest, NumbersAndAddressesSortAsValuesAndRowNumbersStayWithTheirDevice)
{
    SettingsOverride edition(0, 0);
    DeviceSet devices;
    const QByteArray ips[] = {"10.0.0.10", "10.0.0.2", "9.255.255.255", "192.168.1.1"};
    // As text these would sort 10, 16, 2, 9.
    const int channels[] = {10, 9, 2, 16};
    for (int i = 0; i < 4; ++i) {
        DeviceSpec s;
        s.ip = ips[i];
        s.channels = channels[i];
        s.mac = "m" + QByteArray::number(i);
        devices.add(s);
    }
    TestedModel t(SearchTable);
    t.model.setDeviceList(devices.list());

    const auto column = [&](int title) { return t.model.columnTitles().indexOf(title); };
    // Reads through the proxy, so the values come in the order in which a view would show them,
    // without the rows that are filtered out.
    const auto shown = [&](int c) {
        QStringList values;
        for (int row = 0; row < t.proxy->rowCount(); ++row)
            values << t.proxy->index(row, c).data().toString();
        return values;
    };
    t.proxy->sort(column(34), Qt::AscendingOrder);
    EXPECT_EQ(shown(column(34)), (QStringList{"2", "9", "10", "16"}));
    t.proxy->sort(column(32), Qt::AscendingOrder);
    EXPECT_EQ(shown(column(32)), (QStringList{"9.255.255.255", "10.0.0.2", "10.0.0.10", "192.168.1.1"}));
    // Row numbers belong to the rows: 10.0.0.2 was the second device.
    EXPECT_EQ(shown(0), (QStringList{"3", "2", "1", "4"}));
    t.proxy->sort(column(32), Qt::DescendingOrder);
    EXPECT_EQ(shown(0), (QStringList{"4", "1", "2", "3"}));
    t.proxy->setFilterKeyColumn(column(32));
    t.proxy->setFilterRegularExpression(QStringLiteral("^10\\."));
    EXPECT_EQ(shown(0), (QStringList{"1", "2"}));
}

// Three devices are enough to tell the rules apart: a is active with one channel, b inactive with
// four, c inactive with one. A rule on channels leaves a and c, a rule on activation leaves b and
// c, and a kind without a rule keeps the three in the order they were added.
TEST_F(TableModelTest, KindsKeepOnlyTheirDevices)
{
    SettingsOverride edition(0, 0);
    DeviceSet devices;
    devices.add(spec([](DeviceSpec& s) { s.channels = 1; s.mac = "a"; }));
    devices.add(spec([](DeviceSpec& s) { s.channels = 4; s.mac = "b"; s.activated = false; }));
    devices.add(spec([](DeviceSpec& s) { s.channels = 1; s.mac = "c"; s.activated = false; }));
    for (int kind = 0; kind < DeviceTableKindCount; ++kind) {
        TestedModel t(kind);
        t.model.setDeviceList(devices.list());
        QList<DeviceInfo*> expected = devices.list();
        // These two kinds list devices with one channel only, so b drops out, whether or not a
        // device is activated.
        if (kind == StreamConfigTable || kind == OsdConfigTable)
            expected = {devices.at(0), devices.at(2)};
        // Only devices that are not yet activated belong here; the channel count plays no part, so
        // b stays.
        if (kind == InitialDeviceTable)
            expected = {devices.at(1), devices.at(2)};
        QList<DeviceInfo*> rows;
        for (int row = 0; row < t.model.rowCount(); ++row)
            rows << t.model.deviceAtRow(row);
        EXPECT_EQ(rows, expected) << kind;
    }
}

TEST_F(TableModelTest, VisibleRowsFollowTheFilterInProxyOrderAndAllRowsInModelOrder)
{
    SettingsOverride edition(0, 0);
    DeviceSet devices;
    for (const char* ip : {"10.0.0.5", "10.0.0.4", "10.0.1.3", "10.0.0.2", "10.0.1.1"})
        devices.add(QByteArray(ip));
    TestedModel t(SearchTable);
    t.model.setDeviceList(devices.list());
    // Column 1 holds the address in this table. The sort is set before the filter and stays in
    // force for the rest of the test.
    t.proxy->sort(1, Qt::AscendingOrder);
    t.proxy->setFilterKeyColumn(1);
    t.proxy->setFilterRegularExpression(QStringLiteral("10\\.0\\.1\\."));
    t.model.updateVisibleRows();
    EXPECT_EQ(t.model.visibleDevices(), (QList<DeviceInfo*>{devices.at(4), devices.at(2)}));
    t.proxy->setFilterRegularExpression(QString());
    t.model.updateVisibleRows();
    // With no filter the result is the order in which the devices were added, even though the
    // proxy is still sorted by address.
    EXPECT_EQ(t.model.visibleDevices(), devices.list());
    // The visible rows follow the proxy even when nobody asks for a rebuild.
    t.proxy->setFilterRegularExpression(QStringLiteral("\\.4$"));
    EXPECT_EQ(t.model.visibleDevices(), (QList<DeviceInfo*>{devices.at(1)}));
}

TEST_F(TableModelTest, StatusIndexIsKeptAndOneRowRefreshTouchesThatRowOnly)
{
    NumberedTable table(ImportExportTable, 4);
    TestedModel& t = table.t;
    const DeviceSet& devices = table.devices;
    const int status = t.model.statusColumn();
    ASSERT_EQ(t.model.columnTitles().at(status), 44);
    const QModelIndex made = t.model.index(2, status);
    // Each device remembers one status index per table kind, so code that holds just the device
    // can refresh its row.
    const QModelIndex stored = devices.at(2)->pageSlot(ImportExportTable).statusIndex;
    EXPECT_EQ(stored, made);
    // Listing a device in one table fills the slot of that kind alone; no search table has listed
    // it, so that slot is still empty.
    EXPECT_FALSE(devices.at(2)->pageSlot(SearchTable).statusIndex.isValid());

    QSignalSpy spy(&t.model, &QAbstractItemModel::dataChanged);
    // With true the whole row is refreshed, so the signal spans column 0 to the last column
    // although the index passed in names the status cell.
    t.model.updateRow(stored, true);
    QCoreApplication::processEvents();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toModelIndex(), t.model.index(2, 0));
    EXPECT_EQ(spy.at(0).at(1).toModelIndex(), t.model.index(2, t.model.columnCount() - 1));
    // Model indexes carry the device pointer, which is how an index can be traced to its device
    // after the rows have changed.
    EXPECT_EQ(spy.at(0).at(1).toModelIndex().internalPointer(), devices.at(2));

    spy.clear();
    // With false the signal covers the status cell alone, and the flush sends it at once, without
    // a pass of the event loop.
    t.model.updateRow(stored, false);
    t.model.flushRowUpdates();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toModelIndex(), stored);
    EXPECT_EQ(spy.at(0).at(1).toModelIndex(), stored);
}

TEST_F(TableModelTest, RowRefreshFollowsTheDeviceAndIgnoresGoneRows)
{
    NumberedTable table(RebootTable, 4);
    TestedModel& t = table.t;
    const DeviceSet& devices = table.devices;
    // Taken while device 3 stands in row 3 and kept as a plain index, which Qt does not update
    // when the list changes.
    const QModelIndex stored = t.model.index(3, t.model.statusColumn());

    // The same device now stands in row 0.
    t.model.setDeviceList({devices.at(3), devices.at(0)});
    // Set up after the new list is in place, so it counts just the refresh that follows.
    QSignalSpy spy(&t.model, &QAbstractItemModel::dataChanged);
    t.model.updateRow(stored, false);
    t.model.flushRowUpdates();
    ASSERT_EQ(spy.count(), 1);
    // The kept index still says row 3, but this list has two rows and device 3 is in row 0; the
    // refresh must go by the device and not by the stored row number.
    EXPECT_EQ(spy.at(0).at(0).toModelIndex().row(), 0);

    // A device no longer listed, and an index of another model, change nothing.
    spy.clear();
    // Device 3 leaves the list but still exists in the set, so the kept index names a living
    // device that has no row.
    t.model.setDeviceList({devices.at(0)});
    t.model.updateRow(stored, true);
    t.model.updateRow(QModelIndex(), true);
    // Refreshes may be delivered later, so the events have to run before a count of 0 means
    // anything.
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(TableModelTest, AThousandRefreshesInOnePassAreOneChange)
{
    SettingsOverride edition(0, 0);
    DeviceSet devices;
    for (int i = 0; i < 1200; ++i)
        devices.add("10.0." + QByteArray::number(i / 250) + "." + QByteArray::number(i % 250 + 1));
    TestedModel t(UpgradeTable);
    t.model.setDeviceList(devices.list());
    QSignalSpy spy(&t.model, &QAbstractItemModel::dataChanged);
    for (int i = 100; i < 1100; ++i)
        t.model.updateDevice(devices.at(i), false);
    // Single refreshes are only collected at this point; the signal waits for the event loop.
    EXPECT_EQ(spy.count(), 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(spy.count(), 1);
    // The thousand refreshes are merged into one span from the first row touched to the last, 100
    // to 1099.
    EXPECT_EQ(spy.at(0).at(0).toModelIndex().row(), 100);
    EXPECT_EQ(spy.at(0).at(1).toModelIndex().row(), 1099);
    EXPECT_EQ(spy.at(0).at(0).toModelIndex().column(), t.model.statusColumn());

    spy.clear();
    // A refresh of a whole list does not wait for the event loop: the one signal is there on
    // return and covers each column of rows 0 to 1199.
    t.model.updateDevices(devices.list());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toModelIndex(), t.model.index(0, 0));
    EXPECT_EQ(spy.at(0).at(1).toModelIndex(), t.model.index(1199, t.model.columnCount() - 1));
}

TEST_F(TableModelTest, RefreshesFromAWorkerThreadArriveOnTheGuiThread)
{
    NumberedTable table(RebootTable, 3);
    TestedModel& t = table.t;
    const DeviceSet& devices = table.devices;
    const QModelIndex stored = t.model.index(1, t.model.statusColumn());
    QThread* signalThread = nullptr;
    // The direct connection runs the lambda in whichever thread emits the signal. A queued or
    // automatic one would move the call to the thread of the model and hide an emission from the
    // worker.
    QObject::connect(&t.model, &QAbstractItemModel::dataChanged, &t.model,
                     [&signalThread] { signalThread = QThread::currentThread(); }, Qt::DirectConnection);
    std::unique_ptr<QThread> worker(QThread::create([&] {
        t.model.updateRow(stored, true);
        t.model.updateDevice(devices.at(2), false);
    }));
    worker->start();
    // The worker has ended before events are processed, so its requests must outlast the thread
    // that made them.
    ASSERT_TRUE(worker->wait(5000));
    // Runs the event loop of this thread, without which the requests would never be delivered.
    ASSERT_TRUE(testutil::waitFor([&] { return signalThread != nullptr; }));
    EXPECT_EQ(signalThread, QThread::currentThread());
}

TEST_F(TableModelTest, RolesFollowTheEdition)
{
    DeviceSet devices;
    devices.add(base);
    devices.add("10.0.0.9");
    {
        // Each block has its own override and model, so the model is gone before the edition is
        // released and the next block sets another.
        SettingsOverride edition(54, 0);
        TestedModel t(SearchTable);
        t.model.setDeviceList(devices.list());
        t.model.setHoverRow(1);
        EXPECT_EQ(t.model.data(t.model.index(0, 1), Qt::ForegroundRole).value<QBrush>().color(), QColor(240, 240, 240));
        EXPECT_EQ(t.model.data(t.model.index(0, 4), Qt::ForegroundRole).value<QBrush>().color(), QColor(240, 240, 240));
        EXPECT_EQ(t.model.data(t.model.index(1, 3), Qt::BackgroundRole).value<QBrush>().color(), QColor(109, 110, 113));
        // Only the hovered row, here row 1, gets a background; row 0 has none.
        EXPECT_FALSE(t.model.data(t.model.index(0, 3), Qt::BackgroundRole).isValid());
    }
    {
        SettingsOverride edition(0, 0);
        TestedModel t(SearchTable);
        t.model.setDeviceList(devices.list());
        t.model.setHoverRow(0);
        EXPECT_EQ(t.model.data(t.model.index(0, 1), Qt::ForegroundRole).value<QBrush>().color(), QColor(0, 82, 198));
        // In this edition the address column alone has a text colour, while edition 54 colours
        // column 4 as well.
        EXPECT_FALSE(t.model.data(t.model.index(0, 4), Qt::ForegroundRole).isValid());
        EXPECT_EQ(t.model.data(t.model.index(0, 4), Qt::BackgroundRole).value<QBrush>().color(), QColor(255, 255, 254));
        EXPECT_EQ(t.model.data(t.model.index(0, 4), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
        EXPECT_FALSE(t.model.data(t.model.index(0, 1), Qt::FontRole).isValid());
        EXPECT_FALSE(t.model.data(t.model.index(0, 0), Qt::CheckStateRole).isValid());
        EXPECT_FALSE(t.model.headerData(3, Qt::Horizontal, Qt::DecorationRole).isValid());
        // Reports success for a valid index but leaves the device alone: after writing 12345 the
        // media port still reads 9000.
        EXPECT_TRUE(t.model.setData(t.model.index(0, 2), 12345));
        EXPECT_EQ(t.model.data(t.model.index(0, 2)), 9000);
        EXPECT_FALSE(t.model.setData(QModelIndex(), 1));
    }
    {
        SettingsOverride edition(57, 0);
        TestedModel t(SearchTable);
        t.model.setDeviceList(devices.list());
        EXPECT_TRUE(t.model.data(t.model.index(0, 1), Qt::FontRole).value<QFont>().bold());
        EXPECT_EQ(t.model.data(t.model.index(0, 4), Qt::ForegroundRole).value<QBrush>().color(), QColor(89, 89, 89));
        EXPECT_EQ(t.model.headerData(3, Qt::Horizontal, Qt::DecorationRole).userType(), qMetaTypeId<QIcon>());
        // The row number column has no header icon, unlike column 3.
        EXPECT_FALSE(t.model.headerData(0, Qt::Horizontal, Qt::DecorationRole).isValid());
    }
}

TEST_F(TableModelTest, FlagsMakeOnlyTickColumnsCheckable)
{
    DeviceSet devices;
    devices.add(base);
    // In Qt's values 61 is selectable 1, drag 4, drop 8, user checkable 16 and enabled 32. The
    // plain 45 is the same sum without the 16, so neither set makes a cell editable.
    const Qt::ItemFlags checkable = Qt::ItemFlags(61);
    const Qt::ItemFlags plain = Qt::ItemFlags(45);
    {
        SettingsOverride edition(20, 0);
        TestedModel t(SearchTable);
        t.model.setDeviceList(devices.list());
        EXPECT_EQ(t.model.flags(t.model.index(0, 0)), checkable);
        EXPECT_EQ(t.model.flags(t.model.index(0, 2)), checkable); // https
        EXPECT_EQ(t.model.flags(t.model.index(0, 3)), plain);
    }
    {
        SettingsOverride edition(0, 0);
        TestedModel t(ChangePasswordTable);
        t.model.setDeviceList(devices.list());
        EXPECT_EQ(t.model.flags(t.model.index(0, 2)), plain); // the media port, no https tick
        // A check column of -1 means that the table has no tick column, so even column 0 has the
        // plain flags.
        TestedModel onvif(SearchTable, -1);
        onvif.model.setDeviceList(devices.list());
        EXPECT_EQ(onvif.model.flags(onvif.model.index(0, 0)), plain);
        EXPECT_EQ(onvif.model.flags(QModelIndex()), Qt::NoItemFlags);
    }
}

TEST_F(TableModelTest, LanguageChangeRebuildsTheHeadersAndLeavingModelsUnregister)
{
    SettingsOverride edition(0, 0);
    DeviceSet devices;
    devices.add(base);
    // Held by pointer instead of in a TestedModel, because the test has to destroy the model
    // midway and look at the listener list afterwards.
    auto model = std::make_unique<CheckBoxTableModel>(nullptr, SearchTable, 0);
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    model->setDeviceList(devices.list());
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), numberedText(32));
    EXPECT_TRUE(VdAppSetting::GetInstance()->listeners.contains(model.get()));

    ASSERT_TRUE(testutil::loadNumberedLanguage({{32, QStringLiteral("Adresse")}}));
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
    // Loading the language alone does not tell the model; this event does. The event loop takes
    // ownership of a posted event and deletes it, so it must come from new.
    QCoreApplication::postEvent(model.get(), new QEvent(QEvent::Type(1005)));
    QCoreApplication::processEvents();
    // The headers are rebuilt under a single model reset, and the rows and the number of columns
    // are the same afterwards.
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Adresse"));
    EXPECT_EQ(model->columnCount(), 15);
    EXPECT_EQ(model->rowCount(), 1);

    // Another event number must not trigger a rebuild, so the reset count stays at 1.
    QCoreApplication::postEvent(model.get(), new QEvent(QEvent::Type(1019)));
    QCoreApplication::processEvents();
    EXPECT_EQ(reset.count(), 1);

    // Kept for comparison only; after the reset below it points to a destroyed object and must not
    // be dereferenced.
    const QObject* gone = model.get();
    model.reset();
    EXPECT_FALSE(VdAppSetting::GetInstance()->listeners.contains(const_cast<QObject*>(gone)));
}

TEST_F(TableModelTest, ClearEmptiesEverything)
{
    SettingsOverride edition(0, 0);
    DeviceSet devices;
    devices.add(base);
    TestedModel t(SearchTable);
    t.model.setDeviceList(devices.list());
    // Accepts an index of the proxy and maps it to the device; an invalid index gives null.
    EXPECT_EQ(t.model.deviceAt(t.proxy->index(0, 3)), devices.at(0));
    EXPECT_EQ(t.model.deviceAt(QModelIndex()), nullptr);
    t.model.clear();
    // The model, the proxy and the cached visible rows have to be emptied together, or a page
    // could still reach devices that are no longer listed.
    EXPECT_EQ(t.model.rowCount(), 0);
    EXPECT_EQ(t.proxy->rowCount(), 0);
    EXPECT_TRUE(t.model.visibleDevices().isEmpty());
    EXPECT_EQ(CheckBoxTableModel::sourceModelOf(t.proxy), &t.model);
    // Null is a valid argument and gives null back.
    EXPECT_EQ(CheckBoxTableModel::sourceModelOf(nullptr), nullptr);
}

// Padding applies only to four numbers from 0 to 255; other input comes back unchanged instead of
// half converted.
TEST(IpAddressText, PadsAndUnpadsEachPart)
{
    EXPECT_EQ(padIpAddress(QStringLiteral("10.0.0.1")), QStringLiteral("010.000.000.001"));
    EXPECT_EQ(padIpAddress(QStringLiteral("192.168.1.10")), QStringLiteral("192.168.001.010"));
    // Fifteen characters, as long as a fully padded address, but without any parts.
    EXPECT_EQ(padIpAddress(QStringLiteral("abcdefghijklmno")), QStringLiteral("abcdefghijklmno"));
    EXPECT_EQ(padIpAddress(QStringLiteral("1.2.3")), QStringLiteral("1.2.3"));
    // 300 is above 255, so the first three parts stay unpadded too.
    EXPECT_EQ(padIpAddress(QStringLiteral("1.2.3.300")), QStringLiteral("1.2.3.300"));
    EXPECT_EQ(padIpAddress(QStringLiteral("1.2.x.4")), QStringLiteral("1.2.x.4"));
    EXPECT_EQ(unpadIpAddress(QStringLiteral("010.000.000.001")), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(unpadIpAddress(QStringLiteral("192.168.001.010")), QStringLiteral("192.168.1.10"));
    // An empty part is not read as 0; the text is returned as it came.
    EXPECT_EQ(unpadIpAddress(QStringLiteral("1..2.3")), QStringLiteral("1..2.3"));
}

} // namespace
