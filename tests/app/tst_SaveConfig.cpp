// config.xml as written back: byte-exact results of patching the text in place.
#include "app/ConfigXmlPatch.h"
#include "app/CryptoHelper.h"
#include "app/VdAppSetting.h"
#include "support/ConfigFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Every test starts from an emptied config folder. load() puts a text there and reads it into
// settings, the setters patch the file on disk, and saved() returns its bytes for comparison with
// an expected text built by hand.
class SaveConfig : public ::testing::Test
{
protected:
    void SetUp() override { testutil::clearConfigDir(); }

    // Loads text as config.xml into a fresh settings object.
    std::unique_ptr<VdAppSetting> load(const QByteArray& text)
    {
        // The file must be in place before LoadConfig, which otherwise turns to the template in
        // the program folder.
        EXPECT_TRUE(testutil::writeFile(testutil::configPath(), text));
        auto s = std::make_unique<VdAppSetting>();
        // An empty temporary folder, so no template or language file from a build can influence
        // the result.
        s->programDir = m_programDir.path();
        s->LoadConfig();
        return s;
    }
    QByteArray saved() const { return testutil::readFile(testutil::configPath()); }

    QTemporaryDir m_programDir;
};

// Eleven files, edition 0 offering ENU.xml and CHS.xml at positions 10 and 2.
QByteArray elevenFiles(int cursel)
{
    // The selection is written in decimal, so its length varies: 10 takes two bytes and 2 takes
    // one.
    QByteArray t = "<Config>\n<Company>0</Company>\n<Protocol curpro=\"1\"/>\n<Languages cursel=\"" +
                   QByteArray::number(cursel) + "\">\n";
    // The place in this array is the number stored in cursel: CHS.xml is 2 and ENU.xml is 10.
    const char* names[] = {"A.xml", "B.xml", "CHS.xml", "D.xml", "E.xml", "F.xml",
                           "G.xml", "H.xml", "I.xml", "J.xml", "ENU.xml"};
    for (const char* n : names)
        t += QByteArray("<L name=\"") + n + "\"/>\n";
    return t + "</Languages>\n</Config>\n";
}

TEST_F(SaveConfig, LanguageFromPosition10To2ShrinksFileByOneByte)
{
    const QByteArray before = elevenFiles(10);
    auto s = load(before);
    // The list holds file positions in the order the edition offers them, ENU.xml first.
    // currentLanguage is an index into this list and not a position in the file, so cursel 10
    // loads as 0.
    ASSERT_EQ(s->allowedLanguages, (QVector<qint32>{10, 2}));
    ASSERT_EQ(s->currentLanguage, 0);
    // Index 1 of the list is position 2, so cursel="10" becomes cursel="2". The file gets one byte
    // shorter, and a leftover byte of the old contents would fail the comparison.
    s->SetLanguage(1);
    EXPECT_EQ(saved(), elevenFiles(2));
    EXPECT_EQ(saved().size(), before.size() - 1);
    EXPECT_TRUE(saved().contains("curpro=\"1\""));
}

TEST_F(SaveConfig, ProtocolPatchKeepsEverythingElse)
{
    // The last two arguments are the cursel and curpro values to start from.
    const QByteArray before = testutil::makeConfig(0, {"ENU.xml", "CHS.xml"}, 0, 0);
    auto s = load(before);
    s->SetProtocol(1);
    QByteArray expected = before;
    expected.replace("curpro=\"0\"", "curpro=\"1\"");
    EXPECT_EQ(saved(), expected);
}

TEST_F(SaveConfig, Editions20And22SaveProtocolValue1)
{
    for (int edition : {20, 22}) {
        testutil::clearConfigDir();
        auto s = load(testutil::makeConfig(edition, {"ENU.xml"}, 0, 0));
        // The file says 0, yet 1 is what these editions load. SetProtocol(0) below leaves it at 1
        // and also brings the file in line.
        ASSERT_EQ(s->protocol, 1);
        s->SetProtocol(0);
        EXPECT_TRUE(saved().contains("curpro=\"1\"")) << edition;
        EXPECT_EQ(s->protocol, 1);
    }
}

TEST_F(SaveConfig, MissingCurselSavesOnlyProtocol)
{
    // With -1 the fixture text has no cursel attribute. Saving changes attributes that exist and
    // adds none, so the language choice leaves no trace while the protocol is still stored.
    const QByteArray before = testutil::makeConfig(0, {"ENU.xml", "CHS.xml"}, -1, 0);
    auto s = load(before);
    s->SetLanguage(1);
    s->SetProtocol(1);
    QByteArray expected = before;
    expected.replace("curpro=\"0\"", "curpro=\"1\"");
    EXPECT_EQ(saved(), expected);
}

