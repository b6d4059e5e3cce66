// The table view, its check-all header and the tick delegate, driven by
// offscreen mouse events.
#include "table/view/CheckBoxTableView.h"

#include "shell/TableViewSortProxy.h"
#include "shell/VdMessageBox.h"
#include "table/CheckBoxTableModel.h"
#include "table/view/CheckBoxHeaderView.h"
#include "table/view/CheckBoxTableDelegate.h"
#include "table/view/CustomLineEdit.h"

#include "support/NumberedLanguage.h"
#include "support/SettingsOverride.h"
#include "support/TableTestSupport.h"
#include "support/TestWait.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using tabletest::DeviceSet;
using testutil::SettingsOverride;

// These tests press, hover and right-click on a shown table view, then read the outcome from the
// device records, the model, the sort proxy and the header. The fixture's make() builds the chain:
// devices go into a model, the model supplies its sort proxy, and the view shows that proxy. The
// helpers turn a device number and a column into a point to click, so a test names a device and
// not a screen row. Tests put their SettingsOverride in place before make(), so the edition
// already holds while the model and view are built.
class TableViewTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no table is tested with its texts
    // missing.
    void SetUp() override { ASSERT_TRUE(testutil::loadNumberedLanguage()); }

    // A checkColumn of -1 builds a table without a tick column, and a negative httpsColumn takes
    // the plain setCheckModel path. The assertion at the end only leaves this function; the
    // calling test carries on after it.
    void make(int kind, int deviceCount, int checkColumn = 0, int httpsColumn = -1,
              const QList<QByteArray>& names = {})
    {
        devices.addNumbered(deviceCount, names);
        view = std::make_unique<CheckBoxTableView>();
        // The view is the model's parent and deletes it, which is why the fixture keeps just a raw
        // pointer.
        model = new CheckBoxTableModel(view.get(), kind, checkColumn);
        proxy = model->sortProxy();
        if (httpsColumn >= 0)
            view->setCheckModelWithHttps(proxy, checkColumn, httpsColumn);
        else
            view->setCheckModel(proxy, checkColumn);
        model->setDeviceList(devices.list());
        // A fixed size and the wait for exposure give rows and sections their geometry before a
        // test asks for a rectangle to click.
        view->resize(900, 400);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override
    {
        view.reset(); // the model goes with its view, before the devices
    }

    // Goes from device to source row to proxy row, so the index still names the same device after
    // a sort. A row hidden by the filter gives an invalid index.
    QModelIndex viewIndex(int device, int column) const
    {
        return proxy->mapFromSource(model->index(model->rowOf(devices.at(device)), column));
    }
    // Fills a style option with the cell's rectangle and asks the delegate itself where the box
    // lies, so the tests hold no second copy of that layout. The result is in viewport
    // coordinates, as clickCell expects.
    QRect indicator(int device, int column) const
    {
        const QModelIndex index = viewIndex(device, column);
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.rect = view->visualRect(index);
        option.widget = view.get();
        return view->checkDelegate()->checkIndicatorRect(option, index);
    }
    // Item views take mouse input on their viewport, so the event goes there and not to the view.
    void clickCell(const QPoint& pos, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(view->viewport(), button, Qt::NoModifier, pos);
    }
    // The header is a scroll area with a viewport of its own, and pos counts from that viewport's
    // corner.
    void clickHeader(const QPoint& pos) { QTest::mouseClick(view->checkHeader()->viewport(), Qt::LeftButton, Qt::NoModifier, pos); }
    // The values are those of Qt::CheckState: 0 unticked, 1 partial, 2 ticked. The slot is chosen
    // by table kind, so a tick set in another table does not show here.
    int tickOf(int device, int kind) const { return devices.at(device)->pageSlot(kind).checkState; }
    // Sends the move straight to the viewport with no button held, so the result does not depend
    // on where the real pointer is. The event has been handled when the call returns.
    void hover(const QPoint& pos)
    {
        QMouseEvent move(QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
    }

    // Declared before the view so that it is also destroyed after it, because the model works on
    // pointers to these devices.
    DeviceSet devices;
    std::unique_ptr<CheckBoxTableView> view;
    // Dangles once the view is reset, until make() runs again.
    CheckBoxTableModel* model = nullptr;
    TableViewSortProxy* proxy = nullptr;
};

// Ticks the middle one of three rows: its slot goes to 2, its neighbour stays at 0, and the header
// shows 1 because some but not all rows are ticked.
TEST_F(TableViewTest, AClickInsideTheIndicatorTogglesTheRowOnly)
{
    SettingsOverride edition(0, 0);
    make(RebootTable, 3);
    const QRect box = indicator(1, 0);
    // Checked first because the centre of an empty rectangle would still be a point, and the click
    // would then test something else.
    ASSERT_TRUE(box.isValid());
    clickCell(box.center());
    EXPECT_EQ(tickOf(1, RebootTable), 2);
    EXPECT_EQ(tickOf(0, RebootTable), 0);
    EXPECT_EQ(view->headCheckState(), 1);
    QList<DeviceInfo*> checked;
    model->getCheckedDevices(checked);
    EXPECT_EQ(checked, (QList<DeviceInfo*>{devices.at(1)}));

    // The same cell outside the box, and a right-click inside it, change nothing.
    const QRect cell = view->visualRect(viewIndex(1, 0));
    clickCell(QPoint(cell.right() - 2, cell.center().y()));
    clickCell(box.center(), Qt::RightButton);
    EXPECT_EQ(tickOf(1, RebootTable), 2);

    // A second press on the same box takes the tick back, and with no ticked row left the header
    // returns to 0.
    clickCell(box.center());
    EXPECT_EQ(tickOf(1, RebootTable), 0);
    EXPECT_EQ(view->headCheckState(), 0);
}

// Walks the header through its states: three of three ticked gives 2, two of three gives 1. A
// press on the header box then turns partial into full, and the next press turns full into empty.
TEST_F(TableViewTest, HeaderTriStateFollowsTheTicksAndTicksEveryVisibleRow)
{
    SettingsOverride edition(0, 0);
    make(RebootTable, 3);
    for (int i = 0; i < 3; ++i)
        clickCell(indicator(i, 0).center());
    EXPECT_EQ(view->headCheckState(), 2);
    clickCell(indicator(2, 0).center());
    EXPECT_EQ(view->headCheckState(), 1);

    // Created after the row clicks, so the count covers the header press alone: one signal,
    // although the press acts on three rows.
    QSignalSpy headChanged(view.get(), &CheckBoxTableView::headCheckChanged);
    // The sort order and column are kept from before the press, to show that a press on the box is
    // not also taken as a sort click.
    const Qt::SortOrder order = view->checkHeader()->sortIndicatorOrder();
    const int sortColumn = proxy->sortColumn();
    clickHeader(view->checkHeader()->checkAllBoxRect().center());
    EXPECT_EQ(view->headCheckState(), 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tickOf(i, RebootTable), 2) << i;
    ASSERT_EQ(headChanged.count(), 1);
    EXPECT_EQ(proxy->sortColumn(), sortColumn); // the press did not sort
    EXPECT_EQ(view->checkHeader()->sortIndicatorOrder(), order);

    clickHeader(view->checkHeader()->checkAllBoxRect().center());
    EXPECT_EQ(view->headCheckState(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tickOf(i, RebootTable), 0) << i;

    // With a filter only the shown rows are ticked.
    proxy->setFilterKeyColumn(1);
    // The pattern leaves the row whose address ends in .2, which is device 1. The header stood at
    // 0, so this press ticks, and devices 0 and 2 must stay as they were while hidden.
    proxy->setFilterRegularExpression(QStringLiteral("\\.2$"));
    clickHeader(view->checkHeader()->checkAllBoxRect().center());
    EXPECT_EQ(tickOf(1, RebootTable), 2);
    EXPECT_EQ(tickOf(0, RebootTable), 0);
    EXPECT_EQ(tickOf(2, RebootTable), 0);
}

struct GeometryCase
{
    int edition;
    // Expected check-all box in header coordinates. In the cases below just its y changes, between
    // 6 and 9.
    QRect box;
    bool stretch;
};

// WithParamInterface adds the parameter without a second testing::Test base, so make() and the
// helpers still come from TableViewTest.
class HeaderGeometry : public TableViewTest, public ::testing::WithParamInterface<GeometryCase>
{
};

// One row is enough here, since the measures belong to the header and the view settings and not to
// the data.
TEST_P(HeaderGeometry, FollowsTheEdition)
{
    const GeometryCase c = GetParam();
    SettingsOverride edition(c.edition, 0);
    make(RebootTable, 1);
    EXPECT_EQ(view->checkHeader()->height(), 30);
    EXPECT_EQ(view->checkHeader()->checkAllBoxRect(), c.box);
    // The box of section 0 stays at y 6 even in the editions whose check-all box sits at y 9, so
    // the two rectangles are not interchangeable.
    EXPECT_EQ(view->checkHeader()->checkBoxRect(0), QRect(3, 6, 12, 12));
    EXPECT_EQ(view->checkHeader()->stretchLastSection(), c.stretch);
    EXPECT_TRUE(view->verticalHeader()->isHidden());
    // Edition 57 opens editors when the current cell changes and drops the alternating row
    // colours; the other editions have no edit triggers.
    EXPECT_EQ(view->editTriggers(), c.edition == 57 ? QAbstractItemView::CurrentChanged
                                                    : QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(view->alternatingRowColors(), c.edition != 57);
    // A section's box starts 3 pixels in from the section's left edge, and section 1 begins where
    // section 0 ends.
    EXPECT_EQ(view->checkHeader()->checkBoxRect(1).x(), view->checkHeader()->sectionSize(0) + 3);
    // Painting the header and the ticks runs without a display.
    EXPECT_FALSE(view->grab().isNull());
}

// 58 and 59 lower the box and 40 stops the last section from stretching. 57 shares the geometry of
// 0 and is listed for its edit triggers and row colours.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderGeometry,
                         ::testing::Values(GeometryCase{0, QRect(3, 6, 12, 12), true},
                                           GeometryCase{58, QRect(3, 9, 12, 12), true},
                                           GeometryCase{59, QRect(3, 9, 12, 12), true},
                                           GeometryCase{40, QRect(3, 6, 12, 12), false},
                                           GeometryCase{57, QRect(3, 6, 12, 12), true}));

TEST_F(TableViewTest, WithoutTickColumnTheHeaderSortsLikeAnyOther)
{
    SettingsOverride edition(0, 0);
    make(SearchTable, 3, -1);
    // The point (9, 12) lies inside the 12 by 12 box that would start at (3, 6). Without a tick
    // column the same press has to sort column 0 and leave the rows unticked.
    clickHeader(QPoint(9, 12));
    EXPECT_EQ(proxy->sortColumn(), 0);
    EXPECT_EQ(view->headCheckState(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tickOf(i, SearchTable), 0);
    EXPECT_EQ(model->flags(model->index(0, 0)) & Qt::ItemIsUserCheckable, Qt::ItemFlags());
}

// Both rounds name column 2 as the https column, yet the box appears just in the edition whose
// search table has that column.
TEST_F(TableViewTest, HttpsHeaderBoxOnlyWhereTheTableHasTheHttpsColumn)
{
    {
        SettingsOverride edition(0, 0);
        make(SearchTable, 3, 0, 2);
        // The rectangle is computed even where no box exists, so both rounds can press the same
        // spot.
        const QRect box = view->checkHeader()->checkBoxRect(2);
        EXPECT_FALSE(view->checkHeader()->hasHttpsBox());
        clickHeader(box.center());
        EXPECT_EQ(proxy->sortColumn(), 2);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(devices.at(i)->httpsCheck, 0);
        // The view and its model must go before the device set is replaced, since the model still
        // refers to those devices.
        view.reset();
    }
    // The second round starts from an empty set, so no device or tick of the first one carries
    // over.
    devices = DeviceSet();
    {
        SettingsOverride edition(20, 0);
        make(SearchTable, 3, 0, 2);
        ASSERT_TRUE(view->checkHeader()->hasHttpsBox());
        QSignalSpy httpsChanged(view.get(), &CheckBoxTableView::headHttpsCheckChanged);
        clickHeader(view->checkHeader()->checkBoxRect(2).center());
        // -1 means no column was sorted: the header used the press for the box.
        EXPECT_EQ(proxy->sortColumn(), -1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(devices.at(i)->httpsCheck, 2);
        EXPECT_EQ(httpsChanged.count(), 1);
        EXPECT_EQ(view->checkHeader()->httpsAllState(), 2);

        // A row's https indicator toggles that device only.
        clickCell(indicator(0, 2).center());
        // Device 0 goes from 2 back to 0. Two of three https ticks remain, so the header box
        // becomes partial, and the row tick in column 0 is untouched.
        EXPECT_EQ(devices.at(0)->httpsCheck, 0);
        EXPECT_EQ(devices.at(1)->httpsCheck, 2);
        EXPECT_EQ(view->checkHeader()->httpsAllState(), 1);
        EXPECT_EQ(tickOf(0, SearchTable), 0);
    }
}

struct ExtranetCase
{
    // httpsBox tells whether column 2 of the extranet table is the https column in this edition.
    int edition;
    bool httpsBox;
};

class ExtranetHttps : public TableViewTest, public ::testing::WithParamInterface<ExtranetCase>
{
};

// Presses the same header spot in each edition. With the box the devices get their https tick and
// nothing is sorted; without it column 2 is sorted and the ticks stay at 0.
TEST_P(ExtranetHttps, BoxOnlyOverTheHttpsColumn)
{
    SettingsOverride edition(GetParam().edition, 0);
    make(ExtranetTable, 2, 0, 2);
    EXPECT_EQ(view->checkHeader()->hasHttpsBox(), GetParam().httpsBox);
    EXPECT_FALSE(view->grab().isNull());
    clickHeader(view->checkHeader()->checkBoxRect(2).center());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(devices.at(i)->httpsCheck, GetParam().httpsBox ? 2 : 0) << i;
    EXPECT_EQ(proxy->sortColumn(), GetParam().httpsBox ? -1 : 2);
    // A press on a row's cell in that column ticks https only where the column is the https one.
    const QRect cell = view->visualRect(viewIndex(0, 2));
    clickCell(indicator(0, 2).isValid() && GetParam().httpsBox ? indicator(0, 2).center() : cell.center());
    // Both paths end at 0: with the box the click undoes the 2 set by the header, and without it
    // the tick was 0 and the click must not raise it.
    EXPECT_EQ(devices.at(0)->httpsCheck, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtranetHttps,
                         ::testing::Values(ExtranetCase{0, true}, ExtranetCase{20, true}, ExtranetCase{42, false},
                                           ExtranetCase{43, false}));

TEST_F(TableViewTest, TheUpgradeStatusColumnNeverSorts)
{
    SettingsOverride edition(0, 0);
    make(UpgradeTable, 3);
    // Switches on the rule that refuses sorting by the status column; the flag is set here by the
    // test.
    model->restrictSortToColumnMap = true;
    const QRect section1(view->checkHeader()->sectionViewportPosition(1), 0,
                         view->checkHeader()->sectionSize(1), 30);
    // At y 20 the press is below the 12 pixel box area that starts at y 6, so it counts as an
    // ordinary sort click.
    clickHeader(QPoint(section1.center().x(), 20));
    EXPECT_EQ(proxy->sortColumn(), 1);
    EXPECT_EQ(proxy->sortOrder(), Qt::AscendingOrder);
    clickHeader(QPoint(section1.center().x(), 20));
    EXPECT_EQ(proxy->sortOrder(), Qt::DescendingOrder);
    EXPECT_EQ(proxy->index(0, 1).data().toString(), QStringLiteral("10.0.0.3"));

    const int status = model->statusColumn();
    ASSERT_EQ(status, 6);
    // Thirty pixels into the section is past its box area, so a missing sort comes from the
    // refusal and not from a box press.
    clickHeader(QPoint(view->checkHeader()->sectionViewportPosition(status) + 30, 20));
    EXPECT_EQ(proxy->sortColumn(), 1);
    // The header keeps its own sort indicator, so it is checked apart from the proxy: a refused
    // press must leave both on column 1.
    EXPECT_EQ(view->checkHeader()->sortIndicatorSection(), 1);
}

// hoverRow is a source row. With descending order device 3 is on top, so hovering view row 0 gives
// 2, and view row 1 gives 1.
TEST_F(TableViewTest, HoverHighlightsTheRowUnderTheMouseWhateverTheSort)
{
    SettingsOverride edition(0, 0);
    make(RebootTable, 3);
    proxy->sort(1, Qt::DescendingOrder);
    const QRect cell = view->visualRect(proxy->index(0, 1)); // device 3 on top
    hover(cell.center());
    EXPECT_EQ(model->hoverRow(), 2);
    // Column 1 shows the pointing hand and column 3, hovered below, shows the arrow.
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::PointingHandCursor);
    // The highlight covers the row: column 3 has a background although the mouse is over column 1.
    EXPECT_TRUE(proxy->index(0, 3).data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(proxy->index(1, 3).data(Qt::BackgroundRole).isValid());
    hover(view->visualRect(proxy->index(1, 3)).center());
    EXPECT_EQ(model->hoverRow(), 1);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::ArrowCursor);
    QEvent leave(QEvent::Leave);
    // The leave event goes to the view itself, unlike the moves, and resets the hovered row to -1.
    QApplication::sendEvent(view.get(), &leave);
    EXPECT_EQ(model->hoverRow(), -1);
}

TEST_F(TableViewTest, OneNameRefusalIsShownAndTheRowStaysUnticked)
{
    SettingsOverride edition(16, 0);
    make(ImportExportTable, 2, 0, -1, {"X", "Y"});
    clickCell(indicator(0, 0).center());
    ASSERT_EQ(tickOf(0, ImportExportTable), 2);

    QString shownText;
    // The refusal opens a modal box, and the click that causes it does not return until the box
    // closes. The timer is therefore set beforehand and fires inside the box's event loop.
    QTimer::singleShot(0, [&shownText] {
        // With no modal window the text stays empty, and the comparison after the click reports
        // it.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        for (QLabel* label : modal->findChildren<QLabel*>())
            if (!label->text().isEmpty() && shownText.isEmpty() && label->text() == testutil::numberedText(124))
                shownText = label->text();
        // Pressing OK ends the modal loop, which lets the blocked click return.
        if (auto* box = modal->findChild<VdMessageBox*>())
            if (box->OkButton())
                box->OkButton()->click();
    });
    clickCell(indicator(1, 0).center());
    EXPECT_EQ(shownText, testutil::numberedText(124));
    EXPECT_EQ(tickOf(1, ImportExportTable), 0);
    EXPECT_EQ(view->headCheckState(), 1); // X of two visible rows
}

TEST_F(TableViewTest, Edition57OpensAReadOnlyCopyOnRightClick)
{
    SettingsOverride edition(57, 0);
    make(SearchTable, 2);
    const QRect ip = view->visualRect(viewIndex(0, 1));
    clickCell(ip.center(), Qt::RightButton);
    // indexWidget gives the editor open on that cell, or null when there is none, so it serves for
    // both the opening and the closing checks.
    auto* editor = qobject_cast<CustomLineEdit*>(view->indexWidget(viewIndex(0, 1)));
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isReadOnly());
    EXPECT_EQ(editor->text(), QStringLiteral("10.0.0.1"));

    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(2, 2), editor->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(editor, &menuEvent);
    QMenu* menu = nullptr;
    // A popup menu is a top-level window, so it is searched for among those. This needs a menu
    // that does not block, because sendEvent has to return while it is still visible.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible())
            menu = m;
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->styleSheet(), QStringLiteral("QMenu {color: #000000;}"));
    menu->close();

    // A right-click on a column without a copy opens nothing; any press closes the copy.
    clickCell(view->visualRect(viewIndex(1, 2)).center(), Qt::RightButton);
    EXPECT_EQ(view->indexWidget(viewIndex(1, 2)), nullptr);
    clickCell(view->visualRect(viewIndex(1, 3)).center());
    // The press was on another row, and it closes the copy that was open on device 0.
    EXPECT_EQ(view->indexWidget(viewIndex(0, 1)), nullptr);
}

// Tries the right-click that opens a copy in edition 57, and a double-click, which starts editing
// under Qt's default triggers.
TEST_F(TableViewTest, OtherEditionsNeverOpenCellEditors)
{
    SettingsOverride edition(0, 0);
    make(SearchTable, 2);
    clickCell(view->visualRect(viewIndex(0, 1)).center(), Qt::RightButton);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(viewIndex(0, 4)).center());
    EXPECT_EQ(view->indexWidget(viewIndex(0, 1)), nullptr);
    EXPECT_EQ(view->indexWidget(viewIndex(0, 4)), nullptr);
}

} // namespace
