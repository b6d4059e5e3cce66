/*
 * Lays items out from left to right and starts a new line when the next one does not fit. One
 * routine, doLayout, serves both purposes: heightForWidth runs it as a trial that moves nothing,
 * and setGeometry runs it to place the items, so measured and real heights follow the same rules.
 * The layout owns its items from addItem until takeAt hands them out.
 */
#include "shell/FlowLayout.h"

#include <QWidget>

FlowLayout::FlowLayout(int margin, int hSpacing, int vSpacing)
    : hSpacing(hSpacing), vSpacing(vSpacing)
{
    setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout()
{
    // takeAt gives null once the list is empty, which ends the loop. Deleting a layout item does
    // not delete the widget it holds.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    itemList.append(item);
}

int FlowLayout::count() const
{
    return itemList.size();
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return (index >= 0 && index < itemList.size()) ? itemList.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return (index >= 0 && index < itemList.size()) ? itemList.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return doLayout(QRect(0, 0, width, 0), true);
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : itemList)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    // Height comes from heightForWidth; only the widest item bounds the width.
    size += QSize(m.left() + m.right(), m.top() + m.bottom());
    return size;
}

int FlowLayout::horizontalSpacing() const
{
    return hSpacing >= 0 ? hSpacing : smartSpacing(QStyle::PM_LayoutHorizontalSpacing);
}

int FlowLayout::verticalSpacing() const
{
    return vSpacing >= 0 ? vSpacing : smartSpacing(QStyle::PM_LayoutVerticalSpacing);
}

// A layout inside a widget asks that widget's style, a nested one takes its parent layout's
// spacing. Without a parent the result is -1, which doLayout resolves per item.
int FlowLayout::smartSpacing(QStyle::PixelMetric pm) const
{
    QObject* p = parent();
    if (!p)
        return -1;
    if (p->isWidgetType()) {
        auto* pw = static_cast<QWidget*>(p);
        return pw->style()->pixelMetric(pm, nullptr, pw);
    }
    return static_cast<QLayout*>(p)->spacing();
}

int FlowLayout::doLayout(const QRect& rect, bool testOnly) const
{
    int left = 0, top = 0, right = 0, bottom = 0;
    getContentsMargins(&left, &top, &right, &bottom);
    const QRect effective = rect.adjusted(+left, +top, -right, -bottom);
    int x = effective.x();
    int y = effective.y();
    int lineHeight = 0;

    for (QLayoutItem* item : itemList) {
        const QSize hint = item->sizeHint();
        const QWidget* wid = item->widget();
        int spaceX = horizontalSpacing();
        int spaceY = verticalSpacing();
        // Items without a widget have no style to ask; they get no gap then.
        if (spaceX == -1)
            spaceX = wid ? wid->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton,
                                                       Qt::Horizontal)
                         : 0;
        if (spaceY == -1)
            spaceY = wid ? wid->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton,
                                                       Qt::Vertical)
                         : 0;
        int nextX = x + hint.width() + spaceX;
        // The gap is subtracted because it need not fit after the last item. With 100 pixels from
        // x 0, items 40 wide and gaps of 10, the third would span 100 to 140 and wraps to x 0. The
        // lineHeight test keeps an item wider than the line from leaving an empty line above it.
        if (nextX - spaceX > effective.right() && lineHeight > 0) {
            x = effective.x();
            y = y + lineHeight + spaceY;
            nextX = x + hint.width() + spaceX;
            lineHeight = 0;
        }
        if (!testOnly)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x = nextX;
        lineHeight = qMax(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y() + bottom;
}
