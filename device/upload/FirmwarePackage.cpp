/*
 * Loads firmware into immutable, reference-counted packages and lets callers that name the same
 * path share one copy. The file reader passes its bytes to the in-memory factory, which checks the
 * length, and the shared variant puts a cache guarded by one mutex in front of both.
 */
#include "device/upload/FirmwarePackage.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <mutex>

namespace {

struct SharedFile
{
    // Weak, so the cache itself keeps no package in memory; the bytes go with the last outside
    // reference.
    std::weak_ptr<const FirmwarePackage> package;
    qint64 size = -1;
    QDateTime modified;
};

std::mutex sharedMutex;
QHash<QString, SharedFile>& sharedFiles()
{
    static QHash<QString, SharedFile> files;
    return files;
}

} // namespace

FirmwarePackagePtr FirmwarePackage::fromFile(const QString& path, int minimumSize)
{
    QFile file(path);
    // One buffer holds at most 2 GiB; larger packages are refused.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > qint64(2047) * 1024 * 1024)
        return nullptr;
    return fromBytes(file.readAll(), QFileInfo(path).fileName(), minimumSize);
}

FirmwarePackagePtr FirmwarePackage::fromBytes(QByteArray bytes, QString fileName, int minimumSize)
{
    if (bytes.size() < minimumSize)
        return nullptr;
    return std::make_shared<const FirmwarePackage>(std::move(bytes), std::move(fileName));
}

FirmwarePackagePtr FirmwarePackage::sharedFromFile(const QString& path, int minimumSize)
{
    const QFileInfo info(path);
    // Taken before the read: if the file changes in between, the stored values are the old ones
    // and the next call reads it again.
    const qint64 size = info.size();
    const QDateTime modified = info.lastModified();
    std::lock_guard<std::mutex> lock(sharedMutex);
    QHash<QString, SharedFile>& files = sharedFiles();
    for (auto it = files.begin(); it != files.end();)
        it = it->package.expired() ? files.erase(it) : std::next(it);
    const auto known = files.constFind(path);
    if (known != files.constEnd() && known->size == size && known->modified == modified) {
        // The last holder may let go after the sweep above, so lock() can still give null. The
        // length is tested again because the cached copy may have been loaded with a smaller
        // minimum.
        if (FirmwarePackagePtr package = known->package.lock())
            return package->size() >= minimumSize ? package : nullptr;
    }
    // Read under the lock: the batch's other devices wait for this copy.
    FirmwarePackagePtr package = fromFile(path, minimumSize);
    if (package)
        files.insert(path, SharedFile{package, size, modified});
    return package;
}
