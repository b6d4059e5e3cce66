#pragma once
// The bytes of one firmware package, shared read-only by whoever uploads it.
// An upload keeps its own reference, so the page that opened the file may
// close it (or open another) while uploads of this one still run.
#include <QByteArray>
#include <QString>

#include <memory>

class FirmwarePackage final
{
public:
    // The manual upgrade refuses packages shorter than this (its token
    // request announces the first HeadSize bytes).
    static constexpr int MinimumSize = 1024;
    // The head a token request announces; a shorter package's head ends in zeros.
    static constexpr int HeadSize = 1024;

    // Reads the whole file; null when it cannot be read or is shorter than
    // minimumSize.
    static std::shared_ptr<const FirmwarePackage> fromFile(const QString& path, int minimumSize = MinimumSize);
    // The same, read once while anyone holds it: a batch whose devices each
    // ask for the file shares one copy. A file whose size or modification
    // time changed is read again. Any thread.
    static std::shared_ptr<const FirmwarePackage> sharedFromFile(const QString& path, int minimumSize = MinimumSize);
    // Takes bytes already in memory; null when shorter than minimumSize.
    static std::shared_ptr<const FirmwarePackage> fromBytes(QByteArray bytes, QString fileName,
                                                            int minimumSize = MinimumSize);

    const char* data() const { return m_bytes.constData(); }
    int size() const { return m_bytes.size(); }
    const QByteArray& bytes() const { return m_bytes; }
    // The file name without folders, as the token request announces it.
    const QString& fileName() const { return m_fileName; }
    // Byte i of the head (0 past the end of a shorter package).
    int headByte(int i) const { return i < m_bytes.size() ? int(static_cast<unsigned char>(m_bytes.at(i))) : 0; }

    FirmwarePackage(QByteArray bytes, QString fileName)
        : m_bytes(std::move(bytes)), m_fileName(std::move(fileName))
    {
    }

private:
    const QByteArray m_bytes;
    const QString m_fileName;
};

using FirmwarePackagePtr = std::shared_ptr<const FirmwarePackage>;
