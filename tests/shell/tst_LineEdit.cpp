// The length-limited user-name and password field.
#include "shell/LineEdit.h"

#include "shell/ktclientmsgpopup.h"
#include "support/NumberedLanguage.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Checks how a length-limited field treats typed, pasted and code-set text, and how it reports
// input it cut or refused. User edits over the limit lose characters just before the cursor, while
// setText is neither cut nor reported. A cut also leaves a pending mark on the field, which a
// later batch can collect through the parent widget. The tests share the application clipboard and
// the single message popup, so each one sets the clipboard before pasting, and the notice test
// resets the popup before each case.
TEST(LineEdit, TypingBeyondTheLimitRemovesTheNewCharacter)
{
    LineEdit edit(nullptr, 1000);
    edit.setText(QString(1000, QLatin1Char('a')));
    edit.setCursorPosition(400);
    QTest::keyClick(&edit, Qt::Key_B);
    EXPECT_EQ(edit.text(), QString(1000, QLatin1Char('a')));
    EXPECT_EQ(edit.cursorPosition(), 400);
}

TEST(LineEdit, TypingWithinTheLimitIsKept)
{
    // Of "ef" only the "e" fits: it brings the text to the limit of 5, and "f" is then dropped as
    // the sixth character.
    LineEdit edit(nullptr, 5);
    QTest::keyClicks(&edit, QStringLiteral("abcd"));
    EXPECT_EQ(edit.text(), QStringLiteral("abcd"));
    QTest::keyClicks(&edit, QStringLiteral("ef"));
    EXPECT_EQ(edit.text(), QStringLiteral("abcde"));
}

TEST(LineEdit, PasteOvershootLosesTheCharactersBeforeTheCursor)
{
    LineEdit edit(nullptr, 1000);
    QString pasted;
    // The running alphabet shows which characters were lost, which a fill of one letter could not.
    // After the paste the cursor stands at 1005, and the 5 characters before it go.
    for (int i = 0; i < 1005; ++i)
        pasted.append(QLatin1Char('a' + i % 26));
    QApplication::clipboard()->setText(pasted);
    edit.paste();
    EXPECT_EQ(edit.text(), pasted.left(1000));

    // Pasting into the middle trims the end of the pasted run, before the cursor.
    LineEdit mid(nullptr, 6);
    mid.setText(QStringLiteral("abcd"));
    mid.setCursorPosition(2);
    QApplication::clipboard()->setText(QStringLiteral("XYZ"));
    // The paste first gives "abXYZcd" with the cursor at 5. One character is over the limit of 6,
    // so the "Z" before the cursor goes and the cursor steps back to 4; the old "cd" survives.
    mid.paste();
    EXPECT_EQ(mid.text(), QStringLiteral("abXYcd"));
    EXPECT_EQ(mid.cursorPosition(), 4);
}

TEST(LineEdit, TextFromCodeIsNotTrimmed)
{
    LineEdit edit(nullptr, 10);
    edit.setText(QString(25, QLatin1Char('x')));
    EXPECT_EQ(edit.text().size(), 25);
}

