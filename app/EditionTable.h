#pragma once
// What each edition offers and starts with, as data: one row per edition
// group, with the row for every other edition as the default.
#include <QString>
#include <QStringList>
#include <QVector>

struct EditionRow final
{
    QVector<qint32> protocols;      // protocol menu, in order
    qint32 currentProtocol = 0;     // before the saved choice is applied
    bool setsSearchProtocol = false; // the protocol also drives the search protocol
    QStringList languages;          // language menu, as file names, in order
    QString defaultPassword;        // empty: keep the built-in default
    QString activationPassword;     // empty: none
    bool autoRefresh = false;       // the tool bar's auto-refresh box works
    bool bundledFont = false;       // the application font is the compiled-in OpenSans
};

class EditionTable final
{
public:
    // The row of an edition; numbers outside 0..68 get the default row.
    static const EditionRow& row(int edition);
    static constexpr int lastEdition = 68;
};

// What the program knows of a language file by its (case-sensitive) name.
struct LanguageFileInfo final
{
    qint32 nameText = 89;                                 // language text of its menu name
    QString qtTranslation = QStringLiteral("/qt_en.qm"); // Qt's own translation file
};

class LanguageFileTable final
{
public:
    static LanguageFileInfo info(const QString& fileName);
    // Every language file name any edition offers, in a stable order.
    static QStringList knownFiles();
};
