// Language files: parsing, index checks, failed loads, and how the settings
// choose (and refuse) the file of the current language.
#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "support/ConfigFixture.h"

#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace {

// LanguageTable is static and outlives a test, so TearDown drops it. Without that, a test that
// expects no table at its start would see the texts of the one before.
class LanguageTableTest : public ::testing::Test
{
protected:
    void TearDown() override { LanguageTable::release(); }
    // Hands back the path even if the write failed: gtest's ASSERT macros need a void function, so
    // a failure is only recorded here and the test runs on.
    QString file(const QString& name, const QByteArray& text)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(testutil::writeFile(path, text));
        return path;
    }
    QTemporaryDir m_dir;
};

TEST_F(LanguageTableTest, NestedStringsAreNumberedInDocumentOrder)
{
    // Only string elements take a number, at whatever depth: "zero" is 0, "one" two levels down is
    // 1, the "other" element is passed over, and the last is 2. Its two escaped bytes are one
    // UTF-8 letter, which checks the decoding.
    LanguageTable::create(file("a.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                        "<root><string>zero</string><group a=\"x\"><deeper><string>one</string>"
                                        "</deeper><other>skip</other></group><string>tw\xc3\xb6</string></root>"));
    EXPECT_EQ(LanguageTable::count(), 3);
    EXPECT_EQ(LanguageTable::text(0), QString("zero"));
    EXPECT_EQ(LanguageTable::text(1), QString("one"));
    EXPECT_EQ(LanguageTable::text(2), QString::fromUtf8("tw\xc3\xb6"));
}

TEST_F(LanguageTableTest, OutOfRangeIndexesAreEmpty)
{
    LanguageTable::create(file("a.xml", "<r><string>a</string><string>b</string><string>c</string></r>"));
    // Three texts make 0 to 2 valid, so 3 is the first index past the end.
    for (int index : {3, 4, -1, -1000, 1 << 30})
        EXPECT_TRUE(LanguageTable::text(index).isEmpty()) << index;
    EXPECT_EQ(LanguageTable::text(2), QString("c"));
}

TEST_F(LanguageTableTest, NoTableBeforeCreateAndAfterRelease)
{
    EXPECT_TRUE(LanguageTable::text(0).isEmpty());
    EXPECT_EQ(LanguageTable::count(), 0);
    LanguageTable::create(file("a.xml", "<r><string>a</string></r>"));
    LanguageTable::release();
    EXPECT_TRUE(LanguageTable::text(0).isEmpty());
    // A second release with no table left must do nothing; the test passes by getting through it.
    LanguageTable::release();
}

TEST_F(LanguageTableTest, MissingFileAtCreateGivesEmptyTexts)
{
    LanguageTable::create(m_dir.filePath("nope.xml"));
    EXPECT_EQ(LanguageTable::count(), 0);
    EXPECT_TRUE(LanguageTable::text(0).isEmpty());
}

TEST_F(LanguageTableTest, ReloadOfMissingFileKeepsFormerTexts)
{
    // A failed reload keeps the table in use, whereas a failed create leaves an empty one. A good
    // reload replaces rather than appends: one text, then two, gives a count of 2 and not 3.
    LanguageTable::create(file("a.xml", "<r><string>old</string></r>"));
    LanguageTable::reload(m_dir.filePath("nope.xml"));
    EXPECT_EQ(LanguageTable::text(0), QString("old"));
    LanguageTable::reload(file("b.xml", "<r><string>new</string><string>more</string></r>"));
    EXPECT_EQ(LanguageTable::text(0), QString("new"));
    EXPECT_EQ(LanguageTable::count(), 2);
}

