/*
 * Sorts and filters a table by the kind of its values rather than by their text alone. Sorting
 * turns cell values into SortKeys, caches those of one column by source row and compares them; the
 * cache is emptied on source changes, on sort() and from the event loop. Filtering tests the key
 * column, or all columns, against a pattern kept here and then against the base class's own
 * pattern. A pattern that does not compile is searched as plain text. Setting a filter reaches the
 * views as one model reset.
 */
#include "shell/TableViewSortProxy.h"

#include <QMetaObject>
#include <QRegExp>
#include <QRegularExpression>
#include <QSignalBlocker>

#include <cmath>
#include <vector>

// Order of the value classes; a class never interleaves with another, so the
// comparison stays a strict weak ordering on columns of mixed kinds.
enum class SortClass { Number, Text, Address, Other, Empty };

// One cell value made ready for comparison. The kind decides which of the other fields counts; a
// default key is Empty and sorts after the other kinds in ascending order.
struct TableViewSortProxy::SortKey final
{
    SortClass kind = SortClass::Empty;
    bool isReal = false;
    qlonglong integer = 0;
    double real = 0.0;
    quint32 address = 0;
    QString text;
};

// Keys of one column under one model and role, indexed by source row. A key is meaningful only
// where known is true for its row; dropQueued keeps a single delayed clean-up pending at a time.
struct TableViewSortProxy::KeyCache final
{
    const QAbstractItemModel* model = nullptr;
    int column = -1;
    int role = -1;
    std::vector<SortKey> keys;
    std::vector<bool> known;
    bool dropQueued = false;
};

namespace {

using SortKey = TableViewSortProxy::SortKey;

// Maps a value to its class and comparison field. An invalid value stays Empty, and a type without
// a rule here becomes Other.
SortKey sortKeyOf(const QVariant& value)
{
    SortKey key;
    if (!value.isValid())
        return key;
    switch (value.userType()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::ULong:
        key.kind = SortClass::Number;
        key.integer = value.toLongLong();
        return key;
    case QMetaType::Double:
    case QMetaType::Float: {
        key.kind = SortClass::Number;
        key.isReal = true;
        const double d = value.toDouble();
        // NaN compares false with everything, which would break the ordering the sort relies on,
        // so it takes the place of minus infinity, before the finite numbers.
        key.real = std::isnan(d) ? -HUGE_VAL : d;
        return key;
    }
    case QMetaType::QString:
    case QMetaType::QByteArray:
        key.text = value.toString();
        key.kind = TableViewSortProxy::parseDottedQuad(key.text, &key.address) ? SortClass::Address
                                                                                 : SortClass::Text;
        return key;
    default:
        // The id of this type is known only at run time, so it cannot be a case label.
        if (value.userType() == qMetaTypeId<IpSortKey>()) {
            key.kind = SortClass::Address;
            key.address = value.value<IpSortKey>().address;
            return key;
        }
        key.kind = SortClass::Other;
        return key;
    }
}

// Strict "less than" for both the cached and the uncached path. Different kinds are ordered by
// their place in SortClass, so numbers come before text and text before addresses.
bool keyLessThan(const SortKey& a, const SortKey& b)
{
    if (a.kind != b.kind)
        return a.kind < b.kind;
    switch (a.kind) {
    case SortClass::Number:
        // One real operand makes both compare as double. Two integers stay in 64 bits, because a
        // double cannot hold all integers above 2^53 exactly.
        if (a.isReal || b.isReal) {
            const double l = a.isReal ? a.real : double(a.integer);
            const double r = b.isReal ? b.real : double(b.integer);
            return l < r;
        }
        return a.integer < b.integer;
    case SortClass::Address:
        return a.address < b.address;
    case SortClass::Text:
        return QString::localeAwareCompare(a.text, b.text) < 0;
    // Keys without a comparable value are equal to each other, so neither is less.
    case SortClass::Other:
    case SortClass::Empty:
        return false;
    }
    return false;
}

} // namespace

TableViewSortProxy::TableViewSortProxy(QObject* parent)
    : QSortFilterProxyModel(parent)
    , m_keys(std::make_unique<KeyCache>())
    , m_filter(std::make_unique<Filter>())
{
}

TableViewSortProxy::~TableViewSortProxy() = default;