TEST_F(SaveConfig, UnlistedCurrentLanguageIsNotWrittenAsMinusOne)
{
    // Edition 53 offers a file this config does not list (entry -1).
    const QByteArray before = testutil::makeConfig(53, {"ENG_N.xml", "CHS.xml"}, 0, 0);
    auto s = load(before);
    // Positions 0 and 1 belong to the two listed files; the middle entry is offered by the edition
    // but absent from the file, hence -1.
    ASSERT_EQ(s->allowedLanguages, (QVector<qint32>{0, -1, 1}));
    // Selects the entry holding -1. Writing that number would leave an unusable cursel, so the old
    // one is kept and the file stays the same byte for byte.
    s->SetLanguage(1);
    EXPECT_EQ(saved(), before);
}

// The tests edit this text with replace(), which silently does nothing when its pattern is not
// found. The line break and four spaces between Version and Protocol are part of such a pattern,
// so a change of layout here means changing the expected texts too.
constexpr char kEdition65[] =
    "<?xml version=\"1.0\"?>\n<Config>\n    <Company>65</Company>\n    <Version>V2</Version>\n"
    "    <Protocol curpro=\"0\"/>\n    <Languages cursel=\"0\">\n        <L name=\"SWE.xml\"/>\n"
    "    </Languages>\n</Config>\n";

TEST_F(SaveConfig, Edition65InsertsPasswordThenReplacesOnlyTheDigits)
{
    auto s = load(kEdition65);
    ASSERT_TRUE(s->SetPassword("first-pass"));
    // The comparison relies on storedPasswordText giving the same text for the same password each
    // time it is called.
    const QString hex1 = CryptoHelper::GetInstance()->storedPasswordText("first-pass");
    QByteArray expected(kEdition65);
    // The new element gets a line of its own, indented by four spaces, between the two anchors.
    expected.replace("</Version>\n    <Protocol",
                     "</Version>\n    <Password>" + hex1.toLatin1() + "</Password>\n    <Protocol");
    EXPECT_EQ(saved(), expected);
    EXPECT_FALSE(saved().contains("first-pass"));

    ASSERT_TRUE(s->SetPassword("second"));
    const QString hex2 = CryptoHelper::GetInstance()->storedPasswordText("second");
    QByteArray expected2 = expected;
    // The second save has to find the element written by the first. Inserting another one would
    // leave two and fail the comparison.
    expected2.replace(hex1.toLatin1(), hex2.toLatin1());
    EXPECT_EQ(saved(), expected2);

    // And it reads back.
    auto again = load(saved());
    // The stored form can be turned back: a fresh settings object gets the plain password from the
    // file alone.
    EXPECT_EQ(again->defaultPassword, QString("second"));
}

TEST_F(SaveConfig, Edition65WithoutAnchorsReportsPasswordNotSaved)
{
    QByteArray text(kEdition65);
    // Renaming the element keeps the XML well-formed and takes away just the Protocol anchor.
    text.replace("<Protocol curpro=\"0\"/>", "<Proto curpro=\"0\"/>");
    auto s = load(text);
    // The caller learns from the return value that the password was not stored.
    EXPECT_FALSE(s->SetPassword("x"));
    EXPECT_FALSE(saved().contains("<Password>"));
}

TEST_F(SaveConfig, Edition65AnchorsOutOfOrderNeverCorruptTheFile)
{
    // Protocol before Version: no place for the password, file unchanged.
    QByteArray swapped = "<C><Company>65</Company><Protocol curpro=\"0\"/><Version>v</Version></C>";
    auto s = load(swapped);
    EXPECT_FALSE(s->SetPassword("x"));
    EXPECT_EQ(saved(), swapped);

    // A closing tag before the opening one: a fresh element goes after Version.
    testutil::clearConfigDir();
    // Both password tags sit in comments, the closing one first. A plain text search would take
    // them for an element whose end lies before its start.
    const QByteArray reversed = "<C><Company>65</Company><Version>v</Version><Protocol curpro=\"0\"/>"
                                "<!-- </Password> --><!-- <Password> --></C>";
    s = load(reversed);
    EXPECT_TRUE(s->SetPassword("y"));
    // The original has no white space between Version and Protocol. The inserted element brings
    // its own line breaks and indentation, so these appear in the expected text, while the
    // comments remain as they were.
    QByteArray expected = reversed;
    expected.replace("</Version><Protocol", "</Version>\n    <Password>" + s->storedPassword.toLatin1() +
                                                "</Password>\n    <Protocol");
    EXPECT_EQ(saved(), expected);
}

