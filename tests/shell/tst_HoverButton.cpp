// The hover tab and its three-choice popup.
#include "shell/HoverButton.h"
#include "shell/HoverDialog.h"

#include <QCursor>
#include <QPushButton>
#include <QSignalSpy>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Drives a hover tab with hand-made enter and leave events and checks when its popup opens, where
// it sits, what it reports on closing and how its choice is kept. Each test builds its own host
// window and button; the host is the button's parent, so the raw pointer is good only while the
// host lives. An enter event opens the popup only while the button is checked and enabled. A leave
// event then closes it, and HoverHasClickedBtn tells whether a choice stands.
struct Fixture {
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
    HoverButton* button = new HoverButton(host.get());
    Fixture()
    {
        button->setCheckable(true);
        button->setGeometry(200, 0, 100, 38);
        host->resize(600, 100);
        host->move(0, 0);
        host->show();
    }
};

TEST(HoverButton, UncheckedOrDisabledButtonOpensNothing)
{
    Fixture f;
    QEvent enter(QEvent::Enter);
    f.button->enterEvent(&enter);
    EXPECT_FALSE(f.button->Popup()->isVisible());
    f.button->setChecked(true);
    f.button->setEnabled(false);
    // Checked but disabled this time, so being checked is not enough. The null event also means
    // that enterEvent must not read its argument.
    f.button->enterEvent(nullptr);
    EXPECT_FALSE(f.button->Popup()->isVisible());
    EXPECT_EQ(f.button->CurrentChoice(), -1);
}

TEST(HoverButton, PopupIsCentredUnderTheButton)
{
    Fixture f;
    f.button->setChecked(true);
    f.button->enterEvent(nullptr);
    HoverDialog* popup = f.button->Popup();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->size(), QSize(360, 50));
    // A 100 px button: 50 - 180 = -130 left of its edge, touching its lower edge.
    EXPECT_EQ(popup->pos(), f.button->mapToGlobal(QPoint(-130, 38)));
}

TEST(HoverButton, LeavingTheButtonSidewaysClosesThePopup)
{
    Fixture f;
    f.button->setChecked(true);
    f.button->enterEvent(nullptr);
    QSignalSpy closed(f.button, &HoverButton::HoverHasClickedBtn);
    // The popup spans x from -130 to 230 relative to the button, so -300 lies outside both
    // widgets, while y = 10 keeps the exit sideways.
    QCursor::setPos(f.button->mapToGlobal(QPoint(-300, 10)));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(f.button, &leave);
    // The outcome hangs on the real cursor position, so the checks below count only where the
    // platform accepted the move.
    if (QCursor::pos() != f.button->mapToGlobal(QPoint(-300, 10)))
        GTEST_SKIP() << "this platform does not move the cursor";
    EXPECT_FALSE(f.button->Popup()->isVisible());
    ASSERT_EQ(closed.count(), 1);
    EXPECT_FALSE(closed.at(0).at(0).toBool());
}

TEST(HoverButton, ChoicesAreRelayedAndSurviveAClose)
{
    Fixture f;
    f.button->setChecked(true);
    QSignalSpy first(f.button, &HoverButton::ClickHoverFirstRequest);
    QSignalSpy third(f.button, &HoverButton::ClickHoverThirdRequest);
    QSignalSpy closed(f.button, &HoverButton::HoverHasClickedBtn);
    f.button->enterEvent(nullptr);
    f.button->Popup()->Choice(2)->click();
    EXPECT_EQ(third.count(), 1);
    EXPECT_EQ(first.count(), 0);
    EXPECT_TRUE(f.button->Popup()->isVisible()); // stays open until the mouse leaves it
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(f.button->Popup(), &leave);
    EXPECT_FALSE(f.button->Popup()->isVisible());
    ASSERT_EQ(closed.count(), 1);
    EXPECT_TRUE(closed.at(0).at(0).toBool());
    EXPECT_EQ(f.button->CurrentChoice(), 2);
    // A later close without a click still reports the old choice.
    f.button->enterEvent(nullptr);
    QCoreApplication::sendEvent(f.button->Popup(), &leave);
    EXPECT_TRUE(closed.last().at(0).toBool());
}

TEST(HoverButton, ClearAndSelectChoices)
{
    Fixture f;
    HoverDialog* popup = f.button->Popup();
    popup->Choice(1)->click();
    EXPECT_EQ(popup->CheckedIndex(), 1);
    // The argument true keeps the present choice; only false clears it to -1.
    f.button->ResetChoices(true);
    EXPECT_EQ(popup->CheckedIndex(), 1);
    f.button->ResetChoices(false);
    EXPECT_EQ(popup->CheckedIndex(), -1);
    // The group is exclusive again after the clear.
    popup->Choice(0)->click();
    popup->Choice(2)->click();
    EXPECT_FALSE(popup->Choice(0)->isChecked());
    EXPECT_EQ(popup->CheckedIndex(), 2);
    f.button->setChecked(false);
    f.button->SelectFirstChoice(false); // only while checked and enabled
    EXPECT_EQ(popup->CheckedIndex(), 2);
    f.button->setChecked(true);
    // With choice 2 already made, true leaves it alone, whereas false below forces choice 0.
    f.button->SelectFirstChoice(true);
    EXPECT_EQ(popup->CheckedIndex(), 2);
    f.button->SelectFirstChoice(false);
    EXPECT_EQ(f.button->CurrentChoice(), 0);
    EXPECT_EQ(popup->Choice(0)->minimumSize(), QSize(85, 38));
    EXPECT_EQ(popup->Choice(0)->maximumSize(), QSize(110, 38));
}

} // namespace
