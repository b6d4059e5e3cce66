// Per-edition tool-bar data: tab lists, sizes, protocol-dependent tabs, filter
// lists and the filter-column remap, as case tables.
#include "shell/ToolBarEditions.h"

#include <QMap>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

using T = TabId;

// Short codes that keep the case tables below readable. The map is a function-local static, built
// on the first call and then shared by reference.
const QMap<QString, TabId>& codes()
{
    static const QMap<QString, TabId> map = {
        {"S", T::Search},       {"U", T::Upgrade},      {"C", T::Config},        {"DI", T::DeviceInfo},
        {"IE", T::ImportExport}, {"P", T::ChangePassword}, {"X", T::ExportExcel}, {"E", T::Extranet},
        {"St", T::StreamConfig}, {"O", T::OSDConfig},   {"R", T::Recovery},      {"I", T::InitialDevice},
        {"Rb", T::Reboot},      {"CD", T::ChangeDevice}, {"D", T::Developer},    {"AU", T::AutoUpgrade},
        {"V", T::VideoFormat},  {"H", T::Hover}};
    return map;
}

// Turns a line of codes into tabs in the same order, so "S U C" becomes Search, Upgrade, Config. A
// code missing from the map does not stop the parse: value() returns the zero value of TabId for
// it.
QVector<TabId> parse(const char* text)
{
    QVector<TabId> tabs;
    for (const QString& code : QString::fromLatin1(text).split(' ', Qt::SkipEmptyParts))
        tabs.append(codes().value(code));
    return tabs;
}

// One edition with its expected tabs as codes. The pointer refers to a string literal, so it stays
// valid for the whole run.
struct TabCase {
    int edition;
    const char* tabs;
};

// Empty on purpose: the fixture only carries the parameter.
class TabListTest : public ::testing::TestWithParam<TabCase> {};

// Compares whole vectors, so a tab in the wrong place fails just like a missing one. Editions 0
// and 15, for example, differ only in whether P or Rb comes last.
TEST_P(TabListTest, EditionOffersItsTabsInOrder)
{
    EXPECT_EQ(ToolBarEditions::tabs(GetParam().edition), parse(GetParam().tabs)) << GetParam().edition;
}

// Edition -1 stands for a number that is no edition; it gets the plain list of Search, Upgrade and
// Config.
INSTANTIATE_TEST_SUITE_P(
    Editions, TabListTest,
    ::testing::Values(TabCase{0, "S U C St O R I X IE P Rb"}, TabCase{28, "S U C St O R I X IE P Rb"},
                      TabCase{68, "S U C St O R I X IE P Rb"}, TabCase{15, "S U C St O R I X IE Rb P"},
                      TabCase{57, "S U C St O R I IE Rb P"}, TabCase{6, "S U C St O R I IE P Rb"},
                      TabCase{53, "S U C St O R I IE P Rb"}, TabCase{34, "S U C St O R I IE P Rb V"},
                      TabCase{54, "S U C IE St O R I Rb P"}, TabCase{46, "S U C I St O R IE P Rb"},
                      TabCase{47, "S U C St O R IE P Rb"}, TabCase{45, "S U C St O R IE P"},
                      TabCase{38, "S U C X St O I R IE Rb P"}, TabCase{23, "S U C St O R X IE P I Rb E"},
                      TabCase{44, "S U C P X IE O St I Rb E"}, TabCase{33, "S AU H R I IE P"},
                      TabCase{42, "S U C E CD"}, TabCase{40, "S U C R CD"}, TabCase{1, "S U C CD"},
                      TabCase{22, "S U C DI St"}, TabCase{36, "S U C DI"}, TabCase{16, "S U C IE"},
                      TabCase{37, "S U C X"}, TabCase{2, "S U C"}, TabCase{20, "S U C"},
                      TabCase{69, "S U C"}, TabCase{-1, "S U C"}));

TEST(ToolBarEditions, EveryEditionStartsWithSearchAndListsEachTabOnce)
{
    // Runs past the table's cases at both ends, so unlisted and negative numbers must also give a
    // usable list.
    for (int edition = -2; edition <= 70; ++edition) {
        const QVector<TabId> tabs = ToolBarEditions::tabs(edition);
        ASSERT_FALSE(tabs.isEmpty());
        EXPECT_EQ(tabs.first(), T::Search) << edition;
        // Developer has a code and a tab id, but no edition in this range may offer it.
        EXPECT_FALSE(tabs.contains(T::Developer)) << edition;
        for (const TabId t : tabs)
            EXPECT_EQ(tabs.count(t), 1) << edition;
        // The hover tab exists only where the Config tab does not.
        EXPECT_NE(tabs.contains(T::Hover), tabs.contains(T::Config)) << edition;
    }
}

// Expected width range of one tab for an edition and a language. Heights are left out because they
// are 38 throughout.
struct SizeCase {
    int edition;
    int language;
    TabId tab;
    int minW;
    int maxW;
};

class TabSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Checks minimum and maximum separately. Editions such as 2 and 28 have a fixed size, where both
// are 120 by 38.
TEST_P(TabSizeTest, WidthRange)
{
    const SizeCase& c = GetParam();
    const TabSize size = ToolBarEditions::tabSize(c.edition, c.language, c.tab);
    EXPECT_EQ(size.min, QSize(c.minW, 38)) << c.edition;
    EXPECT_EQ(size.max, QSize(c.maxW, 38)) << c.edition;
}

// The language counts too: in edition 50 the Config tab is at least 93 wide with language 0 but 85
// with language 1. Some ranges apply to single tabs only, as with Reboot in edition 6, which needs
// 171 to 220.
INSTANTIATE_TEST_SUITE_P(
    Editions, TabSizeTest,
    ::testing::Values(
        SizeCase{0, 0, T::Search, 85, 110}, SizeCase{0, 0, T::ChangePassword, 117, 150},
        SizeCase{34, 0, T::VideoFormat, 101, 110}, SizeCase{33, 0, T::Hover, 85, 110},
        SizeCase{33, 0, T::AutoUpgrade, 85, 110}, SizeCase{43, 0, T::ChangePassword, 85, 110},
        SizeCase{6, 0, T::Recovery, 109, 140}, SizeCase{6, 0, T::ImportExport, 109, 140},
        SizeCase{6, 0, T::ChangePassword, 101, 130}, SizeCase{6, 0, T::Reboot, 171, 220},
        SizeCase{6, 0, T::Search, 85, 110}, SizeCase{60, 0, T::ExportExcel, 101, 130},
        SizeCase{60, 0, T::ChangePassword, 117, 150}, SizeCase{60, 0, T::Reboot, 85, 110},
        SizeCase{61, 0, T::StreamConfig, 85, 140}, SizeCase{61, 0, T::ChangePassword, 101, 130},
        SizeCase{29, 0, T::Search, 85, 140}, SizeCase{59, 0, T::ChangePassword, 101, 150},
        SizeCase{23, 0, T::Extranet, 101, 130}, SizeCase{45, 0, T::Recovery, 108, 160},
        SizeCase{57, 0, T::Search, 117, 150}, SizeCase{50, 0, T::Search, 85, 180},
        SizeCase{50, 0, T::Config, 93, 180}, SizeCase{50, 0, T::OSDConfig, 109, 200},
        SizeCase{50, 0, T::ChangePassword, 93, 150}, SizeCase{56, 0, T::Config, 163, 240},
        SizeCase{56, 0, T::StreamConfig, 140, 240}, SizeCase{56, 0, T::ChangePassword, 93, 180},
        SizeCase{50, 1, T::Config, 85, 180}, SizeCase{56, 1, T::ChangePassword, 117, 210},
        SizeCase{56, 2, T::Reboot, 85, 180}, SizeCase{2, 0, T::Search, 120, 120},
        SizeCase{28, 0, T::Search, 120, 120}, SizeCase{69, 0, T::Config, 120, 120},
        SizeCase{-1, 0, T::Upgrade, 120, 120}));

TEST(ToolBarEditions, ProtocolChoiceHidesTabsOnlyInTheTenEditions)
{
    // Written out here instead of being taken from the code under test, so that a change to the
    // set of editions shows up as a failure.
    const QVector<int> protocolEditions{13, 20, 26, 34, 36, 37, 38, 39, 42, 53};
    for (int edition = -1; edition <= 70; ++edition) {
        EXPECT_EQ(ToolBarEditions::showsProtocolCombo(edition), protocolEditions.contains(edition)) << edition;
        for (const TabId tab : ToolBarEditions::tabs(edition)) {
            // The third argument says whether the chosen protocol shows the tabs, the last one is
            // the tab's present visibility. With false and true, a visible tab goes away unless a
            // rule keeps it.
            const bool after = ToolBarEditions::tabVisibleAfterProtocolChange(edition, tab, false, true);
            // Search always stays, and editions outside the list hide nothing. The two exceptions
            // are VideoFormat in edition 34 and ChangeDevice in edition 42.
            const bool keeps = tab == T::Search || !protocolEditions.contains(edition)
                               || (edition == 34 && tab == T::VideoFormat)
                               || (edition == 42 && tab == T::ChangeDevice);
            EXPECT_EQ(after, keeps) << edition << " tab " << int(tab);
            EXPECT_TRUE(ToolBarEditions::tabVisibleAfterProtocolChange(edition, tab, true, true));
        }
    }
    // Edition 20 hides the extranet tab whatever the argument.
    EXPECT_FALSE(ToolBarEditions::tabVisibleAfterProtocolChange(20, T::Extranet, true, true));
    // A tab outside the edition's list keeps its state.
    EXPECT_FALSE(ToolBarEditions::tabVisibleAfterProtocolChange(34, T::Developer, true, false));
}

