#pragma once
// Where a dialog or notice opens: centred on the window it belongs to and
// wholly inside the available area of that window's screen. Widget-free
// arithmetic plus the lookup of the anchor and the screen area.
#include <QRect>
#include <QSize>

class QWidget;

namespace DialogPlacement {

// size centred on anchor, then moved (and at worst shrunk to fit) so that it
// lies wholly inside area.
QRect centredOn(const QRect& anchor, const QSize& size, const QRect& area);

// The top-level window a dialog belongs to: the parent's window, else the
// application's active window (never the dialog itself); null when none.
QWidget* anchorWindow(const QWidget* dialog);

// The available area of the screen that holds the anchor's centre (or the
// dialog's own screen without an anchor).
QRect screenArea(const QWidget* anchor, const QWidget* dialog);

// The rectangle a dialog of this size opens at.
QRect placementFor(const QWidget* dialog, const QSize& size);

} // namespace DialogPlacement
