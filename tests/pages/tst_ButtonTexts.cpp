// Button texts under the application style sheet: in every shipped language
// each action button of the picture pages keeps a margin on both sides of its
// text, so no text runs from edge to edge (the longest: Polish "Synchronizuj
// czas"), and the tool bar's page tabs show their whole titles.
#include "app/AppFont.h"
#include "app/LanguageTable.h"
#include "pages/OSDConfig.h"
#include "pages/StreamConfigFrame.h"
#include "shell/ToolBarFrame.h"
#include "support/SettingsOverride.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QPushButton>

#include <functional>
#include <memory>

namespace {

QString appStyleSheet()
{
    QFile sheet(QStringLiteral(":/qss/Resource/Tarnwick.qss"));
    return sheet.open(QIODevice::ReadOnly) ? QString::fromUtf8(sheet.readAll()) : QString();
}

struct PageCase
{
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
};

TEST(ButtonTexts, EveryActionButtonKeepsAMarginAroundItsText)
{
    const QString sheet = appStyleSheet();
    ASSERT_FALSE(sheet.isEmpty()) << "the style sheet is compiled in";
    qApp->setStyleSheet(sheet);
    qApp->setFont(AppFont(0).font());
    testutil::SettingsOverride settings(0, 0);
    const QDir languages(QStringLiteral(KT_SOURCE_DIR "/Resource/program/Language"));
    const QStringList files = languages.entryList({QStringLiteral("*.xml")}, QDir::Files);
    ASSERT_EQ(files.size(), 6);
    const PageCase pages[] = {
        {"stream", [] { return std::unique_ptr<QWidget>(new StreamConfigFrame); }},
        {"OSD", [] { return std::unique_ptr<QWidget>(new OSDConfig); }},
    };
    constexpr int kMarginEachSide = 6;
    for (const QString& file : files) {
        LanguageTable::create(languages.filePath(file));
        for (const PageCase& p : pages) {
            std::unique_ptr<QWidget> page = p.make();
            page->resize(1920, 700);
            page->show();
            QApplication::processEvents();
            int buttons = 0;
            for (QPushButton* b : page->findChildren<QPushButton*>()) {
                if (!b->isVisibleTo(page.get()) || b->text().isEmpty())
                    continue;
                ++buttons;
                const int text = QFontMetrics(b->font()).horizontalAdvance(b->text());
                EXPECT_GE(b->width(), text + 2 * kMarginEachSide)
                    << file.toStdString() << " " << p.name << " \"" << b->text().toStdString() << "\": " << b->width()
                    << " px for " << text << " px of text";
            }
            EXPECT_GE(buttons, 2) << file.toStdString() << " " << p.name;
        }
        // The tool bar's page tabs (a picture of their own, no margin of the
        // buttons) still show their whole title.
        ToolBarFrame toolBar(nullptr);
        toolBar.resize(1920, 60);
        toolBar.show();
        QApplication::processEvents();
        int tabs = 0;
        for (QPushButton* b : toolBar.findChildren<QPushButton*>(QStringLiteral("PageTabButton"))) {
            if (!b->isVisibleTo(&toolBar) || b->text().isEmpty())
                continue;
            ++tabs;
            // What the title needs under the style sheet, its padding included.
            EXPECT_GE(b->width(), b->sizeHint().width())
                << file.toStdString() << " tab \"" << b->text().toStdString() << "\"";
        }
        EXPECT_GT(tabs, 3) << file.toStdString();
    }
    LanguageTable::release();
    qApp->setStyleSheet(QString());
}

} // namespace
