// The shipped language files: each one holds every text number English has,
// with the same placeholders, and choosing it really switches the texts.
#include "app/EditionTable.h"
#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "shell/TitleBarFrame.h"
#include "support/ConfigFixture.h"

#include <QAction>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QToolButton>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

// Failure messages show texts as text, not as UTF-16 code units.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

const QString kSourceDir = QStringLiteral(KT_SOURCE_DIR "/Resource/program/Language/");
const QString kProgramDir = QStringLiteral(KT_BINARY_DIR);

struct KnownText
{
    int number;
    const char* text;
};

struct LanguageCase
{
    const char* file;
    const char* displayName;        // the Language element's name, and the menu entry
    QVector<KnownText> known;       // a few texts the file must hold
};

const QVector<LanguageCase>& languageCases()
{
    static const QVector<LanguageCase> cases = {
        {"CHS.xml", "简体中文", {{5, "取消"}, {10, "搜索"}, {32, "IP地址"}, {37, "子网掩码"}, {38, "网关"}}},
        {"CHT.xml", "繁體中文", {{5, "取消"}, {10, "搜尋"}, {32, "IP位址"}, {37, "子網路遮罩"}, {38, "閘道"}}},
        {"GER.xml", "Deutsch", {{5, "Abbrechen"}, {10, "Suchen"}, {32, "IP-Adresse"}, {37, "Subnetzmaske"}, {38, "Gateway"}}},
        {"POLISH.xml", "Polski", {{5, "Anuluj"}, {10, "Szukaj"}, {32, "Adres IP"}, {37, "Maska podsieci"}, {38, "Brama"}}},
        {"SWE.xml", "Svenska", {{5, "Avbryt"}, {10, "Sök"}, {32, "IP-adress"}, {37, "Nätmask"}, {38, "Gateway"}}},
    };
    return cases;
}

QStringList readTexts(const QString& path)
{
    QStringList texts;
    EXPECT_TRUE(LanguageTable::parseFile(path, texts)) << path.toStdString();
    return texts;
}

// Whatever the program fills in or that shapes the text: numbered and printf
// markers, line breaks, tabs, markup and entities.
QStringList formatMarkers(const QString& text)
{
    static const QRegularExpression marker(QStringLiteral(R"(%L?\d+|%[a-zA-Z]|%%|\\n|\n|\t|<[^>]*>|&[#a-zA-Z0-9]+;)"));
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    found.sort();
    return found;
}

QString leadingSpace(const QString& text)
{
    int n = 0;
    while (n < text.size() && text.at(n).isSpace())
        ++n;
    return text.left(n);
}

QString trailingSpace(const QString& text)
{
    int n = 0;
    while (n < text.size() && text.at(text.size() - 1 - n).isSpace())
        ++n;
    return text.right(n);
}

// Full-width CJK punctuation carries its own spacing: "版本：" stands for "Version: ".
bool endsInFullWidthPunctuation(const QString& text)
{
    if (text.isEmpty())
        return false;
    const ushort c = text.back().unicode();
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF1F);
}

TEST(LanguageFiles, TheTemplateListsTheEnglishFileAndEveryShippedOne)
{
    testutil::clearConfigDir();
    VdAppSetting s;
    s.programDir = kProgramDir;
    s.LoadConfig();
    QStringList expected{QStringLiteral("ENU.xml")};
    for (const LanguageCase& c : languageCases())
        expected << QString::fromLatin1(c.file);
    EXPECT_EQ(s.languageFiles, expected);
    // The build copies each of them, unchanged, into the program folder.
    for (const QString& file : expected) {
        const QByteArray source = testutil::readFile(kSourceDir + file);
        EXPECT_FALSE(source.isEmpty()) << file.toStdString();
        EXPECT_EQ(testutil::readFile(kProgramDir + "/Language/" + file), source) << file.toStdString();
    }
}

