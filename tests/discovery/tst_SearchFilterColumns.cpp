// Every filter item of the tool bar filters the column it names: in every
// edition, on every page's table kind, and on the search page in both views
// (the main window's column, ToolBarEditions::filterColumn, which
// MainFrame::GetFilterColumn hands on, composed with the page's own setter).
#include "discovery/SearchFrame.h"
#include "shell/TableViewSortProxy.h"
#include "shell/ToolBarEditions.h"
#include "shell/ToolBarFrame.h"
#include "support/SettingsOverride.h"
#include "table/CheckBoxTableModel.h"
#include "table/TableColumnSets.h"
#include "table/view/CheckBoxTableView.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QSet>

namespace {

// The column titles each item's text names (written out here, not taken
// from the code under test).
QSet<int> titlesNamedBy(int itemText)
{
    switch (itemText) {
    case 32: return {32, 190};  // IP address / IP
    case 33: return {33};       // media port
    case 34: return {34};       // channels
    case 259: return {60};      // device name
    case 258: return {39, 189}; // MAC address / MAC
    default: return {};
    }
}

} // namespace

TEST(FilterColumns, EveryItemFiltersTheColumnItNamesOnEveryTableKindAndEdition)
{
    for (int kind = 0; kind < DeviceTableKindCount; ++kind) {
        for (int edition = 0; edition <= TableColumnSets::lastEdition; ++edition) {
            const QVector<int>& titles = TableColumnSets::titles(kind, edition);
            for (int protocol = 0; protocol < 2; ++protocol) {
                const QVector<FilterItem> items = ToolBarEditions::filterItems(edition, protocol, kind);
                ASSERT_FALSE(items.isEmpty()) << "kind " << kind << " edition " << edition;
                for (const FilterItem& item : items) {
                    const int column = ToolBarEditions::filterColumn(edition, kind, item.data);
                    ASSERT_GE(column, 1);
                    ASSERT_LT(column, titles.size()) << "kind " << kind << " edition " << edition;
                    EXPECT_TRUE(titlesNamedBy(item.text).contains(titles.at(column)))
                        << "kind " << kind << " edition " << edition << ": item text " << item.text
                        << " filters the column titled " << titles.at(column);
                }
            }
        }
    }
    // What the lists hold where the tables differ.
    auto data = [](const QVector<FilterItem>& items) {
        QVector<int> d;
        for (const FilterItem& i : items)
            d << i.data;
        return d;
    };
    EXPECT_EQ(data(ToolBarEditions::filterItems(0, 0, SearchTable)), (QVector<int>{1, 2, 3, 5, 4}));
    EXPECT_EQ(data(ToolBarEditions::filterItems(0, 1, SearchTable)), (QVector<int>{1}));
    EXPECT_EQ(data(ToolBarEditions::filterItems(0, 0, 7)), (QVector<int>{1, 3, 5}));
    EXPECT_EQ(data(ToolBarEditions::filterItems(0, 1, 7)), (QVector<int>{1, 5}));
    EXPECT_EQ(data(ToolBarEditions::filterItems(0, 0, 3)), (QVector<int>{1, 2, 3, 5})) << "no MAC column";
}

struct ViewCase
{
    const char* name;
    int protocol;
};

TEST(FilterColumns, SearchPageFiltersTheNamedColumnInBothViews)
{
    const ViewCase views[] = {{"normal", 0}, {"ONVIF", 1}};
    for (int edition = 0; edition <= TableColumnSets::lastEdition; ++edition) {
        VdAppSetting::GetInstance()->SetAppClosing(false);
        testutil::SettingsOverride settings(edition, 1);
        ToolBarFrame toolBar(nullptr);
        QComboBox* combo = toolBar.m_pComboProtocol;
        while (combo->count() < 2)
            combo->addItem(QString::number(combo->count()));
        SearchFrame page;
        page.SetToolBar(&toolBar);
        const QVector<int>& titles = TableColumnSets::titles(SearchTable, edition);
        for (const ViewCase& view : views) {
            if (view.protocol == 1) {
                combo->setVisible(true);
                combo->setCurrentIndex(1);
                page.ChangeSearchProtocol(1);
            }
            const QVector<FilterItem> items = ToolBarEditions::filterItems(edition, view.protocol, SearchTable);
            // Walk the items there and back so that no step is skipped as "same column".
            QVector<FilterItem> walk = items;
            for (int i = items.size() - 1; i >= 0; --i)
                walk.append(items.at(i));
            for (const FilterItem& item : walk) {
                page.SetFilterColumn(ToolBarEditions::filterColumn(edition, SearchTable, item.data));
                const int column = page.currentModel()->sortProxy()->filterKeyColumn();
                ASSERT_GE(column, 0);
                ASSERT_LT(column, titles.size()) << "edition " << edition;
                EXPECT_TRUE(titlesNamedBy(item.text).contains(titles.at(column)))
                    << "edition " << edition << ", " << view.name << " view: item text " << item.text
                    << " filters the column titled " << titles.at(column);
                EXPECT_FALSE(page.currentView()->isColumnHidden(column))
                    << "edition " << edition << ", " << view.name << " view: item text " << item.text
                    << " filters a hidden column";
            }
        }
    }
    // The tool bar marks the application as closing when it goes.
    VdAppSetting::GetInstance()->SetAppClosing(false);
}
