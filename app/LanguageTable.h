#pragma once
// Every user-visible text, looked up by number from the current language file.
#include <QString>
#include <QStringList>

class QIODevice;

class LanguageTable final
{
public:
    // Makes a new process-wide table and loads path into it (start-up).
    static void create(const QString& path);
    // Loads path into the existing table (language change). A file that
    // cannot be opened keeps the former texts.
    static void reload(const QString& path);
    // Copy of text index; empty outside the loaded range or with no table.
    // Safe from any thread.
    static QString text(int index);
    // Frees the table; text() returns empty texts afterwards.
    static void release();

    // Number of texts after the last successful load (0 with no table).
    static int count();

    // Reads the "string" elements of a language file in document order.
    // Returns false when the file cannot be opened; texts then stays as given.
    // Texts read before an XML error are kept.
    static bool parseFile(const QString& path, QStringList& texts);
    // The same from an open device.
    static void parseDevice(QIODevice* device, QStringList& texts);

private:
    LanguageTable() = default;
    void load(const QString& path);

    int m_count = 0;
    QStringList m_texts;
};
