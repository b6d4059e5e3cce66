#pragma once
// Helpers for tests of the settings: a config.xml in the private configuration
// folder, a throw-away program folder, and reading the run log.
#include "app/VdAppSetting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QStringList>

namespace testutil {

inline QString configPath()
{
    return VdAppSetting::ConfigDir().filePath(QStringLiteral("config.xml"));
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A config.xml in the layout of the program's template.
inline QByteArray makeConfig(int edition, const QStringList& files, int cursel = 0, int curpro = 0)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config>\n";
    text += "    <Company>" + QByteArray::number(edition) + "</Company>\n";
    text += "    <Version>V1.0.0</Version>\n";
    if (curpro >= 0)
        text += "    <Protocol curpro=\"" + QByteArray::number(curpro) + "\"/>\n";
    text += cursel >= 0 ? "    <Languages cursel=\"" + QByteArray::number(cursel) + "\">\n" : QByteArray("    <Languages>\n");
    for (const QString& f : files)
        text += "        <Language name=\"" + f.toUtf8() + "\"/>\n";
    text += "    </Languages>\n</Config>\n";
    return text;
}

// Starts every test from an empty configuration folder.
inline void clearConfigDir()
{
    QDir dir = VdAppSetting::ConfigDir();
    dir.removeRecursively();
    VdAppSetting::ConfigDir();
}

} // namespace testutil
