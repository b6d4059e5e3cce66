#pragma once
// Helpers of the upgrade tests: a device made from a search record, package
// files for the simulated devices, and the report read back by an independent
// reader (python3-openpyxl).
#include "device/DeviceInfo.h"
#include "discovery/SearchDevRsp.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <memory>

namespace upgradetest {

struct RecordFields
{
    QByteArray mac = "00:11:22:33:44:55";
    QByteArray serial = "SN0001";
    QByteArray name = "Gate camera";
    QByteArray ip = "127.0.9.2";
    QByteArray software = "V1.0.0";
    QByteArray p2p = "P2PID01";
};

struct Retire
{
    void operator()(DeviceInfo* d) const
    {
        DeviceInfo::retire(d);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
using Device = std::unique_ptr<DeviceInfo, Retire>;

inline Device makeDevice(const RecordFields& f)
{
    SearchDevRsp r = SearchDevRsp::zeroed();
    SearchDevRsp::setField(r.mac, f.mac);
    SearchDevRsp::setField(r.serialNumber, f.serial);
    SearchDevRsp::setField(r.devName, f.name);
    SearchDevRsp::setField(r.ip, f.ip);
    SearchDevRsp::setField(r.software, f.software);
    SearchDevRsp::setField(r.p2pId, f.p2p);
    Device d(new DeviceInfo);
    d->setSearchResult(&r, std::string(), false);
    return d;
}

// A package the simulated devices take: its version (and model) tags, then
// filler up to size bytes.
inline QByteArray packageBytes(const QByteArray& version, int size, const QByteArray& model = QByteArray())
{
    QByteArray bytes = "PKG\nVERSION=" + version + "\n";
    if (!model.isEmpty())
        bytes += "TYPE=" + model + "\n";
    while (bytes.size() < size)
        bytes += char('a' + bytes.size() % 26);
    bytes.truncate(size);
    return bytes;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Rows of the "Search Result" sheet as openpyxl reads them, each cell as
// [value, data type]; an error text when the reader fails.
inline QJsonArray readWithOpenpyxl(const QString& path, QString* error)
{
    const char* script =
        "import json, sys\n"
        "from openpyxl import load_workbook\n"
        "wb = load_workbook(sys.argv[1])\n"
        "ws = wb['Search Result']\n"
        "rows = [[[c.value, c.data_type] for c in row] for row in ws.iter_rows()]\n"
        "print(json.dumps({'sheets': wb.sheetnames, 'rows': rows, 'max_column': ws.max_column}))\n";
    QProcess p;
    // Debian's interpreter, which python3-openpyxl belongs to.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                             : QStringLiteral("python3");
    p.start(python, {QStringLiteral("-c"), QString::fromLatin1(script), path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    if (o.value(QStringLiteral("sheets")).toArray() != QJsonArray{QStringLiteral("Search Result")})
        *error = QStringLiteral("unexpected sheets");
    return o.value(QStringLiteral("rows")).toArray();
}

} // namespace upgradetest
