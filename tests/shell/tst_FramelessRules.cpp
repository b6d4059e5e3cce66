// The frameless window rules as functions of position, region and screens.
#include "shell/FramelessRules.h"

#include <gtest/gtest.h>

using namespace FramelessRules;

namespace {

// Positions run from 0 to 1199 across and from 0 to 799 down.
const QSize kWin(1200, 800);

struct RegionCase {
    QPoint pos;
    Region region;
    Qt::CursorShape cursor;
};

TEST(FramelessRules, BorderBandRegionsAndCursors)
{
    // Points come in pairs around the limits. At x 5 the top band still counts as the corner
    // (5,4), while halfway down (5,400) is already outside the left band.
    const RegionCase cases[] = {
        {{0, 0}, TopLeft, Qt::SizeFDiagCursor},      {{5, 4}, TopLeft, Qt::SizeFDiagCursor},
        {{600, 0}, Top, Qt::SizeVerCursor},          {{1195, 3}, TopRight, Qt::SizeBDiagCursor},
        {{1199, 400}, Right, Qt::SizeHorCursor},     {{1195, 400}, Right, Qt::SizeHorCursor},
        {{1199, 799}, BottomRight, Qt::SizeFDiagCursor}, {{600, 796}, Bottom, Qt::SizeVerCursor},
        {{2, 799}, BottomLeft, Qt::SizeBDiagCursor}, {{0, 400}, Left, Qt::SizeHorCursor},
        {{5, 400}, None, Qt::ArrowCursor},           {{1194, 794}, None, Qt::ArrowCursor},
        {{600, 400}, None, Qt::ArrowCursor},
    };
    for (const RegionCase& c : cases) {
        EXPECT_EQ(regionAt(c.pos, kWin), c.region) << c.pos.x() << "," << c.pos.y();
        EXPECT_EQ(cursorFor(regionAt(c.pos, kWin)), c.cursor) << c.pos.x() << "," << c.pos.y();
    }
    // Inner rectangle: x 5 .. width-6, y 5 .. height-6.
    EXPECT_TRUE(inInnerRect({5, 5}, kWin));
    EXPECT_TRUE(inInnerRect({1194, 794}, kWin));
    EXPECT_FALSE(inInnerRect({1195, 794}, kWin));
    EXPECT_FALSE(inInnerRect({600, 4}, kWin));
}

// The last argument, 50, bounds the area that moves the window: y 49 is its last row and y 50 the
// first that does nothing. The side border at (2,300) resizes although it lies below that area.
TEST(FramelessRules, FirstMoveDecidesBetweenResizeMoveAndNothing)
{
    EXPECT_EQ(dragKindAt({2, 300}, kWin, 50), DragKind::Resize);
    EXPECT_EQ(dragKindAt({300, 5}, kWin, 50), DragKind::Move);
    EXPECT_EQ(dragKindAt({300, 49}, kWin, 50), DragKind::Move);
    EXPECT_EQ(dragKindAt({300, 50}, kWin, 50), DragKind::Nothing); // page area
    EXPECT_EQ(dragKindAt({300, 600}, kWin, 50), DragKind::Nothing);
}

// Drag start geometry (100,100 1200x800), pressed at the border, dragged by (dx, dy).
std::optional<QRect> drag(Region r, QPoint press, int dx, int dy, int minW = 1048)
{
    const QRect start(100, 100, 1200, 800);
    // The start rectangle is passed twice, and the current mouse position is the press point plus
    // the drag distance.
    return resizedGeometry({r, start, start, press, press + QPoint(dx, dy), minW});
}

struct DragCase {
    const char* name;
    Region region;
    QPoint press;
    int dx, dy;
    std::optional<QRect> expected;
};

// A dragged top or left edge lands on the mouse position while the size changes by the distance:
// in "top up" the mouse goes from y 101 to 81, so the top is 81 and the height 800 + 20 = 820.
TEST(FramelessRules, ResizeByRegion)
{
    // Each press point lies one pixel inside the start rectangle, whose last pixels are x 1299 and
    // y 899.
    const QPoint top(700, 101), bottom(700, 898), left(101, 500), right(1298, 500);
    const QPoint tl(101, 101), tr(1298, 101), bl(101, 898), br(1298, 898);
    // The height limit of 736 works in two ways. Top and Bottom give no geometry once the height
    // would be 736, so 737 is the smallest they produce, while BottomRight clamps to 736. Width
    // differs by region too: TopRight turns 1200 - 400 = 800 into 1048, but BottomLeft refuses
    // 1200 - 200 = 1000 altogether.
    const DragCase cases[] = {
        {"top up", Top, top, 0, -20, QRect(100, 81, 1200, 820)},
        {"top down to 737", Top, top, 0, 63, QRect(100, 164, 1200, 737)},
        {"top down to 736 leaves it", Top, top, 0, 64, std::nullopt},
        {"top-right grows", TopRight, tr, 30, -10, QRect(100, 91, 1230, 810)},
        {"top-right width floors at min", TopRight, tr, -400, -10, QRect(100, 91, 1048, 810)},
        {"right", Right, right, 50, 0, QRect(100, 100, 1250, 800)},
        {"bottom-right", BottomRight, br, 10, 20, QRect(100, 100, 1210, 820)},
        {"bottom-right clamps height at 736", BottomRight, br, -500, -300, QRect(100, 100, 1048, 736)},
        {"bottom", Bottom, bottom, 0, 30, QRect(100, 100, 1200, 830)},
        {"bottom to 736 leaves it", Bottom, bottom, 0, -64, std::nullopt},
        {"bottom-left", BottomLeft, bl, -20, 10, QRect(81, 100, 1220, 810)},
        {"bottom-left below min width leaves it", BottomLeft, bl, 200, 10, std::nullopt},
        {"left grows", Left, left, -50, 0, QRect(51, 100, 1250, 800)},
        {"top-left", TopLeft, tl, -10, -10, QRect(91, 91, 1210, 810)},
        {"top-left too small leaves it", TopLeft, tl, 10, 100, std::nullopt},
        {"no region", None, tl, 10, 10, std::nullopt},
    };
    for (const DragCase& c : cases)
        EXPECT_EQ(drag(c.region, c.press, c.dx, c.dy), c.expected) << c.name;
}

// Unlike the lower left corner, the left edge pins the width: 1200 - 300 = 900 is below 1048, so x
// becomes 1300 - 1048 = 252 and the right edge stays put.
TEST(FramelessRules, LeftEdgePastMinimumPinsWidthAndKeepsRightEdge)
{
    const QPoint press(100, 500); // on the window's left edge
    const auto g = drag(Left, press, 300, 0);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->width(), 1048);
    EXPECT_EQ(g->x() + g->width(), 100 + 1200);
}

