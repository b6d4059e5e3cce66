/*
 * Holds one shared list of texts, numbered from 0 by the order of the string elements in the file.
 * A file is parsed into a local list without the lock and then swapped in, so text() and count()
 * see the old list or the new one, not a half-read one. A file that cannot be opened leaves the
 * list as it is.
 */
#include "app/LanguageTable.h"

#include <QFile>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>
#include <QXmlStreamReader>

namespace {
// Guards the global pointer and the texts: workers read while the GUI thread
// reloads, so a reload swaps in a complete list under the write lock.
QReadWriteLock g_lock;
LanguageTable* g_table = nullptr;
} // namespace

bool LanguageTable::parseFile(const QString& path, QStringList& texts)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    parseDevice(&file, texts);
    return true;
}

void LanguageTable::parseDevice(QIODevice* device, QStringList& texts)
{
    texts.clear();
    QXmlStreamReader xml(device);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("string")) {
            const QString value = xml.readElementText();
            if (xml.hasError())
                break;
            // An empty element is appended too; skipping it would shift the number of each later
            // text.
            texts.append(value);
        }
    }
}

void LanguageTable::load(const QString& path)
{
    QStringList texts;
    if (!parseFile(path, texts))
        return;
    QWriteLocker locker(&g_lock);
    // The old texts move to the local list, which is freed after the lock because it was declared
    // first.
    m_texts.swap(texts);
    m_count = m_texts.size();
}

void LanguageTable::create(const QString& path)
{
    auto* table = new LanguageTable;
    LanguageTable* old = nullptr;
    {
        QWriteLocker locker(&g_lock);
        old = g_table;
        g_table = table;
    }
    delete old;
    // The lock is not recursive, so it must be free before load() takes it. Until load() finishes,
    // text() returns empty strings.
    table->load(path);
}

void LanguageTable::reload(const QString& path)
{
    LanguageTable* table = nullptr;
    {
        QReadLocker locker(&g_lock);
        table = g_table;
    }
    if (table)
        table->load(path);
    else
        create(path);
}

QString LanguageTable::text(int index)
{
    QReadLocker locker(&g_lock);
    if (!g_table || index < 0 || index >= g_table->m_count)
        return QString();
    // The copy is made under the lock, so it survives a later reload.
    return g_table->m_texts.at(index);
}

int LanguageTable::count()
{
    QReadLocker locker(&g_lock);
    return g_table ? g_table->m_count : 0;
}

void LanguageTable::release()
{
    LanguageTable* old = nullptr;
    {
        QWriteLocker locker(&g_lock);
        old = g_table;
        g_table = nullptr;
    }
    delete old;
}
