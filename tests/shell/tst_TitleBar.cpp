// Title bar variants, the about window and the settings window.
#include "shell/AboutWindow.h"
#include "shell/BaseDialog.h"
#include "shell/LineEdit.h"
#include "shell/SettingsWindow.h"
#include "shell/TitleBarFrame.h"
#include "shell/VdMessageBox.h"
#include "ShellTestUtil.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using shelltest::EditionScope;
using shelltest::T;

namespace {

// Returns the actions in menu order, so comparing the result with a list of pointers checks which
// entries exist, their order and their identity, not just their texts. The bars handed in here are
// all built with true as the second argument.
QList<QAction*> menuEntries(const TitleBarFrame& bar)
{
    return bar.Menu()->actions();
}

TEST(TitleBar, MenuEntriesPerEdition)
{
    {
        // The scope is declared before the bar because the bar picks its entries while it is being
        // built. It is also destroyed after the bar, so the bar lives entirely under one edition.
        EditionScope scope(0);
        TitleBarFrame bar(nullptr, true);
        EXPECT_EQ(menuEntries(bar), (QList<QAction*>{bar.ProtocolAction(), bar.LanguageAction(), bar.AboutAction()}));
        EXPECT_EQ(bar.SettingsAction(), nullptr);
        EXPECT_TRUE(bar.ProtocolAction()->isVisible());
    }
    {
        EditionScope scope(65);
        TitleBarFrame bar(nullptr, true);
        EXPECT_EQ(menuEntries(bar), (QList<QAction*>{bar.ProtocolAction(), bar.LanguageAction(),
                                                     bar.SettingsAction(), bar.AboutAction()}));
    }
    {
        EditionScope scope(51);
        TitleBarFrame bar(nullptr, true);
        // An entry that the edition lacks is a null pointer, not a hidden action, so callers must
        // test it before use.
        EXPECT_EQ(bar.LanguageAction(), nullptr);
        EXPECT_EQ(menuEntries(bar), (QList<QAction*>{bar.ProtocolAction(), bar.AboutAction()}));
    }
    {
        EditionScope scope(34);
        TitleBarFrame bar(nullptr, true);
        // Here the protocol action exists and is still in the menu's reach, but starts hidden.
        // QAction visibility is a property of its own, so it can be checked without showing the
        // bar.
        EXPECT_FALSE(bar.ProtocolAction()->isVisible());
        bar.SetProtocolActionVisible(true);
        EXPECT_TRUE(bar.ProtocolAction()->isVisible());
    }
}

TEST(TitleBar, MaximiseAndRestoreButtonsPerEdition)
{
    // Editions 20 and 42 start with the restore button, 34 and 53 with the maximise button, and 0
    // has no maximise button at all.
    for (const int edition : {20, 42, 34, 53, 0}) {
        EditionScope scope(edition);
        TitleBarFrame bar(nullptr, true);
        if (edition == 0) {
            EXPECT_EQ(bar.MaxButton(), nullptr);
            continue;
        }
        const bool restoreFirst = edition == 20 || edition == 42;
        EXPECT_EQ(bar.RestoreVisible(), restoreFirst) << edition;
        // The bar is never shown, so isVisible() would be false for both buttons. isHidden()
        // reports only the explicit hide state, which is what tells the two apart.
        EXPECT_EQ(!bar.RestoreButton()->isHidden(), restoreFirst) << edition;
        EXPECT_EQ(!bar.MaxButton()->isHidden(), !restoreFirst) << edition;
        // Whichever button is on display, a click must emit the same Restore signal once and swap
        // the buttons.
        QSignalSpy restore(&bar, &TitleBarFrame::Restore);
        (restoreFirst ? bar.RestoreButton() : bar.MaxButton())->click();
        EXPECT_EQ(restore.count(), 1);
        EXPECT_EQ(bar.RestoreVisible(), !restoreFirst) << edition;
        // Emitting the signal by hand must flip the state without a click. For edition 20
        // RestoreVisible() goes from true to false with the click and back to true here.
        Q_EMIT bar.RestoreOrMax();
        EXPECT_EQ(bar.RestoreVisible(), restoreFirst) << edition;
    }
}

TEST(TitleBar, CloseAndMinimiseSignals)
{
    TitleBarFrame bar(nullptr, true);
    QSignalSpy close(&bar, &TitleBarFrame::CloseRequest);
    QSignalSpy min(&bar, &TitleBarFrame::MinReqest);
    bar.CloseButton()->click();
    bar.MinButton()->click();
    // An ASSERT, since at(0) on the next line needs a recorded signal to read from.
    ASSERT_EQ(close.count(), 1);
    // The close button sends -1 as the signal's argument.
    EXPECT_EQ(close.at(0).at(0).toInt(), -1);
    EXPECT_EQ(min.count(), 1);
}

TEST(TitleBar, LanguageAndProtocolActionsFollowTheSettings)
{
    shelltest::loadNumberedTexts();
    EditionScope scope(0, 1);
    VdAppSetting* s = VdAppSetting::GetInstance();
    // make_tuple copies the values, so the changes below do not touch the saved ones. The settings
    // object is shared by the whole process, so later tests would see whatever is left in it.
    const auto saved = std::make_tuple(s->allowedLanguages, s->languageNameTexts, s->protocols, s->protocol);
    s->allowedLanguages = {0, 1};
    // These are text numbers matched by position with allowedLanguages: language 0 is labelled
    // with text 89 and language 1 with text 93.
    s->languageNameTexts = {89, 93};
    s->protocols = {0, 1};
    s->protocol = 1;
    {
        TitleBarFrame bar(nullptr, true);
        ASSERT_EQ(bar.LanguageActions().size(), 2);
        EXPECT_EQ(bar.LanguageActions().at(0)->text(), T(89));
        EXPECT_EQ(bar.LanguageActions().at(1)->text(), T(93));
        EXPECT_TRUE(bar.LanguageActions().at(1)->isChecked());
        ASSERT_EQ(bar.ProtocolActions().size(), 2);
        // Protocol labels run against the order of their numbers: protocol 0 shows text 238 and
        // protocol 1 shows text 237.
        EXPECT_EQ(bar.ProtocolActions().at(0)->text(), T(238));
        EXPECT_EQ(bar.ProtocolActions().at(1)->text(), T(237));
        EXPECT_TRUE(bar.ProtocolActions().at(1)->isChecked());
        // A language event rebuilds the actions and keeps the current one checked.
        QAction* before = bar.LanguageActions().at(0);
        // postEvent takes ownership of the event, so it must come from new. sendPostedEvents then
        // delivers it at once, and only to this bar, without running an event loop.
        QCoreApplication::postEvent(&bar, new QEvent(SettingsEvent::LanguageChanged));
        QCoreApplication::sendPostedEvents(&bar);
        // The old pointer is only compared, never dereferenced, because the rebuild may have
        // deleted the action.
        EXPECT_NE(bar.LanguageActions().at(0), before);
        EXPECT_TRUE(bar.LanguageActions().at(1)->isChecked());
        EXPECT_FALSE(bar.LanguageActions().at(0)->isChecked());
        EXPECT_EQ(bar.ProtocolAction()->text(), T(135));
        EXPECT_EQ(bar.CloseButton()->toolTip(), T(9));
    }
    // std::tie builds a tuple of references, so this assignment writes the saved copies straight
    // back into the fields.
    std::tie(s->allowedLanguages, s->languageNameTexts, s->protocols, s->protocol) = saved;
}

TEST(TitleBar, MenuStillRebuildsAfterItWasShown)
{
    // Edition 51 has no language entry and 65 has one, so the rebuild is tried with and without
    // that submenu.
    for (const int edition : {51, 65}) {
        EditionScope scope(edition);
        TitleBarFrame bar(nullptr, true);
        bar.show();
        const QList<QAction*> before = menuEntries(bar);
        // The timer has to be started before the click, because the click does not return while
        // the popup is open. It fires inside the popup's own event loop and closes it; without it
        // the test would hang.
        QTimer::singleShot(50, [] {
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
        });
        bar.AboutButton()->click(); // pops the menu up; returns when it closes
        // A rebuild that added entries twice, dropped one or changed their order would fail here.
        EXPECT_EQ(menuEntries(bar), before) << edition;
        // The submenu must hold the same actions that the bar hands out, not ones left from an
        // earlier build.
        EXPECT_EQ(bar.ProtocolAction()->menu()->actions(), bar.ProtocolActions());
        if (bar.LanguageAction())
            EXPECT_EQ(bar.LanguageAction()->menu()->actions(), bar.LanguageActions());
    }
}

TEST(TitleBar, ThirdLanguageOfEditionTwentySwitchesTheFont)
{
    EditionScope scope(20);
    VdAppSetting* s = VdAppSetting::GetInstance();
    // Copies of the three lists that are replaced below; they are restored at the end through
    // std::tie.
    const auto saved = std::make_tuple(s->allowedLanguages, s->languageNameTexts, s->languageFiles);
    s->allowedLanguages = {0, 1, 2};
    s->languageNameTexts = {89, 94, 156};
    s->languageFiles = QStringList{QStringLiteral("a.xml"), QStringLiteral("b.xml"), QStringLiteral("c.xml")};
    // Choosing a language changes the font of the whole application, so the font is kept here and
    // set again after the bar is gone.
    const QFont appFont = QApplication::font();
    {
        TitleBarFrame bar(nullptr, true);
        // trigger() does what a user's choice in the menu does. Index 2 is the third language, the
        // one that brings in Meiryo.
        bar.LanguageActions().at(2)->trigger();
        EXPECT_EQ(QApplication::font().family(), QStringLiteral("Meiryo"));
        EXPECT_EQ(s->currentLanguage, 2);
        // Going back to the first language must also drop the special font, not just change the
        // language number.
        bar.LanguageActions().at(0)->trigger();
        EXPECT_NE(QApplication::font().family(), QStringLiteral("Meiryo"));
        EXPECT_EQ(s->currentLanguage, 0);
    }
    QApplication::setFont(appFont);
    std::tie(s->allowedLanguages, s->languageNameTexts, s->languageFiles) = saved;
}

TEST(TitleBar, SearchProtocolMenuFollowsTheSettings)
{
    EditionScope scope(42);
    VdAppSetting* s = VdAppSetting::GetInstance();
    const int saved = s->searchProtocol;
    TitleBarFrame bar(nullptr, true);
    ASSERT_EQ(bar.SearchProtoActions().size(), 2);
    EXPECT_TRUE(bar.SearchProtoActions().at(0)->isChecked());
    // Writing the field does not tell the bar anything; the ProtocolChanged event sent next makes
    // it read the setting again.
    s->searchProtocol = 1;
    QCoreApplication::postEvent(&bar, new QEvent(SettingsEvent::ProtocolChanged));
    QCoreApplication::sendPostedEvents(&bar);
    // Both actions are checked, so a bar that ticked the new one without clearing the old one
    // would fail.
    EXPECT_TRUE(bar.SearchProtoActions().at(1)->isChecked());
    EXPECT_FALSE(bar.SearchProtoActions().at(0)->isChecked());
    s->searchProtocol = saved;
}

TEST(TitleBar, DialogTitleWidthPerEdition)
{
    // Pairs of edition and expected minimum width of the title label.
    const std::pair<int, int> cases[] = {{16, 120}, {0, 150}, {63, 150}, {57, 240}, {60, 240}};
    for (const auto& c : cases) {
        EditionScope scope(c.first);
        // With false as the second argument the bar is the dialog variant, which shows a title and
        // has no about button.
        TitleBarFrame bar(nullptr, false);
        bar.SetTitle(QStringLiteral("A title"));
        EXPECT_EQ(bar.TitleLabel()->text(), QStringLiteral("A title"));
        EXPECT_EQ(bar.TitleLabel()->minimumWidth(), c.second) << c.first;
    }
    EditionScope scope(5);
    TitleBarFrame bar(nullptr, false);
    bar.SetTitle(QStringLiteral("x"));
    // Edition 5 sets no minimum, so the label keeps Qt's default of 0.
    EXPECT_EQ(bar.TitleLabel()->minimumWidth(), 0);
    EXPECT_EQ(bar.AboutButton(), nullptr);
}

// ---- about window ----

TEST(AboutWindow, TextPerEdition)
{
    shelltest::loadNumberedTexts();
    const QString v = QStringLiteral("2.1.0");
    // The numbered texts read as T plus their number, so "T32.1.0" is text 3 followed directly by
    // the version 2.1.0, not text 32.
    EXPECT_EQ(AboutWindow::Text(0, v), QStringLiteral("T32.1.0"));
    EXPECT_EQ(AboutWindow::Text(65, v), QStringLiteral("T32.1.0"));
    EXPECT_EQ(AboutWindow::Text(43, v), QStringLiteral("T0\n\nT32.1.0"));
    EXPECT_EQ(AboutWindow::Text(57, v), QStringLiteral("T32.1.0\n\nT295"));
    // Edition 32 ignores the version passed in: text 3 is followed by the fixed string 1.0.0.00.
    EXPECT_EQ(AboutWindow::Text(32, v), QStringLiteral("T2T0\n\nT31.0.0.00"));
    EXPECT_EQ(AboutWindow::Text(45, v), QStringLiteral("T2T0\n\nT32.1.0"));
    EXPECT_EQ(AboutWindow::Text(69, v), QStringLiteral("T2T0\n\nT32.1.0"));
    // Only the end is compared here, and only the start or a part for the next editions, so the
    // rest of those texts is not pinned down. Edition 10 also differs in putting blanks between
    // the parts.
    EXPECT_TRUE(AboutWindow::Text(10, v).endsWith(QStringLiteral("\n\nT2 T0\n\nT3 2.1.0")));
    EXPECT_TRUE(AboutWindow::Text(16, v).startsWith(QStringLiteral("T2T0\n\nT32.1.0\n\n")));
    EXPECT_TRUE(AboutWindow::Text(27, v).startsWith(QStringLiteral("T2T0\nT32.1.0\n")));
    EXPECT_TRUE(AboutWindow::Text(60, v).contains(QStringLiteral("<a href=\"T295\">")));
    // The version from config.xml never turns into markup.
    EXPECT_TRUE(AboutWindow::Text(60, QStringLiteral("<img src=x>")).contains(QStringLiteral("&lt;img")));
    // The flag has to agree with Text(): edition 60 returns a link in markup, while edition 0
    // returns text that must be shown literally.
    EXPECT_TRUE(AboutWindow::IsRichText(60));
    EXPECT_FALSE(AboutWindow::IsRichText(0));
    // TitleText returns the number of a text, not the text itself; 7 is the one edition 0 uses.
    EXPECT_EQ(AboutWindow::TitleText(16), 125);
    EXPECT_EQ(AboutWindow::TitleText(57), 294);
    EXPECT_EQ(AboutWindow::TitleText(0), 7);
    EXPECT_EQ(AboutWindow::BorderStyle(58), QStringLiteral("border:1px solid rgb(243,108,33);"));
    EXPECT_EQ(AboutWindow::BorderStyle(54), QStringLiteral("border:1px solid rgb(240, 240, 240);"));
    EXPECT_EQ(AboutWindow::BorderStyle(0), QStringLiteral("border:1px solid rgb(134, 134, 134);"));
}

TEST(AboutWindow, NoButtonsAndEscOrCloseEndsIt)
{
    shelltest::loadNumberedTexts();
    EditionScope scope(0);
    VdAppSetting::GetInstance()->version = QStringLiteral("9.9");
    // Each way of closing gets a fresh dialog, and both must give the same result.
    for (const bool useEsc : {true, false}) {
        const auto dialog = AboutWindow::Create(nullptr);
        auto* box = qobject_cast<VdMessageBox*>(dialog->Content());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->OkButton(), nullptr);
        EXPECT_NE(box->IconLabel(), nullptr);
        // Text 3 followed by the version set above, which shows that the window takes its version
        // from the settings.
        EXPECT_EQ(box->TextLabel()->text(), QStringLiteral("T39.9"));
        EXPECT_EQ(box->TextLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(dialog->TitleBar()->TitleLabel()->text(), T(7));
        BaseDialog* d = dialog.get();
        // exec() blocks, so the closing action is queued first and runs once the dialog's event
        // loop starts. Passing d as context drops the call if the dialog is destroyed before then.
        QTimer::singleShot(0, d, [d, useEsc] {
            if (useEsc)
                QTest::keyClick(d, Qt::Key_Escape);
            else
                d->TitleBar()->CloseButton()->click();
        });
        EXPECT_EQ(dialog->exec(), ResultCancelled);
    }
}

TEST(AboutWindow, BorderFramesOnlyTheDialog)
{
    EditionScope scope(58);
    const auto dialog = AboutWindow::Create(nullptr);
    // Qt style sheets also apply to child widgets, so a bare border rule would frame every child.
    // The #BaseDialog selector matches by object name, which is why the name is checked as well.
    EXPECT_EQ(dialog->styleSheet(), QStringLiteral("#BaseDialog{border:1px solid rgb(243,108,33);}"));
    EXPECT_EQ(dialog->objectName(), QStringLiteral("BaseDialog"));
    EXPECT_EQ(dialog->Content()->styleSheet(), QStringLiteral("border:none;"));
}

// ---- settings window ----

// Closes the message box that the window opens, and reports that it appeared.
void expectMessageBox(bool& seen)
{
    // Must be called before the click that may open a box, because that click blocks until the box
    // is closed. The flag is captured by reference, so it has to live until the timer has fired.
    QTimer::singleShot(0, [&seen] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            seen = true;
            // Rejecting the box ends its event loop and lets the blocked click return.
            modal->reject();
        }
    });
}

