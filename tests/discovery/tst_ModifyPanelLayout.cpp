// No label of the modify-network panel is ever cut, pushed out or overlapped:
// in every edition (every panel variant in each shipped language) at the page
// widths of 1600x900 and 1920x1080 screens and at the one-row threshold, with
// the program's style sheet and fonts.
#include "app/AppFont.h"
#include "app/LanguageTable.h"
#include "discovery/SearchFrame.h"
#include "support/SettingsOverride.h"
#include "table/TableColumnSets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QVector>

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
    // (1542/1578 and 1862/1898: 1600 and 1920 less both side margins; 1580: the
    // one-row threshold.)
    const int widths[] = {1542, 1578, 1580, 1600, 1862, 1898, 1920};
    QVector<QFont> fonts;
    for (int edition = 0; edition <= TableColumnSets::lastEdition; ++edition)
        fonts.append(AppFont(edition).font());
    for (const QString& file : files) {
        LanguageTable::create(languages.filePath(file));
        // English in every edition; the other languages in one edition of each
        // panel variant (DNS fields, no media port, bold labels, taller groups,
        // restyled edits, coloured labels, the bundled font, padded addresses).
        QVector<int> editions;
        if (file == QLatin1String("ENU.xml")) {
            for (int edition = 0; edition <= TableColumnSets::lastEdition; ++edition)
                editions.append(edition);
        } else {
            editions = {0, 1, 6, 20, 31, 40, 43, 54, 57, 60};
        }
        for (const int edition : editions) {
            testutil::SettingsOverride settings(edition, 1);
            qApp->setFont(fonts.at(edition));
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
                        if (other != w && other->isVisibleTo(&page) && other->objectName().startsWith(QLatin1String("m_p"))) {
                            EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                                << file.toStdString() << " edition " << edition << " width " << width << ": "
                                << w->objectName().toStdString() << " overlaps " << other->objectName().toStdString();
                        }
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
