// Page switching, filter routing and the search-table double-click, against
// pages that record the calls; the frameless behaviour on a real window.
#include "shell/HoverButton.h"
#include "shell/HoverDialog.h"
#include "shell/MainFrame.h"
#include "shell/PlaceholderPage.h"
#include "shell/TitleBarFrame.h"
#include "shell/ToolBarFrame.h"
#include "ShellTestUtil.h"
#include "TestPages.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

using shelltest::EditionScope;
using shelltest::RecordingCatalog;

namespace {

// Runs the main window against pages that only record their calls, so each test can compare what
// the window sent, to which page and in what order. Tool bar clicks and filter edits go in at one
// end, and the recorded call lists and the stacked page index come out at the other. Tests that
// depend on an edition open an EditionScope before they build the window, and most clear the
// recorded calls first to drop those made during construction. The later tests send mouse events
// straight to the frame to check dragging, resizing and maximizing.
DeviceInfo* fakeDevice()
{
    static int token = 0;
    return reinterpret_cast<DeviceInfo*>(&token); // never dereferenced by the shell
}

// The member order matters: frame is built from rec.catalog and tb is read from frame. Destruction
// runs backwards, so the window goes before the catalogue it was given.
struct Window {
    RecordingCatalog rec;
    std::unique_ptr<MainFrame> frame;
    ToolBarFrame* tb = nullptr;
    Window() : frame(std::make_unique<MainFrame>(nullptr, rec.catalog)), tb(frame->ToolBar()) {}
    QStringList& calls(int page) { return rec.pages[page]->calls; }
};

TEST(MainFrame, WithoutRegisteredPagesEverySlotSaysItIsMissing)
{
    // Nothing is registered, so each slot must still be filled, which keeps page ids and stack
    // indexes in step.
    PageCatalog empty;
    MainFrame frame(nullptr, empty);
    ASSERT_EQ(frame.Stack()->count(), PageCount);
    for (int i = 0; i < PageCount; ++i) {
        auto* placeholder = qobject_cast<PlaceholderPage*>(frame.Stack()->widget(i));
        ASSERT_NE(placeholder, nullptr) << i;
        EXPECT_TRUE(placeholder->Message().contains(PageCatalog::PageName(i))) << i;
    }
    // Switching and filtering still work without pages behind the tabs.
    frame.ToolBar()->m_pBtnUpgrade->click();
    EXPECT_EQ(frame.CurrentPageIndex(), PageUpgrade);
    frame.ToolBar()->m_pEditFilter->setText(QStringLiteral("x"));
    frame.ToolBar()->m_pBtnSearch->click();
    EXPECT_EQ(frame.CurrentPageIndex(), PageSearch);
}

TEST(MainFrame, ConstructionBuildsHandsOverAndStartsTheSearch)
{
    EditionScope scope(0);
    Window w;
    // The order in which pages are created is checked apart from where they end up; the loop below
    // checks that each one sits at its own index in the stack.
    const QList<int> order{PageSearch,       PageUpgrade,      PageLogin,       PageDeviceInfo,
                           PageImportExport, PageChangePassword, PageExportExcel, PageExtranet,
                           PageStreamConfig, PageOSDConfig,    PageRecovery,    PageInitialDevice,
                           PageReboot,       PageChangeDevice, PageDeveloper,   PageAutoUpgrade,
                           PageVideoFormat};
    EXPECT_EQ(w.rec.creationOrder, order);
    for (int i = 0; i < PageCount; ++i) {
        EXPECT_EQ(w.rec.pages[i]->toolBar, w.tb) << i;
        EXPECT_EQ(w.frame->Stack()->widget(i), w.rec.pages[i]) << i;
    }
    // The search starts last, once the page has its tool bar, its target pages and a filter
    // column.
    EXPECT_EQ(w.calls(PageSearch),
              (QStringList{"SetToolBar", "SetPages", "SetFilterColumn(1)", "StartSearch"}));
    QList<MainPage*> expectedTargets;
    // The search page itself, the login page and PageExtranet are not handed over. The lists are
    // compared element by element, so the order counts too.
    for (const int i : {PageUpgrade, PageDeviceInfo, PageImportExport, PageChangePassword, PageExportExcel,
                        PageStreamConfig, PageOSDConfig, PageRecovery, PageInitialDevice, PageReboot,
                        PageChangeDevice, PageDeveloper, PageAutoUpgrade, PageVideoFormat})
        expectedTargets.append(w.frame->Page(i));
    EXPECT_EQ(w.rec.search->pages, expectedTargets);
    EXPECT_EQ(w.frame->CurrentPageIndex(), PageSearch);
    EXPECT_EQ(MainFrame::GetInstance(), w.frame.get());
    EXPECT_EQ(w.frame->minimumWidth(), 1048);
    EXPECT_TRUE(w.frame->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w.frame->TitleBar()->height(), 50);
}

TEST(MainFrame, TheInstanceIsClearedWithItsWindow)
{
    {
        Window w;
        EXPECT_EQ(MainFrame::GetInstance(), w.frame.get());
        // A second window built while the first is alive must not take over the instance. At the
        // end of the block second is destroyed before w, and the next window can then register
        // itself.
        Window second;
        EXPECT_EQ(MainFrame::GetInstance(), w.frame.get()); // the first one stays
    }
    PageCatalog empty;
    MainFrame next(nullptr, empty);
    EXPECT_EQ(MainFrame::GetInstance(), &next);
}

struct SwitchCase {
    TabId tab;
    int page;
    int items; // filter items: those of the page's table
};

TEST(MainFrame, EveryTabSwitchesToItsPageAndRoutesTheFilter)
{
    EditionScope scope(0);
    Window w;
    // Set before any switch, so every page below has to be given text that was entered while
    // another page was current.
    w.tb->m_pEditFilter->setText(QStringLiteral("cam"));
    const SwitchCase cases[] = {
        // Only the search and Excel tables have a MAC column; the stream list has three items.
        {TabId::Upgrade, PageUpgrade, 4},             {TabId::StreamConfig, PageStreamConfig, 3},
        {TabId::OSDConfig, PageOSDConfig, 4},         {TabId::Recovery, PageRecovery, 4},
        {TabId::InitialDevice, PageInitialDevice, 4}, {TabId::ExportExcel, PageExportExcel, 5},
        {TabId::ImportExport, PageImportExport, 4},   {TabId::ChangePassword, PageChangePassword, 4},
        {TabId::Reboot, PageReboot, 4},
    };
    for (const SwitchCase& c : cases) {
        // Goes back to item 0, which names column 1 in each table listed here. It comes before the
        // clear because the change itself may reach the page that is still current.
        w.tb->m_pComboFilter->setCurrentIndex(0);
        w.rec.clearCalls();
        w.tb->Tab(c.tab)->click();
        EXPECT_EQ(w.frame->CurrentPageIndex(), c.page) << c.page;
        EXPECT_TRUE(w.tb->m_pComboProtocol->isHidden());
        EXPECT_EQ(w.tb->m_pComboFilter->count(), c.items) << c.page;
        // Only the last two calls are compared, since rebuilding the filter list may cause earlier
        // ones. The column must come before the text.
        EXPECT_EQ(w.calls(c.page).mid(w.calls(c.page).size() - 2),
                  (QStringList{"SetFilterColumn(1)", "SetFilterText(cam)"}))
            << c.page;
        // Covers the page being left as well: it must not receive the filter meant for the new
        // one.
        for (int other = 0; other < PageCount; ++other)
            if (other != c.page)
                EXPECT_TRUE(w.calls(other).isEmpty()) << c.page << " reached " << other;
    }
}

TEST(MainFrame, TheLoginPageGetsNoFilterButIsToldItIsCurrent)
{
    EditionScope scope(0);
    Window w;
    w.rec.clearCalls();
    // The configuration tab leads to the login page, which is told that it is current but gets
    // neither column nor text.
    w.tb->m_pBtnConfig->click();
    EXPECT_EQ(w.frame->CurrentPageIndex(), PageLogin);
    EXPECT_EQ(w.calls(PageLogin), QStringList{"OnBecameCurrent"});
    // A filter change while the login page is current goes nowhere.
    w.rec.clearCalls();
    w.tb->m_pEditFilter->setText(QStringLiteral("z"));
    w.tb->m_pComboFilter->setCurrentIndex(2);
    for (int i = 0; i < PageCount; ++i)
        EXPECT_TRUE(w.calls(i).isEmpty()) << i;
}

TEST(MainFrame, FilterChangesReachOnlyTheCurrentPage)
{
    EditionScope scope(0);
    Window w;
    w.tb->m_pBtnExportExcel->click();
    w.rec.clearCalls();
    w.tb->m_pComboFilter->setCurrentIndex(4); // MAC address: column 10 of the Excel table
    // Column and text travel separately: each change makes one call and does not repeat the other
    // value.
    w.tb->m_pEditFilter->setText(QStringLiteral("10.0"));
    EXPECT_EQ(w.calls(PageExportExcel), (QStringList{"SetFilterColumn(10)", "SetFilterText(10.0)"}));
    EXPECT_TRUE(w.calls(PageSearch).isEmpty());
}

// One expected translation from a filter item to a table column. The two numbers differ because
// the filter list names only some columns: in edition 0 item 2 of the search list is column 4 and
// item 4 is column 10.
struct ColumnCase {
    int edition;
    TabId tab;
    int comboIndex;
    int column;
};

TEST(MainFrame, GetFilterColumnIsTheItemsColumnInThePagesTable)
{
    // The same item can mean different columns: search item 3 is column 5 in editions 0 and 40 but
    // column 9 in edition 43.
    const ColumnCase cases[] = {
        // The column of the current page's table, in the edition, that the item names.
        {0, TabId::Search, 0, 1},          {0, TabId::Search, 2, 4},   {0, TabId::Search, 4, 10},
        {0, TabId::Search, 3, 5},          {40, TabId::Search, 2, 4},  {40, TabId::Search, 3, 5},
        {43, TabId::Search, 1, 3},         {43, TabId::Search, 3, 9},
        {46, TabId::InitialDevice, 1, 3},  {43, TabId::ChangePassword, 2, 4},
        {0, TabId::Recovery, 3, 4},        {40, TabId::ChangeDevice, 2, 3},
    };
    for (const ColumnCase& c : cases) {
        // Scope and window are rebuilt for each case, with the edition in place before the window
        // is constructed.
        EditionScope scope(c.edition);
        Window w;
        w.tb->Tab(c.tab)->click();
        w.tb->m_pComboFilter->setCurrentIndex(c.comboIndex);
        EXPECT_EQ(w.frame->GetFilterColumn(), c.column)
            << "edition " << c.edition << " tab " << int(c.tab) << " index " << c.comboIndex;
    }
}

TEST(MainFrame, Edition40SearchListHasFourItems)
{
    EditionScope scope(40);
    Window w;
    // Checked first, because index 3 below must be the last item of the list.
    ASSERT_EQ(w.tb->m_pComboFilter->count(), 4);
    w.rec.clearCalls();
    w.tb->m_pComboFilter->setCurrentIndex(3); // MAC address, titled "MAC" in column 5
    EXPECT_EQ(w.calls(PageSearch), QStringList{"SetFilterColumn(5)"});
}

TEST(MainFrame, HoverChoicesSwitchAndRouteWithoutRemap)
{
    EditionScope scope(33);
    Window w;
    HoverButton* hover = w.tb->m_pBtnHover;
    // Choices 0, 1 and 2 of the hover tab lead to the login, stream and OSD pages. They are taken
    // in the order 1, 2, 0 so that each click changes the page.
    hover->click();
    hover->Popup()->Choice(1)->click();
    EXPECT_EQ(w.frame->CurrentPageIndex(), PageStreamConfig);
    w.rec.clearCalls();
    w.tb->m_pComboFilter->setCurrentIndex(2); // stream list: c = 3, no remap for the hover tab
    EXPECT_EQ(w.calls(PageStreamConfig), QStringList{"SetFilterColumn(3)"});
    hover->Popup()->Choice(2)->click();
    EXPECT_EQ(w.frame->CurrentPageIndex(), PageOSDConfig);
    w.rec.clearCalls();
    w.tb->m_pEditFilter->setText(QStringLiteral("x"));
    EXPECT_EQ(w.calls(PageOSDConfig), QStringList{"SetFilterText(x)"});
    hover->Popup()->Choice(0)->click();
    EXPECT_EQ(w.frame->CurrentPageIndex(), PageLogin);
    w.rec.clearCalls();
    w.tb->m_pEditFilter->setText(QStringLiteral("y")); // first choice routes nowhere
    for (int i = 0; i < PageCount; ++i)
        EXPECT_TRUE(w.calls(i).isEmpty()) << i;
}

TEST(MainFrame, SearchRequestFromElsewhereOnlyRestartsTheSearch)
{
    EditionScope scope(0);
    Window w;
    w.tb->m_pBtnUpgrade->click();
    w.rec.clearCalls();
    // Emitted directly, without a click on the search tab: the search restarts behind the upgrade
    // page, which stays current and receives nothing. The click further down both switches the
    // page and starts the search.
    Q_EMIT w.tb->SearchRequest();
    EXPECT_EQ(w.frame->CurrentPageIndex(), PageUpgrade);
    EXPECT_EQ(w.calls(PageSearch), QStringList{"StartSearch"});
    EXPECT_TRUE(w.calls(PageUpgrade).isEmpty());
    w.tb->m_pBtnSearch->click();
    EXPECT_EQ(w.frame->CurrentPageIndex(), PageSearch);
    EXPECT_EQ(w.calls(PageSearch).last(), QStringLiteral("StartSearch"));
}

TEST(MainFrame, ProtocolWidgetsFollowThePage)
{
    EditionScope scope(34);
    Window w;
    // The window is not shown in this test, so isVisible() would be false for every child widget.
    // isHidden() reports only whether the widget itself was hidden.
    EXPECT_FALSE(w.tb->m_pComboProtocol->isHidden());
    w.tb->m_pBtnUpgrade->click();
    EXPECT_TRUE(w.tb->m_pComboProtocol->isHidden());
    EXPECT_TRUE(w.tb->m_pLabelProtocol->isHidden());
    // The title bar action is the counterpart of the combo box: it is visible while the tool bar
    // hides its protocol widgets, and hidden again on the search page.
    EXPECT_TRUE(w.frame->TitleBar()->ProtocolAction()->isVisible());
    w.tb->m_pBtnSearch->click();
    EXPECT_FALSE(w.tb->m_pComboProtocol->isHidden());
    EXPECT_FALSE(w.frame->TitleBar()->ProtocolAction()->isVisible());

    w.rec.clearCalls();
    w.tb->m_pComboProtocol->setCurrentIndex(1);
    // The main window sees the change before the list is rebuilt (item 0 still current).
    EXPECT_EQ(w.calls(PageSearch).mid(0, 3),
              (QStringList{"ChangeSearchProtocol(1)", "SetFilterColumn(1)", "SetFilterText()"}));
    // Protocol 1 leaves just the search and video-format tabs; going back to 0 brings the others
    // back, checked on the reboot tab.
    for (const TabId id : ToolBarEditions::tabs(34))
        EXPECT_EQ(!w.tb->Tab(id)->isHidden(), id == TabId::Search || id == TabId::VideoFormat) << int(id);
    w.tb->m_pComboProtocol->setCurrentIndex(0);
    EXPECT_FALSE(w.tb->m_pBtnReboot->isHidden());
    // The video-format page is reached like any other.
    w.tb->m_pBtnVideoFormat->click();
    EXPECT_EQ(w.frame->CurrentPageIndex(), PageVideoFormat);
    w.rec.clearCalls();
    w.tb->m_pEditFilter->setText(QStringLiteral("v"));
    EXPECT_EQ(w.calls(PageVideoFormat), QStringList{"SetFilterText(v)"});
}

TEST(MainFrame, DoubleClickWithoutACurrentRowChangesNothing)
{
    EditionScope scope(0);
    Window w;
    w.rec.clearCalls();
    // No current device has been set on the recording page, so the double-click must leave page,
    // tab and login page as they were.
    w.rec.search->doubleClick();
    EXPECT_EQ(w.frame->CurrentPageIndex(), PageSearch);
    EXPECT_TRUE(w.tb->m_pBtnSearch->isChecked());
    EXPECT_TRUE(w.calls(PageLogin).isEmpty());
}

TEST(MainFrame, DoubleClickHandsTheDeviceToTheLoginPage)
{
    // The two editions reach the login page by different routes: edition 0 through the
    // configuration tab, edition 33 through choice 0 of the hover tab.
    for (const int edition : {0, 33}) {
        EditionScope scope(edition);
        Window w;
        w.rec.search->current = fakeDevice();
        w.rec.clearCalls();
        w.rec.search->doubleClick();
        EXPECT_EQ(w.frame->CurrentPageIndex(), PageLogin) << edition;
        EXPECT_EQ(w.rec.login->device, fakeDevice());
        // Device and login data must arrive before OnBecameCurrent, so the page already holds them
        // when it is told that it is showing.
        EXPECT_EQ(w.calls(PageLogin),
                  (QStringList{"SetDevice", "SetUserPassword(admin,pw)", "OnBecameCurrent"}));
        if (edition == 33) {
            EXPECT_TRUE(w.tb->m_pBtnHover->isChecked());
            EXPECT_EQ(w.tb->m_pBtnHover->CurrentChoice(), 0);
        } else {
            EXPECT_TRUE(w.tb->m_pBtnConfig->isChecked());
        }
    }
}

TEST(MainFrame, EditionLayout)
{
    {
        EditionScope scope(57);
        Window w;
        // Item 1 of the outer layout must itself be a layout; layout() returns null for an item
        // that holds a widget, hence the assertion before the margins are read.
        auto* inner = w.frame->layout()->itemAt(1)->layout();
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->contentsMargins(), QMargins(28, 0, 28, 10));
    }
    {
        EditionScope scope(2);
        Window w;
        EXPECT_EQ(w.frame->TitleBar()->height(), 150);
        auto* inner = w.frame->layout()->itemAt(1)->layout();
        EXPECT_EQ(inner->contentsMargins(), QMargins(10, 0, 10, 10));
    }
}

