// The sort proxy: dotted quads, a strict weak ordering over values of mixed
// kinds, and filters whose pattern does not compile.
#include "shell/TableViewSortProxy.h"

#include <QDate>
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStringListModel>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// One row of the parser table. The value is compared only when valid is true, so the 0 in the
// rejected rows is filler.
struct QuadCase
{
    const char* text;
    bool valid;
    quint32 value;
};

class DottedQuad : public ::testing::TestWithParam<QuadCase>
{
};

TEST_P(DottedQuad, FollowsTheInetPtonRule)
{
    const QuadCase c = GetParam();
    quint32 value = 0xdeadbeef;
    EXPECT_EQ(TableViewSortProxy::parseDottedQuad(QString::fromLatin1(c.text), &value), c.valid) << c.text;
    if (c.valid) {
        EXPECT_EQ(value, c.value) << c.text;
    }
    // The overload for raw bytes must give the same verdict as the one for QString. The array
    // stays alive through the call because only its pointer and length are passed.
    const QByteArray bytes(c.text);
    EXPECT_EQ(TableViewSortProxy::parseDottedQuad(bytes.constData(), bytes.size()), c.valid) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DottedQuad,
    ::testing::Values(QuadCase{"10.0.0.2", true, 0x0a000002u}, QuadCase{"255.255.255.255", true, 0xffffffffu},
                      QuadCase{"0.0.0.0", true, 0u}, QuadCase{"9.255.255.255", true, 0x09ffffffu},
                      QuadCase{"192.168.001.5", false, 0}, QuadCase{"1.2.3", false, 0},
                      QuadCase{"1.2.3.4.", false, 0}, QuadCase{".1.2.3.4", false, 0},
                      QuadCase{"1..2.3", false, 0}, QuadCase{"1.2.3.256", false, 0},
                      QuadCase{" 1.2.3.4", false, 0}, QuadCase{"1.2.3.4 ", false, 0},
                      QuadCase{"1.2.3.4.5", false, 0}, QuadCase{"", false, 0}, QuadCase{"a.b.c.d", false, 0},
                      QuadCase{"1.2.3.-4", false, 0}, QuadCase{"00.1.2.3", false, 0},
                      QuadCase{"1.2.3.99999999999", false, 0}));

TEST(DottedQuadText, NonLatinDigitsAndLongTextsAreNoAddress)
{
    // Arabic-Indic digits look like numbers to QChar but are no ASCII digits.
    EXPECT_FALSE(TableViewSortProxy::parseDottedQuad(QString::fromUtf8("\u0661.2.3.4")));
    // An address has at most 15 characters, so 300 digits without a dot must be refused whatever
    // their count.
    const QString longText = QString(300, QLatin1Char('1'));
    EXPECT_FALSE(TableViewSortProxy::parseDottedQuad(longText));
}

// Calls the comparator directly, so the ordering tests need neither a model nor a proxy.
bool less(const QVariant& a, const QVariant& b)
{
    return TableViewSortProxy::valueLessThan(a, b);
}