TEST(LanguageFiles, EveryFileParsesAndNamesItsLanguage)
{
    const QStringList english = readTexts(kSourceDir + "ENU.xml");
    for (const LanguageCase& c : languageCases()) {
        SCOPED_TRACE(c.file);
        QFile file(kSourceDir + c.file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QString rootName;
        QString displayName;
        QString encoding;
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::StartDocument)
                encoding = xml.documentEncoding().toString().toLower();
            if (token == QXmlStreamReader::StartElement && rootName.isEmpty()) {
                rootName = xml.name().toString();
                displayName = xml.attributes().value(QStringLiteral("name")).toString();
            }
        }
        EXPECT_FALSE(xml.hasError()) << xml.lineNumber() << ": " << xml.errorString().toStdString();
        EXPECT_EQ(encoding, QStringLiteral("utf-8"));
        EXPECT_EQ(rootName, QStringLiteral("Language"));
        EXPECT_EQ(displayName, QString::fromUtf8(c.displayName));
        // The menu names the language with its own text, the same as English's.
        const int nameText = LanguageFileTable::info(QString::fromLatin1(c.file)).nameText;
        EXPECT_EQ(readTexts(kSourceDir + c.file).value(nameText), displayName);
        EXPECT_EQ(english.value(nameText), displayName);
    }
}

TEST(LanguageFiles, EveryTextMatchesEnglishInNumberAndFormat)
{
    const QStringList english = readTexts(kSourceDir + "ENU.xml");
    ASSERT_GT(english.size(), 333);
    QVector<int> languageNames;
    for (const QString& file : LanguageFileTable::knownFiles())
        languageNames << LanguageFileTable::info(file).nameText;

    for (const LanguageCase& c : languageCases()) {
        SCOPED_TRACE(c.file);
        const QStringList texts = readTexts(kSourceDir + c.file);
        ASSERT_EQ(texts.size(), english.size());
        int translated = 0;
        for (int n = 0; n < english.size(); ++n) {
            const QString& en = english.at(n);
            const QString& t = texts.at(n);
            EXPECT_EQ(t.isEmpty(), en.isEmpty()) << "text " << n;
            EXPECT_EQ(formatMarkers(t), formatMarkers(en)) << "text " << n;
            EXPECT_EQ(leadingSpace(t), leadingSpace(en)) << "text " << n;
            if (!endsInFullWidthPunctuation(t)) {
                EXPECT_EQ(trailingSpace(t), trailingSpace(en)) << "text " << n;
            }
            if (languageNames.contains(n)) {
                EXPECT_EQ(t, en) << "language names read the same in every language, text " << n;
            }
            if (t != en)
                ++translated;
        }
        // Mostly translated: what may read as in English is names and codes (DHCP, PAL, ONVIF...).
        EXPECT_GT(translated, (english.size() - english.count(QString())) * 3 / 4);
        for (const KnownText& k : c.known)
            EXPECT_EQ(texts.value(k.number), QString::fromUtf8(k.text)) << "text " << k.number;
    }
}

// Labels shown side by side on one form name different things, so they read
// differently in every language (the initialise page's camera-password mode
// and the camera password itself).
TEST(LanguageFiles, LabelsOfOneFormReadDifferently)
{
    const std::pair<int, int> pairs[] = {{275, 276}, {428, 429}, {430, 431}};
    QStringList files = {QStringLiteral("ENU.xml")};
    for (const LanguageCase& c : languageCases())
        files << QString::fromLatin1(c.file);
    for (const QString& file : files) {
        const QStringList texts = readTexts(kSourceDir + file);
        for (const auto& p : pairs)
            EXPECT_NE(texts.value(p.first), texts.value(p.second))
                << file.toStdString() << ": texts " << p.first << " and " << p.second;
    }
}

// Start-up as the program does it, from the config.xml in the configuration folder.
VdAppSetting* restart()
{
    VdAppSetting::ReleaseInstance();
    VdAppSetting* s = VdAppSetting::GetInstance();
    s->programDir = kProgramDir;
    s->LoadConfig();
    s->LoadLanguage();
    return s;
}