// The empty password is a password like any other: saved as it stands, no message.
TEST(SettingsWindow, TakesAnEmptyPassword)
{
    // Starts with text so that an empty value afterwards proves the callback was given one.
    QString got = QStringLiteral("untouched");
    int calls = 0;
    SettingsWindow window([&](const QString& p) {
        ++calls;
        got = p;
        return true;
    });
    QSignalSpy saved(&window, &SettingsWindow::saved);
    bool seen = false;
    expectMessageBox(seen);
    window.SaveButton()->click();
    // With no box there is no nested event loop, so the timer is still pending. Running it here
    // makes the check of seen meaningful and keeps it from firing after seen is gone.
    QCoreApplication::processEvents();
    EXPECT_FALSE(seen);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(got.isEmpty());
    EXPECT_EQ(saved.count(), 1);
}

TEST(SettingsWindow, AFailedSaveIsShownAndTheWindowStays)
{
    QString got;
    // Returning false stands for a save that did not work; the window must then show a message and
    // not emit saved.
    SettingsWindow window([&got](const QString& p) { got = p; return false; });
    QSignalSpy saved(&window, &SettingsWindow::saved);
    QTest::keyClicks(window.PasswordEdit(), QStringLiteral("Secret#1"));
    bool seen = false;
    expectMessageBox(seen);
    // The click returns only after the timer has closed the message box, so no extra event
    // processing is needed.
    window.SaveButton()->click();
    EXPECT_TRUE(seen);
    EXPECT_EQ(got, QStringLiteral("Secret#1"));
    EXPECT_EQ(saved.count(), 0);
}