TEST_F(LanguageTableTest, MalformedFileKeepsTextsBeforeTheError)
{
    // A text counts once its closing tag has been read. In the second case the child element is
    // itself the error, so "b" is dropped although its letters came first, and "c" is never
    // reached. In the last case the closing tag lacks its final bracket, so "x" is lost.
    struct Case { QByteArray text; QStringList expected; } cases[] = {
        {"<r><string>a</string><string>b</string><bad></r><string>c</string>", {"a", "b"}},
        {"<r><string>a</string><string>b<child/></string><string>c</string></r>", {"a"}},
        {"", {}},
        {"not xml at all", {}},
        {"<r><string>a &amp; b</string><string>x</string", {"a & b"}},
    };
    for (const Case& c : cases) {
        // No release between rounds: create has to replace the former table even when the new file
        // yields nothing, or the empty third case would still show "a".
        LanguageTable::create(file("m.xml", c.text));
        ASSERT_EQ(LanguageTable::count(), c.expected.size()) << c.text.toStdString();
        for (int i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(LanguageTable::text(i), c.expected[i]);
    }
}

TEST_F(LanguageTableTest, ReadersNeverSeeHalfALoad)
{
    QByteArray big = "<r>";
    for (int i = 0; i < 500; ++i)
        big += "<string>t" + QByteArray::number(i) + "</string>";
    big += "</r>";
    // Index 499 exists only in the big file, where its text is "t499"; with the small file it
    // reads as empty.
    const QString a = file("a.xml", big);
    const QString b = file("b.xml", "<r><string>only</string></r>");
    LanguageTable::create(a);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    QThread* reader = QThread::create([&] {
        while (!stop) {
            // A reload may fall between these two calls, so the count and the text are judged
            // separately. 500 with an empty text is allowed; a count such as 250, or 0, is not.
            const int n = LanguageTable::count();
            const QString last = LanguageTable::text(499);
            if (!(n == 500 || n == 1) || (!last.isEmpty() && last != QLatin1String("t499")))
                ++bad;
        }
    });
    reader->start();
    // Even rounds load the small file and odd ones the big file, so each reload changes the count.
    for (int i = 0; i < 200; ++i)
        LanguageTable::reload(i % 2 ? a : b);
    // The flag must be set before the wait, or the reader would loop for ever. The wait must come
    // before the delete and before the locals captured by reference go out of scope.
    stop = true;
    reader->wait();
    delete reader;
    EXPECT_EQ(bad.load(), 0);
}

// How the settings pick the language file of the current language.
class LoadLanguage : public ::testing::Test
{
protected:
    // Each file holds one distinct text, so text(0) tells which was loaded. "outside" lies beside
    // the Language folder and must not turn up.
    void SetUp() override
    {
        testutil::clearConfigDir();
        testutil::writeFile(m_program.filePath("Language/ENU.xml"), "<r><string>English title</string></r>");
        testutil::writeFile(m_program.filePath("Language/CHS.xml"), "<r><string>Chinese title</string></r>");
        testutil::writeFile(m_program.filePath("secret.xml"), "<r><string>outside</string></r>");
    }
    void TearDown() override { LanguageTable::release(); }

    // The settings object dies on return, but the static table stays for the caller to check.
    // LoadConfig goes first because LoadLanguage works from the fields it fills.
    QStringList run(const QByteArray& config)
    {
        testutil::writeFile(testutil::configPath(), config);
        VdAppSetting s;
        s.programDir = m_program.path();
        // Removed before LoadConfig, which can log too, so the lines returned belong to this run
        // alone.
        QFile::remove(s.logFilePath());
        s.LoadConfig();
        s.LoadLanguage();
        return QString::fromLatin1(testutil::readFile(s.logFilePath())).split("\r\n", Qt::SkipEmptyParts);
    }
    QTemporaryDir m_program;
};

TEST_F(LoadLanguage, CurrentLanguageFileIsLoaded)
{
    const QStringList log = run(testutil::makeConfig(0, {"ENU.xml", "CHS.xml"}, 1, 0));
    EXPECT_EQ(LanguageTable::text(0), QString("Chinese title"));
    EXPECT_TRUE(log.isEmpty()) << log.join('|').toStdString();
}

TEST_F(LoadLanguage, UnusableChoicesFallBackToEnglishWithOneLogLine)
{
    // named: what the log line says config.xml asked for (empty: no language line)
    struct Case { const char* why; QByteArray config; const char* named; } cases[] = {
        {"file missing", testutil::makeConfig(1, {"CHT.xml"}, 0, 0), "language file \"CHT.xml\" not usable"},
        {"not listed", testutil::makeConfig(2, {"CHS.xml"}, 0, 0), "language file \"GER.xml\" not usable"},
        {"hostile name not offered", testutil::makeConfig(99, {"../secret.xml"}, 0, 0), ""},
        {"empty config", "", ""},
    };
    for (Case& c : cases) {
        testutil::clearConfigDir();
        // In the second case the log names GER.xml, which the config doesn't list: the name comes
        // from the edition's own offer.
        const QStringList log = run(c.config);
        EXPECT_EQ(LanguageTable::text(0), QString("English title")) << c.why;
        EXPECT_EQ(log.size(), 1) << c.why << ": " << log.join('|').toStdString();
        if (*c.named && !log.isEmpty())
            EXPECT_TRUE(log.first().contains(QString::fromLatin1(c.named))) << c.why << ": " << log.first().toStdString();
        // Without this, the English title of one round could hide a failed load in the next.
        LanguageTable::release();
    }
}

TEST_F(LoadLanguage, RefusedNamesAreNeverOpenedEvenWhenOffered)
{
    // Offered names come from the edition tables, so a hostile name can only
    // get here through the fields themselves. Only a bare file name is a
    // language file: a name with a folder part or a backslash counts as
    // missing even when the Language folder holds a file by that name.
    testutil::writeFile(testutil::configPath(), testutil::makeConfig(0, {"ENU.xml", "CHS.xml"}, 0, 0));
    VdAppSetting s;
    s.programDir = m_program.path();
    s.LoadConfig();
    // name, and where a file of that name would be found (written first)
    struct Case { QString name; QString file; } cases[] = {
        {"../secret.xml", m_program.filePath("secret.xml")},
        {"a/../../secret.xml", m_program.filePath("secret.xml")},
        {"..", QString()},
        {m_program.filePath("secret.xml"), m_program.filePath("secret.xml")},
        {"..\\secret.xml", m_program.filePath("Language/..\\secret.xml")},
        {"sub/CHS.xml", m_program.filePath("Language/sub/CHS.xml")},
        {"sub\\CHS.xml", m_program.filePath("Language/sub\\CHS.xml")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        if (!c.file.isEmpty()) {
            // The file must really exist, otherwise the name would be refused merely as missing
            // and the case would prove nothing.
            ASSERT_TRUE(testutil::writeFile(c.file, "<r><string>outside</string></r>"));
        }
        s.languageFiles[1] = c.name;
        s.currentLanguage = 1;
        EXPECT_EQ(s.languageFilePath().toStdString(), m_program.filePath("Language/ENU.xml").toStdString());
        s.LoadLanguage();
        EXPECT_EQ(LanguageTable::text(0).toStdString(), "English title");
        // Back to 0 first, so that SetLanguage(1) is a real change and tests the second way to the
        // same file name.
        s.currentLanguage = 0;
        s.SetLanguage(1);
        EXPECT_EQ(LanguageTable::text(0).toStdString(), "English title");
    }
}

TEST_F(LoadLanguage, IndexesOutsideTheListsAreRefused)
{
    testutil::writeFile(testutil::configPath(), testutil::makeConfig(0, {"ENU.xml", "CHS.xml"}, 0, 0));
    VdAppSetting s;
    s.programDir = m_program.path();
    s.LoadConfig();
    EXPECT_EQ(s.languageNameTextAt(0), 89);
    EXPECT_EQ(s.languageNameTextAt(1), 93);
    // currentLanguage is a position in this list, and the value there is a position in
    // languageFiles. With two files, position 1 leads to 7, past the end, and position 2 to -1;
    // the other values tried miss this list itself.
    s.allowedLanguages = {0, 7, -1};
    for (int current : {-1, 1, 2, 3, 100}) {
        s.currentLanguage = current;
        EXPECT_EQ(s.languageFilePath(), m_program.filePath("Language/ENU.xml")) << current;
        EXPECT_EQ(s.languageNameTextAt(current), -1) << current;
    }
}

} // namespace
