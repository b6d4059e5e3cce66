// The program folder the build puts next to the executable: config.xml
// template, English language file, Qt translations and compiled-in resources.
#include "app/EditionTable.h"
#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "support/ConfigFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

// QStringLiteral needs a string literal, so KT_BINARY_DIR must expand to a quoted path. The tests
// then look in that one folder, whatever the working directory is.
const QString kProgramDir = QStringLiteral(KT_BINARY_DIR);

TEST(ProgramFolder, TemplateLoadsAsEdition0InEnglish)
{
    // With the config folder emptied, LoadConfig finds no user file and falls back on the template
    // in programDir, which must therefore be set before the call.
    testutil::clearConfigDir();
    VdAppSetting s;
    s.programDir = kProgramDir;
    s.LoadConfig();
    EXPECT_EQ(s.edition, 0);
    EXPECT_EQ(s.allowedLanguages, (QVector<qint32>{0, 1}));
    EXPECT_EQ(s.languageFiles.value(0), QString("ENU.xml"));
    EXPECT_EQ(s.protocols, (QVector<qint32>{0, 1}));
    EXPECT_EQ(s.languageFilePath(), kProgramDir + "/Language/ENU.xml");
    // An empty log shows that LoadConfig met nothing it had to report about the template or the
    // language file.
    EXPECT_TRUE(testutil::readFile(s.logFilePath()).isEmpty());
    // The template holds both anchors the saver needs.
    const QByteArray text = testutil::readFile(kProgramDir + "/config.xml");
    EXPECT_TRUE(text.contains("cursel=\""));
    EXPECT_TRUE(text.contains("curpro=\""));
    // A new Password element is placed between the closing Version tag and the Protocol tag, so
    // the template has to hold them in this order.
    EXPECT_LT(text.indexOf("</Version>"), text.indexOf("<Protocol"));
}

TEST(ProgramFolder, EnglishFileHoldsEveryTextTheProgramNames)
{
    QStringList texts;
    ASSERT_TRUE(LanguageTable::parseFile(kProgramDir + "/Language/ENU.xml", texts));
    // Fatal on purpose: the checks below index the list directly. The highest index they use is
    // 327, which a list of 333 entries covers.
    ASSERT_GE(texts.size(), 333);
    EXPECT_EQ(texts[4], QString("OK"));
    EXPECT_EQ(texts[5], QString("Cancel"));
    for (int n : {0, 6, 10, 11, 12, 13, 14, 32, 44, 51, 221})
        EXPECT_FALSE(texts[n].isEmpty()) << n;
    // Every language's display name.
    for (const QString& file : LanguageFileTable::knownFiles())
        EXPECT_FALSE(texts.value(LanguageFileTable::info(file).nameText).isEmpty()) << file.toStdString();
    // Texts filled with a number keep their marker.
    for (int n : {314, 323, 327})
        EXPECT_TRUE(texts[n].contains("%1")) << n;
}

TEST(ProgramFolder, QtTranslationsOfEveryLanguageAreThere)
{
    QStringList names;
    // Each qtTranslation begins with a slash, as "/qt_en.qm" does, so it can be appended to the
    // folder name as it stands.
    for (const QString& file : LanguageFileTable::knownFiles())
        names << LanguageFileTable::info(file).qtTranslation;
    // Language files may share one Qt translation, and each .qm file needs loading only once.
    names.removeDuplicates();
    for (const QString& qm : names) {
        if (qm == "/qt_en.qm")
            continue; // English needs no translation
        QTranslator t;
        EXPECT_TRUE(t.load(kProgramDir + "/translations" + qm)) << qm.toStdString();
        // A file can load and still hold no messages, so success of load() alone is not enough.
        EXPECT_FALSE(t.isEmpty()) << qm.toStdString();
    }
}

TEST(ProgramFolder, GermanTranslationTranslatesQtsOwnButtons)
{
    QTranslator t;
    ASSERT_TRUE(t.load(kProgramDir + "/translations/qt_de.qm"));
    QCoreApplication::installTranslator(&t);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Abbrechen"));
    // An installed translator acts on the whole process. Taking it out brings back the source
    // text, which the last check confirms, and keeps German out of the tests that follow.
    QCoreApplication::removeTranslator(&t);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Cancel"));
}

TEST(CompiledResources, StyleSheetIconsAndQtConf)
{
    QFile qss(":/qss/Resource/Tarnwick.qss");
    ASSERT_TRUE(qss.open(QIODevice::ReadOnly));
    const QByteArray sheet = qss.readAll();
    EXPECT_TRUE(sheet.contains("#MainFrame"));
    QFile conf(":/qt/etc/qt.conf");
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(conf.readAll().contains("WindowsArguments = dpiawareness=1"));
    // Every image the style sheet and the windows name is there and loads.
    for (const char* name : {"toolbar", "close-normal", "close-hover", "close-pressed", "about-normal", "about-hover",
                             "about-pressed", "min-normal", "min-hover", "min-pressed", "page-tab-normal",
                             "page-tab-hover", "page-tab-pressed", "page-tab-disable", "down", "logo", "logo_sub",
                             "about-logo", "information", "warning"}) {
        // The ":/" prefix reads from the resources linked into the test binary, not from disk:
        // "down" becomes ":/icons/Resource/down.png". QImage is null when the file is absent or
        // cannot be decoded.
        const QString path = QStringLiteral(":/icons/Resource/%1.png").arg(name);
        EXPECT_FALSE(QImage(path).isNull()) << name;
        // Only the control images have to be named in the style sheet. Names containing "logo"
        // (logo, logo_sub, about-logo) and the two message icons are exempt from that part, but
        // they must still load.
        EXPECT_TRUE(sheet.contains(QByteArray(name) + ".png") || QByteArray(name).contains("logo") ||
                    QByteArray(name) == "information" || QByteArray(name) == "warning")
            << name;
    }
}

} // namespace
