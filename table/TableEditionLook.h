#pragma once
// How the device tables look and behave per edition, as one table keyed by
// edition with a default row. Colours are opaque RGB; an invalid colour means
// the style sheet decides.
#include <QColor>

struct TableEditionLook final
{
    QColor hoverBackground{255, 255, 254};
    QColor linkForeground{0, 82, 198}; // column 1, the IP link
    QColor otherForeground;            // every other column
    bool boldLinkColumn = false;
    bool headerWarningIcon = false;     // sections 1.. carry the warning icon
    bool readOnlyCellEditors = false;   // right-click opens a selectable copy (search table)
    bool stretchLastSection = true;
    bool styledHeaderCheckBox = false;  // "HeadercheckBox" style reference, box 3 px lower
};

class TableEditionLooks final
{
public:
    // The row of an edition; editions without one get the default row.
    static const TableEditionLook& look(int edition);
};
