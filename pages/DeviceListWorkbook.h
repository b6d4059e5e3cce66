#pragma once
// The device-list workbook of the Excel export page: one header row of
// column titles, then one row per device with what its search found. The
// ports and the channel count are numeric cells; every other cell is text,
// so a device name such as "=1+1" stays a name, never a formula.
// Widget-free: runs on a thread of Qt's global pool.
#include "device/DevicePtr.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class DeviceInfo;

namespace DeviceListWorkbook {

enum class Column {
    Ip, MediaPort, WebPort, Channels, DeviceName, DeviceType, SoftwareVersion,
    SubnetMask, Gateway, Mac, NetworkMode, P2pId,
};

// The columns of an edition: no media port in editions 43 and 44 unless the
// current protocol is 0.
QVector<Column> columns(int edition, int protocol);
int headerText(Column column);
// One cell of a device's row, as the workbook writes it: an int for a
// numeric cell, else a text.
QVariant cellValue(const DeviceInfo& device, Column column, int edition);
QString cellText(const DeviceInfo& device, Column column, int edition);

// The chosen file name with ".xlsx" added when it does not end so.
QString withExtension(const QString& fileName);

// Writes the workbook (every device's row, in list order) to path through a
// temporary file and a rename; false, with the reason, when it could not.
bool write(const QString& path, const QList<DevicePtr>& devices, int edition, int protocol, QString* error);

} // namespace DeviceListWorkbook
