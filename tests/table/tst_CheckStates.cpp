// Row ticks, the header states they report, check-all over visible rows, the
// https ticks and the one-name rule of the import/export table.
#include "table/CheckBoxTableModel.h"

#include "shell/TableViewSortProxy.h"

#include "support/NumberedLanguage.h"
#include "support/SettingsOverride.h"
#include "support/TableTestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using tabletest::DeviceSet;
using testutil::SettingsOverride;

// These tests tick rows on the model directly, without a view, and compare the device records, the
// checked list and the states sent to the header. Ticks go in through proxy indexes, as a view
// would pass them, and an update call then makes the model report. Two signal spies hold those
// reports, and lastHeader() and lastHttpsHeader() read the newest one. A model tester watches the
// model throughout. As in the view tests, the edition override has to be in place before make().
class CheckStateTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(testutil::loadNumberedLanguage()); }

    // The spies are attached last, so reports sent while the list is loaded are not counted and a
    // test sees what its own steps cause.
    void make(int kind, int deviceCount, const QList<QByteArray>& names = {})
    {
        devices.addNumbered(deviceCount, names);
        model = std::make_unique<CheckBoxTableModel>(nullptr, kind, 0);
        // Attached before the list is set, so loading the devices is watched too. In Fatal mode a
        // breach of the item model contract aborts the run.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        proxy = model->sortProxy();
        model->setDeviceList(devices.list());
        header = std::make_unique<QSignalSpy>(model.get(), &CheckBoxTableModel::dataChangeToheader);
        httpsHeader = std::make_unique<QSignalSpy>(model.get(), &CheckBoxTableModel::dataChangeToHttpsHeader);
    }
    // Proxy index of a device's tick cell.
    QModelIndex cell(int device, int column = 0) const
    {
        // A device hidden by the current filter gives an invalid index here, so it has to be
        // ticked before the filter is set.
        return proxy->mapFromSource(model->index(model->rowOf(devices.at(device)), column));
    }
    // setCheck writes the tick of one row, and updateCheckedList then brings the checked list and
    // the header report up to date. Without the second call lastHeader() could still show the
    // state before the tick.
    void tick(int device, int state)
    {
        model->setCheck(cell(device), state);
        model->updateCheckedList();
    }
    // -1 means no report has arrived since make(), which keeps silence apart from a reported 0.
    int lastHeader() const { return header->isEmpty() ? -1 : header->last().at(0).value<Qt::CheckState>(); }
    int lastHttpsHeader() const
    {
        return httpsHeader->isEmpty() ? -1 : httpsHeader->last().at(0).value<Qt::CheckState>();
    }
    QList<DeviceInfo*> checked() const
    {
        QList<DeviceInfo*> list;
        model->getCheckedDevices(list);
        return list;
    }
    // Filters on column 1, the address, and then makes the call a page makes. The key column stays
    // set afterwards, and tests that later change just the pattern rely on that.
    void filterOn(const QString& pattern)
    {
        proxy->setFilterKeyColumn(1);
        proxy->setFilterRegularExpression(pattern);
        model->updateVisibleRows();
    }

    DeviceSet devices; // before the model, which holds references
    std::unique_ptr<CheckBoxTableModel> model;
    // Declared after the model, so it is destroyed before the model it watches.
    std::unique_ptr<QAbstractItemModelTester> tester;
    TableViewSortProxy* proxy = nullptr;
    std::unique_ptr<QSignalSpy> header;
    std::unique_ptr<QSignalSpy> httpsHeader;
};

// With four rows, one or two ticks report 1, four report 2 and none reports 0.
TEST_F(CheckStateTest, HeaderStateFollowsTheTicks)
{
    SettingsOverride edition(0, 0);
    make(RebootTable, 4);
    tick(0, 2);
    EXPECT_EQ(lastHeader(), 1);
    tick(2, 2);
    EXPECT_EQ(lastHeader(), 1);
    EXPECT_EQ(checked(), (QList<DeviceInfo*>{devices.at(0), devices.at(2)}));
    tick(1, 2);
    tick(3, 2);
    EXPECT_EQ(lastHeader(), 2);
    for (int i = 0; i < 4; ++i)
        tick(i, 0);
    EXPECT_EQ(lastHeader(), 0);
    EXPECT_TRUE(checked().isEmpty());
    // The tick lives in the device's slot of this kind only.
    tick(1, 2);
    EXPECT_EQ(devices.at(1)->pageSlot(RebootTable).checkState, 2);
    EXPECT_EQ(devices.at(1)->pageSlot(SearchTable).checkState, 0);
    EXPECT_EQ(model->checkState(cell(1)), 2);
    // An invalid index reads as unticked.
    EXPECT_EQ(model->checkState(QModelIndex()), 0);
}

