// The OSD page's two arrangements: one row per group from 1580 pixels of page
// width on, a two-row grid each below it; at the widths of 1600x900 and
// 1920x1080 screens and at the threshold, in every shipped language, no
// label of the form is cut and nothing leaves its group or overlaps.
#include "app/AppFont.h"
#include "app/LanguageTable.h"
#include "pages/OSDConfig.h"
#include "support/SettingsOverride.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>

#include <map>
#include <utility>

namespace {

QString appStyleSheet()
{
    QFile sheet(QStringLiteral(":/qss/Resource/Tarnwick.qss"));
    return sheet.open(QIODevice::ReadOnly) ? QString::fromUtf8(sheet.readAll()) : QString();
}

// Every widget of the group inside it, none over another, every label whole.
void expectTidy(OSDConfig& page, QGroupBox* group, const std::string& where)
{
    const QList<QWidget*> children = group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* w : children) {
        if (!w->isVisibleTo(&page))
            continue;
        EXPECT_TRUE(group->rect().contains(w->geometry()))
            << where << ": " << w->objectName().toStdString() << " lies outside " << group->objectName().toStdString();
        for (QWidget* other : children) {
            if (other != w && other->isVisibleTo(&page))
                EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                    << where << ": " << w->objectName().toStdString() << " overlaps " << other->objectName().toStdString();
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            const QSize need = label->sizeHint();
            EXPECT_TRUE(label->width() >= need.width() && label->height() >= need.height())
                << where << ": " << label->objectName().toStdString() << " \"" << label->text().toStdString()
                << "\" has " << label->width() << "x" << label->height() << ", needs " << need.width() << "x"
                << need.height();
        }
    }
}

} // namespace

TEST(OsdPageLayout, OneRowFromTheThresholdOnAndNothingCutAtCommonWidths)
{
    const QString sheet = appStyleSheet();
    ASSERT_FALSE(sheet.isEmpty()) << "the style sheet is compiled in";
    qApp->setStyleSheet(sheet);
    const QDir languages(QStringLiteral(KT_SOURCE_DIR "/Resource/program/Language"));
    const QStringList files = languages.entryList({QStringLiteral("*.xml")}, QDir::Files);
    ASSERT_TRUE(files.contains(QStringLiteral("ENU.xml")));
    // Page widths: 1600 and 1920 less the window's side margins, the
    // threshold and one pixel below it.
    const int widths[] = {1542, 1578, 1579, 1580, 1600, 1862, 1898, 1920};
    for (const QString& file : files) {
        LanguageTable::create(languages.filePath(file));
        for (const int edition : {0, 54, 57}) {
            testutil::SettingsOverride settings(edition, 0);
            qApp->setFont(AppFont(edition).font());
            QWidget window;
            window.setFixedSize(1920, 700);
            OSDConfig page(&window);
            EXPECT_EQ(page.layoutMode(), OSDConfig::LayoutRows) << "one row before the first resize";
            window.show();
            for (const int width : widths) {
                page.setGeometry(0, 0, width, 700);
                ASSERT_EQ(page.width(), width);
                for (int i = 0; i < 3; ++i)
                    QApplication::processEvents();
                const std::string where =
                    file.toStdString() + " edition " + std::to_string(edition) + " width " + std::to_string(width);
                EXPECT_EQ(page.layoutMode(), width < 1580 ? OSDConfig::LayoutGrids : OSDConfig::LayoutRows) << where;
                // Grid: the date's position sits below the name's; rows: beside it.
                if (width < 1580) {
                    EXPECT_GT(page.m_pLabDateX->y(), page.m_pLabX->y()) << where;
                    EXPECT_EQ(page.m_pLabDateX->x(), page.m_pLabX->x()) << where;
                    EXPECT_GT(page.m_pLabPassword->y(), page.m_pLabUserName->y()) << where;
                } else {
                    EXPECT_EQ(page.m_pLabDateX->y(), page.m_pLabX->y()) << where;
                    EXPECT_GT(page.m_pLabDateX->x(), page.m_SldY->x()) << where;
                    EXPECT_EQ(page.m_pLabPassword->y(), page.m_pLabUserName->y()) << where;
                }
                expectTidy(page, page.m_pGroupUserInfo, where);
                expectTidy(page, page.m_pGroupOSDInfo, where);
            }
        }
    }
    qApp->setStyleSheet(QString());
}

// The four position labels are texts of the language in use, in every shipped
// language, and each language has its own words for them.
TEST(OsdPageLayout, PositionLabelsComeFromTheLanguageFile)
{
    const QDir languages(QStringLiteral(KT_SOURCE_DIR "/Resource/program/Language"));
    const QStringList files = languages.entryList({QStringLiteral("*.xml")}, QDir::Files);
    ASSERT_EQ(files.size(), 6);
    testutil::SettingsOverride settings(0, 0);
    std::map<QString, QStringList> shown;
    for (const QString& file : files) {
        LanguageTable::create(languages.filePath(file));
        OSDConfig page;
        const std::pair<QLabel*, int> labels[] = {
            {page.m_pLabX, 700}, {page.m_pLabY, 701}, {page.m_pLabDateX, 702}, {page.m_pLabdateY, 703}};
        for (const auto& [label, text] : labels) {
            EXPECT_FALSE(LanguageTable::text(text).isEmpty()) << file.toStdString() << " text " << text;
            EXPECT_EQ(label->text(), LanguageTable::text(text)) << file.toStdString() << " text " << text;
            shown[file].append(label->text());
        }
    }
    for (const char* file : {"CHS.xml", "CHT.xml", "POLISH.xml", "SWE.xml"})
        EXPECT_NE(shown[QString::fromLatin1(file)], shown[QStringLiteral("ENU.xml")]) << file;
}
