#pragma once
// The rules that replace the system frame of the main window, as pure functions
// of positions, the border region and screen rectangles, so they can be
// checked without a window manager.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>
#include <optional>

namespace FramelessRules {

constexpr int kBorder = 5;          // width of the resize band
constexpr int kDragMinHeight = 736; // height limit while a border is dragged

enum Region { None = 0, Top = 1, TopRight = 2, Right = 3, BottomRight = 4, Bottom = 5,
              BottomLeft = 6, Left = 7, TopLeft = 8 };

// True when pos (window coordinates) lies in the inner rectangle, inset by 5.
bool inInnerRect(QPoint pos, QSize windowSize);
// The border region of pos, or None on the inner rectangle.
Region regionAt(QPoint pos, QSize windowSize);
Qt::CursorShape cursorFor(Region region);

// A press then move: decides whether the drag resizes, moves or does nothing.
enum class DragKind { Nothing, Resize, Move };
DragKind dragKindAt(QPoint pos, QSize windowSize, int titleBarHeight);

// The new geometry while a border drag runs, or nothing when the rule leaves
// the window as it is. Positions are screen coordinates; start is the geometry
// at the start of the drag, current the window's geometry now.
struct ResizeInput {
    Region region;
    QRect start;
    QRect current;
    QPoint pressGlobal;
    QPoint eventGlobal;
    int minWidth;
};
std::optional<QRect> resizedGeometry(const ResizeInput& in);

// Maximise: the minimum size to set and the geometry to take.
struct MaximizePlan {
    QSize minimumSize;
    QRect geometry;
};
// screenCount: number of screens; screenIndex: the screen holding the window;
// primaryAvailable / windowScreenAvailable: available geometries.
MaximizePlan maximizePlan(int screenCount, int screenIndex, const QRect& primaryAvailable,
                          const QRect& windowScreenAvailable);
// Restore: the top-left corner that centres the window on the virtual desktop.
QPoint centredOnDesktop(QSize desktop, QSize window);

// The value a left click at x of a slider width pixels wide jumps to.
int sliderValueAt(int x, int width, int minimum, int maximum);

} // namespace FramelessRules