TEST_F(CheckStateTest, CheckedListAndHeaderCountVisibleRowsOnly)
{
    SettingsOverride edition(0, 0);
    make(RebootTable, 4);
    tick(3, 2); // later hidden
    // Leaves devices 0 and 1 shown. Ticking both makes every visible row ticked, so the header
    // reports 2 although device 2 has no tick, and ticked device 3 is missing from the list.
    filterOn(QStringLiteral("^10\\.0\\.0\\.[12]$"));
    tick(0, 2);
    tick(1, 2);
    EXPECT_EQ(lastHeader(), 2);
    EXPECT_EQ(checked(), (QList<DeviceInfo*>{devices.at(0), devices.at(1)}));
}

// A row ticked while shown and hidden by a later filter is never handed to
// an operation: the checked list and the header follow the rows shown, and
// the tick comes back with the row.
TEST_F(CheckStateTest, RowsHiddenAfterTheirTickLeaveTheCheckedList)
{
    SettingsOverride edition(0, 0);
    make(RebootTable, 4);
    // With every row ticked from the start, the checked list must equal the rows shown, whatever
    // the filter.
    model->setAllChecked(Qt::Checked);
    ASSERT_EQ(checked().size(), 4);

    struct Case
    {
        const char* pattern;
        bool throughPage; // the page calls updateVisibleRows after the filter
        QVector<int> shown;
        // Compared just in the cases that go through filterOn; the direct case checks the list
        // alone.
        int header;
    };
    // The cases run in order on one model, each pattern replacing the last. The second sets no key
    // column and uses the one left by the first. With no row shown the header gives 0, not 2, and
    // the empty pattern brings back all four.
    const Case cases[] = {
        {"^10\\.0\\.0\\.2$", true, {1}, 2},
        {"^10\\.0\\.0\\.[34]$", false, {2, 3}, 2},
        {"^nothing$", true, {}, 0},
        {"", true, {0, 1, 2, 3}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        if (c.throughPage) {
            filterOn(QString::fromLatin1(c.pattern));
            EXPECT_EQ(lastHeader(), c.header);
        } else {
            // Nothing tells the model about the new filter here, so getCheckedDevices has to work
            // from the rows shown at the moment of the call.
            proxy->setFilterRegularExpression(QString::fromLatin1(c.pattern));
        }
        QList<DeviceInfo*> expected;
        for (int i : c.shown)
            expected.append(devices.at(i));
        EXPECT_EQ(checked(), expected);
    }
    // Filtering changes what is handed out, not what is stored: the four ticks outlast every case.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(devices.at(i)->pageSlot(RebootTable).checkState, 2) << i;
}

TEST_F(CheckStateTest, CheckAllTouchesVisibleRowsOnly)
{
    SettingsOverride edition(0, 0);
    make(RebootTable, 4);
    filterOn(QStringLiteral("^10\\.0\\.0\\.[12]$"));
    model->setAllChecked(Qt::Checked);
    EXPECT_EQ(checked(), (QList<DeviceInfo*>{devices.at(0), devices.at(1)}));
    EXPECT_EQ(devices.at(2)->pageSlot(RebootTable).checkState, 0);
    EXPECT_EQ(devices.at(3)->pageSlot(RebootTable).checkState, 0);

    // Shows devices 1 and 2. Clearing them removes the tick of device 1 and leaves that of device
    // 0, which is now hidden.
    filterOn(QStringLiteral("^10\\.0\\.0\\.[23]$"));
    model->setAllChecked(Qt::Unchecked);
    EXPECT_EQ(devices.at(0)->pageSlot(RebootTable).checkState, 2); // hidden now, kept
    EXPECT_EQ(devices.at(1)->pageSlot(RebootTable).checkState, 0);
    // Empty although device 0 still has its tick, because a hidden row is not handed out.
    EXPECT_TRUE(checked().isEmpty());

    // Without anybody calling updateVisibleRows the visible rows still follow.
    proxy->setFilterRegularExpression(QStringLiteral("\\.4$"));
    // Device 3 is the one row shown now. Had the model kept the rows of the earlier filter,
    // devices 1 and 2 would be ticked instead.
    model->setAllChecked(Qt::Checked);
    EXPECT_EQ(checked(), (QList<DeviceInfo*>{devices.at(3)}));
    EXPECT_EQ(devices.at(2)->pageSlot(RebootTable).checkState, 0);
}

// Check-all has to repaint without a reset or a layout change, since either could cost a view its
// sort, selection or scroll position.
TEST_F(CheckStateTest, CheckAllRepaintsTheTickColumnWithoutResettingTheSort)
{
    SettingsOverride edition(0, 0);
    make(RebootTable, 5);
    proxy->sort(1, Qt::DescendingOrder);
    // QSignalSpy can record arguments just of registered types, and layoutChanged carries these
    // two.
    qRegisterMetaType<QList<QPersistentModelIndex>>();
    qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
    QSignalSpy reset(proxy, &QAbstractItemModel::modelReset);
    QSignalSpy layout(proxy, &QAbstractItemModel::layoutChanged);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    model->setAllChecked(Qt::Checked);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(layout.count(), 0);
    // Five rows give one signal that spans rows 0 to 4 of the tick column, not one signal for each
    // row. It is watched on the source model, so the rows are source rows.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), model->index(0, 0));
    EXPECT_EQ(changed.at(0).at(1).toModelIndex(), model->index(4, 0));
    // Device 5 is still on top, so the descending order survived.
    EXPECT_EQ(proxy->index(0, 1).data().toString(), QStringLiteral("10.0.0.5"));
}

TEST_F(CheckStateTest, ClearEmptiesTheCheckedListAndReportsZero)
{
    SettingsOverride edition(0, 0);
    make(SearchTable, 3);
    model->setAllChecked(Qt::Checked);
    ASSERT_EQ(checked().size(), 3);
    model->clear();
    EXPECT_TRUE(checked().isEmpty());
    EXPECT_EQ(lastHeader(), 0);
    // The https report also arrives, although no https tick was set; without it this would be -1.
    EXPECT_EQ(lastHttpsHeader(), 0);
}

TEST_F(CheckStateTest, ANewListDropsTickedDevicesThatLeftIt)
{
    SettingsOverride edition(0, 0);
    make(RebootTable, 3);
    tick(0, 2);
    tick(2, 2);
    // The new list leaves out device 0, which was ticked, and keeps device 2 with its tick.
    // DeviceSet still holds all three, so no pointer goes stale.
    model->setDeviceList({devices.at(1), devices.at(2)});
    EXPECT_EQ(checked(), (QList<DeviceInfo*>{devices.at(2)}));
}

TEST_F(CheckStateTest, HttpsTicksOnTheSearchTable)
{
    SettingsOverride edition(20, 0);
    make(SearchTable, 3);
    // Edition 20 places the https column at index 2 of the search table; the ticks below are aimed
    // at that column.
    ASSERT_TRUE(model->isHttpsColumn(2));
    model->setHttpsCheck(cell(1, 2), 2);
    model->updateHttpsCheckedList();
    // One https tick among three rows is partial.
    EXPECT_EQ(lastHttpsHeader(), 1);
    EXPECT_EQ(model->httpsCheckState(cell(1, 2)), 2);
    EXPECT_EQ(devices.at(1)->httpsCheck, 2);
    model->setAllHttpsChecked(Qt::Checked);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(devices.at(i)->httpsCheck, 2) << i;
    model->updateHttpsCheckedList();
    EXPECT_EQ(lastHttpsHeader(), 2);
    // The https tick is apart from the row tick.
    EXPECT_TRUE(checked().isEmpty());
}

struct HttpsCase
{
    int kind;
    int edition;
    // Says whether column 2 is the https column, which is not the same as whether the table keeps
    // https ticks.
    bool column2IsHttps;
};

class HttpsAllowed : public CheckStateTest, public ::testing::WithParamInterface<HttpsCase>
{
};

// Keeping https ticks depends on the kind, not on the column being present. The search table in
// edition 0 has no https column at 2 and still stores the ticks, while the change-password table
// ignores them in both of its editions.
TEST_P(HttpsAllowed, OnlySearchAndExtranetTablesKeepHttpsTicks)
{
    const HttpsCase c = GetParam();
    SettingsOverride edition(c.edition, 0);
    make(c.kind, 3);
    EXPECT_EQ(model->isHttpsColumn(2), c.column2IsHttps);
    const bool keeps = c.kind == SearchTable || c.kind == ExtranetTable;
    // Tries the single tick and the tick for all rows, so a kind that refuses must refuse both.
    model->setHttpsCheck(cell(0, 2), 2);
    model->setAllHttpsChecked(Qt::Checked);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(devices.at(i)->httpsCheck, keeps ? 2 : 0) << i;
    EXPECT_EQ(model->httpsCheckState(cell(0, 2)), keeps ? 2 : 0);
    model->updateHttpsCheckedList();
    // Kinds that refuse still report, with 0 and not with silence, which would read as -1.
    EXPECT_EQ(lastHttpsHeader(), keeps ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpsAllowed,
                         ::testing::Values(HttpsCase{SearchTable, 20, true}, HttpsCase{SearchTable, 42, true},
                                           HttpsCase{SearchTable, 0, false}, HttpsCase{ExtranetTable, 0, true},
                                           HttpsCase{ExtranetTable, 42, false}, HttpsCase{ExtranetTable, 43, false},
                                           HttpsCase{ChangePasswordTable, 20, false},
                                           HttpsCase{ChangePasswordTable, 0, false},
                                           HttpsCase{RebootTable, 42, false}));

// The first ticked name becomes the reference: with X ticked a second X is accepted and Y is
// refused. A refusal sends text number 124 and leaves the row at 0.
TEST_F(CheckStateTest, OneNameRuleOnEdition16ImportExport)
{
    SettingsOverride edition(16, 0);
    make(ImportExportTable, 3, {"X", "X", "Y"});
    QSignalSpy refused(model.get(), &CheckBoxTableModel::checkRefused);
    tick(0, 2);
    tick(1, 2);
    EXPECT_EQ(checked(), (QList<DeviceInfo*>{devices.at(0), devices.at(1)}));
    tick(2, 2);
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused.at(0).at(0).toInt(), 124);
    EXPECT_EQ(devices.at(2)->pageSlot(ImportExportTable).checkState, 0);
    // Once both X rows are cleared no reference is left, so Y can be ticked without another
    // refusal.
    tick(0, 0);
    tick(1, 0);
    tick(2, 2);
    EXPECT_EQ(refused.count(), 1);
    EXPECT_EQ(checked(), (QList<DeviceInfo*>{devices.at(2)}));
    // Y is the reference now.
    tick(0, 2);
    EXPECT_EQ(refused.count(), 2);
    // Check-all ignores the rule.
    model->setAllChecked(Qt::Checked);
    EXPECT_EQ(checked().size(), 3);
    EXPECT_EQ(refused.count(), 2);
}

struct RuleCase
{
    int edition;
    int kind;
};

class OneNameRuleOff : public CheckStateTest, public ::testing::WithParamInterface<RuleCase>
{
};

// Three different names are ticked one after another, which the rule would stop at the second.
TEST_P(OneNameRuleOff, ElsewhereAnyNamesMayBeTicked)
{
    SettingsOverride edition(GetParam().edition, 0);
    make(GetParam().kind, 3, {"X", "Y", "Z"});
    QSignalSpy refused(model.get(), &CheckBoxTableModel::checkRefused);
    for (int i = 0; i < 3; ++i)
        tick(i, 2);
    EXPECT_EQ(refused.count(), 0);
    EXPECT_EQ(checked().size(), 3);
}

// The rule needs both edition 16 and the import/export table, so each case drops one of the two.
INSTANTIATE_TEST_SUITE_P(Cases, OneNameRuleOff,
                         ::testing::Values(RuleCase{16, RebootTable}, RuleCase{16, SearchTable},
                                           RuleCase{0, ImportExportTable}, RuleCase{15, ImportExportTable}));

TEST_F(CheckStateTest, ATableWithoutProxyOrDeviceReadsUnchecked)
{
    SettingsOverride edition(0, 0);
    make(RebootTable, 1);
    // No sort proxy is requested from this model, so it has to tell its own indexes from foreign
    // ones without one.
    CheckBoxTableModel bare(nullptr, RebootTable, 0);
    bare.setDeviceList(devices.list());
    EXPECT_EQ(bare.checkState(proxy->index(0, 0)), 0); // another model's proxy
    // The index belongs to the other model's proxy. The write must be dropped, even though row 0
    // exists here and holds the same device.
    bare.setCheck(proxy->index(0, 0), 2);
    EXPECT_EQ(devices.at(0)->pageSlot(RebootTable).checkState, 0);
    // Its own indexes are understood without a proxy.
    bare.setCheck(bare.index(0, 0), 2);
    EXPECT_EQ(devices.at(0)->pageSlot(RebootTable).checkState, 2);
    // Kind 16 lies past the last table kind and so has no slot in a device. Its write must leave
    // the slots of the real kinds alone, including the 2 set just above.
    CheckBoxTableModel outside(nullptr, 16, 0);
    outside.setDeviceList(devices.list());
    outside.setCheck(outside.index(0, 0), 0);
    EXPECT_EQ(devices.at(0)->pageSlot(SearchTable).checkState, 0);
    EXPECT_EQ(devices.at(0)->pageSlot(RebootTable).checkState, 2);
}

} // namespace
