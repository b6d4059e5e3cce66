#pragma once
// Which columns each device table has in each edition, as data: one table per
// concern keyed by edition with a default row, and one lookup each.
#include "table/DeviceTableKind.h"

#include <QVector>

#include <map>

// Edition list (the key) to the column kinds of columns 1, 2, ...; the
// entry keyed {0} is the default.
using ColumnKindMap = std::map<QVector<int>, QVector<ColumnKind>>;

// How a column's value is written in some editions; never which value.
enum class CellFormat {
    Plain,
    PortOrNA,              // "N/A" for port 0
    PaddedIp,              // every part three digits
    UnpaddedIp,            // no leading zeros
    YesNo,                 // "Yes"/"No" instead of a boolean
    MakerForSingleChannel, // maker text for a one-channel device
};

class TableColumnSets final
{
public:
    // Title numbers of a kind's columns in an edition, column 0 first. An
    // edition outside 0..68 gets the default row; a kind outside 0..15 none.
    static const QVector<int>& titles(int kind, int edition);

    static const ColumnKindMap& upgradeMap();
    static const ColumnKindMap& videoFormatMap();

    // The first entry (in key order) whose key holds the edition, else the
    // default entry.
    static QVector<ColumnKind> columnKindsForEdition(int edition, const ColumnKindMap& map);

    // Title of a column kind; the alternative IP and MAC titles are those of
    // the upgrade table in editions 40, 43 and 44. -1 for a kind no column shows.
    static int titleOfColumnKind(ColumnKind kind, bool alternativeTitles);

    // The column of a kind's table in an edition that shows the value a title
    // names (the alternative IP and MAC titles name the same values); -1 when
    // the table has no such column.
    static int columnOfTitle(int kind, int edition, int title);
    // The same title in the default (alternative-free) spelling.
    static int canonicalTitle(int title);

    // Argument of DeviceInfo::statusText for a kind's status column.
    static int statusSlot(int kind, int edition);

    static CellFormat cellFormat(int edition, int kind, int title);

    static constexpr int lastEdition = 68;
};