// First start of edition with the program's config.xml template.
VdAppSetting* firstStartAs(int edition)
{
    testutil::clearConfigDir();
    QByteArray config = testutil::readFile(kProgramDir + "/config.xml");
    config.replace("<Company>0</Company>", "<Company>" + QByteArray::number(edition) + "</Company>");
    EXPECT_TRUE(config.contains("<Company>" + QByteArray::number(edition) + "</Company>"));
    EXPECT_TRUE(testutil::writeFile(testutil::configPath(), config));
    return restart();
}

const LanguageCase* caseOf(const QString& file)
{
    for (const LanguageCase& c : languageCases()) {
        if (file == QLatin1String(c.file))
            return &c;
    }
    return nullptr;
}

void expectTextsOf(const QString& file)
{
    if (const LanguageCase* c = caseOf(file)) {
        for (const KnownText& k : c->known)
            EXPECT_EQ(LanguageTable::text(k.number), QString::fromUtf8(k.text)) << file.toStdString() << " " << k.number;
    } else {
        EXPECT_EQ(LanguageTable::text(5), QStringLiteral("Cancel"));
        EXPECT_EQ(LanguageTable::text(10), QStringLiteral("Search"));
    }
}

// Every edition that offers one of the files: the menu names each entry in
// its own language, and choosing an entry loads that file's texts, retitles
// the window's controls and is remembered for the next start.
TEST(LanguageFiles, ChoosingEachLanguageInTheMenuSwitchesTheTexts)
{
    QVector<int> covered(languageCases().size(), 0);
    for (int edition = 0; edition <= EditionTable::lastEdition; ++edition) {
        const QStringList offered = EditionTable::row(edition).languages;
        bool relevant = false;
        for (const QString& f : offered)
            relevant = relevant || caseOf(f);
        if (!relevant || edition == 51) // 51 has no language entry
            continue;
        SCOPED_TRACE(edition);
        VdAppSetting* s = firstStartAs(edition);
        ASSERT_EQ(s->allowedLanguages.size(), offered.size());
        expectTextsOf(offered.value(s->currentLanguage));
        {
            TitleBarFrame bar(nullptr, true);
            ASSERT_EQ(bar.LanguageActions().size(), offered.size());
            // Down the menu and back up: every entry is chosen after every
            // other one's neighbour, so no entry can keep a former language.
            QVector<int> walk;
            for (int i = 0; i < offered.size(); ++i)
                walk << i;
            for (int i = offered.size() - 2; i >= 0; --i)
                walk << i;
            for (const int i : walk) {
                const QString file = offered.at(i);
                SCOPED_TRACE(file.toStdString());
                bar.LanguageActions().at(i)->trigger();
                QCoreApplication::sendPostedEvents();
                EXPECT_EQ(s->currentLanguage, i);
                expectTextsOf(file);
                EXPECT_EQ(bar.CloseButton()->toolTip(), LanguageTable::text(9));
                ASSERT_EQ(bar.LanguageActions().size(), offered.size());
                for (int j = 0; j < offered.size(); ++j) {
                    const LanguageCase* c = caseOf(offered.at(j));
                    EXPECT_EQ(bar.LanguageActions().at(j)->text(),
                              c ? QString::fromUtf8(c->displayName)
                                : LanguageTable::text(LanguageFileTable::info(offered.at(j)).nameText));
                }
                EXPECT_TRUE(bar.LanguageActions().at(i)->isChecked());
                if (const LanguageCase* c = caseOf(file))
                    ++covered[int(c - languageCases().data())];
            }
        }
        // The last choice (the first entry) is saved when config.xml lists its
        // file: the next start comes up in that language.
        if (s->allowedLanguages.value(0, -1) >= 0) {
            restart();
            EXPECT_EQ(VdAppSetting::GetInstance()->currentLanguage, 0);
            expectTextsOf(offered.first());
        }
    }
    for (int i = 0; i < covered.size(); ++i)
        EXPECT_GT(covered.at(i), 0) << languageCases().at(i).file << " is offered by no edition";
    VdAppSetting::ReleaseInstance();
    LanguageTable::release();
}

} // namespace
