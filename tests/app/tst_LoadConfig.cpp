// config.xml as read at start-up: fixtures x editions, the fall-backs for
// unusable files, and the template copy of the first run.
#include "app/BuildDefaults.h"
#include "app/CryptoHelper.h"
#include "app/EditionTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "support/ConfigFixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using testutil::makeConfig;

namespace {

// One row of the table test: the bytes of config.xml and the fields LoadConfig must make of them.
struct LoadCase
{
    // Becomes part of the gtest name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    QByteArray config;
    int edition;
    QVector<qint32> protocols;
    int protocol;
    int searchProtocol;
    // Positions in the config's file list, in the order in which the edition offers its languages;
    // -1 marks an offered file that the config does not list.
    QVector<qint32> allowed;
    // A position in allowed, not in the file list. In ed1_traditional the config selects file 2,
    // allowed is {2}, and so current is 0.
    int current;
    QString qtTranslation;
    QString defaultPassword;
    QString activationPassword;
};

// The order matters, since the rows select a language by its position here: 2 is CHT.xml and 3 is
// GER.xml.
const QStringList kCommon{"ENU.xml", "CHS.xml", "CHT.xml", "GER.xml", "POLISH.xml", "SWE.xml"};
const QString kBuiltIn = QStringLiteral(KT_DEFAULT_PASSWORD);

// The selected file is looked up among those the edition offers. In ed4_russian_own_password file
// 1 is RUS04.xml, which the edition puts first, so allowed is {1, 0} and current is 0. In
// cursel_matches_nothing file 5 is SWE.xml, which edition 0 does not offer, so current falls back
// to 0.
std::vector<LoadCase> loadCases()
{
    // The last argument of makeConfig is the saved protocol, -1 for none. It holds only if the
    // edition offers it: edition 20 offers just 1, so a saved 0 becomes 1, and edition 47 turns a
    // saved 1 into 0. With none saved the edition's own default applies, 1 for edition 6 and 0 for
    // edition 42. For edition 42 a saved 1 also moves searchProtocol to 1, while edition 0 leaves
    // it at 0.
    return {
        {"ed0_template", makeConfig(0, kCommon, 0, 0), 0, {0, 1}, 0, 0, {0, 1}, 0, "/qt_en.qm", kBuiltIn, ""},
        {"ed0_chinese", makeConfig(0, kCommon, 1, 1), 0, {0, 1}, 1, 0, {0, 1}, 1, "/qt_zh_CN.qm", kBuiltIn, ""},
        {"ed1_traditional", makeConfig(1, kCommon, 2, 0), 1, {0, 1}, 0, 0, {2}, 0, "/qt_zh_TW.qm", kBuiltIn, ""},
        {"ed2_german", makeConfig(2, kCommon, 3, 0), 2, {0, 1}, 0, 0, {3}, 0, "/qt_de.qm", kBuiltIn, ""},
        {"ed4_russian_own_password", makeConfig(4, {"ENU.xml", "RUS04.xml"}, 1, 1), 4, {0, 1}, 1, 0, {1, 0}, 0,
         "/qt_ru.qm", KT_EDITION4_PASSWORD, ""},
        {"ed6_protocol1_by_default", makeConfig(6, {"RUS06.xml", "ENU.xml"}, 1, -1), 6, {0, 1}, 1, 0, {0, 1}, 1,
         "/qt_en.qm", kBuiltIn, ""},
        {"ed6_saved_protocol0", makeConfig(6, {"RUS06.xml", "ENU.xml"}, 0, 0), 6, {0, 1}, 0, 0, {0, 1}, 0,
         "/qt_ru.qm", kBuiltIn, ""},
        {"ed8_own_password", makeConfig(8, {"ENG08.xml"}, 0, 0), 8, {0, 1}, 0, 0, {0}, 0, "/qt_en.qm",
         KT_EDITION8_PASSWORD, ""},
        {"ed20_only_protocol1", makeConfig(20, {"ENG_H.xml", "KOR_H.xml", "JPN_H.xml"}, 2, 0), 20, {1}, 1, 0,
         {0, 1, 2}, 2, "/qt_ja.qm", kBuiltIn, ""},
        {"ed33_activation", makeConfig(33, kCommon, 0, 0), 33, {0, 1}, 0, 0, {0}, 0, "/qt_en.qm", kBuiltIn,
         KT_EDITION33_ACTIVATION_PASSWORD},
        {"ed33_activation_from_config",
         "<Config><Company>33</Company><ActivationPassword>9876</ActivationPassword><Languages cursel=\"0\">"
         "<L name=\"ENU.xml\"/></Languages></Config>",
         33, {0, 1}, 0, 0, {0}, 0, "/qt_en.qm", kBuiltIn, "9876"},
        {"ed0_activation_from_config",
         "<Config><Company>0</Company><ActivationPassword>Abcd1234</ActivationPassword><Languages cursel=\"0\">"
         "<L name=\"ENU.xml\"/></Languages></Config>",
         0, {0, 1}, 0, 0, {0, -1}, 0, "/qt_en.qm", kBuiltIn, "Abcd1234"},
        {"ed40_own_password", makeConfig(40, kCommon, 0, 0), 40, {0, 1}, 0, 0, {0}, 0, "/qt_en.qm",
         KT_EDITION40_PASSWORD, ""},
        {"ed42_saved1_sets_search", makeConfig(42, {"ENG_H.xml", "KOR_H.xml"}, 0, 1), 42, {0, 1}, 1, 1, {1, 0},
         1, "/qt_en.qm", kBuiltIn, ""},
        {"ed42_no_saved", makeConfig(42, {"ENG_H.xml", "KOR_H.xml"}, 1, -1), 42, {0, 1}, 0, 0, {1, 0}, 0,
         "/qt_ko.qm", kBuiltIn, ""},
        {"ed47_protocol0_only", makeConfig(47, kCommon, 1, 1), 47, {0}, 0, 0, {0, 1}, 1, "/qt_zh_CN.qm",
         kBuiltIn, ""},
        {"ed53_unlisted_file", makeConfig(53, {"ENG_N.xml", "CHS.xml"}, 1, 0), 53, {0, 1}, 0, 0, {0, -1, 1}, 2,
         "/qt_zh_CN.qm", kBuiltIn, ""},
        {"ed54_group_g_italian", makeConfig(54, {"ENU.xml", "FRE_G.xml", "ITA_G.xml"}, 2, 0), 54, {0, 1}, 0, 0,
         {0, 1, 2}, 2, "/qt_it.qm", kBuiltIn, ""},
        {"ed61_german_file_qt_en", makeConfig(61, {"GER61.xml", "ENU.xml"}, 0, 0), 61, {0, 1}, 0, 0, {0, 1}, 0,
         "/qt_en.qm", kBuiltIn, ""},
        {"ed99_every_other_row", makeConfig(99, kCommon, 0, 1), 99, {0, 1}, 1, 0, {0}, 0, "/qt_en.qm", kBuiltIn, ""},
        {"ed_negative_every_other_row", makeConfig(-3, kCommon, 0, 0), -3, {0, 1}, 0, 0, {0}, 0, "/qt_en.qm",
         kBuiltIn, ""},
        {"cursel_matches_nothing", makeConfig(0, kCommon, 5, 0), 0, {0, 1}, 0, 0, {0, 1}, 0, "/qt_en.qm",
         kBuiltIn, ""},
        {"case_sensitive_names", makeConfig(0, {"enu.xml", "CHS.xml"}, 1, 0), 0, {0, 1}, 0, 0, {-1, 1}, 1,
         "/qt_zh_CN.qm", kBuiltIn, ""},
        {"company_not_a_number", "<Config><Company>abc</Company><Languages cursel=\"0\"><L name=\"ENU.xml\"/>"
                                 "</Languages></Config>",
         0, {0, 1}, 0, 0, {0, -1}, 0, "/qt_en.qm", kBuiltIn, ""},
        {"malformed_after_company_keeps_what_was_read",
         "<Config><Company>13</Company><Protocol curpro=\"1\"/><Languages cursel=\"1\"><L name=\"CHS.xml\"/>"
         "<L name=\"ENU.xml\"/><broken></Languages>",
         13, {0, 1}, 1, 0, {0, 1}, 1, "/qt_en.qm", kBuiltIn, ""},
        {"empty_file_falls_back", "", 0, {0, 1}, 0, 0, {0, -1}, 0, "/qt_en.qm", kBuiltIn, ""},
        {"garbage_falls_back", "\x01\x02 not xml", 0, {0, 1}, 0, 0, {0, -1}, 0, "/qt_en.qm", kBuiltIn, ""},
    };
}

class LoadConfigTable : public ::testing::TestWithParam<LoadCase>
{
protected:
    // All rows write the same config path, so what an earlier row left must go first.
    void SetUp() override { testutil::clearConfigDir(); }
};

TEST_P(LoadConfigTable, FillsFieldsFromFileAndEditionTables)
{
    const LoadCase& c = GetParam();
    // Stops the row if the write fails; going on would test the fall-back for a missing config
    // instead.
    ASSERT_TRUE(testutil::writeFile(testutil::configPath(), c.config));
    QTemporaryDir programDir;
    VdAppSetting s;
    // Must be set before LoadConfig, which looks there for the template. The folder is empty, so
    // only the config written above can supply values.
    s.programDir = programDir.path();
    s.LoadConfig();
    EXPECT_EQ(s.edition, c.edition);
    EXPECT_EQ(s.protocols, c.protocols);
    EXPECT_EQ(s.protocol, c.protocol);
    EXPECT_EQ(s.searchProtocol, c.searchProtocol);
    EXPECT_EQ(s.allowedLanguages, c.allowed);
    EXPECT_EQ(s.currentLanguage, c.current);
    EXPECT_EQ(s.qtTranslation, c.qtTranslation);
    EXPECT_EQ(s.defaultPassword, c.defaultPassword);
    EXPECT_EQ(s.activationPassword, c.activationPassword);
    // The two lists run in parallel: each listed file has a display text number, even a file the
    // edition does not offer.
    EXPECT_EQ(s.languageNameTexts.size(), s.languageFiles.size());
}

// The name function replaces gtest's running numbers, so a failure shows which fixture broke.
INSTANTIATE_TEST_SUITE_P(Fixtures, LoadConfigTable, ::testing::ValuesIn(loadCases()),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

class LoadConfig : public ::testing::Test
{
protected:
    void SetUp() override { testutil::clearConfigDir(); }
    // Log entries end in CR LF. Skipping empty parts drops the piece after the last one, so a run
    // that logged nothing gives an empty list.
    QStringList logLines(const VdAppSetting& s)
    {
        return QString::fromLatin1(testutil::readFile(s.logFilePath())).split("\r\n", Qt::SkipEmptyParts);
    }
};

TEST_F(LoadConfig, FirstRunCopiesTemplateByteForByte)
{
    QTemporaryDir programDir;
    // The comment after the root element carries no setting. A copy made by parsing and writing
    // anew could lose it, so equal bytes show that the file was copied raw.
    const QByteArray tmpl = makeConfig(0, kCommon, 1, 1) + "<!-- trailing comment -->\n";
    ASSERT_TRUE(testutil::writeFile(programDir.filePath("config.xml"), tmpl));
    VdAppSetting s;
    s.programDir = programDir.path();
    s.LoadConfig();
    EXPECT_EQ(testutil::readFile(testutil::configPath()), tmpl);
    // Selection 1 and protocol 1 differ from what the fall-back gives, so they show that the same
    // LoadConfig call also read the fresh copy.
    EXPECT_EQ(s.currentLanguage, 1);
    EXPECT_EQ(s.protocol, 1);
    EXPECT_TRUE(logLines(s).isEmpty());
}

TEST_F(LoadConfig, ExistingConfigIsNotReplacedByTemplate)
{
    QTemporaryDir programDir;
    // The two files differ in edition, 13 against 47, so the edition loaded tells which one was
    // read.
    ASSERT_TRUE(testutil::writeFile(programDir.filePath("config.xml"), makeConfig(13, kCommon)));
    const QByteArray mine = makeConfig(47, kCommon);
    ASSERT_TRUE(testutil::writeFile(testutil::configPath(), mine));
    VdAppSetting s;
    s.programDir = programDir.path();
    s.LoadConfig();
    EXPECT_EQ(s.edition, 47);
    EXPECT_EQ(testutil::readFile(testutil::configPath()), mine);
}

TEST_F(LoadConfig, MissingEverywhereFallsBackToEdition0InEnglishWithOneLogLine)
{
    QTemporaryDir programDir;
    VdAppSetting s;
    s.programDir = programDir.path();
    s.LoadConfig();
    EXPECT_EQ(s.edition, 0);
    // The fall-back lists a single file while edition 0 offers two languages. The second has no
    // entry to point to, hence the -1 in allowedLanguages.
    EXPECT_EQ(s.languageFiles, QStringList{"ENU.xml"});
    EXPECT_EQ(s.allowedLanguages, (QVector<qint32>{0, -1}));
    EXPECT_EQ(s.protocols, (QVector<qint32>{0, 1}));
    EXPECT_EQ(s.defaultPassword, kBuiltIn);
    const QStringList lines = logLines(s);
    // An ASSERT, because first() below must not be called on an empty list.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains("edition 0")) << lines.first().toStdString();
}

TEST_F(LoadConfig, MalformedFileWritesOneLogLine)
{
    // The text breaks off inside a tag after Company was complete, so edition 5 is kept although
    // the parse fails.
    ASSERT_TRUE(testutil::writeFile(testutil::configPath(), "<Config><Company>5</Company><oops"));
    QTemporaryDir programDir;
    VdAppSetting s;
    s.programDir = programDir.path();
    s.LoadConfig();
    EXPECT_EQ(s.edition, 5);
    const QStringList lines = logLines(s);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains("malformed"));
}

TEST_F(LoadConfig, Edition65ReadsStoredPasswordOnlyAfterCompany)
{
    // Made by the same helper at run time, so the test holds no fixed cipher text.
    const QString hex = CryptoHelper::GetInstance()->storedPasswordText("s3cret!");
    QTemporaryDir programDir;
    // Elements take effect in the order they are read. In the second case the password comes
    // before the edition is known and is passed over; in the third the edition is 64, so it is
    // ignored as well. In the last case the text is not hex: storedPassword keeps it as written,
    // while defaultPassword stays the built-in one.
    struct Case { QByteArray text; QString expected; QString stored; } cases[] = {
        {"<C><Company>65</Company><Version>v</Version><Password>" + hex.toLatin1() + "</Password></C>", "s3cret!", hex},
        {"<C><Password>" + hex.toLatin1() + "</Password><Company>65</Company></C>", kBuiltIn, ""},
        {"<C><Company>64</Company><Password>" + hex.toLatin1() + "</Password></C>", kBuiltIn, ""},
        {"<C><Company>65</Company><Password>zz12</Password></C>", kBuiltIn, "zz12"},
    };
    for (const Case& c : cases) {
        // Clears the former round's files, so that each case starts from its own config.
        testutil::clearConfigDir();
        ASSERT_TRUE(testutil::writeFile(testutil::configPath(), c.text));
        VdAppSetting s;
        s.programDir = programDir.path();
        s.LoadConfig();
        EXPECT_EQ(s.defaultPassword, c.expected) << c.text.toStdString();
        EXPECT_EQ(s.storedPassword, c.stored) << c.text.toStdString();
        // The password never reaches the run log.
        EXPECT_FALSE(testutil::readFile(s.logFilePath()).contains("s3cret!"));
    }
}

TEST_F(LoadConfig, ProtocolChoosesUpgradeConcurrency)
{
    QTemporaryDir programDir;
    // The limit follows the protocol in effect, not the saved one: protocol 0 allows 30 upgrades
    // at once, protocol 1 only one. Edition 20 has 0 saved but runs on 1, so its limit is 1;
    // edition 47 has 1 saved but runs on 0, so it gets 30.
    struct Case { QByteArray config; int protocol; int maxUpgrades; } cases[] = {
        {makeConfig(0, kCommon, 0, 0), 0, 30},
        {makeConfig(0, kCommon, 0, 1), 1, 1},
        {makeConfig(20, kCommon, 0, 0), 1, 1},
        {makeConfig(47, kCommon, 0, 1), 0, 30},
    };
    for (const Case& c : cases) {
        testutil::clearConfigDir();
        ASSERT_TRUE(testutil::writeFile(testutil::configPath(), c.config));
        // The limit is static and survives from round to round. A value that LoadConfig never sets
        // here shows that it was written: without it, the third case would pass on the 1 left by
        // the second.
        DeviceInfo::maxConcurrentUpgrades.store(-7);
        VdAppSetting s;
        s.programDir = programDir.path();
        s.LoadConfig();
        EXPECT_EQ(s.protocol, c.protocol);
        EXPECT_EQ(DeviceInfo::maxConcurrentUpgrades.load(), c.maxUpgrades) << c.config.toStdString();
    }
}

TEST(EditionTableWalk, EveryEditionOffersProtocolsAndKnownLanguageFiles)
{
    const QStringList known = LanguageFileTable::knownFiles();
    // Starts one below 0 and ends one past the last edition, so the row returned for numbers
    // outside the table must keep the same rules.
    for (int e = -1; e <= EditionTable::lastEdition + 1; ++e) {
        const EditionRow& row = EditionTable::row(e);
        EXPECT_FALSE(row.protocols.isEmpty()) << e;
        // The default has to be among the protocols offered, or an edition with nothing saved
        // would start on one it does not support.
        EXPECT_TRUE(row.protocols.contains(row.currentProtocol)) << e;
        EXPECT_FALSE(row.languages.isEmpty()) << e;
        // An unknown name would not fail at run time but quietly get the default display text and
        // translation, so a misspelt table entry shows up only here.
        for (const QString& file : row.languages)
            EXPECT_TRUE(known.contains(file)) << e << " " << file.toStdString();
    }
    // Spot checks of single flags; the neighbours 46 and 47 show that the flag belongs to one
    // edition and not to a range.
    EXPECT_TRUE(EditionTable::row(47).autoRefresh);
    EXPECT_FALSE(EditionTable::row(46).autoRefresh);
    EXPECT_TRUE(EditionTable::row(57).bundledFont);
    EXPECT_FALSE(EditionTable::row(0).bundledFont);
}

TEST(LanguageFileTableLookup, DisplayNamesAndTranslations)
{
    // Names are matched whole and by case: "chs.xml" gets the same defaults as an unknown file, 89
    // and the English translation. Display text and Qt translation are independent: GER61.xml
    // shares text 90 with GER.xml but uses qt_en, and KOR_N.xml differs from KOR19.xml in the same
    // way. So qt_en alone does not mean that a file is unknown.
    struct Case { const char* file; int text; const char* qm; } cases[] = {
        {"ENU.xml", 89, "/qt_en.qm"},  {"GER.xml", 90, "/qt_de.qm"},   {"RUS15.xml", 91, "/qt_ru.qm"},
        {"CHT.xml", 92, "/qt_zh_TW.qm"}, {"CHS.xml", 93, "/qt_zh_CN.qm"}, {"KOR19.xml", 94, "/qt_ko.qm"},
        {"TUR23.xml", 134, "/qt_en.qm"}, {"JPN_H.xml", 156, "/qt_ja.qm"}, {"POR45.xml", 169, "/qt_en.qm"},
        {"FRE_G.xml", 285, "/qt_fr.qm"}, {"ITA_G.xml", 286, "/qt_it.qm"}, {"POLISH.xml", 308, "/qt_en.qm"},
        {"PER63.xml", 309, "/qt_en.qm"}, {"SWE.xml", 310, "/qt_en.qm"},  {"KOR_N.xml", 94, "/qt_en.qm"},
        {"GER61.xml", 90, "/qt_en.qm"},  {"unknown.xml", 89, "/qt_en.qm"}, {"chs.xml", 89, "/qt_en.qm"},
    };
    for (const Case& c : cases) {
        const LanguageFileInfo info = LanguageFileTable::info(c.file);
        EXPECT_EQ(info.nameText, c.text) << c.file;
        EXPECT_EQ(info.qtTranslation, QString(c.qm)) << c.file;
    }
}

} // namespace