namespace {

template <typename Char>
bool parseQuad(const Char* chars, int size, quint32* address)
{
    // Same limit as a 256-byte buffer with its terminating zero.
    if (size <= 0 || size > 255)
        return false;
    quint32 value = 0;
    int parts = 0;
    int digits = 0;
    quint32 part = 0;
    bool leadingZero = false;
    // The loop runs one step past the end and sees a made-up dot there, which closes the last
    // number. After a real trailing dot that step finds an empty part and fails.
    for (int i = 0; i <= size; ++i) {
        const unsigned c = i < size ? unsigned(chars[i]) : unsigned('.');
        if (c >= '0' && c <= '9') {
            if (leadingZero)
                return false; // "01" and the like
            if (digits == 0 && c == '0')
                leadingZero = true;
            // The range check after each digit keeps this from overflowing: part is at most 255
            // here, so the result is at most 2559.
            part = part * 10 + (c - '0');
            if (part > 255)
                return false;
            ++digits;
        } else if (c == '.') {
            if (digits == 0 || parts == 4)
                return false; // empty part or a fifth number
            value = (value << 8) | part;
            ++parts;
            digits = 0;
            part = 0;
            leadingZero = false;
        } else {
            return false;
        }
    }
    // Too few numbers end up here: "1.2.3" stops with three parts.
    if (parts != 4)
        return false;
    // The output is written on success only, and a caller that just wants the test may pass null.
    if (address)
        *address = value;
    return true;
}

} // namespace

bool TableViewSortProxy::parseDottedQuad(const QString& text, quint32* address)
{
    return parseQuad(reinterpret_cast<const ushort*>(text.constData()), text.size(), address);
}

bool TableViewSortProxy::parseDottedQuad(const char* bytes, int size, quint32* address)
{
    return parseQuad(reinterpret_cast<const unsigned char*>(bytes), size, address);
}

bool TableViewSortProxy::valueLessThan(const QVariant& left, const QVariant& right)
{
    // Builds both keys anew on each call; lessThan() uses it for rows that the cache cannot serve.
    return keyLessThan(sortKeyOf(left), sortKeyOf(right));
}

void TableViewSortProxy::setSourceModel(QAbstractItemModel* source)
{
    // Without this the former source would go on clearing keys that belong to the new one.
    for (const QMetaObject::Connection& connection : qAsConst(m_sourceConnections))
        disconnect(connection);
    m_sourceConnections.clear();
    dropSortKeys();
    if (source) {
        // Connected before the base class connects its own handlers, so the
        // keys are gone before it re-sorts or re-filters anything.
        const auto drop = [this] { dropSortKeys(); };
        // Keys are found by source row, so after rows move, come or go they would belong to the
        // wrong rows. Changed data makes them stale as well.
        m_sourceConnections << connect(source, &QAbstractItemModel::dataChanged, this, drop)
                            << connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, drop)
                            << connect(source, &QAbstractItemModel::layoutChanged, this, drop)
                            << connect(source, &QAbstractItemModel::modelAboutToBeReset, this, drop)
                            << connect(source, &QAbstractItemModel::modelReset, this, drop)
                            << connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, drop)
                            << connect(source, &QAbstractItemModel::rowsInserted, this, drop)
                            << connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, drop)
                            << connect(source, &QAbstractItemModel::rowsRemoved, this, drop)
                            << connect(source, &QAbstractItemModel::rowsMoved, this, drop)
                            << connect(source, &QAbstractItemModel::columnsInserted, this, drop)
                            << connect(source, &QAbstractItemModel::columnsRemoved, this, drop)
                            << connect(source, &QAbstractItemModel::columnsMoved, this, drop);
    }
    QSortFilterProxyModel::setSourceModel(source);
}

void TableViewSortProxy::sort(int column, Qt::SortOrder order)
{
    // A sort the user asks for reads every value afresh.
    dropSortKeys();
    QSortFilterProxyModel::sort(column, order);
}

// The pattern set through this class's setters, together with its compiled form. The literal flag
// selects plain text search, either by request or because the pattern did not compile.
struct TableViewSortProxy::Filter final
{
    FilterKind kind = FilterKind::Literal;
    QString pattern; // empty: no filter
    int syntax = QRegExp::RegExp;
    Qt::CaseSensitivity compiledFor = Qt::CaseSensitive;
    bool literal = true;
    QRegularExpression expression;
    QRegExp oldExpression;