TEST(SortOrder, AddressesCompareByValue)
{
    // Compared as text the two would swap, since '1' comes before '2' in the last octet. By value
    // 0x0a000002 is below 0x0a00000a.
    EXPECT_TRUE(less(QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.10")));
    EXPECT_FALSE(less(QStringLiteral("10.0.0.10"), QStringLiteral("10.0.0.2")));
    EXPECT_TRUE(less(QStringLiteral("9.255.255.255"), QStringLiteral("10.0.0.0")));
    // A stored key and a parsed text must land on one scale, whichever side the key is on.
    // Otherwise a column holding both forms could not be sorted.
    EXPECT_TRUE(less(QVariant::fromValue(IpSortKey{0x0a000002u}), QStringLiteral("10.0.0.10")));
    EXPECT_TRUE(less(QStringLiteral("10.0.0.2"), QVariant::fromValue(IpSortKey{0x0a00000au})));
}

TEST(SortOrder, NumbersCompareAsNumbers)
{
    EXPECT_TRUE(less(9, 10));
    EXPECT_FALSE(less(10, 9));
    EXPECT_TRUE(less(-1, 0));
    EXPECT_TRUE(less(false, true));
    // Guards against comparing as integers, where 2.5 would be cut to 2 and the two would tie.
    EXPECT_TRUE(less(2, 2.5));
}

TEST(SortOrder, TextsCompareInTheLocale)
{
    EXPECT_TRUE(less(QStringLiteral("alpha"), QStringLiteral("beta")));
    EXPECT_FALSE(less(QStringLiteral("beta"), QStringLiteral("alpha")));
    // 192.168.001.5 is text, so it never sorts among the addresses.
    EXPECT_TRUE(less(QStringLiteral("192.168.001.5"), QStringLiteral("1.1.1.1")));
}

TEST(SortOrder, AnAddressIsNeverLessThanATextAndEmptyCellsGoLast)
{
    const QVariant address = QStringLiteral("10.0.0.1");
    const QVariant text = QStringLiteral("zzz");
    // Both directions are checked, because a comparator that answered true each way would pass a
    // single check. The ranks run from numbers through texts and addresses to empty cells.
    EXPECT_FALSE(less(address, text));
    EXPECT_TRUE(less(text, address));
    EXPECT_FALSE(less(QVariant(), address));
    // Two empty cells tie. Answering true here would make an empty cell less than itself.
    EXPECT_FALSE(less(QVariant(), QVariant()));
    EXPECT_TRUE(less(address, QVariant()));
    EXPECT_TRUE(less(5, text));
}

// Values of every kind a table column may hold, duplicates included.
QVector<QVariant> mixedValues()
{
    return {QStringLiteral("10.0.0.10"), QStringLiteral("10.0.0.2"), QStringLiteral("9.255.255.255"),
            QVariant::fromValue(IpSortKey{0x0a000002u}), QStringLiteral("N/A"), QStringLiteral(""),
            QStringLiteral("camera"), QStringLiteral("Camera"), QStringLiteral("192.168.001.5"), QVariant(),
            QVariant(), 0, 10, 9, -3, true, 2.5, QStringLiteral("1.2.3"), QString(300, QLatin1Char('x')),
            QVariant(QDate(2024, 1, 1)), QStringLiteral("10.0.0.2")};
}

// Tries all 21 * 21 * 21 = 9261 triples of the mixed values. Standard sort algorithms require
// these rules of their comparator and have undefined behaviour when it breaks them.
TEST(SortOrder, IsAStrictWeakOrdering)
{
    const QVector<QVariant> values = mixedValues();
    const int n = values.size();
    for (int a = 0; a < n; ++a) {
        EXPECT_FALSE(less(values[a], values[a])) << a;
        for (int b = 0; b < n; ++b) {
            if (less(values[a], values[b])) {
                EXPECT_FALSE(less(values[b], values[a])) << a << " " << b;
            }
            for (int c = 0; c < n; ++c) {
                if (less(values[a], values[b]) && less(values[b], values[c])) {
                    EXPECT_TRUE(less(values[a], values[c])) << a << " " << b << " " << c;
                }
                // Two values are equivalent when neither is less. This must carry over from a to c
                // as well, or the sorted order would depend on which pairs the sort happens to
                // compare.
                const bool abEqual = !less(values[a], values[b]) && !less(values[b], values[a]);
                const bool bcEqual = !less(values[b], values[c]) && !less(values[c], values[b]);
                if (abEqual && bcEqual) {
                    EXPECT_TRUE(!less(values[a], values[c]) && !less(values[c], values[a]))
                        << a << " " << b << " " << c;
                }
            }
        }
    }
}

QStringList sortedThroughProxy(const QVector<QVariant>& values)
{
    QStandardItemModel model(values.size(), 1);
    for (int row = 0; row < values.size(); ++row)
        model.setData(model.index(row, 0), values[row], Qt::DisplayRole);
    // Declared after the source model, so it is destroyed first and never outlives the model it
    // points to.
    TableViewSortProxy proxy;
    proxy.setSourceModel(&model);
    proxy.sort(0, Qt::AscendingOrder);
    QStringList result;
    for (int row = 0; row < proxy.rowCount(); ++row) {
        const QVariant v = proxy.index(row, 0).data();
        // The type name keeps values apart that print alike, such as the number 10 and a text
        // "10". An invalid variant has no type name and becomes "none:".
        result << QStringLiteral("%1:%2").arg(v.typeName() ? v.typeName() : "none", v.toString());
    }
    return result;
}

TEST(SortOrder, AnyInputOrderGivesTheSameSortedColumn)
{
    QVector<QVariant> values = mixedValues();
    values.removeAll(QVariant::fromValue(IpSortKey{0x0a000002u})); // the item model cannot hold it
    values.removeAll(QVariant(QDate(2024, 1, 1)));
    // The unshuffled order gives the reference. Values that tie but print differently could change
    // places between rounds, so the comparison also shows that such ties do not occur here.
    const QStringList expected = sortedThroughProxy(values);
    // The fixed seed repeats the same sequence of shuffles on every run, and each round shuffles
    // the result of the one before.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(values.begin(), values.end(), random);
        ASSERT_EQ(sortedThroughProxy(values), expected) << round;
    }
    // Numbers, then texts, then addresses by value, then empty cells.
    EXPECT_TRUE(expected.first().startsWith(QLatin1String("int:-3")));
    const int first = expected.indexOf(QStringLiteral("QString:9.255.255.255"));
    EXPECT_LT(first, expected.indexOf(QStringLiteral("QString:10.0.0.2")));
    EXPECT_LT(expected.indexOf(QStringLiteral("QString:10.0.0.2")), expected.indexOf(QStringLiteral("QString:10.0.0.10")));
    EXPECT_TRUE(expected.last().startsWith(QLatin1String("none")));
}

QStringList column0(const QAbstractItemModel& model)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values << model.index(row, 0).data().toString();
    return values;
}