TEST(SettingsWindow, ASuccessfulSaveClosesWithThePasswordAsTyped)
{
    QString got;
    SettingsWindow window([&got](const QString& p) { got = p; return true; });
    QSignalSpy saved(&window, &SettingsWindow::saved);
    // Punctuation such as colon, brackets and tilde must reach the callback unchanged.
    QTest::keyClicks(window.PasswordEdit(), QStringLiteral("a:b[1]~"));
    window.SaveButton()->click();
    EXPECT_EQ(got, QStringLiteral("a:b[1]~"));
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(window.PasswordEdit()->echoMode(), QLineEdit::Password);
}

TEST(SettingsWindow, TakesAnyTextAsTyped)
{
    // Blanks, Latin-1 letters and other scripts: nothing refused or changed.
    const QString typed = QStringLiteral("pass wörd ÆØ 密码 ключ");
    QString got;
    SettingsWindow window([&got](const QString& p) { got = p; return true; });
    // All characters in the string fit in one UTF-16 unit, so each QChar is a whole character. It
    // travels in the event's text, which is what the line edit inserts.
    for (const QChar c : typed) { // typed key by key, as a keyboard of any layout sends it
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(window.PasswordEdit(), &press);
    }
    // Checked before saving, so a failure tells whether the edit field or the save step changed
    // the text.
    EXPECT_EQ(window.PasswordEdit()->text(), typed);
    window.SaveButton()->click();
    EXPECT_EQ(got, typed);
}

