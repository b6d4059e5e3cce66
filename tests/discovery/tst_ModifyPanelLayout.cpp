// No label of the modify-network panel is ever cut: in every edition, every
// shipped language and at the page widths of 1600x900 and 1920x1080 screens
// (and around the one-row threshold), with the program's style sheet and font.
#include "app/AppFont.h"
#include "app/LanguageTable.h"
#include "discovery/SearchFrame.h"
#include "support/SettingsOverride.h"
#include "table/TableColumnSets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>

namespace {

QString appStyleSheet()
{
    QFile sheet(QStringLiteral(":/qss/Resource/Tarnwick.qss"));
    return sheet.open(QIODevice::ReadOnly) ? QString::fromUtf8(sheet.readAll()) : QString();
}

} // namespace

TEST(ModifyPanelLayout, NoLabelIsCutInAnyEditionLanguageOrCommonWidth)
{
    const QString sheet = appStyleSheet();
    ASSERT_FALSE(sheet.isEmpty()) << "the style sheet is compiled in";
    qApp->setStyleSheet(sheet);
    const QDir languages(QStringLiteral(KT_SOURCE_DIR "/Resource/program/Language"));
    const QStringList files = languages.entryList({QStringLiteral("*.xml")}, QDir::Files);
    ASSERT_TRUE(files.contains(QStringLiteral("ENU.xml")));
    // Page widths: a maximised window of 1600 or 1920 pixels less its side
    // margins (10 or 28 pixels each), and the one-row threshold itself.
    const int widths[] = {1540, 1542, 1578, 1579, 1580, 1600, 1862, 1864, 1898, 1900, 1920};
    for (const QString& file : files) {
        LanguageTable::create(languages.filePath(file));
        for (int edition = 0; edition <= TableColumnSets::lastEdition; ++edition) {
            testutil::SettingsOverride settings(edition, 1);
            qApp->setFont(AppFont(edition).font());
            // Inside the main window the page gets the width there is, also
            // below its minimum: a window that holds it at a fixed width.
            QWidget window;
            window.setFixedSize(1920, 700);
            SearchFrame page(&window);
            page.ShowModifyPanel(true);
            window.show();
            for (const int width : widths) {
                page.setGeometry(0, 0, width, 700);
                ASSERT_EQ(page.width(), width);
                for (int i = 0; i < 3; ++i)
                    QApplication::processEvents();
                // Nothing of the panel pushed out of its group box, nor a group box out of the panel.
                QWidget* panel = page.findChild<QWidget*>(QStringLiteral("SearchFrameBottom"));
                ASSERT_NE(panel, nullptr);
                for (QWidget* w : panel->findChildren<QWidget*>()) {
                    if (!w->isVisibleTo(&page) || !w->objectName().startsWith(QLatin1String("m_p")))
                        continue;
                    EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
                        << file.toStdString() << " edition " << edition << " width " << width << ": "
                        << w->objectName().toStdString() << " lies outside "
                        << w->parentWidget()->objectName().toStdString();
                    for (QWidget* other : w->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
                        if (other != w && other->isVisibleTo(&page) && other->objectName().startsWith(QLatin1String("m_p")))
                            EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                                << file.toStdString() << " edition " << edition << " width " << width << ": "
                                << w->objectName().toStdString() << " overlaps " << other->objectName().toStdString();
                    }
                }
                for (QLabel* label : page.findChildren<QLabel*>()) {
                    if (!label->isVisibleTo(&page) || !label->objectName().startsWith(QLatin1String("m_pLab")))
                        continue;
                    const QSize need = label->sizeHint();
                    EXPECT_TRUE(label->width() >= need.width() && label->height() >= need.height())
                        << file.toStdString() << " edition " << edition << " width " << width << ": "
                        << label->objectName().toStdString() << " \"" << label->text().toStdString() << "\" has "
                        << label->width() << "x" << label->height() << ", needs " << need.width() << "x"
                        << need.height();
                }
            }
        }
    }
    qApp->setStyleSheet(QString());
}
