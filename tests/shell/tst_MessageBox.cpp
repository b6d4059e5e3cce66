// Results of the message box and the dialog frame: OK confirms; Cancel, Esc
// and the title bar's close button never do.
#include "app/LanguageTable.h"
#include "shell/BaseDialog.h"
#include "shell/BaseDialogFrame.h"
#include "shell/TitleBarFrame.h"
#include "shell/VdMessageBox.h"
#include "ShellTestUtil.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs dialog.exec() and performs action on it once the event loop runs.
int execWith(BaseDialog& dialog, const std::function<void(BaseDialog&)>& action)
{
    // The zero-delay timer fires only once exec() below has started its event loop, so the action
    // meets a dialog that is already running. Starting the action before exec() would end a dialog
    // that is not yet open.
    QTimer::singleShot(0, &dialog, [&dialog, action] { action(dialog); });
    // A dialog that no action has ended returns 99 after five seconds, and the caller compares
    // that with the result it expects. The dialog is the timer's context object, so a timer still
    // pending when the dialog is destroyed never fires.
    QTimer::singleShot(5000, &dialog, [&dialog] { dialog.done(99); }); // never hang
    return dialog.exec();
}

void pressEsc(BaseDialog& d)
{
    // The key goes to the dialog itself, not to the focused child, so the dialog's own handling of
    // Esc is what gets tested.
    QTest::keyClick(&d, Qt::Key_Escape);
}

void clickClose(BaseDialog& d)
{
    d.TitleBar()->CloseButton()->click();
}

void clickOk(BaseDialog& d)
{
    // The cast is unchecked: use this only on a dialog built around a VdMessageBox that has an OK
    // button.
    static_cast<VdMessageBox*>(d.Content())->OkButton()->click();
}

void clickCancel(BaseDialog& d)
{
    // CancelButton() is null in ButtonOk mode, so the table below pairs this action with
    // ButtonOkCancel only.
    static_cast<VdMessageBox*>(d.Content())->CancelButton()->click();
}

// One way of leaving a message box and the result it must give; name only labels a failure.
struct ResultCase {
    const char* name;
    int buttons;
    std::function<void(BaseDialog&)> action;
    int expected;
};

TEST(VdMessageBox, ResultsOfEveryWayOut)
{
    const ResultCase cases[] = {
        {"ok/cancel: OK", VdMessageBox::ButtonOkCancel, clickOk, ResultConfirmed},
        {"ok/cancel: Cancel", VdMessageBox::ButtonOkCancel, clickCancel, ResultCancelled},
        {"ok/cancel: Esc", VdMessageBox::ButtonOkCancel, pressEsc, ResultCancelled},
        {"ok/cancel: close button", VdMessageBox::ButtonOkCancel, clickClose, ResultCancelled},
        {"ok: OK", VdMessageBox::ButtonOk, clickOk, ResultConfirmed},
        {"ok: Esc", VdMessageBox::ButtonOk, pressEsc, ResultCancelled},
        {"ok: close button", VdMessageBox::ButtonOk, clickClose, ResultCancelled},
        {"none: Esc", VdMessageBox::ButtonNone, pressEsc, ResultCancelled},
        {"none: close button", VdMessageBox::ButtonNone, clickClose, ResultCancelled},
    };
    for (const ResultCase& c : cases) {
        // The buttons are chosen in the constructor, so each case needs a new box and a new
        // dialog.
        auto* box = new VdMessageBox(QStringLiteral("question"), nullptr, c.buttons, VdMessageBox::IconWarning);
        BaseDialog dialog(box, QStringLiteral("title"));
        const int result = execWith(dialog, c.action);
        EXPECT_EQ(result, c.expected) << c.name;
        // IsConfirmed must agree with the raw result: true for ResultConfirmed and false for each
        // cancelled case, so callers can test either.
        EXPECT_EQ(IsConfirmed(result), c.expected == ResultConfirmed) << c.name;
    }
}

TEST(VdMessageBox, WindowCloseCountsAsCancel)
{
    auto* box = new VdMessageBox(QStringLiteral("q"), nullptr, VdMessageBox::ButtonOkCancel, 2);
    BaseDialog dialog(box, QString());
    // close() takes the route of a window-system close request, without the title bar's button or
    // a key press.
    EXPECT_EQ(execWith(dialog, [](BaseDialog& d) { d.close(); }), ResultCancelled);
}

