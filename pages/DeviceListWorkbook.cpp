/*
 * Turns a list of found devices into a sheet of text and number cells and saves it as an .xlsx
 * file. columns() decides which columns an edition and protocol get, headerText() gives a column's
 * title number and cellValue() its value for one device; write() joins the three over one column
 * list, so a value stands under its own title. Nothing is kept between calls: edition and protocol
 * come in as arguments and hold for the whole run.
 */
#include "pages/DeviceListWorkbook.h"

#include "app/LanguageTable.h"
#include "device/DeviceInfo.h"
#include "platform/xlsx/XlsxDocument.h"
#include "table/IpAddressText.h"

#include <QDir>
#include <QFileInfo>

namespace DeviceListWorkbook {
namespace {

constexpr int kPaddedAddressEdition = 60;
// Widths of columns 1 to 12, whatever columns the export has.
constexpr double kColumnWidths[] = {15, 15, 15, 15, 30, 20, 30, 15, 15, 25, 15, 30};

} // namespace

QVector<Column> columns(int edition, int protocol)
{
    QVector<Column> out{Column::Ip,         Column::MediaPort,  Column::WebPort, Column::Channels,
                        Column::DeviceName, Column::DeviceType, Column::SoftwareVersion, Column::SubnetMask,
                        Column::Gateway,    Column::Mac,        Column::NetworkMode, Column::P2pId};
    // With edition 43 and protocol 1 the media port goes and eleven columns are left, so WebPort
    // moves from third place to second.
    if ((edition == 43 || edition == 44) && protocol != 0)
        out.removeAll(Column::MediaPort);
    return out;
}

int headerText(Column column)
{
    switch (column) {
    case Column::Ip: return 32;
    case Column::MediaPort: return 33;
    case Column::WebPort: return 42;
    case Column::Channels: return 34;
    case Column::DeviceName: return 60;
    case Column::DeviceType: return 35;
    case Column::SoftwareVersion: return 36;
    case Column::SubnetMask: return 37;
    case Column::Gateway: return 38;
    case Column::Mac: return 39;
    case Column::NetworkMode: return 43;
    case Column::P2pId: return 126;
    }
    // Reached only by a value outside the enumeration; a new Column needs a case here and in
    // cellValue(), and an entry in columns().
    return -1;
}

QVariant cellValue(const DeviceInfo& device, Column column, int edition)
{
    const bool padded = edition == kPaddedAddressEdition;
    switch (column) {
    case Column::Ip: return device.ip();
    case Column::MediaPort:
        // In edition 60 a media port of 0 is written as the text N/A, so this cell is not a number
        // for every device.
        if (padded && device.mediaPort() == 0)
            return QStringLiteral("N/A");
        return int(device.mediaPort());
    case Column::WebPort: return int(device.webPort());
    case Column::Channels: return int(device.channelCount());
    case Column::DeviceName: return device.devName();
    case Column::DeviceType: return device.devTypeText();
    case Column::SoftwareVersion: return device.softwareVersionText();
    case Column::SubnetMask: return padded ? padIpAddress(device.netmaskText()) : device.netmaskText();
    case Column::Gateway: return padded ? padIpAddress(device.gatewayText()) : device.gatewayText();
    case Column::Mac: return device.mac();
    case Column::NetworkMode: return device.netModeText();
    case Column::P2pId: return device.p2pId();
    }
    return QString();
}

QString cellText(const DeviceInfo& device, Column column, int edition)
{
    return cellValue(device, column, edition).toString();
}

QString withExtension(const QString& fileName)
{
    // List.XLSX stays as it is, while list.xls becomes list.xls.xlsx. An empty name would become
    // .xlsx, so the export page tests for that first.
    if (fileName.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
        return fileName;
    return fileName + QStringLiteral(".xlsx");
}

bool write(const QString& path, const QList<DevicePtr>& devices, int edition, int protocol, QString* error)
{
    const QVector<Column> cols = columns(edition, protocol);
    Xlsx::Document book;
    Xlsx::Format centred;
    centred.setHorizontalAlignment(Xlsx::Format::AlignHCenter);
    centred.setVerticalAlignment(Xlsx::Format::AlignVCenter);
    for (int c = 0; c < int(sizeof kColumnWidths / sizeof kColumnWidths[0]); ++c)
        book.setColumnWidth(c + 1, kColumnWidths[c]);
    for (int c = 0; c < cols.size(); ++c)
        book.write(1, c + 1, LanguageTable::text(headerText(cols[c])));
    book.setRowFormat(1, centred);
    int row = 2;
    for (const DevicePtr& device : devices) {
        // A null entry leaves no blank line, since row moves on only after a device is written.
        if (!device)
            continue;
        book.setRowFormat(row, centred);
        for (int c = 0; c < cols.size(); ++c)
            book.write(row, c + 1, cellValue(*device, cols[c], edition));
        ++row;
    }
    // A missing folder is reported by the folder's path, a failed save by the file's path; error
    // may be null.
    if (!QFileInfo(path).absoluteDir().exists()) {
        if (error)
            *error = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
        return false;
    }
    if (!book.saveAs(path)) {
        if (error)
            *error = QDir::toNativeSeparators(path);
        return false;
    }
    return true;
}

} // namespace DeviceListWorkbook
