// Geometry of the wrapping tab layout.
#include "shell/FlowLayout.h"

#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The host owns the layout once setLayout has run, and it is the parent of the buttons, so
// destroying the host frees everything; flow and tabs are plain observers.
struct Fixture {
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
    FlowLayout* flow = new FlowLayout(0, 10, 10);
    QList<QPushButton*> tabs;

    explicit Fixture(int count, QSize size = QSize(120, 38))
    {
        host->setLayout(flow);
        for (int i = 0; i < count; ++i) {
            auto* b = new QPushButton(host.get());
            b->setFixedSize(size);
            flow->addWidget(b);
            tabs.append(b);
        }
    }
    // Calls the layout directly, so positions are known without showing the host or running an
    // event loop.
    void place(int width) { flow->setGeometry(QRect(0, 0, width, 200)); }
};

// Three tabs and two gaps take 3 * 120 + 2 * 10 = 380 pixels, one less than the width, which is
// the narrowest that keeps them on one line.
TEST(FlowLayout, ThreeTabsFitOnOneLineAt381)
{
    Fixture f(3);
    f.place(381);
    EXPECT_EQ(f.tabs[0]->geometry(), QRect(0, 0, 120, 38));
    EXPECT_EQ(f.tabs[1]->geometry(), QRect(130, 0, 120, 38));
    EXPECT_EQ(f.tabs[2]->geometry(), QRect(260, 0, 120, 38));
    EXPECT_EQ(f.flow->heightForWidth(381), 38);
}

// The limit is QRect::right(), which is 379 for a width of 380. The third tab would end at 260 +
// 120 = 380, beyond that, so it moves to y 38 + 10 = 48 and the height becomes 48 + 38 = 86.
TEST(FlowLayout, ALineExactlyAsWideAsTheRectangleWrapsItsLastItem)
{
    Fixture f(3);
    f.place(380);
    EXPECT_EQ(f.tabs[1]->geometry(), QRect(130, 0, 120, 38));
    EXPECT_EQ(f.tabs[2]->geometry(), QRect(0, 48, 120, 38));
    EXPECT_EQ(f.flow->heightForWidth(380), 86);
}

TEST(FlowLayout, MarginsShrinkTheAreaAndAddToTheHeight)
{
    auto host = std::make_unique<QWidget>();
    auto* flow = new FlowLayout(5, 10, 10);
    host->setLayout(flow);
    auto* a = new QPushButton(host.get());
    auto* b = new QPushButton(host.get());
    a->setFixedSize(100, 30);
    b->setFixedSize(100, 30);
    flow->addWidget(a);
    flow->addWidget(b);
    // Effective width 210 - 10 = 200: x + w = 5 + 110 + 100 = 215 > right 204, so b wraps.
    flow->setGeometry(QRect(0, 0, 210, 100));
    EXPECT_EQ(a->geometry(), QRect(5, 5, 100, 30));
    EXPECT_EQ(b->geometry(), QRect(5, 45, 100, 30));
    EXPECT_EQ(flow->heightForWidth(210), 5 + 30 + 10 + 30 + 5);
}

// The hidden tab counts as an item of width 0 but keeps its gap, so the third tab starts at 140
// instead of 130.
TEST(FlowLayout, HiddenWidgetTakesNoWidthButOneSpacing)
{
    Fixture f(3);
    f.tabs[1]->hide();
    f.place(1000);
    EXPECT_EQ(f.tabs[0]->geometry().x(), 0);
    EXPECT_EQ(f.tabs[2]->geometry().x(), 120 + 10 + 0 + 10);
}

// An item wider than the rectangle keeps its size and sticks out; wrapping it would only leave an
// empty line above. The second one then starts at 38 + 10 = 48.
TEST(FlowLayout, FirstItemOfALineNeverWraps)
{
    Fixture f(2, QSize(300, 38));
    f.place(200);
    EXPECT_EQ(f.tabs[0]->geometry(), QRect(0, 0, 300, 38));
    EXPECT_EQ(f.tabs[1]->geometry(), QRect(0, 48, 300, 38));
    EXPECT_EQ(f.flow->heightForWidth(200), 86);
}

// With two items the valid indexes are 0 and 1, so -1 and 2 test both sides of the range; the
// failed takeAt calls must not shift the list.
TEST(FlowLayout, IndexOutsideTheListReturnsNullAndChangesNothing)
{
    Fixture f(2);
    EXPECT_EQ(f.flow->itemAt(-1), nullptr);
    EXPECT_EQ(f.flow->itemAt(2), nullptr);
    EXPECT_EQ(f.flow->takeAt(-1), nullptr);
    EXPECT_EQ(f.flow->takeAt(2), nullptr);
    EXPECT_EQ(f.flow->count(), 2);
    EXPECT_EQ(f.flow->itemAt(1)->widget(), f.tabs[1]);
}

TEST(FlowLayout, SizesAndDirections)
{
    FlowLayout empty(0, 10, 10);
    EXPECT_EQ(empty.minimumSize(), QSize(-1, -1));
    EXPECT_EQ(empty.sizeHint(), QSize(-1, -1));
    EXPECT_TRUE(empty.hasHeightForWidth());
    EXPECT_EQ(empty.expandingDirections(), Qt::Orientations());

    // One tab is 120x38 and the other 150x20, so the expected minimum takes its width from the
    // second and its height from the first.
    Fixture f(2);
    f.tabs[1]->setFixedSize(150, 20);
    // The widest item bounds the width; heights come from heightForWidth.
    EXPECT_EQ(f.flow->minimumSize(), QSize(150, 38));
}

// A spacing of -1 means "ask the style", which needs a parent widget; a layout without one reports
// -1 itself.
TEST(FlowLayout, NegativeSpacingComesFromTheParentWidgetsStyle)
{
    auto host = std::make_unique<QWidget>();
    auto* flow = new FlowLayout(0, -1, -1);
    host->setLayout(flow);
    EXPECT_EQ(flow->horizontalSpacing(), host->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, host.get()));
    FlowLayout orphan(0, -1, -1);
    EXPECT_EQ(orphan.horizontalSpacing(), -1);
    EXPECT_EQ(orphan.verticalSpacing(), -1);
}

TEST(FlowLayout, TakeAtHandsOverOwnership)
{
    Fixture f(2);
    QLayoutItem* item = f.flow->takeAt(0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->widget(), f.tabs[0]);
    EXPECT_EQ(f.flow->count(), 1);
    // The caller frees the taken item. This deletes only the layout item; the button still belongs
    // to the host.
    delete item;
}

} // namespace
