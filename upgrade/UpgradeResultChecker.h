#pragma once
// The upgrade report: one row per device of every manual upgrade batch, in a
// dated workbook "<configuration folder>/./upgrade records/yyyy-MM-dd.xlsx".
// All batches of a day go into that day's file below the rows already there;
// a new file gets the column titles in row 1. Every cell is text.
//
// Nothing is lost: an existing workbook that cannot be read is never
// overwritten, and the rows of a save that failed stay here and are written
// with the next report; either way reportFailed tells the page.
// GUI thread only; startReport loads and saves the workbook on a pool thread
// (a day's workbook grows with every batch) and tells the end on the GUI thread.
#include "upgrade/UpgradeDeviceInfo.h"

#include <QDate>
#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class UpgradeResultChecker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpgradeResultChecker)

public:
    static const QString RecordFolder; // "./upgrade records"
    static const QString SheetName;    // "Search Result"

    explicit UpgradeResultChecker(QObject* parent = nullptr);
    ~UpgradeResultChecker() override;

    void addRecord(std::shared_ptr<UpgradeDeviceInfo> record);
    // Writes the rows of all records (and any rows kept from a failed save).
    // True when there was nothing to write or the workbook was saved.
    bool writeReport();
    // The same rows, written on a pool thread; reportWritten follows (the
    // records may be cleared at once: their rows are taken now).
    void startReport();
    // Waits for a report started and settles it (reportWritten comes now).
    void waitForReport();
    bool isWriting() const { return !m_pendingPath.isEmpty(); }
    void clearRecords();

    // The workbook path for a date.
    static QString reportPath(const QDate& date);
    // Rows kept from failed saves, waiting for the next one.
    int unsavedRowCount() const { return m_unsaved.size(); }
    int recordCount() const { return m_records.size(); }

    // The date of the report (tests pin it).
    static std::function<QDate()> today;

Q_SIGNALS:
    // The report could not be written to path; its rows are kept.
    void reportFailed(const QString& path, bool unreadable);
    // A report of startReport has ended (after reportFailed when not saved).
    void reportWritten(bool saved);

private:
    enum Outcome { Saved, NotSaved, Unreadable };
    QVector<QStringList> takeRows();
    // Loads, extends and saves the workbook; any thread.
    static Outcome saveRows(const QString& path, const QVector<QStringList>& rows, const QMap<int, QString>& titles);
    bool settle(const QString& path, const QVector<QStringList>& rows, Outcome outcome);
    void onReportSaved();

    QFuture<Outcome> m_writing;
    QFutureWatcher<Outcome> m_writingWatcher;
    QString m_pendingPath;
    QVector<QStringList> m_pendingRows;
    QList<std::shared_ptr<UpgradeDeviceInfo>> m_records;
    QVector<QStringList> m_unsaved;
    QMap<int, QString> m_titles;
};