    // Must run again whenever the pattern, its kind or the case sensitivity changes. An invalid
    // expression such as a lone "[" falls back to a literal search instead of hiding all rows.
    void compile(Qt::CaseSensitivity cs)
    {
        compiledFor = cs;
        literal = kind == FilterKind::Literal;
        if (kind == FilterKind::Expression) {
            expression = QRegularExpression(pattern, cs == Qt::CaseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                                                                : QRegularExpression::NoPatternOption);
            literal = !expression.isValid();
        } else if (kind == FilterKind::OldExpression) {
            oldExpression = QRegExp(pattern, cs, QRegExp::PatternSyntax(syntax));
            literal = !oldExpression.isValid();
        }
    }
    // A hit anywhere in the text is enough; the pattern need not cover the whole of it.
    bool matches(const QString& text) const
    {
        if (literal)
            return text.contains(pattern, compiledFor);
        if (kind == FilterKind::Expression)
            return text.contains(expression);
        return oldExpression.indexIn(text) != -1;
    }
};

// Common path of the filter setters. A negative caseSensitivity keeps the proxy's present setting.
void TableViewSortProxy::applyFilter(FilterKind kind, const QString& pattern, int syntax, int caseSensitivity)
{
    beginResetModel();
    {
        // Hides the layout and row signals of the base class, so views see just the reset. The
        // inner scope has to close before endResetModel(), or the blocker would swallow the
        // reset's end signal too.
        const QSignalBlocker quiet(this);
        if (caseSensitivity >= 0 && Qt::CaseSensitivity(caseSensitivity) != filterCaseSensitivity())
            QSortFilterProxyModel::setFilterCaseSensitivity(Qt::CaseSensitivity(caseSensitivity));
        m_filter->kind = kind;
        m_filter->pattern = pattern;
        m_filter->syntax = syntax;
        // Comes after the case setting above, since it compiles with the value the proxy now
        // holds.
        m_filter->compile(filterCaseSensitivity());
        // The mapping is rebuilt, filtered and sorted once on the next read.
        invalidate();
    }
    endResetModel();
}

void TableViewSortProxy::setFilterRegularExpression(const QString& pattern)
{
    applyFilter(FilterKind::Expression, pattern, QRegExp::RegExp, -1);
}

void TableViewSortProxy::setFilterRegularExpression(const QRegularExpression& expression)
{
    // The case option moves into the proxy's own filterCaseSensitivity(), where it also applies to
    // later filters set from a plain string.
    const bool insensitive = expression.patternOptions() & QRegularExpression::CaseInsensitiveOption;
    applyFilter(FilterKind::Expression, expression.pattern(), QRegExp::RegExp,
                insensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
}

void TableViewSortProxy::setFilterRegExp(const QString& pattern)
{
    applyFilter(FilterKind::OldExpression, pattern, QRegExp::RegExp, -1);
}

void TableViewSortProxy::setFilterRegExp(const QRegExp& expression)
{
    applyFilter(FilterKind::OldExpression, expression.pattern(), expression.patternSyntax(),
                expression.caseSensitivity());
}

void TableViewSortProxy::setFilterFixedString(const QString& text)
{
    // Special characters stand for themselves: "1.1" does not find "101", which it would as an
    // expression.
    applyFilter(FilterKind::Literal, text, QRegExp::FixedString, -1);
}

void TableViewSortProxy::setFilterKeyColumn(int column)
{
    // Setting the same column again would cost the views a needless reset.
    if (column == filterKeyColumn())
        return;
    beginResetModel();
    {
        // Same scheme as in applyFilter(): base class signals are muted, and the blocker is gone
        // before the reset ends.
        const QSignalBlocker quiet(this);
        QSortFilterProxyModel::setFilterKeyColumn(column);
        invalidate();
    }
    endResetModel();
}

QString TableViewSortProxy::filterText() const
{
    return m_filter->pattern;
}

void TableViewSortProxy::dropSortKeys() const
{
    // With no model the next sortKey() call cannot match the cache and refills it. A clean-up
    // already queued stays queued, so dropQueued is left alone.
    m_keys->model = nullptr;
    m_keys->column = -1;
    m_keys->keys.clear();
    // clear() alone would keep the memory of a large table allocated.
    m_keys->keys.shrink_to_fit();
    m_keys->known.clear();
    m_keys->known.shrink_to_fit();
}

// Returns the key of a source row, reading the value on first use. For 1000 rows a sort makes
// roughly 10000 comparisons but reads each value once. The row must be a top-level one below
// rowCount(), which lessThan() checks; the reference holds until the cache is dropped or refilled.
const TableViewSortProxy::SortKey& TableViewSortProxy::sortKey(const QModelIndex& sourceIndex) const
{
    KeyCache& cache = *m_keys;
    const int role = sortRole();
    if (cache.model != sourceIndex.model() || cache.column != sourceIndex.column() || cache.role != role) {
        const int rows = sourceIndex.model()->rowCount(sourceIndex.parent());
        cache.model = sourceIndex.model();
        cache.column = sourceIndex.column();
        cache.role = role;
        // Sized for all rows at once, so filling in one key never moves another that is still
        // referenced.
        cache.keys.assign(std::size_t(rows), SortKey());
        cache.known.assign(std::size_t(rows), false);
        // The keys serve one burst of comparisons: the queued call empties the cache once control
        // is back in the event loop. With the proxy as context, the call is discarded if the proxy
        // is destroyed first.
        if (!cache.dropQueued) {
            cache.dropQueued = true;
            QMetaObject::invokeMethod(
                const_cast<TableViewSortProxy*>(this),
                [this] {
                    // Cleared so that the next refill queues a clean-up again.
                    m_keys->dropQueued = false;
                    dropSortKeys();
                },
                Qt::QueuedConnection);
        }
    }
    const std::size_t row = std::size_t(sourceIndex.row());
    if (!cache.known[row]) {
        cache.keys[row] = sortKeyOf(sourceIndex.data(role));
        cache.known[row] = true;
    }
    return cache.keys[row];
}

bool TableViewSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const int role = sortRole();
    // Tree rows and rows the cache cannot address compare uncached.
    const bool cacheable = left.isValid() && right.isValid() && !left.parent().isValid()
        && !right.parent().isValid() && left.model() == right.model() && left.column() == right.column()
        && left.row() < left.model()->rowCount() && right.row() < right.model()->rowCount();
    if (!cacheable)
        return valueLessThan(left.data(role), right.data(role));
    // Both indexes share model, column and role, so the second call does not refill the cache and
    // the first reference stays good.
    const SortKey& a = sortKey(left);
    const SortKey& b = sortKey(right);
    return keyLessThan(a, b);
}