// The two attribute names and the password element also appear where they
// are no markup of their own: a comment, a text, another attribute's value,
// CDATA. Only the real attribute and element change.
TEST_F(SaveConfig, PatchesOnlyTheirOwnAttributesAndElements)
{
    // The decoys carry 7, 5, 3 and 4 while the real attributes hold 0, so a changed decoy shows up
    // in the comparison. The real curpro also has single quotes and spaces around its equals sign.
    const QByteArray before =
        "<?xml version=\"1.0\"?>\n<!-- cursel=\"7\" curpro=\"7\" <Password>x</Password> -->\n<Config>\n"
        "    <Company>0</Company>\n    <Version>curpro=\"5\" cursel=\"5\"</Version>\n"
        "    <Note text='cursel=\"3\"' other=\"curpro='3'\"/>\n    <Data><![CDATA[ curpro=\"4\" ]]></Data>\n"
        "    <Protocol  curpro = '0' />\n    <Languages cursel=\"0\">\n"
        "        <Language name=\"ENU.xml\"/>\n        <Language name=\"CHS.xml\"/>\n    </Languages>\n</Config>\n";
    auto s = load(before);
    // Each setter saves, so the second patch works on the result of the first and must keep it.
    s->SetProtocol(1);
    s->SetLanguage(1);
    QByteArray expected = before;
    // Only the value between the quotes changes; the quote style and the spacing of the original
    // survive.
    expected.replace("curpro = '0'", "curpro = '1'");
    expected.replace("<Languages cursel=\"0\">", "<Languages cursel=\"1\">");
    EXPECT_EQ(saved(), expected);
}

// A stored password text holding markup (it did not decipher, so it is
// kept as read) is written back escaped: the file stays well-formed and
// reads back the same.
TEST_F(SaveConfig, StoredPasswordIsWrittenEscaped)
{
    QByteArray text(kEdition65);
    text.replace("</Version>\n", "</Version>\n    <Password>&lt;/Password&gt;&lt;Company&gt;1&amp;\"'</Password>\n");
    auto s = load(text);
    // Loading has decoded the entities, so the text in memory holds real angle brackets and
    // quotes.
    ASSERT_EQ(s->storedPassword, QStringLiteral("</Password><Company>1&\"'"));
    // A protocol change is enough to have the password element written again, although the
    // password itself was not touched.
    s->SetProtocol(1);
    const QByteArray written = saved();
    // The plain quotes of the input come back as &quot; and &apos;. The bytes differ from the
    // original, but they decode to the same text.
    EXPECT_TRUE(written.contains("<Password>&lt;/Password&gt;&lt;Company&gt;1&amp;&quot;&apos;</Password>")) << written.toStdString();
    auto again = load(written);
    // Still 65: the Company tag inside the password stayed text. Written unescaped, it would have
    // closed the element early and added a second Company with the value 1.
    EXPECT_EQ(again->edition, 65);
    EXPECT_EQ(again->storedPassword, s->storedPassword);
    EXPECT_EQ(again->protocol, 1);
}

TEST(ConfigXmlPatch, EmptyElementAndElementWithChildren)
{
    QByteArray text = "<C><Password/></C>";
    // A self-closing element is opened up into a start and an end tag to hold the text, and "<" is
    // escaped on the way.
    EXPECT_TRUE(ConfigXmlPatch::patchElementText(text, "Password", "a<b"));
    EXPECT_EQ(text, QByteArray("<C><Password>a&lt;b</Password></C>"));
    text = "<C><Password><x/></Password></C>";
    // Replacing the contents would destroy the child element, so the call refuses.
    EXPECT_FALSE(ConfigXmlPatch::patchElementText(text, "Password", "y"));
    text = "<C a=\"1\"";
    EXPECT_FALSE(ConfigXmlPatch::patchAttribute(text, "a", "2")); // cut-off tag
    text = "<C a=\"1\"/>";
    // The value is enclosed in double quotes, so quotes within it must be escaped or they would
    // end the attribute early.
    EXPECT_TRUE(ConfigXmlPatch::patchAttribute(text, "a", "\"x\""));
    EXPECT_EQ(text, QByteArray("<C a=\"&quot;x&quot;\"/>"));
}

