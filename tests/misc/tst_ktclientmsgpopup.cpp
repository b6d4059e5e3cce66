// Toast popup: count-down, fade, hold under the mouse and replacement, driven
// tick by tick (the slot the timer calls) instead of waiting real seconds.
#include "shell/ktclientmsgpopup.h"

#include "app/LanguageTable.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextStream>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Counts the popup's show and hide events.
class ShowCounter final : public QObject
{
public:
    // Tests compare differences as well as totals, because one replacement counts as one hide and
    // one show.
    int shows = 0;
    int hides = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++shows;
        else if (event->type() == QEvent::Hide)
            ++hides;
        // False passes the event on; true would keep the popup from handling its own show and
        // hide.
        return false;
    }
};

class PopupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets its own popup, not the shared GetInstance() one, so no text, seconds or
        // fade carry over. The filter is added before the first show so that the counts start at
        // 0.
        popup = std::make_unique<ktclientmsgpopup>();
        popup->installEventFilter(&counter);
    }

    void ticks(int n)
    {
        // Calls the slot directly. No test here runs an event loop in between, so the real timer
        // adds no ticks and the counts are exact.
        for (int i = 0; i < n; ++i)
            popup->countdownTick();
    }

    void hover(QEvent::Type type)
    {
        // sendEvent delivers before it returns, so the event may live on the stack and the result
        // can be checked at once.
        QEvent event(type);
        QCoreApplication::sendEvent(popup.get(), &event);
    }

    // Runs a fresh count-down of `seconds` to its end: shown until the second
    // to last tick, fading during the last second, closed at the last tick.
    void expectCountdownToClose(int seconds)
    {
        // Must start at tick 0 with at least 2 seconds. For 6, four ticks leave it plainly shown,
        // the fifth starts the fade and the sixth closes it. For 2, the first step makes no tick
        // and the fade starts at once.
        ASSERT_TRUE(popup->isCountingDown());
        ASSERT_EQ(popup->tickCount(), 0);
        ticks(seconds - 2);
        EXPECT_TRUE(popup->isVisible());
        EXPECT_FALSE(popup->isFading());
        ticks(1);
        EXPECT_TRUE(popup->isFading());
        EXPECT_TRUE(popup->isVisible());
        ticks(1);
        EXPECT_FALSE(popup->isVisible());
        EXPECT_FALSE(popup->isCountingDown());
        EXPECT_FALSE(popup->isFading());
    }

    QLabel* messageLabel() const { return popup->findChild<QLabel*>(QStringLiteral("m_LabText")); }

    // Declared before the popup so that it is destroyed after it; events sent while the popup goes
    // away still find a live filter.
    ShowCounter counter;
    std::unique_ptr<ktclientmsgpopup> popup;
};

TEST_F(PopupTest, SixSecondsShowFiveFadeDuringTheSixthAndClose)
{
    popup->showMessage(QStringLiteral("Saved"), 6);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->text(), QStringLiteral("Saved"));
    EXPECT_TRUE(popup->isCountingDown());
    EXPECT_DOUBLE_EQ(popup->windowOpacity(), 1.0);
    expectCountdownToClose(6);
}

struct SecondsCase
{
    int given;
    // What seconds() reports after clamping to 0..255; it is also the length of the count-down
    // when one runs.
    int stored;
    bool counts;
};

class PopupSeconds : public PopupTest, public ::testing::WithParamInterface<SecondsCase>
{
};

TEST_P(PopupSeconds, ClampsToOneByteAndCountsOnlyAboveOne)
{
    const SecondsCase c = GetParam();
    popup->showMessage(QStringLiteral("notice"), c.given);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->seconds(), c.stored);
    EXPECT_EQ(popup->isCountingDown(), c.counts);
    // Without a count-down there is nothing to run to its end. The 255 case makes 255 direct
    // calls, so it does not take minutes.
    if (c.counts)
        expectCountdownToClose(c.stored);
}

// 0 and 1 both mean "stay until closed", yet 1 is stored as 1, not turned into 0. From 2 upwards
// the count-down runs.
INSTANTIATE_TEST_SUITE_P(Values, PopupSeconds, ::testing::Values(
    SecondsCase{-5, 0, false},
    SecondsCase{0, 0, false},
    SecondsCase{1, 1, false},
    SecondsCase{2, 2, true},
    SecondsCase{255, 255, true},
    SecondsCase{256, 255, true},  // would wrap to 0 (no count-down) in one byte
    SecondsCase{1000, 255, true}));

