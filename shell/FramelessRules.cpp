/*
 * Works out where a mouse position falls on the window, what a drag from there does and which
 * geometry results, keeping no state between calls. inInnerRect separates content from resize
 * band, and both regionAt and dragKindAt start from it, so the hover cursor and the drag agree on
 * where the band ends. A running border drag hands its region to resizedGeometry on each move.
 * Maximise, restore and slider jumps are separate calculations.
 */
#include "shell/FramelessRules.h"

#include <QtGlobal>

namespace FramelessRules {

// Both ends are inclusive: at width 100 the inner columns are 5 to 94, which leaves five pixels on
// either side.
bool inInnerRect(QPoint pos, QSize size)
{
    return pos.x() >= kBorder && pos.x() <= size.width() - kBorder - 1 && pos.y() >= kBorder
           && pos.y() <= size.height() - kBorder - 1;
}

Region regionAt(QPoint pos, QSize size)
{
    if (inInnerRect(pos, size))
        return None;
    const int x = pos.x();
    const int y = pos.y();
    const int w = size.width();
    const int h = size.height();
    // Corners win over edges and reach one pixel further than the band: x = 5, y = 2 gives
    // TopLeft, although column 5 is inner further down.
    if (y <= kBorder) {
        if (x <= kBorder)
            return TopLeft;
        if (x < w - kBorder)
            return Top;
        return TopRight;
    }
    // The inner rectangle is already ruled out, so between the corners a position that is not at
    // the left must be at the right.
    if (y < h - kBorder)
        return x <= kBorder ? Left : Right;
    if (x <= kBorder)
        return BottomLeft;
    if (x < w - kBorder)
        return Bottom;
    return BottomRight;
}

Qt::CursorShape cursorFor(Region region)
{
    switch (region) {
    case TopLeft:
    case BottomRight: return Qt::SizeFDiagCursor;
    case TopRight:
    case BottomLeft: return Qt::SizeBDiagCursor;
    case Top:
    case Bottom: return Qt::SizeVerCursor;
    case Left:
    case Right: return Qt::SizeHorCursor;
    case None: break;
    }
    return Qt::ArrowCursor;
}

DragKind dragKindAt(QPoint pos, QSize size, int titleBarHeight)
{
    if (!inInnerRect(pos, size))
        return DragKind::Resize;
    if (pos.y() <= titleBarHeight - 1)
        return DragKind::Move;
    return DragKind::Nothing;
}

std::optional<QRect> resizedGeometry(const ResizeInput& in)
{
    const int dx = in.eventGlobal.x() - in.pressGlobal.x();
    const int dy = in.eventGlobal.y() - in.pressGlobal.y();
    const int W = in.start.width();
    const int H = in.start.height();
    const int x = in.current.x();
    const int y = in.current.y();
    switch (in.region) {
    case Top: {
        // From a start height of 800, moving down by 63 gives 737 and is accepted; 64 gives 736
        // and leaves the window alone.
        const int h = H - dy;
        if (h > kDragMinHeight)
            return QRect(x, in.pressGlobal.y() + dy, in.current.width(), h);
        return std::nullopt;
    }
    case TopRight: {
        const int w = qMax(W + dx, in.minWidth);
        const int h = H - dy;
        if (h > kDragMinHeight)
            return QRect(x, in.pressGlobal.y() + dy, w, h);
        return std::nullopt;
    }
    case Right:
        return QRect(x, y, W + dx, in.current.height());
    case BottomRight:
        return QRect(x, y, qMax(W + dx, in.minWidth), qMax(H + dy, kDragMinHeight));
    case Bottom:
        if (H + dy > kDragMinHeight)
            return QRect(x, y, in.current.width(), H + dy);
        return std::nullopt;
    case BottomLeft: {
        const int w = W - dx;
        if (w > in.minWidth)
            return QRect(in.pressGlobal.x() + dx, y, w, qMax(H + dy, kDragMinHeight));
        return std::nullopt;
    }
    case Left: {
        // With start width 1200, press at x = 100, pointer at 400 and minimum 1048, w is 900 and x
        // becomes 900 + 400 - 1048 = 252, so the right edge stays at 1300.
        const int w = W - dx;
        if (w > in.minWidth)
            return QRect(in.eventGlobal.x(), y, w, in.current.height());
        // Pinned at the minimum width with the right edge kept in place.
        return QRect(w + in.eventGlobal.x() - in.minWidth, y, in.minWidth, in.current.height());
    }
    case TopLeft: {
        const int w = W - dx;
        const int h = H - dy;
        if (w > in.minWidth && h > kDragMinHeight)
            return QRect(in.pressGlobal.x() + dx, in.pressGlobal.y() + dy, w, h);
        return std::nullopt;
    }
    case None: break;
    }
    return std::nullopt;
}

MaximizePlan maximizePlan(int screenCount, int screenIndex, const QRect& primaryAvailable,
                          const QRect& windowScreenAvailable)
{
    // An unknown screen (index -1) among several counts as not primary. The minimum size still
    // comes from the primary screen: 1920 x 1040 at 0.5 gives 960 x 520.
    const bool onPrimary = screenCount == 1 || (screenCount >= 2 && screenIndex == 0);
    const double share = onPrimary ? 0.6 : 0.5;
    const QSize minimum(static_cast<int>(primaryAvailable.width() * share),
                        static_cast<int>(primaryAvailable.height() * share));
    // With no screen counted there is no other screen to fill: use the primary one.
    const QRect target = (onPrimary || screenCount < 1 || windowScreenAvailable.isEmpty())
                             ? primaryAvailable
                             : windowScreenAvailable;
    return {minimum, target};
}

QPoint centredOnDesktop(QSize desktop, QSize window)
{
    return QPoint((desktop.width() - window.width()) / 2, (desktop.height() - window.height()) / 2);
}

int sliderValueAt(int x, int width, int minimum, int maximum)
{
    if (width <= 0)
        return minimum;
    // The fraction is cut off: x = 33 of 200 pixels in a range of 0 to 100 gives 16.
    const double v = minimum + (static_cast<double>(x) / width) * (maximum - minimum);
    return static_cast<int>(v);
}

} // namespace FramelessRules