TEST(SettingsWindow, SavesIntoConfigXmlOnlyWhenTheFileTakesIt)
{
    EditionScope scope(65);
    const QString path = VdAppSetting::ConfigDir().filePath(QStringLiteral("config.xml"));
    // Clears any file left over, so that the first save really finds none.
    QFile::remove(path);
    EXPECT_FALSE(SettingsWindow::SaveToSettings(QStringLiteral("abc"))); // no config.xml to write
    {
        // The block closes the file, which flushes it to disk before SaveToSettings opens it. It
        // has no Password element, so the save has to add one.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\"?>\n<Config>\n    <Company>65</Company>\n    <Version>1.0</Version>\n"
                "    <Protocol curpro=\"0\"/>\n</Config>\n");
    }
    EXPECT_TRUE(SettingsWindow::SaveToSettings(QStringLiteral("abc")));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("<Password>"));
    // The password must not stand in the file as plain text, although the element is there.
    EXPECT_FALSE(text.contains("abc"));
    EXPECT_EQ(VdAppSetting::GetInstance()->defaultPassword, QStringLiteral("abc"));
    // Closed before the next save, so that this open handle cannot get in the way of writing the
    // file.
    f.close();

    // The empty password goes into config.xml too and is what the next start reads.
    EXPECT_TRUE(SettingsWindow::SaveToSettings(QString()));
    EXPECT_TRUE(VdAppSetting::GetInstance()->defaultPassword.isEmpty());
    // The value in memory is spoiled on purpose: only a LoadConfig that really applies the empty
    // password from the file can clear it.
    VdAppSetting::GetInstance()->defaultPassword = QStringLiteral("stale");
    VdAppSetting::GetInstance()->LoadConfig();
    EXPECT_TRUE(VdAppSetting::GetInstance()->defaultPassword.isEmpty());
    // Later tests must not pick up this configuration.
    QFile::remove(path);
}

} // namespace