TEST(SortOrder, ChangedValuesResortWithFreshKeys)
{
    QStandardItemModel model(4, 1);
    const QStringList ips = {"10.0.0.4", "10.0.0.1", "10.0.0.3", "10.0.0.2"};
    for (int row = 0; row < ips.size(); ++row)
        model.setData(model.index(row, 0), ips[row]);
    TableViewSortProxy proxy;
    proxy.setSourceModel(&model);
    // With dynamic sorting on, source changes move rows by themselves, so the checks below need no
    // further sort call until the order is reversed.
    proxy.setDynamicSortFilter(true);
    proxy.sort(0);
    EXPECT_EQ(column0(proxy), (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));
    // Same event-loop pass: the keys read by the sort must not survive a change.
    model.setData(model.index(1, 0), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(column0(proxy), (QStringList{"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.9"}));
    model.insertRow(0);
    model.setData(model.index(0, 0), QStringLiteral("10.0.0.0"));
    EXPECT_EQ(column0(proxy).first(), QStringLiteral("10.0.0.0"));
    model.removeRow(3); // 10.0.0.3
    EXPECT_EQ(column0(proxy), (QStringList{"10.0.0.0", "10.0.0.2", "10.0.0.4", "10.0.0.9"}));
    proxy.sort(0, Qt::DescendingOrder);
    EXPECT_EQ(column0(proxy).first(), QStringLiteral("10.0.0.9"));
}

int shownRows(TableViewSortProxy& proxy)
{
    return proxy.rowCount();
}

TEST(Filter, AnUncompilablePatternMatchesAsPlainText)
{
    QStringListModel model(QStringList{QStringLiteral("cam(1"), QStringLiteral("cam2"), QStringLiteral("nvr")});
    TableViewSortProxy proxy;
    proxy.setSourceModel(&model);

    // The group is never closed, so the pattern does not compile. Taken literally, "cam(" is found
    // in "cam(1" alone.
    proxy.setFilterRegularExpression(QStringLiteral("cam("));
    EXPECT_EQ(shownRows(proxy), 1);
    proxy.setFilterRegExp(QStringLiteral("cam("));
    EXPECT_EQ(shownRows(proxy), 1);
    proxy.setFilterRegularExpression(QStringLiteral("["));
    EXPECT_EQ(shownRows(proxy), 0); // plain "[" is in no row; nothing crashes
    proxy.setFilterRegularExpression(QStringLiteral("cam"));
    EXPECT_EQ(shownRows(proxy), 2);
    // Shows that a valid pattern is used as an expression again after a fallback: a literal "^n"
    // is in no row, while the anchored one finds "nvr".
    proxy.setFilterRegularExpression(QStringLiteral("^n"));
    EXPECT_EQ(shownRows(proxy), 1);
    proxy.setFilterRegularExpression(QString());
    EXPECT_EQ(shownRows(proxy), 3);
}

TEST(Filter, PatternsSetThroughTheBaseClassFallBackToo)
{
    QStringListModel model(QStringList{QStringLiteral("cam(1"), QStringLiteral("cam2"), QStringLiteral("nvr")});
    TableViewSortProxy proxy;
    proxy.setSourceModel(&model);
    // Calls through this reference reach the base class's own setter, which is not virtual. The
    // fallback therefore cannot depend on the proxy's setter having run.
    QSortFilterProxyModel& base = proxy;
    base.setFilterRegExp(QStringLiteral("cam("));
    EXPECT_EQ(proxy.rowCount(), 1);
    base.setFilterRegExp(QStringLiteral("cam"));
    EXPECT_EQ(proxy.rowCount(), 2);
    // Both filters apply.
    proxy.setFilterFixedString(QStringLiteral("2"));
    // The base pattern "cam" leaves two rows and the fixed text "2" keeps only "cam2" of them. The
    // filter text reported next is the proxy's own, not the base pattern.
    EXPECT_EQ(proxy.rowCount(), 1);
    EXPECT_EQ(proxy.filterText(), QStringLiteral("2"));
}

TEST(Filter, AFilterChangeIsOneResetAndFollowsChangedData)
{
    QStringListModel model;
    QStringList rows;
    for (int i = 0; i < 200; ++i)
        rows << QStringLiteral("dev-%1").arg(i);
    model.setStringList(rows);
    TableViewSortProxy proxy;
    proxy.setSourceModel(&model);
    proxy.setDynamicSortFilter(true);
    proxy.sort(0, Qt::DescendingOrder);
    // Checks the model's signals and indexes during all the changes below and aborts on the first
    // inconsistency.
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The spies are created after the initial sort, so they count only what the filter changes
    // cause.
    QSignalSpy resets(&proxy, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&proxy, &QAbstractItemModel::rowsRemoved);
    proxy.setFilterRegularExpression(QStringLiteral("-1"));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(removed.count(), 0);
    // The matches are dev-1, dev-10 to dev-19 and dev-100 to dev-199, 111 rows in all.
    EXPECT_EQ(proxy.rowCount(), 1 + 10 + 100);
    EXPECT_EQ(proxy.index(0, 0).data().toString(), QStringLiteral("dev-199"));
    // A row whose data changes leaves or joins the filtered rows by itself.
    model.setData(model.index(5, 0), QStringLiteral("dev-1x"));
    EXPECT_EQ(proxy.rowCount(), 112);
    model.setData(model.index(5, 0), QStringLiteral("dev-5"));
    EXPECT_EQ(proxy.rowCount(), 111);
    proxy.setFilterKeyColumn(0);
    EXPECT_EQ(resets.count(), 1); // unchanged column: nothing to do
    proxy.setFilterRegularExpression(QString());
    EXPECT_EQ(proxy.rowCount(), 200);
    EXPECT_EQ(resets.count(), 2);
}

TEST(Filter, PlainTextFallbackHonoursCaseAndKeyColumn)
{
    QStandardItemModel model(2, 2);
    // The text stands in a different column and a different letter case in each row, so the key
    // column and the case setting each change the count.
    model.setData(model.index(0, 0), QStringLiteral("A(b"));
    model.setData(model.index(0, 1), QStringLiteral("x"));
    model.setData(model.index(1, 0), QStringLiteral("y"));
    model.setData(model.index(1, 1), QStringLiteral("a(B"));
    TableViewSortProxy proxy;
    proxy.setSourceModel(&model);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy.setFilterKeyColumn(0);
    proxy.setFilterRegExp(QStringLiteral("a(b"));
    EXPECT_EQ(proxy.rowCount(), 1);
    // A key column of -1 searches every column, which adds the second row through its "a(B".
    proxy.setFilterKeyColumn(-1);
    EXPECT_EQ(proxy.rowCount(), 2);
    proxy.setFilterCaseSensitivity(Qt::CaseSensitive);
    // Neither "A(b" nor "a(B" contains "a(b" exactly, so the fallback must drop both once case
    // counts.
    EXPECT_EQ(proxy.rowCount(), 0);
}

} // namespace
