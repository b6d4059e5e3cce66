/*
 * Turns an edition number into the colours and switches its device tables use. The rows are built
 * once, on first use, and a lookup walks them from the top until a row's edition list holds the
 * number; with no match it returns a default-built look. Both results are references to static
 * objects, so callers may keep them for the rest of the run.
 */
#include "table/TableEditionLook.h"

#include <QVector>

#include <vector>

namespace {

struct LookRow final
{
    QVector<int> editions;
    TableEditionLook look;
};

// Leaving out the third colour stores an invalid QColor; the switches keep the struct's defaults.
TableEditionLook makeLook(QColor hover, QColor link, QColor other = QColor())
{
    TableEditionLook look;
    look.hoverBackground = hover;
    look.linkForeground = link;
    look.otherForeground = other;
    return look;
}

const std::vector<LookRow>& lookRows()
{
    static const std::vector<LookRow> rows = [] {
        const QColor defaultHover(255, 255, 254);
        std::vector<LookRow> r;
        r.push_back({{34, 53}, makeLook(QColor(205, 205, 205), QColor(0, 82, 198))});
        // A row that changes a switch builds its look in a lambda called on the spot, since
        // makeLook sets colours alone.
        r.push_back({{40}, [&] {
                         TableEditionLook l = makeLook(defaultHover, QColor(0, 82, 198));
                         l.stretchLastSection = false;
                         return l;
                     }()});
        r.push_back({{45}, makeLook(defaultHover, QColor(242, 110, 44))});
        r.push_back({{46}, makeLook(defaultHover, QColor(147, 41, 0))});
        r.push_back({{54}, makeLook(QColor(109, 110, 113), QColor(240, 240, 240), QColor(240, 240, 240))});
        r.push_back({{57}, [&] {
                         TableEditionLook l = makeLook(defaultHover, QColor(12, 160, 199), QColor(89, 89, 89));
                         l.boldLinkColumn = true;
                         l.headerWarningIcon = true;
                         l.readOnlyCellEditors = true;
                         return l;
                     }()});
        r.push_back({{58}, [&] {
                         TableEditionLook l = makeLook(defaultHover, QColor(222, 31, 38), QColor(0, 0, 0));
                         l.styledHeaderCheckBox = true;
                         return l;
                     }()});
        r.push_back({{59}, [&] {
                         TableEditionLook l =
                             makeLook(QColor(251, 251, 194), QColor(243, 108, 33), QColor(0, 0, 0));
                         l.styledHeaderCheckBox = true;
                         return l;
                     }()});
        return r;
    }();
    return rows;
}

} // namespace

const TableEditionLook& TableEditionLooks::look(int edition)
{
    static const TableEditionLook byDefault;
    // Edition 57 stops at the sixth row; edition 0 matches none and falls through to byDefault.
    for (const LookRow& row : lookRows()) {
        if (row.editions.contains(edition))
            return row.look;
    }
    return byDefault;
}
