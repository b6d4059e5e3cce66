#pragma once
// Sort and filter proxy of every device table. Sorts numbers as numbers,
// IPv4 addresses by value and any other text in the user's locale; a filter
// pattern that does not compile is matched as plain text instead of hiding
// every row.
#include <QMetaType>
#include <QSortFilterProxyModel>
#include <QVector>

#include <memory>

// An IPv4 address already parsed by the model, so sorting a large table does
// not parse the same texts again for every comparison.
struct IpSortKey final
{
    quint32 address = 0;
};
Q_DECLARE_TYPEINFO(IpSortKey, Q_PRIMITIVE_TYPE);
Q_DECLARE_METATYPE(IpSortKey)

class TableViewSortProxy final : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TableViewSortProxy)

public:
    explicit TableViewSortProxy(QObject* parent = nullptr);
    ~TableViewSortProxy() override;

    // Strict "inet_pton" dotted quad: four decimal numbers 0..255 without
    // leading zeros, single dots, nothing else, at most 255 characters.
    // On success stores the address (first number most significant).
    static bool parseDottedQuad(const QString& text, quint32* address = nullptr);
    // The same rule over 8-bit bytes (a search record's text field).
    static bool parseDottedQuad(const char* bytes, int size, quint32* address = nullptr);

    // The ordering behind lessThan, usable without a model. Values fall in
    // classes that never interleave: numbers (int, bool, ...) first, then
    // texts, then addresses (dotted-quad texts and IpSortKey), then values of
    // other types, then empty values. Inside a class numbers and addresses
    // compare by value and texts with localeAwareCompare.
    static bool valueLessThan(const QVariant& left, const QVariant& right);

    // A value classified for sorting (defined with the comparison).
    struct SortKey;

    void setSourceModel(QAbstractItemModel* sourceModel) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The filter setters of the base class, kept by this proxy itself and
    // applied as one reset: on a sorted table of thousands of rows the base
    // class would update its mapping and announce every removed or returning
    // stretch of rows one by one, which costs far more than re-reading the
    // rows once. The filter column, case sensitivity and role stay the base
    // class's; a filter set through a QSortFilterProxyModel pointer still
    // applies on top (and the base getters show only that one).
    void setFilterRegularExpression(const QString& pattern);
    void setFilterRegularExpression(const QRegularExpression& expression);
    void setFilterRegExp(const QString& pattern);
    void setFilterRegExp(const QRegExp& expression);
    void setFilterFixedString(const QString& text);
    void setFilterKeyColumn(int column);
    // Pattern of the filter set through the setters above; empty for none.
    QString filterText() const;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    // Sort keys of one column, read once per row and kept for the rest of the
    // current event-loop pass: a sort or a batch of inserted rows compares
    // each row many times. Any change signal of the source drops them before
    // the proxy itself reacts to it.
    struct KeyCache;
    const SortKey& sortKey(const QModelIndex& sourceIndex) const;
    void dropSortKeys() const;

    // The proxy's own filter; an uncompilable pattern matches as plain text.
    struct Filter;
    enum class FilterKind { Expression, OldExpression, Literal };
    void applyFilter(FilterKind kind, const QString& pattern, int syntax, int caseSensitivity);
    // Whether the filter key column (every column for -1) of a row matches.
    template <typename Match>
    bool anyKeyColumn(int sourceRow, const QModelIndex& sourceParent, Match match) const;
    // Plain-text match of an uncompilable pattern set through the base class.
    bool acceptsLiteral(int sourceRow, const QModelIndex& sourceParent, const QString& pattern) const;

    std::unique_ptr<KeyCache> m_keys;
    std::unique_ptr<Filter> m_filter;
    QVector<QMetaObject::Connection> m_sourceConnections;
};