TEST_F(PopupTest, WithoutCountDownOnlyTheCloseButtonCloses)
{
    popup->showMessage(QStringLiteral("stays"), 1);
    ticks(3); // a stray tick changes nothing visible
    EXPECT_TRUE(popup->isVisible());
    auto* close = popup->findChild<QToolButton*>(QStringLiteral("closebutton"));
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_FALSE(popup->isVisible());
}

TEST_F(PopupTest, CloseButtonStopsCountDownAndFade)
{
    popup->showMessage(QStringLiteral("closing"), 6);
    // Five ticks of six reach the fade, so the click has both a count-down and a fade to stop.
    ticks(5);
    ASSERT_TRUE(popup->isFading());
    popup->findChild<QToolButton*>(QStringLiteral("closebutton"))->click();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(popup->isCountingDown());
    EXPECT_FALSE(popup->isFading());
}

TEST_F(PopupTest, MouseInsideHoldsAndLeavingRestartsTheFullTime)
{
    popup->showMessage(QStringLiteral("hover me"), 6);
    ticks(5);
    ASSERT_TRUE(popup->isFading());

    hover(QEvent::Enter);
    EXPECT_FALSE(popup->isFading());
    EXPECT_FALSE(popup->isCountingDown());
    // The fade had begun, so the opacity must be set back as well as the animation stopped.
    EXPECT_DOUBLE_EQ(popup->windowOpacity(), 1.0);
    EXPECT_TRUE(popup->isVisible());

    hover(QEvent::Leave);
    // All six seconds run again from tick 0, not just the one that was left when the mouse came
    // in.
    expectCountdownToClose(6);
}

TEST_F(PopupTest, LeaveAfterCloseStartsNothing)
{
    popup->showMessage(QStringLiteral("gone"), 6);
    popup->closeNow();
    // A late leave event must not start a count-down for a notice that is already hidden.
    hover(QEvent::Leave);
    EXPECT_FALSE(popup->isCountingDown());
}

TEST_F(PopupTest, SecondNoticeReplacesTheFirstWithAFreshCountDown)
{
    popup->showMessage(QStringLiteral("first"), 6);
    ticks(5);
    ASSERT_TRUE(popup->isFading());
    // Taken after the first notice is up, so the checks below see only what the replacement does.
    const int showsBefore = counter.shows;
    const int hidesBefore = counter.hides;

    popup->showMessage(QStringLiteral("second"), 6);
    // Closed and shown again (so it slides in again), with the new text.
    EXPECT_EQ(counter.hides, hidesBefore + 1);
    EXPECT_EQ(counter.shows, showsBefore + 1);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->text(), QStringLiteral("second"));
    // The first notice was fading when it was replaced; neither the fade nor its lowered opacity
    // may reach the second.
    EXPECT_FALSE(popup->isFading());
    EXPECT_DOUBLE_EQ(popup->windowOpacity(), 1.0);
    expectCountdownToClose(6);
}

TEST_F(PopupTest, EmptyTextChangesNothingEvenWhileShown)
{
    popup->showMessage(QString(), 6);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(counter.shows, 0);

    popup->showMessage(QStringLiteral("kept"), 6);
    ticks(2);
    // Had this call been taken, 1 second would have ended the count-down. Seconds still at 6 and
    // the tick count still at 2 show that it was ignored as a whole, not just its text.
    popup->showMessage(QString(), 1);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->text(), QStringLiteral("kept"));
    EXPECT_EQ(popup->seconds(), 6);
    EXPECT_EQ(popup->tickCount(), 2);
    EXPECT_TRUE(popup->isCountingDown());
}