// Qt passes events with types from QEvent::User (1000) upward to customEvent, so recording them
// there captures the settings events in order of arrival and leaves Qt's own events out.
class EventRecorder final : public QObject
{
public:
    QVector<int> types;
protected:
    void customEvent(QEvent* e) override { types.append(e->type()); }
};

// A password that config.xml did not take is not put in use and not announced.
TEST_F(SaveConfig, PasswordNotSavedKeepsOldDefaultAndPostsNothing)
{
    // folderForFile puts a folder where config.xml belongs, so that it cannot be opened for
    // writing; dropAnchors removes the place where the password would go.
    struct Case { const char* what; int edition; bool folderForFile; bool dropAnchors; };
    const Case cases[] = {
        {"edition 65, config.xml cannot be written", 65, true, false},
        {"edition 65, no place for the password", 65, false, true},
        {"edition 0, config.xml cannot be written", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::clearConfigDir();
        QByteArray text = c.edition == 65 ? QByteArray(kEdition65) : testutil::makeConfig(0, {"ENU.xml"}, 0, 0);
        if (c.dropAnchors)
            text.replace("<Protocol curpro=\"0\"/>", "<Proto curpro=\"0\"/>");
        auto s = load(text);
        const QString oldDefault = s->defaultPassword;
        const QString oldStored = s->storedPassword;
        if (c.folderForFile) {
            // Done after loading, since LoadConfig needs the real file. mkpath cannot create the
            // folder while a file has that name, so the file goes first.
            ASSERT_TRUE(QFile::remove(testutil::configPath()));
            ASSERT_TRUE(QDir().mkpath(testutil::configPath()));
        }
        EventRecorder r;
        s->AddListener(&r);

        EXPECT_FALSE(s->SetPassword("not-kept"));
        // Events are posted, not sent. Without delivering them here, an empty recorder would prove
        // nothing.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(s->defaultPassword, oldDefault);
        EXPECT_EQ(s->storedPassword, oldStored);
        // Edition 0 stores no password in the file, yet its call fails as well when config.xml
        // cannot be written, and nothing is announced.
        EXPECT_TRUE(r.types.isEmpty());

        // Once the file can take it, the same call goes through.
        if (c.folderForFile) {
            // The folder has to go before a file can take its path.
            QDir(testutil::configPath()).removeRecursively();
            ASSERT_TRUE(testutil::writeFile(testutil::configPath(), text));
            EXPECT_TRUE(s->SetPassword("kept"));
            QCoreApplication::sendPostedEvents();
            EXPECT_EQ(s->defaultPassword, QString("kept"));
            // One event for the successful call, and none left over from the failed one.
            EXPECT_EQ(r.types, QVector<int>{1028});
        }
        // The recorder is destroyed before the settings object, as it was declared later, so it is
        // taken off the list while it still exists.
        s->RemoveListener(&r);
    }
}

TEST_F(SaveConfig, OtherEditionsNeverWritePassword)
{
    const QByteArray before = testutil::makeConfig(64, {"ENU.xml"}, 0, 0);
    auto s = load(before);
    // Nothing is stored for this edition, but that counts as success: the password becomes the
    // default in memory only.
    EXPECT_TRUE(s->SetPassword("abc"));
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(s->defaultPassword, QString("abc"));
}

TEST_F(SaveConfig, UnreadableOrMissingFileIsLeftAlone)
{
    auto s = load(testutil::makeConfig(0, {"ENU.xml", "CHS.xml"}, 0, 0));
    QFile::remove(testutil::configPath());
    // Saving patches a file that exists and does not create a missing one.
    EXPECT_FALSE(s->SaveConfig());
    EXPECT_FALSE(QFile::exists(testutil::configPath()));

    // A folder where the file should be cannot be opened as a file.
    ASSERT_TRUE(QDir().mkpath(testutil::configPath()));
    EXPECT_FALSE(s->SaveConfig());
    // The failed save must not have removed the folder or put a file in its place.
    EXPECT_TRUE(QFileInfo(testutil::configPath()).isDir());
    QDir(testutil::configPath()).removeRecursively();
}

TEST_F(SaveConfig, LeavesNoTemporaryFilesBehind)
{
    auto s = load(testutil::makeConfig(0, {"ENU.xml", "CHS.xml"}, 0, 0));
    s->SetLanguage(1);
    s->SetProtocol(1);
    // Only plain files are listed, so a log folder does not count, but a temporary file left
    // beside config.xml would.
    const QStringList entries = VdAppSetting::ConfigDir().entryList(QDir::Files);
    EXPECT_EQ(entries, QStringList{"config.xml"});
}

} // namespace