TEST(VdMessageBox, ButtonsAndBarPerMode)
{
    // The numbered texts have to be loaded before a box is built, because the button captions are
    // compared with them below.
    shelltest::loadNumberedTexts();
    VdMessageBox ok(QStringLiteral("t"), nullptr, VdMessageBox::ButtonOk, VdMessageBox::IconInformation);
    // ASSERT stops the test here on null, since the pointer is dereferenced further down.
    ASSERT_NE(ok.OkButton(), nullptr);
    EXPECT_EQ(ok.CancelButton(), nullptr);
    ASSERT_NE(ok.ButtonBar(), nullptr);
    // The bar has no style of its own with a single button; the two-button box below gets a
    // background colour in its style sheet.
    EXPECT_TRUE(ok.ButtonBar()->styleSheet().isEmpty());
    EXPECT_EQ(ok.OkButton()->text(), shelltest::T(4));
    EXPECT_EQ(ok.OkButton()->minimumSize(), QSize(80, 25));

    VdMessageBox two(QStringLiteral("t"), nullptr, VdMessageBox::ButtonOkCancel, VdMessageBox::IconWarning);
    ASSERT_NE(two.CancelButton(), nullptr);
    EXPECT_EQ(two.CancelButton()->text(), shelltest::T(5));
    EXPECT_TRUE(two.ButtonBar()->styleSheet().contains(QStringLiteral("#dfe4ea")));

    // 7 is neither of the button modes used above and 9 is neither of the icons. Such values give
    // a box with no buttons, no bar and no icon, which still keeps its minimum size.
    VdMessageBox none(QStringLiteral("t"), nullptr, 7, 9);
    EXPECT_EQ(none.OkButton(), nullptr);
    EXPECT_EQ(none.CancelButton(), nullptr);
    EXPECT_EQ(none.ButtonBar(), nullptr);
    EXPECT_EQ(none.IconLabel(), nullptr);
    EXPECT_EQ(none.minimumSize(), QSize(250, 120));
}

