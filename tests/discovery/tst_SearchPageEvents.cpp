// The search page's end of round (event 1002) and its clicks, fed through
// the round's intake without a simulator.
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "discovery/DeviceListPage.h"
#include "discovery/LanSearchRound.h"
#include "discovery/SearchFrame.h"
#include "shell/ToolBarEditions.h"
#include "shell/ToolBarFrame.h"
#include "shell/TableViewSortProxy.h"
#include "support/SettingsOverride.h"
#include "support/TestWait.h"
#include "table/CheckBoxTableModel.h"
#include "table/view/CheckBoxTableView.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QSignalSpy>

#include <memory>

namespace {

// Drives a SearchFrame with made-up answers: feedRound opens a round on the page's own
// LanSearchRound, hands records to its static callback and waits until the page counts the round
// as finished. The tests then check what the end of a round did to the table, the shared device
// list and the registered pages, and what clicks, a protocol switch and filter columns do to the
// view. ListPage plays a registered page and notes the list's length at its refresh. The device
// list and the closing flag belong to singletons, so the fixture resets both after each test.
class ListPage final : public MainPage, public DeviceListPage
{
public:
    QWidget* Widget() override { return nullptr; }
    void RefreshDeviceList() override
    {
        ++refreshes;
        seen = DeviceInfoMng::GetInstance()->lanList().size();
    }
    int refreshes = 0;
    // -1 tells a page that was never refreshed from one that found an empty list.
    int seen = -1;
};

// Packs the round number itself into the callback's user pointer; the result is no address and
// must not be dereferenced.
void* user(quint64 round)
{
    return reinterpret_cast<void*>(static_cast<quintptr>(round));
}

// One finished round of the given addresses through the page's own intake.
void feedRound(SearchFrame& page, const QStringList& ips)
{
    // Read before the round begins, so that the wait below sees this round's end and not an
    // earlier one's.
    const int before = page.finishedRounds();
    const quint64 r = page.round()->begin(0, false, 1, 0);
    for (const QString& ip : ips) {
        SearchDevRsp rec = SearchDevRsp::zeroed();
        SearchDevRsp::setField(rec.ip, ip.toLatin1());
        SearchDevRsp::setField(rec.mac, ("mac-" + ip).toLatin1());
        rec.webPort = 8000 + ip.section('.', 3).toInt();
        LanSearchRound::netSearchCallback(&rec, user(r));
    }
    // The null record marks the end of the answers.
    LanSearchRound::netSearchCallback(nullptr, user(r));
    // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
    ASSERT_TRUE(testutil::waitFor([&] { return page.finishedRounds() > before; }, 3000));
}

class SearchPageEvents : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Runs after the test body's page and tool bar are gone, so the flag a tool bar sets as it
        // goes is cleared here.
        DeviceInfoMng::GetInstance()->replaceLanList({});
        VdAppSetting::GetInstance()->SetAppClosing(false);
    }
};

} // namespace

TEST_F(SearchPageEvents, RoundEndFillsTableListAndPagesAndUnchecksRows)
{
    testutil::SettingsOverride settings(0, 1);
    SearchFrame page;
    QList<MainPage*> pages;
    std::vector<std::unique_ptr<ListPage>> owned;
    for (int i = 0; i < 14; ++i) {
        owned.push_back(std::make_unique<ListPage>());
        pages << owned.back().get();
    }
    pages[3] = nullptr; // a page that does not exist yet is skipped
    page.SetPages(pages);
    QSignalSpy resets(page.currentModel(), &QAbstractItemModel::modelReset);

    feedRound(page, {"10.0.0.10", "10.0.0.9", "10.0.0.11"});
    EXPECT_EQ(page.currentModel()->rowCount(), 3);
    EXPECT_EQ(DeviceInfoMng::GetInstance()->lanList().size(), 3);
    EXPECT_EQ(DeviceInfoMng::GetInstance()->lanList().first()->ip(), "10.0.0.9");
    EXPECT_EQ(page.GetWebPortByIp("10.0.0.11"), 8011);
    EXPECT_EQ(page.GetWebPortByIp("10.0.0.99"), 0);
    for (int i = 0; i < 14; ++i) {
        if (i == 3)
            continue;
        // The automatic-upgrade page (13th) too: it has no other list.
        EXPECT_EQ(owned[std::size_t(i)]->refreshes, 1) << i;
        EXPECT_EQ(owned[std::size_t(i)]->seen, 3) << "pages read the new list";
    }

    // Rows checked in one round are unchecked after the next.
    page.currentModel()->setAllChecked(Qt::Checked);
    QList<DeviceInfo*> checked;
    page.currentModel()->getCheckedDevices(checked);
    // Without three checked rows here, the empty list expected below would prove nothing.
    ASSERT_EQ(checked.size(), 3);
    page.StartSearch();
    feedRound(page, {"10.0.0.12", "10.0.0.13"});
    page.currentModel()->getCheckedDevices(checked);
    EXPECT_TRUE(checked.isEmpty());
    EXPECT_EQ(page.currentModel()->rowCount(), 2);
    page.round()->stopSearches();
}

TEST_F(SearchPageEvents, DoubleClickOpensLoginOutsideTheOnvifProtocolOnly)
{
    testutil::SettingsOverride settings(20, 1);
    ToolBarFrame toolBar(nullptr);
    QComboBox* combo = toolBar.m_pComboProtocol;
    // Index 1 must exist before it can be selected below.
    while (combo->count() < 2)
        combo->addItem(QString::number(combo->count()));
    SearchFrame page;
    page.SetToolBar(&toolBar);
    int handled = 0;
    page.SetDoubleClickHandler([&] { ++handled; });
    QSignalSpy spy(&page, &SearchFrame::SearchFrameDoubleClick);
    page.OnDoubleClickTableView(QModelIndex());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(handled, 1);
    combo->setVisible(true);
    combo->setCurrentIndex(1);
    page.OnDoubleClickTableView(QModelIndex());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(handled, 1);
}

TEST_F(SearchPageEvents, Edition20OnvifViewClickHidesThePanel)
{
    testutil::SettingsOverride settings(20, 1);
    SearchFrame page;
    feedRound(page, {"10.0.0.2"});
    page.onClickTableView(page.currentView()->model()->index(0, 2));
    EXPECT_TRUE(page.isPanelShown()) << "normal view shows it";
    page.ChangeSearchProtocol(1);
    // The protocol change starts a round of its own; it is stopped so that the single fed device
    // accounts for the one row expected.
    page.round()->stopSearches();
    feedRound(page, {"10.0.0.3"});
    ASSERT_EQ(page.currentModel()->rowCount(), 1);
    page.onClickTableView(page.currentView()->model()->index(0, 2));
    EXPECT_FALSE(page.isPanelShown());
    EXPECT_FALSE(page.currentView()->isColumnHidden(4));
    EXPECT_TRUE(page.currentView()->isColumnHidden(2));
}

TEST_F(SearchPageEvents, FilterColumnOfEdition34MovesUpFromColumn2)
{
    // Edition 34 puts the status column second: the device-name item filters column 6.
    testutil::SettingsOverride settings(34, 1);
    SearchFrame page;
    page.SetFilterColumn(ToolBarEditions::filterColumn(34, SearchTable, 5));
    EXPECT_EQ(page.currentModel()->sortProxy()->filterKeyColumn(), 6);
    // Column 1 lies before the status column and keeps its number, while item data 5 moved to 6.
    page.SetFilterColumn(ToolBarEditions::filterColumn(34, SearchTable, 1));
    EXPECT_EQ(page.currentModel()->sortProxy()->filterKeyColumn(), 1);
}
