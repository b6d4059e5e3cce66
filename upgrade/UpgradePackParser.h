#pragma once
// The firmware package of a manual upgrade batch. The package is opaque: only
// its size is checked. It is read once into memory that the batch shares
// (FirmwarePackage): the device-library road hands the bytes to the library,
// the HTTP road announces the first 1024 bytes and uploads the whole buffer.
// Read, not mapped: a file changed or cut on disk during a batch must not
// take the bytes away from a running upload.
#include "device/upload/FirmwarePackage.h"

#include <QObject>
#include <QString>

class UpgradePackParser final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpgradePackParser)

public:
    // Larger packages are refused: one buffer holds at most this many bytes.
    static constexpr qint64 MaximumSize = qint64(2047) * 1024 * 1024;

    explicit UpgradePackParser(QObject* parent = nullptr) : QObject(parent) {}
    ~UpgradePackParser() override { close(); }

    // Releases what was loaded, then reads path. True on success.
    bool load(const QString& path);
    // Lets the package go; uploads that still hold it keep their reference.
    void close();

    const uchar* data() const;
    int size() const { return m_package ? m_package->size() : 0; }
    const QString& fileName() const { return m_fileName; }
    // The shared bytes, for the devices of the batch; null when none.
    FirmwarePackagePtr package() const { return m_package; }

private:
    QString m_fileName;
    FirmwarePackagePtr m_package;
};
