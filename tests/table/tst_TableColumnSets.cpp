// Column titles per table kind and edition, the column-kind maps of the
// upgrade and video-format tables, the upgrade sort rule and status slots.
#include "table/CheckBoxTableModel.h"
#include "table/TableColumnSets.h"

#include "support/NumberedLanguage.h"
#include "support/SettingsOverride.h"

#include <gtest/gtest.h>

namespace {

using testutil::SettingsOverride;

// Expected results are written out as literal tables and compared with the column sets, so a
// changed column shows up as a failed case with its kind and edition. The title, map and status
// slot tests call the lookups directly, without a table; the sort and header tests build a model
// to see that it applies them. Titles are text numbers in column order, which the model turns into
// words through the loaded language.
struct TitleCase
{
    int kind;
    int edition;
    QVector<int> titles;
};

// GoogleTest finds this by argument type when it names a failing case, so it must stay in the
// namespace of TitleCase. Without it the case would be printed as raw bytes.
void PrintTo(const TitleCase& c, std::ostream* os)
{
    *os << "kind " << c.kind << " edition " << c.edition;
}

class ColumnTitles : public ::testing::TestWithParam<TitleCase>
{
};

// Compares the whole list, so a title in the wrong place fails just like a missing one.
TEST_P(ColumnTitles, MatchTheKindAndEdition)
{
    const TitleCase c = GetParam();
    EXPECT_EQ(TableColumnSets::titles(c.kind, c.edition), c.titles);
}

// The list an edition gets when it has no search columns of its own, as 1, 68, 69 and even -5 do
// below.
const QVector<int> search0 = {31, 32, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 197, 44};
// The seven columns shared by several page tables; the two lists after it are its variants.
const QVector<int> plain7 = {31, 32, 33, 34, 60, 36, 44};
// The columns of plain7 with 44, the status, moved up to index 2.
const QVector<int> status2nd7 = {31, 32, 44, 33, 34, 60, 36};
// The columns of plain7 with 42 in place of 33.
const QVector<int> web7 = {31, 32, 42, 34, 60, 36, 44};

// Editions differ by adding, dropping or moving columns. 20 and 42 insert 157 at index 2 and lose
// 197, while 34 and 53 move 44 to index 2 and put 197 before 126. Code that needs a column
// therefore cannot assume one fixed index for all editions.
INSTANTIATE_TEST_SUITE_P(
    Search, ColumnTitles,
    ::testing::Values(TitleCase{0, 0, search0}, TitleCase{0, 1, search0}, TitleCase{0, 68, search0},
                      TitleCase{0, 69, search0}, TitleCase{0, -5, search0},
                      TitleCase{0, 20, {31, 32, 157, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 44}},
                      TitleCase{0, 42, {31, 32, 157, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 44}},
                      TitleCase{0, 34, {31, 32, 44, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 197, 126}},
                      TitleCase{0, 53, {31, 32, 44, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 197, 126}},
                      TitleCase{0, 43, {31, 32, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 197, 44}},
                      TitleCase{0, 44, {31, 32, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 197, 44}},
                      TitleCase{0, 31, {31, 32, 34, 60, 35, 36, 37, 38, 39, 43, 126, 44}},
                      TitleCase{0, 40, {31, 190, 33, 42, 60, 189, 36, 44}},
                      TitleCase{0, 41, {31, 32, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 191, 44}},
                      TitleCase{0, 51, {31, 32, 33, 42, 34, 60, 35, 36, 37, 38, 39, 284, 43, 126, 197, 44}},
                      TitleCase{0, 56, {31, 32, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 197, 44}},
                      TitleCase{0, 57, {31, 32, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 307, 197, 44}}));

// The place of 44 matters beyond the titles, because it is the column that refuses to sort: index
// 6 in editions 0 and 40, index 2 in 34, index 7 in 20.
INSTANTIATE_TEST_SUITE_P(
    Upgrade, ColumnTitles,
    ::testing::Values(TitleCase{1, 0, {31, 32, 33, 34, 60, 36, 44, 141, 144}},
                      TitleCase{1, 60, {31, 32, 33, 34, 60, 36, 44, 141, 144}},
                      TitleCase{1, 20, {31, 32, 33, 34, 60, 36, 39, 44, 141, 144}},
                      TitleCase{1, 42, {31, 32, 33, 34, 60, 36, 39, 44, 141, 144}},
                      TitleCase{1, 31, {31, 32, 34, 60, 36, 44, 141, 144}},
                      TitleCase{1, 34, {31, 32, 44, 33, 34, 60, 36, 141}},
                      TitleCase{1, 53, {31, 32, 44, 33, 34, 60, 36, 141}},
                      TitleCase{1, 40, {31, 190, 33, 60, 189, 36, 44}},
                      TitleCase{1, 43, {31, 190, 42, 34, 60, 189, 36, 44}},
                      TitleCase{1, 44, {31, 190, 42, 34, 60, 189, 36, 44}}));

// Kind 14 has nine columns in editions 1 and 59 and the plain seven in the other editions listed.
// Kind 13 keeps one list for 0, 40 and 43. Kinds 16 and -1 lie outside the range and give an empty
// list instead of failing.
INSTANTIATE_TEST_SUITE_P(
    Pages, ColumnTitles,
    ::testing::Values(
        TitleCase{2, 0, {31, 32, 33, 34, 39, 44}}, TitleCase{2, 43, {31, 32, 42, 34, 39, 44}},
        TitleCase{3, 0, plain7}, TitleCase{3, 34, status2nd7}, TitleCase{3, 53, status2nd7}, TitleCase{3, 43, web7},
        TitleCase{3, 20, plain7}, TitleCase{4, 0, plain7}, TitleCase{4, 53, status2nd7}, TitleCase{4, 44, web7},
        TitleCase{11, 0, plain7}, TitleCase{11, 34, status2nd7}, TitleCase{11, 43, web7},
        TitleCase{5, 0, {31, 32, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 44}},
        TitleCase{5, 43, {31, 32, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 44}},
        TitleCase{6, 0, {31, 32, 157, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 44}},
        TitleCase{6, 20, {31, 32, 157, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 44}},
        TitleCase{6, 23, {31, 32, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 44}},
        TitleCase{6, 42, {31, 32, 33, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 44}},
        TitleCase{6, 44, {31, 32, 42, 34, 60, 35, 36, 37, 38, 39, 43, 126, 44}},
        TitleCase{7, 0, {31, 32, 34, 60, 35, 174, 175, 176, 180, 44}},
        TitleCase{7, 34, {31, 32, 44, 34, 60, 35, 174, 175, 176, 180}},
        TitleCase{7, 43, {31, 32, 42, 34, 60, 35, 174, 175, 176, 180, 44}},
        TitleCase{8, 0, {31, 32, 33, 34, 60, 36, 181, 182, 183, 44}},
        TitleCase{8, 53, {31, 32, 44, 33, 34, 60, 36, 181, 182, 183}},
        TitleCase{8, 44, {31, 32, 42, 34, 60, 36, 181, 182, 183, 44}},
        TitleCase{9, 0, plain7}, TitleCase{9, 43, plain7}, TitleCase{9, 44, plain7}, TitleCase{9, 34, status2nd7},
        TitleCase{9, 40, {31, 32, 33, 60, 36, 44}},
        TitleCase{10, 0, {31, 32, 33, 34, 60, 36, 197, 44}}, TitleCase{10, 34, {31, 32, 44, 33, 34, 60, 36, 197}},
        TitleCase{10, 43, {31, 32, 42, 34, 60, 36, 197, 44}},
        TitleCase{10, 46, {31, 32, 42, 33, 34, 60, 36, 197, 44}},
        TitleCase{12, 0, {31, 32, 33, 34, 60, 35, 36, 44}}, TitleCase{12, 40, {31, 32, 33, 60, 35, 36, 44}},
        TitleCase{13, 0, {31, 32, 33, 60, 35, 36, 242, 241, 44}},
        TitleCase{13, 40, {31, 32, 33, 60, 35, 36, 242, 241, 44}},
        TitleCase{13, 43, {31, 32, 33, 60, 35, 36, 242, 241, 44}},
        TitleCase{14, 1, {31, 32, 33, 34, 60, 36, 44, 141, 144}},
        TitleCase{14, 0, plain7}, TitleCase{14, 28, plain7}, TitleCase{14, 33, plain7}, TitleCase{14, 60, plain7},
        TitleCase{14, 64, plain7}, TitleCase{14, 68, plain7}, TitleCase{14, 59, {31, 32, 33, 34, 60, 36, 44, 141, 144}},
        TitleCase{15, 0, {31, 32, 33, 34, 60, 36, 197, 44}}, TitleCase{15, 60, {31, 32, 33, 34, 60, 36, 197, 44}},
        TitleCase{15, 53, {31, 32, 33, 34, 60, 36, 197, 44}},
        TitleCase{15, 34, {31, 32, 44, 197, 33, 34, 60, 36}}, TitleCase{16, 0, {}}, TitleCase{-1, 0, {}}));

// Sweeps editions from -1 to 70, past the listed ones at both ends, so an edition without columns
// of its own is held to the same rules.
TEST(ColumnTitlesEveryEdition, EveryTableStartsWithTheRowNumberAndShowsOneIpAndOneStatus)
{
    for (int edition = -1; edition <= 70; ++edition) {
        for (int kind = 0; kind < DeviceTableKindCount; ++kind) {
            const QVector<int>& titles = TableColumnSets::titles(kind, edition);
            // Stops at an empty list, because first() and at(1) below need elements to read.
            ASSERT_FALSE(titles.isEmpty()) << kind << " " << edition;
            EXPECT_EQ(titles.first(), 31) << kind << " " << edition;
            // Text 32 and text 190 both title the address column, so the two counts together must
            // be one.
            EXPECT_EQ(titles.count(32) + titles.count(190), 1) << kind << " " << edition;
            EXPECT_EQ(titles.at(1) == 32 || titles.at(1) == 190, true) << kind << " " << edition;
            EXPECT_EQ(titles.count(44), 1) << kind << " " << edition;
            // 3, 4 and 11 share one list in every edition.
            if (kind == 4 || kind == 11) {
                EXPECT_EQ(titles, TableColumnSets::titles(3, edition)) << edition;
            }
        }
    }
}

// The maps are keyed by lists of editions, and the entry under {0} serves an edition that no key
// contains.
TEST(ColumnKindMaps, LookupTakesTheEntryHoldingTheEdition)
{
    using V = QVector<ColumnKind>;
    const ColumnKindMap& upgrade = TableColumnSets::upgradeMap();
    const ColumnKindMap& video = TableColumnSets::videoFormatMap();
    EXPECT_EQ(CheckBoxTableModel::columnKindsForEdition(53, upgrade),
              (V{ColumnIp, ColumnStatus, ColumnMediaPort, ColumnChannelCount, ColumnDeviceName,
                 ColumnSoftwareVersion, ColumnDeviceVersion}));
    // The two maps are looked up independently: edition 53 has its own upgrade entry but falls
    // back to the default for video formats, where 34 has one.
    EXPECT_EQ(CheckBoxTableModel::columnKindsForEdition(53, video), video.at({0}));
    EXPECT_EQ(CheckBoxTableModel::columnKindsForEdition(34, video),
              (V{ColumnIp, ColumnStatus, ColumnActivation, ColumnMediaPort, ColumnChannelCount, ColumnDeviceName,
                 ColumnSoftwareVersion}));
    EXPECT_EQ(CheckBoxTableModel::columnKindsForEdition(60, upgrade).at(1), ColumnMediaPortOrNA);
    EXPECT_EQ(CheckBoxTableModel::columnKindsForEdition(60, video).at(1), ColumnMediaPortOrNA);
    // Negative and very large numbers take the default entry too.
    for (const int edition : {0, 1, 57, 68, 69, -1, 1000})
        EXPECT_EQ(CheckBoxTableModel::columnKindsForEdition(edition, upgrade), upgrade.at({0})) << edition;
    // Six kinds stand against seven titles for this edition, because the row number column has no
    // kind. Kind n thus belongs to column n + 1: the status is at index 5 here and in column 6 of
    // the table.
    EXPECT_EQ(CheckBoxTableModel::columnKindsForEdition(40, upgrade),
              (V{ColumnIp, ColumnMediaPort, ColumnDeviceName, ColumnMac, ColumnSoftwareVersion, ColumnStatus}));

    // With no default entry to fall back on, the result is an empty list.
    ColumnKindMap empty;
    EXPECT_TRUE(CheckBoxTableModel::columnKindsForEdition(3, empty).isEmpty());
}

struct SortCase
{
    int edition;
    // Sets the model's flag and also picks the table: the upgrade table when true, the search
    // table when false.
    bool restricted;
    int column;
    bool sortable;
};

class ColumnSortable : public ::testing::TestWithParam<SortCase>
{
};

// The flag is set after construction, so the model has to consult it when asked and not fix the
// answer while being built.
TEST_P(ColumnSortable, OnlyTheUpgradeStatusColumnRefuses)
{
    ASSERT_TRUE(testutil::loadNumberedLanguage());
    const SortCase c = GetParam();
    SettingsOverride edition(c.edition, 0);
    CheckBoxTableModel model(nullptr, c.restricted ? UpgradeTable : SearchTable, 0);
    model.restrictSortToColumnMap = c.restricted;
    EXPECT_EQ(model.isColumnSortable(c.column), c.sortable);
}

// The refused column follows the edition: 6 for 0 and 40, 2 for 34. Column 20 is past the last one
// and still counts as sortable. Without the restriction even column 14, the status of the search
// table, may be sorted.
INSTANTIATE_TEST_SUITE_P(Cases, ColumnSortable,
                         ::testing::Values(SortCase{0, true, 0, true}, SortCase{0, true, 1, true},
                                           SortCase{0, true, 5, true}, SortCase{0, true, 6, false},
                                           SortCase{0, true, 7, true}, SortCase{0, true, 8, true},
                                           SortCase{0, true, 20, true}, SortCase{34, true, 2, false},
                                           SortCase{34, true, 6, true}, SortCase{40, true, 6, false},
                                           SortCase{0, false, 6, true}, SortCase{0, false, 14, true}));

TEST(StatusSlots, EachKindShowsItsFamily)
{
    // Indexed by table kind with one entry for each, so it has to grow together with
    // DeviceTableKindCount. Kinds 2 and 13 share slot 0.
    const int expected[] = {10, 12, 0, 5, 2, 3, 4, 11, 7, 9, 6, 8, 1, 0, 13, 14};
    for (int kind = 0; kind < DeviceTableKindCount; ++kind)
        EXPECT_EQ(TableColumnSets::statusSlot(kind, 1), expected[kind]) << kind;
    // The auto-upgrade table is the one whose slot is checked across editions: these use slot 0,
    // and those in the next loop use 13.
    for (const int edition : {0, 28, 33, 60, 61, 65, 68})
        EXPECT_EQ(TableColumnSets::statusSlot(AutoUpgradeTable, edition), 0) << edition;
    for (const int edition : {1, 27, 29, 34, 59, 69})
        EXPECT_EQ(TableColumnSets::statusSlot(AutoUpgradeTable, edition), 13) << edition;
}

TEST(HeaderTexts, FollowTheLanguageAndKindOutsideTheRangeHasNoColumns)
{
    ASSERT_TRUE(testutil::loadNumberedLanguage());
    // Edition 40 gives a short search table of eight columns with 190 and 189 at indexes 1 and 5,
    // so a default title there would be noticed.
    SettingsOverride edition(40, 0);
    CheckBoxTableModel search(nullptr, SearchTable, 0);
    ASSERT_EQ(search.columnCount(), 8);
    EXPECT_EQ(search.headerData(1, Qt::Horizontal).toString(), testutil::numberedText(190));
    EXPECT_EQ(search.headerData(5, Qt::Horizontal).toString(), testutil::numberedText(189));
    // Eight columns end at index 7, so section 8 has no text.
    EXPECT_FALSE(search.headerData(8, Qt::Horizontal).isValid());
    // A kind outside the range still builds a usable model, one with no columns.
    CheckBoxTableModel none(nullptr, 16, 0);
    EXPECT_EQ(none.columnCount(), 0);
}

} // namespace
