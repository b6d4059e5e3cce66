/*
 * Answers two lookups from tables built on first use: what an edition offers, and what is known of
 * a language file. buildRows() gives each edition from 0 to lastEdition a copy of the fallback
 * row, then overlays protocols, languages and single settings, so an edition absent from a table
 * keeps the fallback's values. The file list is tied to the rows by file name alone: a name
 * spelled differently in the two gets the default info.
 */
#include "app/EditionTable.h"

#include "app/BuildDefaults.h"

#include <QHash>
#include <initializer_list>

namespace {

struct Group
{
    QVector<int> editions;
    EditionRow row;
};

EditionRow protocolsRow(QVector<qint32> protocols, qint32 current, bool search = false)
{
    EditionRow r;
    r.protocols = std::move(protocols);
    r.currentProtocol = current;
    r.setsSearchProtocol = search;
    return r;
}

// Each concern in its own table; buildRows() merges them per edition.
const QVector<Group> protocolGroups()
{
    return {
    {{6, 11, 15, 29, 50}, protocolsRow({0, 1}, 1)},
    {{20, 22}, protocolsRow({1}, 1)},
    {{42}, protocolsRow({0, 1}, 0, true)},
    {{47}, protocolsRow({0}, 0)},
    };
}

QString edFile(const char* lang, int edition)
{
    // Pads the number to two digits: edition 4 with "RUS" gives RUS04.xml, edition 15 gives
    // RUS15.xml.
    return QStringLiteral("%1%2.xml").arg(QLatin1String(lang)).arg(edition, 2, 10, QLatin1Char('0'));
}

struct EditionLanguages
{
    int edition;
    QStringList files;
};

QVector<EditionLanguages> editionLanguages()
{
    QVector<EditionLanguages> v;
    auto add = [&v](std::initializer_list<int> editions, const QStringList& files) {
        for (int e : editions)
            v.append({e, files});
    };
    add({0, 47, 49}, {"ENU.xml", "CHS.xml"});
    add({1}, {"CHT.xml"});
    add({2}, {"GER.xml"});
    // These file names carry the edition number, so each edition needs an entry of its own.
    for (int e : {4, 5, 6, 11, 29, 56})
        add({e}, {edFile("RUS", e), "ENU.xml"});
    for (int e : {7, 8, 10, 12, 14, 16, 17, 57, 60})
        add({e}, {edFile("ENG", e)});
    add({13, 22, 36}, {"CHS.xml", "ENU.xml"});
    for (int e : {15, 32})
        add({e}, {edFile("RUS", e)});
    add({18}, {edFile("KOR", 18), "ENU.xml"});
    add({19}, {edFile("KOR", 19)});
    add({20, 37, 38, 39}, {"ENG_H.xml", "KOR_H.xml", "JPN_H.xml"});
    add({23}, {edFile("TUR", 23)});
    add({30}, {"CHS.xml"});
    add({34}, {"ENG_A.xml", "KOR_A.xml"});
    add({35}, {"POR_E.xml", "ENG_E.xml"});
    add({42}, {"KOR_H.xml", "ENG_H.xml"});
    add({45}, {edFile("POR", 45)});
    add({50}, {"ENG_V.xml", "RUS_V.xml"});
    add({53}, {"ENG_N.xml", "KOR_N.xml", "CHS.xml"});
    add({54}, {"ENU.xml", "FRE_G.xml", "ITA_G.xml"});
    add({55}, {"RUS_S.xml", "ENG_S.xml"});
    add({61}, {edFile("GER", 61), "ENU.xml"});
    add({62}, {"POLISH.xml"});
    for (int e : {63, 64})
        add({e}, {edFile("PER", e), "ENU.xml", "CHS.xml"});
    add({65}, {"SWE.xml", "ENU.xml", "CHS.xml"});
    return v;
}

struct Rows
{
    QHash<int, EditionRow> byEdition;
    EditionRow fallback;
};

// The fallback copies must come first, as the later steps change single fields. Edition 6 ends
// with current protocol 1 and the languages RUS06.xml and ENU.xml; edition 3 is in no table and
// stays equal to the fallback.
Rows buildRows()
{
    Rows rows;
    rows.fallback = protocolsRow({0, 1}, 0);
    rows.fallback.languages = QStringList{"ENU.xml"};
    for (int e = 0; e <= EditionTable::lastEdition; ++e)
        rows.byEdition.insert(e, rows.fallback);
    for (const Group& g : protocolGroups()) {
        for (int e : g.editions) {
            // Operator [] creates a blank row for an unknown number, so the tables must stay
            // within 0..lastEdition. The fields are copied one by one because the group's row has
            // an empty language list, which would replace the fallback's.
            EditionRow& r = rows.byEdition[e];
            r.protocols = g.row.protocols;
            r.currentProtocol = g.row.currentProtocol;
            r.setsSearchProtocol = g.row.setsSearchProtocol;
        }
    }
    // The whole list is replaced, so ENU.xml remains just where the edition's own entry names it.
    for (const EditionLanguages& l : editionLanguages())
        rows.byEdition[l.edition].languages = l.files;
    // QStringLiteral needs a string literal, so a build that overrides these macros must keep the
    // quotes.
    rows.byEdition[4].defaultPassword = QStringLiteral(KT_EDITION4_PASSWORD);
    rows.byEdition[8].defaultPassword = QStringLiteral(KT_EDITION8_PASSWORD);
    rows.byEdition[40].defaultPassword = QStringLiteral(KT_EDITION40_PASSWORD);
    rows.byEdition[47].autoRefresh = true;
    rows.byEdition[57].bundledFont = true;
    rows.byEdition[33].activationPassword = QStringLiteral(KT_EDITION33_ACTIVATION_PASSWORD);
    return rows;
}

const Rows& rows()
{
    // C++ runs this initialiser once even when threads arrive together. The table is constant from
    // then on, so the references row() returns stay valid until exit.
    static const Rows r = buildRows();
    return r;
}

struct FileEntry
{
    QString file;
    LanguageFileInfo info;
};

// These are numbers of language texts, not positions in a list, so the gaps matter and existing
// values must not shift.
enum NameText : qint32 {
    English = 89, German = 90, Russian = 91, ChineseTraditional = 92, ChineseSimplified = 93,
    Korean = 94, Turkish = 134, Japanese = 156, Portuguese = 169, French = 285, Italian = 286,
    Polish = 308, Persian = 309, Swedish = 310
};

QVector<FileEntry> buildFiles()
{
    QVector<FileEntry> v;
    auto add = [&v](const QString& file, qint32 text, const char* qm) {
        v.append({file, {text, QString::fromLatin1(qm)}});
    };
    add("ENU.xml", English, "/qt_en.qm");
    add("CHS.xml", ChineseSimplified, "/qt_zh_CN.qm");
    add("CHT.xml", ChineseTraditional, "/qt_zh_TW.qm");
    add("GER.xml", German, "/qt_de.qm");
    add("POLISH.xml", Polish, "/qt_en.qm");
    add("SWE.xml", Swedish, "/qt_en.qm");
    for (int e : {4, 5, 6, 11, 15, 29, 32, 56})
        add(edFile("RUS", e), Russian, "/qt_ru.qm");
    for (int e : {7, 8, 10, 12, 14, 16, 17, 57, 60})
        add(edFile("ENG", e), English, "/qt_en.qm");
    for (int e : {18, 19})
        add(edFile("KOR", e), Korean, "/qt_ko.qm");
    add(edFile("TUR", 23), Turkish, "/qt_en.qm");
    add(edFile("POR", 45), Portuguese, "/qt_en.qm");
    // Qt's translation is chosen per file, not per language: GER.xml takes /qt_de.qm, this one
    // /qt_en.qm.
    add(edFile("GER", 61), German, "/qt_en.qm");
    for (int e : {63, 64})
        add(edFile("PER", e), Persian, "/qt_en.qm");
    add("ENG_H.xml", English, "/qt_en.qm");
    add("KOR_H.xml", Korean, "/qt_ko.qm");
    add("JPN_H.xml", Japanese, "/qt_ja.qm");
    add("ENG_A.xml", English, "/qt_en.qm");
    add("KOR_A.xml", Korean, "/qt_ko.qm");
    add("POR_E.xml", Portuguese, "/qt_en.qm");
    add("ENG_E.xml", English, "/qt_en.qm");
    add("ENG_V.xml", English, "/qt_en.qm");
    add("RUS_V.xml", Russian, "/qt_ru.qm");
    add("ENG_N.xml", English, "/qt_en.qm");
    add("KOR_N.xml", Korean, "/qt_en.qm");
    add("FRE_G.xml", French, "/qt_fr.qm");
    add("ITA_G.xml", Italian, "/qt_it.qm");
    add("RUS_S.xml", Russian, "/qt_ru.qm");
    add("ENG_S.xml", English, "/qt_en.qm");
    return v;
}

const QVector<FileEntry>& files()
{
    static const QVector<FileEntry> f = buildFiles();
    return f;
}

} // namespace

const EditionRow& EditionTable::row(int edition)
{
    const Rows& r = rows();
    // constFind leaves the shared table unchanged when the number is unknown; operator [] would
    // add a row.
    const auto it = r.byEdition.constFind(edition);
    return it == r.byEdition.constEnd() ? r.fallback : it.value();
}

LanguageFileInfo LanguageFileTable::info(const QString& fileName)
{
    for (const FileEntry& e : files()) {
        if (e.file == fileName)
            return e.info;
    }
    // An unknown name gets text 89 and /qt_en.qm, the same as ENU.xml.
    return LanguageFileInfo();
}

QStringList LanguageFileTable::knownFiles()
{
    // The order is that of buildFiles(), not of any edition's menu.
    QStringList names;
    for (const FileEntry& e : files())
        names.append(e.file);
    return names;
}