TEST(VdMessageBox, DeviceTextIsShownAsPlainText)
{
    const QString fromDevice = QStringLiteral("<b>cam</b><img src=\"http://127.0.0.1/x\"><a href=\"x\">y</a>");
    VdMessageBox box(fromDevice, nullptr, VdMessageBox::ButtonOk, VdMessageBox::IconWarning);
    // The format is what proves that the tags stay visible characters. QLabel returns its source
    // text unchanged in rich-text mode too, so comparing text() alone would not show it.
    EXPECT_EQ(box.TextLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(box.TextLabel()->text(), fromDevice);
    EXPECT_FALSE(box.TextLabel()->openExternalLinks());
}

// The look expected of a box built under one edition; an empty string means that nothing is set.
struct LookCase {
    int edition;
    Qt::Alignment alignment;
    const char* textStyle;
    const char* buttonName;
    const char* buttonStyle;
};

TEST(VdMessageBox, EditionLook)
{
    const LookCase cases[] = {
        {0, Qt::AlignCenter, "", "", ""},
        {27, Qt::AlignLeft | Qt::AlignVCenter, "", "", ""},
        {54, Qt::AlignCenter, "color:rgb(240,240,240);", "", ""},
        {46, Qt::AlignCenter, "", "MessageButton", ""},
        {8, Qt::AlignCenter, "", "", "color:white;"},
    };
    for (const LookCase& c : cases) {
        // Declared before the box, so the box is built under this edition and destroyed before the
        // scope ends.
        shelltest::EditionScope scope(c.edition);
        VdMessageBox box(QStringLiteral("t"), nullptr, VdMessageBox::ButtonOkCancel, 0);
        EXPECT_EQ(box.TextLabel()->alignment(), c.alignment) << c.edition;
        EXPECT_EQ(box.TextLabel()->styleSheet(), QString::fromLatin1(c.textStyle)) << c.edition;
        EXPECT_EQ(box.OkButton()->objectName(), QString::fromLatin1(c.buttonName)) << c.edition;
        EXPECT_EQ(box.CancelButton()->styleSheet(), QString::fromLatin1(c.buttonStyle)) << c.edition;
    }
}

TEST(BaseDialog, TitleStylePerEdition)
{
    // The ".QLabel" selector limits a colour to plain QLabel objects. Edition 46 has a bare
    // declaration instead, which applies to the title bar and its children. Editions 0 and 57
    // share the white style.
    EXPECT_EQ(BaseDialog::TitleStyleSheet(58), QStringLiteral(".QLabel{color:rgb(222,31,38);}"));
    EXPECT_EQ(BaseDialog::TitleStyleSheet(15), QStringLiteral(".QLabel{color:black;}"));
    EXPECT_EQ(BaseDialog::TitleStyleSheet(46), QStringLiteral("color:black;"));
    EXPECT_EQ(BaseDialog::TitleStyleSheet(0), QStringLiteral(".QLabel{color:white;}"));
    EXPECT_EQ(BaseDialog::TitleStyleSheet(57), QStringLiteral(".QLabel{color:white;}"));

    // The dialog takes no edition argument and styles its bar by the current one, so the scope has
    // to come first.
    shelltest::EditionScope scope(58);
    BaseDialog dialog(new QWidget, QStringLiteral("Title"));
    EXPECT_EQ(dialog.TitleBar()->styleSheet(), BaseDialog::TitleStyleSheet(58));
    EXPECT_EQ(dialog.TitleBar()->TitleLabel()->text(), QStringLiteral("Title"));
    EXPECT_EQ(dialog.TitleBar()->height(), 25);
}

// A content that reports results through doneRequest.
class ResultContent final : public BaseDialogFrame
{
public:
    // Emitting the signal ends a running dialog: exec() returns r, and o can be read from
    // ResultObject() afterwards only if r was ResultAccepted.
    void report(ResultType r, QObject* o) { Q_EMIT doneRequest(r, o); }
};

TEST(BaseDialog, KeepsTheResultObjectOnlyForResultOne)
{
    // Lives outside both blocks, so it outlasts the dialogs that are handed its address.
    QObject result;
    {
        auto* content = new ResultContent;
        BaseDialog dialog(content, QString());
        EXPECT_EQ(execWith(dialog, [&](BaseDialog&) { content->report(ResultAccepted, &result); }),
                  ResultAccepted);
        EXPECT_EQ(dialog.ResultObject(), &result);
    }
    {
        auto* content = new ResultContent;
        BaseDialog dialog(content, QString());
        EXPECT_EQ(execWith(dialog, [&](BaseDialog&) { content->report(ResultConfirmed, &result); }),
                  ResultConfirmed);
        // The same pointer was reported as in the first block, but with ResultConfirmed the dialog
        // drops it.
        EXPECT_EQ(dialog.ResultObject(), nullptr);
    }
}

TEST(BaseDialog, AContentsOwnOkDiffersFromEscAndClose)
{
    // A first-password style content: its OK confirms; leaving it any other way does not.
    const std::function<void(ResultContent*, BaseDialog&)> ways[] = {
        [](ResultContent* c, BaseDialog&) { c->report(ResultConfirmed, nullptr); },
        [](ResultContent*, BaseDialog& d) { pressEsc(d); },
        [](ResultContent*, BaseDialog& d) { clickClose(d); },
    };
    // Matches ways by index; a new way needs its result here and a higher loop bound below.
    const int expected[] = {ResultConfirmed, ResultCancelled, ResultCancelled};
    for (int i = 0; i < 3; ++i) {
        auto* content = new ResultContent;
        BaseDialog dialog(content, QString());
        const int result = execWith(dialog, [&](BaseDialog& d) { ways[i](content, d); });
        EXPECT_EQ(result, expected[i]) << i;
        EXPECT_EQ(IsConfirmed(result), i == 0) << i;
    }
}

TEST(BaseDialog, FileDialogContentEndsWithItsOwnResult)
{
    auto* files = new QFileDialog;
    // Keeps the file dialog a Qt widget that can sit inside another dialog; a native one could not
    // be embedded.
    files->setOption(QFileDialog::DontUseNativeDialog);
    BaseDialog dialog(files, QString());
    EXPECT_GE(files->minimumWidth(), 620);
    EXPECT_GE(files->minimumHeight(), 420);
    // QFileDialog declares done() protected, while QDialog has it public and virtual. Calling
    // through the base type compiles and still reaches the override. The outer exec() then returns
    // the file dialog's own code, 1 for Accepted.
    EXPECT_EQ(execWith(dialog, [files](BaseDialog&) { static_cast<QDialog*>(files)->done(QDialog::Accepted); }), 1);
}

TEST(BaseDialog, DraggingTheTitleBarMovesTheDialog)
{
    BaseDialog dialog(new QWidget, QStringLiteral("t"));
    dialog.move(100, 100);
    dialog.show();
    TitleBarFrame* bar = dialog.TitleBar();
    // The spy must be connected before the mouse events, or the request would be missed.
    QSignalSpy moves(bar, &TitleBarFrame::TitleMoveRequest);
    const QPoint press(40, 10);
    QTest::mousePress(bar, Qt::LeftButton, {}, press);
    // For a bar at the dialog's corner (100,100), the pointer is at (160,130). Taking away the
    // press point (40,10) asks for the corner (120,120), a move of 20 by 20, equal to the drag
    // from (40,10) to (60,30).
    const QPoint pointer = bar->mapToGlobal(QPoint(60, 30));
    // Built by hand so that it carries the global position and a held left button. The button
    // argument is NoButton because no button changes state in a move.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 30), QPointF(pointer), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(bar, &move);
    ASSERT_EQ(moves.count(), 1);
    // The pressed point stays under the pointer: the corner moves by the drag.
    EXPECT_EQ(moves.at(0).at(0).toPoint(), pointer - press);
    EXPECT_EQ(dialog.pos(), moves.at(0).at(0).toPoint());
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(60, 30));
}

} // namespace
