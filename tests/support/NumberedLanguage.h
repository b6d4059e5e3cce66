#pragma once
// Loads a language table whose text N reads "text<N>" (or an override), so a
// test can tell exactly which text number a component chose.
#include "app/LanguageTable.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

namespace testutil {

inline QString numberedText(int number)
{
    return QStringLiteral("text%1").arg(number);
}

// Creates the process-wide language table with count texts.
inline bool loadNumberedLanguage(const QMap<int, QString>& overrides = {}, int count = 400)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    const QString path = dir.filePath(QStringLiteral("numbered.xml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QXmlStreamWriter xml(&file);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("language"));
    for (int i = 0; i < count; ++i)
        xml.writeTextElement(QStringLiteral("string"), overrides.value(i, numberedText(i)));
    xml.writeEndElement();
    xml.writeEndDocument();
    file.close();
    LanguageTable::create(path);
    return LanguageTable::count() == count;
}

} // namespace testutil
