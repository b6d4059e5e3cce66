/*
 * Turns upgrade records into text rows and appends them to the day's workbook, at once or on a
 * pool thread. Both ways first settle a running report, then join the rows kept from failed saves
 * with those of the current records. The outcome of the save decides in settle whether the rows
 * are dropped or kept. A non-empty pending path marks a started report whose result is not yet
 * handled.
 */
#include "upgrade/UpgradeResultChecker.h"

#include "app/VdAppSetting.h"
#include "discovery/DeviceSearcher.h"
#include "platform/xlsx/XlsxDocument.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

const QString UpgradeResultChecker::RecordFolder = QStringLiteral("./upgrade records");
const QString UpgradeResultChecker::SheetName = QStringLiteral("Search Result");
std::function<QDate()> UpgradeResultChecker::today = [] { return QDate::currentDate(); };

UpgradeResultChecker::UpgradeResultChecker(QObject* parent) : QObject(parent)
{
    DeviceSearcher::registerMetaType();
    connect(&m_writingWatcher, &QFutureWatcher<Outcome>::finished, this, &UpgradeResultChecker::onReportSaved);
}

UpgradeResultChecker::~UpgradeResultChecker()
{
    // The file is ours until the save ends; its rows are not dropped.
    if (!m_pendingPath.isEmpty())
        m_writing.waitForFinished();
}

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

QVector<QStringList> UpgradeResultChecker::takeRows()
{
    // Kept rows come first and so land above newer ones. The records stay in place: unless
    // clearRecords runs before the next report, their rows are taken again.
    QVector<QStringList> rows = m_unsaved;
    for (const auto& record : m_records) {
        if (m_titles.isEmpty())
            m_titles = record->headers();
        QStringList cells;
        for (int c = 0; c < record->columnCount(); ++c)
            cells << record->value(c);
        rows.append(cells);
    }
    return rows;
}

UpgradeResultChecker::Outcome UpgradeResultChecker::saveRows(const QString& path, const QVector<QStringList>& rows,
                                                             const QMap<int, QString>& titles)
{
    const bool existed = QFileInfo::exists(path);
    Xlsx::Document xlsx(path);
    if (xlsx.loadFailed()) {
        // Someone's workbook: never replaced by ours.
        qDebug() << "xlsx" << path << "cannot be read:" << xlsx.loadError();
        return Unreadable;
    }
    if (!existed || !xlsx.currentWorksheet()) {
        xlsx.addSheet(SheetName);
        int column = 1;
        for (const QString& title : titles)
            xlsx.write(1, column++, title, Xlsx::Format());
    }
    // With only the titles in row 1, the first record goes to row 2; a sheet filled down to row 5
    // continues at row 6.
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
        return Saved;
    }
    qDebug() << "xlsx save to " << path << " failed.";
    return NotSaved;
}

bool UpgradeResultChecker::settle(const QString& path, const QVector<QStringList>& rows, Outcome outcome)
{
    if (outcome == Saved) {
        m_unsaved.clear();
        return true;
    }
    // These rows already include the ones kept earlier, so assigning, not appending, avoids
    // doubles.
    m_unsaved = rows;
    Q_EMIT reportFailed(path, outcome == Unreadable);
    return false;
}

bool UpgradeResultChecker::writeReport()
{
    // A running report may still fail and put its rows into m_unsaved, so it is settled before
    // takeRows reads them.
    waitForReport();
    const QVector<QStringList> rows = takeRows();
    if (rows.isEmpty())
        return true;
    const QString path = reportPath(today());
    return settle(path, rows, saveRows(path, rows, m_titles));
}

void UpgradeResultChecker::startReport()
{
    waitForReport();
    const QVector<QStringList> rows = takeRows();
    if (rows.isEmpty()) {
        // Queued, so that reportWritten arrives after startReport has returned, even with nothing
        // to write.
        QMetaObject::invokeMethod(this, [this] { Q_EMIT reportWritten(true); }, Qt::QueuedConnection);
        return;
    }
    const QString path = reportPath(today());
    const QMap<int, QString> titles = m_titles;
    // The lambda holds copies, so the pool thread touches no member while records are added or
    // cleared.
    m_writing = QtConcurrent::run([path, rows, titles] { return saveRows(path, rows, titles); });
    // The watcher reports through the event loop, so the pending path and rows set below are in
    // place before onReportSaved runs.
    m_writingWatcher.setFuture(m_writing);
    m_pendingPath = path;
    m_pendingRows = rows;
}

void UpgradeResultChecker::onReportSaved()
{
    // When waitForReport has already settled the report, the watcher's later call finds an empty
    // path and does nothing.
    if (!m_writing.isStarted() || m_pendingPath.isEmpty())
        return;
    const bool saved = settle(m_pendingPath, m_pendingRows, m_writing.result());
    // Cleared before reportWritten goes out, so that a slot can start the next report.
    m_pendingPath.clear();
    m_pendingRows.clear();
    m_writing = QFuture<Outcome>();
    Q_EMIT reportWritten(saved);
}

void UpgradeResultChecker::waitForReport()
{
    if (m_pendingPath.isEmpty())
        return;
    m_writing.waitForFinished();
    onReportSaved();
}
