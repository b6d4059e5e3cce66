#pragma once
// Helpers of the shell tests: an edition switch that restores the former one,
// and a language table whose text n reads "T<n>" so tests can see which text
// number a widget shows.
#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"

#include <QFile>
#include <QTemporaryDir>
#include <QVector>

namespace shelltest {

class EditionScope final
{
public:
    explicit EditionScope(int edition, int language = 0)
    {
        VdAppSetting* s = VdAppSetting::GetInstance();
        m_edition = s->edition;
        m_language = s->currentLanguage;
        s->edition = edition;
        s->currentLanguage = language;
    }
    ~EditionScope()
    {
        VdAppSetting* s = VdAppSetting::GetInstance();
        s->edition = m_edition;
        s->currentLanguage = m_language;
    }
    EditionScope(const EditionScope&) = delete;
    EditionScope& operator=(const EditionScope&) = delete;

private:
    int m_edition;
    int m_language;
};

// Loads a language file with texts "T0" ... "T<count-1>".
inline void loadNumberedTexts(int count = 400)
{
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/numbered.xml");
    if (!QFile::exists(path)) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<texts>\n");
        for (int i = 0; i < count; ++i)
            f.write(QStringLiteral("<string>T%1</string>\n").arg(i).toUtf8());
        f.write("</texts>\n");
    }
    if (LanguageTable::count() == 0)
        LanguageTable::create(path);
    else
        LanguageTable::reload(path);
}

inline QString T(int n)
{
    return QStringLiteral("T%1").arg(n);
}

inline QVector<int> allEditions()
{
    QVector<int> e;
    for (int i = -1; i <= 70; ++i)
        e.append(i);
    return e;
}

} // namespace shelltest