// The expected item data in list order, for one edition and protocol.
struct FilterCase {
    int edition;
    int protocol;
    QVector<int> data;
};

TEST(ToolBarEditions, SearchFilterListFollowsEditionAndProtocol)
{
    // Protocol 1 leaves only item 1, as the cases for editions 0 and 44 show. With protocol 0 the
    // editions differ in which items they leave out: 40 lacks item 3, while 43 lacks item 2.
    const FilterCase cases[] = {
        {0, 0, {1, 2, 3, 5, 4}}, {0, 1, {1}},         {40, 0, {1, 2, 5, 4}},
        {43, 0, {1, 3, 5, 4}},   {44, 0, {1, 3, 5, 4}}, {44, 1, {1}},
        // No media-port column in the search table of 31, a hidden one in 57.
        {31, 0, {1, 3, 5, 4}},   {57, 0, {1, 3, 5, 4}}, {20, 0, {1, 2, 3, 5, 4}},
    };
    // Only the data values are compared here; the second member of the items is checked for a few
    // of them below.
    for (const FilterCase& c : cases) {
        QVector<int> data;
        for (const FilterItem& item : ToolBarEditions::searchFilterItems(c.edition, c.protocol))
            data.append(item.data);
        EXPECT_EQ(data, c.data) << c.edition << "/" << c.protocol;
    }
    const QVector<FilterItem> search = ToolBarEditions::searchFilterItems(0, 0);
    // Position and data are different things: position 3 holds data 5 and position 4 holds data 4,
    // so code must go by the data and not by the index.
    EXPECT_EQ(search.at(3), (FilterItem{5, 259}));
    EXPECT_EQ(search.at(4), (FilterItem{4, 258}));
    EXPECT_EQ(ToolBarEditions::streamFilterItems(0),
              (QVector<FilterItem>{{1, 32}, {3, 34}, {5, 259}}));
    // With 1 the stream list loses only item 3, whereas the search list shrinks to a single item.
    EXPECT_EQ(ToolBarEditions::streamFilterItems(1), (QVector<FilterItem>{{1, 32}, {5, 259}}));
}

TEST(ToolBarEditions, FilterColumnFollowsTheTableOfThePageAndEdition)
{
    // The item data keeps its value while the column moves with the table. On the search page item
    // 4 is column 10 in edition 0 but 11 in edition 20, where one more column comes before it.
    struct Case {
        int edition;
        int page;
        int itemData;
        int column;
    } cases[] = {
        {0, PageSearch, 4, 10},        {0, PageSearch, 3, 4},         {20, PageSearch, 4, 11}, // HTTPS column first
        {34, PageSearch, 5, 6},        {43, PageSearch, 3, 3},        {40, PageSearch, 4, 5},  // "MAC" title
        {43, PageUpgrade, 4, 5},       {46, PageInitialDevice, 2, 3}, {0, PageStreamConfig, 5, 3},
        {0, PageDeviceInfo, 4, 4},     {0, PageChangePassword, 5, 4},
    };
    // The lookup takes two steps: the page gives the kind of table, and edition, kind and item
    // data then give the column.
    for (const Case& c : cases)
        EXPECT_EQ(ToolBarEditions::filterColumn(c.edition, ToolBarEditions::tableKindOfPage(c.page), c.itemData),
                  c.column)
            << "edition " << c.edition << " page " << c.page << " item " << c.itemData;
    // The login page has no table, which is reported as -1.
    EXPECT_EQ(ToolBarEditions::tableKindOfPage(PageLogin), -1);
    EXPECT_EQ(ToolBarEditions::tableKindOfPage(PageVideoFormat), 15);
}

TEST(ToolBarEditions, TabsMapToTheirPages)
{
    EXPECT_EQ(ToolBarEditions::pageOfTab(T::Config), PageLogin);
    EXPECT_EQ(ToolBarEditions::pageOfTab(T::ExportExcel), PageExportExcel);
    EXPECT_EQ(ToolBarEditions::pageOfTab(T::ChangePassword), PageChangePassword);
    EXPECT_EQ(ToolBarEditions::pageOfTab(T::VideoFormat), PageVideoFormat);
    // The hover tab opens no page, so callers must check for -1 before using the result as a page
    // index.
    EXPECT_EQ(ToolBarEditions::pageOfTab(T::Hover), -1);
    // Every page but the hover tab's has exactly one tab.
    QVector<int> pages;
    // The cast needs the tab ids to run from 0 to kTabCount - 1 without gaps.
    for (int i = 0; i < kTabCount; ++i)
        pages.append(ToolBarEditions::pageOfTab(static_cast<TabId>(i)));
    // A count of 0 would be a page no tab can reach, and 2 would be a page shared by two tabs. The
    // -1 of the hover tab is in the vector too but lies outside this loop.
    for (int p = 0; p < PageCount; ++p)
        EXPECT_EQ(pages.count(p), 1) << p;
}

} // namespace