// ---- frameless behaviour on the window ----

void sendMouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButton button = Qt::LeftButton)
{
    // Follows Qt's convention: buttons holds what is still down, so it is empty on release, while
    // a move names no causing button. A move reports the button as held even when no press came
    // before it.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    // The global position is worked out from where the target stands at this moment, so if an
    // earlier event moved the window, the same local point maps elsewhere.
    QMouseEvent e(type, QPointF(local), QPointF(target->mapToGlobal(local)),
                  type == QEvent::MouseMove ? Qt::NoButton : button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

TEST(MainFrame, PressOnThePageAreaNeverMovesOrResizes)
{
    Window w;
    w.frame->setGeometry(50, 50, 1200, 800);
    const QRect before = w.frame->geometry();
    // The point is well inside all borders and below the 50 px title bar. Two moves follow because
    // the first move of a drag only records, so one alone would prove nothing.
    sendMouse(w.frame.get(), QEvent::MouseButtonPress, {600, 400});
    sendMouse(w.frame.get(), QEvent::MouseMove, {650, 450});
    sendMouse(w.frame.get(), QEvent::MouseMove, {700, 500});
    sendMouse(w.frame.get(), QEvent::MouseButtonRelease, {700, 500});
    EXPECT_EQ(w.frame->geometry(), before);
}

TEST(MainFrame, BorderDragRecordsFirstThenResizes)
{
    Window w;
    w.frame->setGeometry(50, 50, 1200, 800);
    sendMouse(w.frame.get(), QEvent::MouseButtonPress, {1198, 400});
    sendMouse(w.frame.get(), QEvent::MouseMove, {1208, 400});
    EXPECT_EQ(w.frame->geometry(), QRect(50, 50, 1200, 800)); // first move only records
    sendMouse(w.frame.get(), QEvent::MouseMove, {1228, 400});
    // 1200 + (1228 - 1198) = 1230: the growth counts from the press at 1198. Counting from the
    // recording move at 1208 would give 1220.
    EXPECT_EQ(w.frame->width(), 1230);
    sendMouse(w.frame.get(), QEvent::MouseButtonRelease, {1228, 400});
    // Releasing the button also gives up the resize cursor.
    EXPECT_EQ(w.frame->cursor().shape(), Qt::ArrowCursor);
}

TEST(MainFrame, TitleDragMovesTheWindow)
{
    Window w;
    w.frame->setGeometry(50, 50, 1200, 800);
    sendMouse(w.frame.get(), QEvent::MouseButtonPress, {300, 20});
    sendMouse(w.frame.get(), QEvent::MouseMove, {310, 25});
    sendMouse(w.frame.get(), QEvent::MouseMove, {340, 40});
    // The shift is the distance from the press: 340 - 300 = 40 and 40 - 20 = 20. It works out only
    // if the first move leaves the window in place; had it moved by 10, the second event's global
    // x would be 10 further on.
    EXPECT_EQ(w.frame->pos(), QPoint(50 + 40, 50 + 20));
    EXPECT_EQ(w.frame->size(), QSize(1200, 800));
}

TEST(MainFrame, HoverOverTheBorderSetsAResizeCursor)
{
    Window w;
    w.frame->setGeometry(50, 50, 1200, 800);
    // The last pixel of a 1200 x 800 window, so right and bottom border meet and the cursor is
    // diagonal.
    sendMouse(w.frame.get(), QEvent::MouseMove, {1199, 799});
    EXPECT_EQ(w.frame->cursor().shape(), Qt::SizeFDiagCursor);
    // y = 2 lies in the title bar too, but the border takes precedence there.
    sendMouse(w.frame.get(), QEvent::MouseMove, {600, 2});
    EXPECT_EQ(w.frame->cursor().shape(), Qt::SizeVerCursor);
    sendMouse(w.frame.get(), QEvent::MouseMove, {600, 300});
    EXPECT_EQ(w.frame->cursor().shape(), Qt::ArrowCursor);
}

TEST(MainFrame, TitleDoubleClickTogglesAndFlipsButtonsByEdition)
{
    for (const int edition : {0, 34}) {
        EditionScope scope(edition);
        Window w;
        w.frame->setGeometry(50, 50, 1200, 800);
        w.frame->layout()->activate(); // lays out the title bar without showing the window
        // The starting states are read, not assumed, so the checks below are about change alone.
        const bool maximized = w.frame->IsMaximized();
        const bool restoreVisible = w.frame->TitleBar()->RestoreVisible();
        sendMouse(w.frame.get(), QEvent::MouseButtonDblClick, {300, 20});
        EXPECT_NE(w.frame->IsMaximized(), maximized) << edition;
        // The maximized state toggles in both editions, but only edition 34 swaps the restore
        // button as well.
        EXPECT_EQ(w.frame->TitleBar()->RestoreVisible() != restoreVisible, edition == 34) << edition;
        // Outside the title area nothing toggles.
        sendMouse(w.frame.get(), QEvent::MouseButtonDblClick, {300, 300});
        EXPECT_NE(w.frame->IsMaximized(), maximized) << edition;
    }
}

TEST(MainFrame, MaximizeAndRestore)
{
    Window w;
    w.frame->setGeometry(10, 10, 1100, 700);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect avail = screen->availableGeometry();
    w.frame->ToggleMaximize();
    EXPECT_TRUE(w.frame->IsMaximized());
    // While maximized, the minimum is 60 % of the available area, cut to whole pixels: 1366 x 728
    // would give 819 x 436.
    EXPECT_EQ(w.frame->minimumSize(), QSize(int(avail.width() * 0.6), int(avail.height() * 0.6)));
    w.frame->ToggleMaximize();
    EXPECT_FALSE(w.frame->IsMaximized());
    EXPECT_EQ(w.frame->size(), QSize(1100, 700));
    const QSize desk = screen->virtualGeometry().size();
    // The old size returns but not the old position (10, 10): the window is centred on the whole
    // virtual desktop. On 1920 x 1080 that is (410, 190).
    EXPECT_EQ(w.frame->pos(), QPoint((desk.width() - 1100) / 2, (desk.height() - 700) / 2));
}

TEST(MainFrame, EditionsTwentyAndFortyStartRestoredOthersMaximized)
{
    for (const int edition : {20, 40, 42}) {
        EditionScope scope(edition);
        Window w;
        // The starting state is read only after show(). Edition 42 is the one expected to be
        // maximized here.
        w.frame->show();
        EXPECT_EQ(w.frame->IsMaximized(), edition == 42) << edition;
        w.frame->hide();
    }
}

TEST(MainFrame, LeftClickOnAnOsdSliderJumpsToThePoint)
{
    Window w;
    QSlider* slider = w.rec.pages[PageOSDConfig]->sliders.at(0);
    slider->resize(200, 20);
    // x = 50 on a 200 px slider is a quarter of the way, hence the value 25 at once instead of a
    // page step.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_EQ(slider->value(), 25);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(50, 10));
    slider->setValue(80);
    // The same point with the right button must leave the value at 80.
    QTest::mousePress(slider, Qt::RightButton, {}, QPoint(50, 10));
    EXPECT_EQ(slider->value(), 80);
    // A slider that is not one of the page's position sliders is left alone.
    QSlider other(Qt::Horizontal);
    other.setRange(0, 100);
    other.resize(200, 20);
    // Starting at 90 keeps an ordinary page step of 10 far from 25, so reaching 25 could only mean
    // the jump was applied here too.
    other.setValue(90);
    QTest::mousePress(&other, Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_NE(other.value(), 25);
}

} // namespace