// Calls match with the filter-role text of the key column and stops at the first hit. Without a
// source model the row is accepted.
template <typename Match>
bool TableViewSortProxy::anyKeyColumn(int sourceRow, const QModelIndex& sourceParent, Match match) const
{
    const QAbstractItemModel* source = sourceModel();
    if (!source)
        return true;
    const int key = filterKeyColumn();
    // A negative key column means all columns: with five of them the loop runs from 0 to 4.
    const int first = key < 0 ? 0 : key;
    const int last = key < 0 ? source->columnCount(sourceParent) - 1 : key;
    for (int column = first; column <= last; ++column) {
        if (match(source->index(sourceRow, column, sourceParent).data(filterRole()).toString()))
            return true;
    }
    return false;
}

// A row has to pass the pattern kept here first and then the base class's own; an empty pattern
// lets rows through.
bool TableViewSortProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    Filter& filter = *m_filter;
    if (!filter.pattern.isEmpty()) {
        // The case sensitivity can also be changed through the base class, which does not
        // recompile this filter, so the difference is caught here.
        if (filter.compiledFor != filterCaseSensitivity())
            filter.compile(filterCaseSensitivity());
        if (!anyKeyColumn(sourceRow, sourceParent, [&filter](const QString& text) { return filter.matches(text); }))
            return false;
    }
    if (QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent))
        return true;
    // A base-class pattern that does not compile: only the pattern set last
    // is non-empty.
    const QRegularExpression expression = QSortFilterProxyModel::filterRegularExpression();
    if (!expression.pattern().isEmpty() && !expression.isValid())
        return acceptsLiteral(sourceRow, sourceParent, expression.pattern());
    const QRegExp oldExpression = QSortFilterProxyModel::filterRegExp();
    if (!oldExpression.pattern().isEmpty() && !oldExpression.isValid())
        return acceptsLiteral(sourceRow, sourceParent, oldExpression.pattern());
    return false;
}

// Plain text search for a base class pattern that is not valid, over the same columns and role as
// the filter above.
bool TableViewSortProxy::acceptsLiteral(int sourceRow, const QModelIndex& sourceParent,
                                        const QString& pattern) const
{
    const Qt::CaseSensitivity cs = filterCaseSensitivity();
    return anyKeyColumn(sourceRow, sourceParent,
                        [&pattern, cs](const QString& text) { return text.contains(pattern, cs); });
}
