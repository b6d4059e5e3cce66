#include "upgrade/UpgradeResultChecker.h"

#include "app/VdAppSetting.h"
#include "discovery/DeviceSearcher.h"
#include "platform/xlsx/XlsxDocument.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

const QString UpgradeResultChecker::RecordFolder = QStringLiteral("./upgrade records");
const QString UpgradeResultChecker::SheetName = QStringLiteral("Search Result");
std::function<QDate()> UpgradeResultChecker::today = [] { return QDate::currentDate(); };

UpgradeResultChecker::UpgradeResultChecker(QObject* parent) : QObject(parent)
{
    DeviceSearcher::registerMetaType();
}

UpgradeResultChecker::~UpgradeResultChecker() = default;

void UpgradeResultChecker::addRecord(std::shared_ptr<UpgradeDeviceInfo> record)
{
    if (record)
        m_records.append(std::move(record));
}

void UpgradeResultChecker::clearRecords()
{
    m_records.clear();
}

QString UpgradeResultChecker::reportPath(const QDate& date)
{
    const QString fileName = QStringLiteral("%1.xlsx").arg(date.toString(QStringLiteral("yyyy-MM-dd")));
    return QStringLiteral("%1/%2/%3").arg(VdAppSetting::ConfigDir().absolutePath(), RecordFolder, fileName);
}

bool UpgradeResultChecker::writeReport()
{
    QVector<QStringList> rows = m_unsaved;
    for (const auto& record : m_records) {
        if (m_titles.isEmpty())
            m_titles = record->headers();
        QStringList cells;
        for (int c = 0; c < record->columnCount(); ++c)
            cells << record->value(c);
        rows.append(cells);
    }
    if (rows.isEmpty())
        return true;

    const QString path = reportPath(today());
    const bool existed = QFileInfo::exists(path);
    Xlsx::Document xlsx(path);
    if (xlsx.loadFailed()) {
        // Someone's workbook: never replaced by ours.
        qDebug() << "xlsx" << path << "cannot be read:" << xlsx.loadError();
        m_unsaved = rows;
        Q_EMIT reportFailed(path, true);
        return false;
    }
    if (!existed || !xlsx.currentWorksheet()) {
        xlsx.addSheet(SheetName);
        int column = 1;
        for (const QString& title : m_titles)
            xlsx.write(1, column++, title, Xlsx::Format());
    }
    int row = xlsx.currentWorksheet()->dimension().lastRow() + 1;
    for (const QStringList& cells : rows) {
        for (int c = 0; c < cells.size(); ++c)
            xlsx.write(row, c + 1, cells.at(c), Xlsx::Format());
        ++row;
    }
    const bool made = QDir().mkpath(QFileInfo(path).absolutePath());
    qDebug() << "QFileInfo(path).absolutePath()" << path << (made ? "succeed." : "failed.");
    if (made && xlsx.saveAs(path)) {
        qDebug() << "xlsx saved to" << path;
        m_unsaved.clear();
        return true;
    }
    qDebug() << "xlsx save to " << path << " failed.";
    m_unsaved = rows;
    Q_EMIT reportFailed(path, false);
    return false;
}