TEST(LineEdit, SpacesAndAccentedLettersCannotBeTyped)
{
    LineEdit edit(nullptr, 1000);
    QTest::keyClicks(&edit, QStringLiteral("a b"));
    EXPECT_EQ(edit.text(), QStringLiteral("ab"));
    // The event carries text but no usable key code, so the field has to judge the text itself.
    QKeyEvent accented(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xC3\xA9"));
    QApplication::sendEvent(&edit, &accented);
    EXPECT_EQ(edit.text(), QStringLiteral("ab"));
    QTest::keyClicks(&edit, QStringLiteral("~!:[1]"));
    EXPECT_EQ(edit.text(), QStringLiteral("ab~!:[1]"));
    EXPECT_EQ(edit.MaxLatin1Length(), 1000);
}

// Nothing typed is lost without a word: each edit that cuts or refuses input
// shows a notice at once (with the limit when it cut), and the cut stays
// pending for the batch until it is acknowledged, the user empties the field
// or code sets the text.
TEST(LineEdit, LostInputIsToldAtOnce)
{
    // The expected notices are built from this table, so the test stops here if it cannot be
    // loaded.
    ASSERT_TRUE(testutil::loadNumberedLanguage({{LineEdit::TrimmedText, QStringLiteral("cut at %1")}}, 800));
    enum class Action { Type, Paste, SetText };
    struct Case
    {
        const char* name;
        int limit;
        const char* before;
        Action action;
        QString input;
        QString after;
        // Doubles as the id that inputLost must carry; any value but 0 also means exactly one
        // signal.
        int notice;     // 0: none
        bool pending;   // a trim the batch has not told yet
    };
    const QString longText(300, QLatin1Char('p'));
    // Typed input is judged key by key, but a paste holding one refused character is dropped
    // whole: "ab" stays as it was, and nothing counts as trimmed.
    const Case cases[] = {
        {"typed within the limit", 16, "", Action::Type, QStringLiteral("Secret1"), QStringLiteral("Secret1"), 0, false},
        {"typed beyond the limit", 4, "abcd", Action::Type, QStringLiteral("e"), QStringLiteral("abcd"),
         LineEdit::TrimmedText, true},
        {"pasted beyond the limit", 16, "", Action::Paste, longText, longText.left(16), LineEdit::TrimmedText, true},
        {"typed space", 16, "ab", Action::Type, QStringLiteral(" "), QStringLiteral("ab"), LineEdit::RefusedText, false},
        {"typed accented letter", 16, "ab", Action::Type, QString::fromUtf8("\xC3\xA4"), QStringLiteral("ab"),
         LineEdit::RefusedText, false},
        {"pasted accented letter", 16, "ab", Action::Paste, QString::fromUtf8("P\xC3\xA4sswort1!"), QStringLiteral("ab"),
         LineEdit::RefusedText, false},
        {"set from code beyond the limit", 4, "", Action::SetText, QStringLiteral("abcdef"), QStringLiteral("abcdef"), 0,
         false},
        {"set from code outside ASCII", 16, "", Action::SetText, QString::fromUtf8("\xC3\xA4"), QString::fromUtf8("\xC3\xA4"),
         0, false},
    };
    ktclientmsgpopup* popup = ktclientmsgpopup::GetInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        popup->closeNow();
        // The popup is one shared object. This marker text shows whether a case replaced it, so
        // that "no notice" can be checked as well.
        popup->showMessage(QStringLiteral("earlier"), 6);
        LineEdit edit(nullptr, c.limit);
        edit.setText(QString::fromLatin1(c.before));
        edit.setCursorPosition(edit.text().size());
        // The spy starts after the field has been filled, so it counts only what the action below
        // causes.
        QSignalSpy lost(&edit, &LineEdit::inputLost);
        switch (c.action) {
        case Action::Type: {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, c.input);
            QApplication::sendEvent(&edit, &key);
            break;
        }
        case Action::Paste:
            QApplication::clipboard()->setText(c.input);
            edit.paste();
            break;
        case Action::SetText:
            edit.setText(c.input);
            break;
        }
        // Lets posted events run before the popup is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(edit.text(), c.after);
        // An assertion rather than an expectation, because lost.first() below needs an entry.
        ASSERT_EQ(lost.count(), c.notice ? 1 : 0);
        if (c.notice) {
            EXPECT_EQ(lost.first().first().toInt(), c.notice);
            // Only the trim notice has a place for the limit: with limit 4 it reads "cut at 4".
            // The refusal text is compared as loaded.
            const QString expected = c.notice == LineEdit::TrimmedText ? QStringLiteral("cut at %1").arg(c.limit)
                                                                       : testutil::numberedText(c.notice);
            EXPECT_EQ(popup->text(), expected);
        } else {
            EXPECT_EQ(popup->text(), QStringLiteral("earlier")) << "no notice";
        }
        EXPECT_EQ(edit.hasUnseenTrim(), c.pending);
    }
    popup->closeNow();
}

TEST(LineEdit, APendingTrimEndsOnceToldEmptiedOrReplacedByCode)
{
    enum class End { Acknowledged, TakenForABatch, Emptied, SetFromCode };
    for (End end : {End::Acknowledged, End::TakenForABatch, End::Emptied, End::SetFromCode}) {
        SCOPED_TRACE(int(end));
        QWidget page;
        auto* edit = new LineEdit(&page, 4);
        // A second field on the same page shows that the pending mark belongs to one field and is
        // not shared.
        auto* other = new LineEdit(&page, 8);
        QApplication::clipboard()->setText(QStringLiteral("abcdefgh"));
        edit->paste();
        ASSERT_TRUE(edit->hasUnseenTrim());
        EXPECT_FALSE(other->hasUnseenTrim());
        switch (end) {
        case End::Acknowledged:
            edit->acknowledgeTrim();
            break;
        case End::TakenForABatch:
            // Searches the fields under the page and returns the limit of the one that was cut,
            // here 4. Taking it clears the mark, so the second call returns 0.
            EXPECT_EQ(LineEdit::takeUnseenTrim(&page), 4);
            EXPECT_EQ(LineEdit::takeUnseenTrim(&page), 0) << "told once";
            break;
        case End::Emptied:
            edit->selectAll();
            // Backspace on the full selection empties the field as a user edit, a different path
            // from setText below.
            QTest::keyClick(edit, Qt::Key_Backspace);
            break;
        case End::SetFromCode:
            edit->setText(QStringLiteral("ab"));
            break;
        }
        EXPECT_FALSE(edit->hasUnseenTrim());
    }
}

} // namespace
