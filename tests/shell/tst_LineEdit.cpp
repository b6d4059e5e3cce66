// The length-limited user-name and password field.
#include "shell/LineEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {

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
    QKeyEvent accented(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xC3\xA9"));
    QApplication::sendEvent(&edit, &accented);
    EXPECT_EQ(edit.text(), QStringLiteral("ab"));
    QTest::keyClicks(&edit, QStringLiteral("~!:[1]"));
    EXPECT_EQ(edit.text(), QStringLiteral("ab~!:[1]"));
    EXPECT_EQ(edit.MaxLatin1Length(), 1000);
}

} // namespace
