/*
 * Reads a whole package file into one buffer and hands it to a shared FirmwarePackage. A load
 * first drops the previous package, and a failed one clears the name again, so afterwards a file
 * name is set exactly when a package is held.
 */
#include "upgrade/UpgradePackParser.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

bool UpgradePackParser::load(const QString& path)
{
    close();
    m_fileName = path;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qDebug() << "UpgradePackParser::load"
                 << "failed to open:" << path;
        m_fileName.clear();
        return false;
    }
    const qint64 length = file.size();
    if (length < FirmwarePackage::MinimumSize) {
        m_fileName.clear();
        return false;
    }
    if (length > MaximumSize) {
        qDebug() << "UpgradePackParser::load"
                 << "package too large:" << length;
        m_fileName.clear();
        return false;
    }
    QByteArray bytes;
    // MaximumSize is 2047 * 1048576 = 2146435072, below the int limit of 2147483647, so the cast
    // keeps the length.
    bytes.resize(int(length));
    qint64 done = 0;
    // A read may deliver less than asked, so it repeats; 0 or -1 ends it early. The atEnd test
    // below also refuses a file that grew.
    while (done < length) {
        const qint64 n = file.read(bytes.data() + done, length - done);
        if (n <= 0)
            break;
        done += n;
    }
    // A file that shrank while it was read is not the package the user chose.
    if (done != length || !file.atEnd()) {
        qDebug() << "Read failed. Error code:" << file.error() << ", Message:" << file.errorString();
        m_fileName.clear();
        return false;
    }
    m_package = FirmwarePackage::fromBytes(std::move(bytes), QFileInfo(path).fileName());
    if (!m_package)
        m_fileName.clear();
    return m_package != nullptr;
}

void UpgradePackParser::close()
{
    m_package.reset();
    m_fileName.clear();
}

const uchar* UpgradePackParser::data() const
{
    return m_package ? reinterpret_cast<const uchar*>(m_package->data()) : nullptr;
}