TEST_F(PopupTest, TextIsShownAsPlainText)
{
    const QString markup = QStringLiteral("<b>10.0.0.1</b> & <a href=\"x\">mask</a>");
    popup->showMessage(markup, 6);
    ASSERT_NE(messageLabel(), nullptr);
    // As plain text the tags appear as typed, so a message cannot format itself or add a link.
    EXPECT_EQ(messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(messageLabel()->text(), markup);
}

TEST_F(PopupTest, TitleIsLanguageText110)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("lang.xml"));
    {
        // The inner scope closes the file, which flushes the stream, before the table is loaded
        // from it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QTextStream out(&file);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<language>\n";
        // Entries count from 0, so number 110 reads "text 110", and 120 of them reach past it.
        for (int i = 0; i < 120; ++i)
            out << "<string>text " << i << "</string>\n";
        out << "</language>\n";
    }
    // The popup was built in SetUp, before this table existed, so the title must be looked up when
    // the message is shown. It is checked after the release, so the label has to keep its own
    // text.
    LanguageTable::create(path);
    popup->showMessage(QStringLiteral("x"), 6);
    LanguageTable::release();
    auto* title = popup->findChild<QLabel*>(QStringLiteral("msgpopuplab"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("text 110"));
}

TEST_F(PopupTest, FormTakesTheStyleSheetNamesAndFixedSize)
{
    // These are the object names a style sheet selects by; renaming a widget would silently lose
    // its style.
    for (const char* name : {"MainFrame", "TitleBarFrame", "msgpopuplab", "closebutton", "m_LabText"})
        EXPECT_NE(popup->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(popup->objectName(), QStringLiteral("ktclientmsgpopup"));
    EXPECT_EQ(popup->size(), QSize(320, 240));
    EXPECT_TRUE(popup->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(popup->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(popup->testAttribute(Qt::WA_TranslucentBackground));
}

struct CornerCase
{
    const char* name;
    QRect area;   // the available area of the screen under the mouse
    QRect end;    // where the 320 x 240 notice comes to rest
};

// The bottom right corner of that area, wholly inside it, and the slide starts
// just below the area's bottom edge.
TEST(PopupSlide, RisesFromBelowTheBottomEdgeIntoTheCorner)
{
    const QSize size(320, 240);
    // On the primary screen x is 1920 - 320 = 1600 and y is 1040 - 240 = 800. To the left and
    // above, negative origins are kept: -1600 + 1600 - 320 = -320. In the small area the same sum
    // gives x = 80 and y = 10, outside it, so the notice is held at the top left corner, 100 and
    // 50.
    const std::vector<CornerCase> cases = {
        {"primary", QRect(0, 0, 1920, 1040), QRect(1600, 800, 320, 240)},
        {"second screen to the right", QRect(1920, 0, 1280, 984), QRect(2880, 744, 320, 240)},
        {"screen left of and above the primary", QRect(-1600, -900, 1600, 870), QRect(-320, -270, 320, 240)},
        {"task bar on the left", QRect(48, 0, 1872, 1080), QRect(1600, 840, 320, 240)},
        {"area smaller than the notice", QRect(100, 50, 300, 200), QRect(100, 50, 320, 240)},
    };
    for (const CornerCase& c : cases) {
        const QRect end = ktclientmsgpopup::cornerGeometry(c.area, size);
        EXPECT_EQ(end, c.end) << c.name;
        // A notice larger than the area cannot lie inside it, so the last case skips this check.
        if (c.area.width() >= size.width() && c.area.height() >= size.height())
            EXPECT_TRUE(c.area.contains(end)) << c.name;
        const QRect start = ktclientmsgpopup::slideStartGeometry(c.area, end);
        // QRect::bottom() is the last row inside, 1039 for the primary screen, so one more is the
        // first row below. Only y differs from the end position; the slide is straight up.
        EXPECT_EQ(start, QRect(QPoint(end.x(), c.area.bottom() + 1), size)) << c.name;
    }
}

// The screen is the one under the mouse cursor.
TEST(PopupSlide, TheAreaIsTheScreenUnderTheCursor)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // Puts the cursor on a known screen first, since the result depends on where the mouse happens
    // to be.
    QCursor::setPos(screen->availableGeometry().center());
    EXPECT_EQ(ktclientmsgpopup::cursorScreenArea(), screen->availableGeometry());
}

TEST(PopupInstance, OneParentlessPopupForTheProcess)
{
    ktclientmsgpopup* popup = ktclientmsgpopup::GetInstance();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(ktclientmsgpopup::GetInstance(), popup);
    EXPECT_EQ(popup->parent(), nullptr);
    EXPECT_FALSE(popup->isVisible());
    // The default before any message has been shown. It holds because the other tests here never
    // touch the shared popup.
    EXPECT_EQ(popup->seconds(), 6);
}

} // namespace
