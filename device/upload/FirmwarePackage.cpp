#include "device/upload/FirmwarePackage.h"

#include <QFile>
#include <QFileInfo>

FirmwarePackagePtr FirmwarePackage::fromFile(const QString& path)
{
    QFile file(path);
    // One buffer holds at most 2 GiB; larger packages are refused.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > qint64(2047) * 1024 * 1024)
        return nullptr;
    return fromBytes(file.readAll(), QFileInfo(path).fileName());
}

FirmwarePackagePtr FirmwarePackage::fromBytes(QByteArray bytes, QString fileName)
{
    if (bytes.size() < MinimumSize)
        return nullptr;
    return std::make_shared<const FirmwarePackage>(std::move(bytes), std::move(fileName));
}