TEST(FramelessRules, MaximizeOnTheFirstScreen)
{
    const QRect avail(0, 0, 1920, 1040);
    const MaximizePlan plan = maximizePlan(1, 0, avail, avail);
    // The minimum is 60 percent of the available area: 1920 * 0.6 = 1152 and 1040 * 0.6 = 624.
    EXPECT_EQ(plan.minimumSize, QSize(1152, 624));
    EXPECT_EQ(plan.geometry, avail);
    // Two screens, the window on the first: the same rule.
    EXPECT_EQ(maximizePlan(2, 0, avail, QRect(1920, 0, 1280, 1000)).geometry, avail);
    // Odd sizes truncate toward zero.
    EXPECT_EQ(maximizePlan(1, 0, QRect(0, 0, 1001, 999), {}).minimumSize, QSize(600, 599));
}

TEST(FramelessRules, MaximizeOnASecondScreenFillsThatScreen)
{
    const QRect primary(0, 0, 1920, 1040);
    const QRect second(1920, 0, 1280, 984);
    const MaximizePlan plan = maximizePlan(2, 1, primary, second);
    // Here the minimum is half of the primary area, 1920 / 2 by 1040 / 2, although the geometry is
    // that of the second screen.
    EXPECT_EQ(plan.minimumSize, QSize(960, 520));
    EXPECT_EQ(plan.geometry, second);
    // No screen counted: nothing else to fill but the primary one.
    EXPECT_EQ(maximizePlan(0, -1, primary, QRect()).geometry, primary);
}

TEST(FramelessRules, RestoreCentresOnTheDesktop)
{
    // Half the difference on each axis: (1920 - 1048) / 2 = 436 and (1080 - 636) / 2 = 222.
    EXPECT_EQ(centredOnDesktop(QSize(1920, 1080), QSize(1048, 636)), QPoint(436, 222));
    EXPECT_EQ(centredOnDesktop(QSize(1921, 1081), QSize(1000, 600)), QPoint(460, 240));
    // A window larger than the desktop goes to negative coordinates, truncated toward zero.
    EXPECT_EQ(centredOnDesktop(QSize(1000, 600), QSize(1001, 603)), QPoint(0, -1));
}

TEST(FramelessRules, SliderJumpsToTheClickedPoint)
{
    // The value is the minimum plus position * range / width: 50 * 100 / 200 = 25. A position
    // equal to the width reaches the maximum.
    EXPECT_EQ(sliderValueAt(50, 200, 0, 100), 25);
    EXPECT_EQ(sliderValueAt(0, 200, 0, 100), 0);
    EXPECT_EQ(sliderValueAt(200, 200, 0, 486), 486);
    EXPECT_EQ(sliderValueAt(99, 200, 0, 551), 272); // 272.745 truncated
    // With a minimum other than 0 the offset is added last: 10 + 10 * 10 / 100 = 11.
    EXPECT_EQ(sliderValueAt(10, 100, 10, 20), 11);
    EXPECT_EQ(sliderValueAt(10, 0, 5, 20), 5); // no width: no division
}

} // namespace
