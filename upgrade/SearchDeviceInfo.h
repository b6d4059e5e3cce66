#pragma once
// The record that follows one device through a tracked batch (a firmware
// upgrade, a video-format change): identity texts as they were when the batch
// began, versions before and after, the outcome and its reason, the times.
// It ends once (succeed or fail); a finished record keeps its outcome.
// GUI thread only: it takes no lock.
#include "device/DeviceFailRecord.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>

class DeviceInfo;

class SearchDeviceInfo : public QObject, public DeviceFailRecord
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchDeviceInfo)

public:
    // Record phases: 0 made, 1..3 timed phases of the caller, 4 succeeded,
    // 5 failed, 6 the caller's search limit passed (just before fail(2)).
    enum Phase : int { PhaseMade = 0, PhaseSucceeded = 4, PhaseFailed = 5, PhaseSearchLimit = 6 };

    // device may be null: every text stays empty.
    explicit SearchDeviceInfo(DeviceInfo* device);
    ~SearchDeviceInfo() override;

    void fail(int reason) override;
    void succeed(int reason);
    void setPhase(int phase);
    qint64 timeoutFor(int phase) const;
    void markFinished();

    virtual QMap<int, QString> headers() const { return {}; }
    virtual QString reasonText(int reason) const { Q_UNUSED(reason) return QString(); }
    virtual QString value(int column) const { Q_UNUSED(column) return QString(); }
    virtual int columnCount() const { return 0; }

    QString mac;
    QString serialNumber;
    QString p2pId;
    QString name;
    QString ip;
    QString oldVersion;
    QString newVersion;
    QString result;
    QString reason;
    qint64 startTime = 0;  // seconds since the epoch; the record's making
    qint64 finishTime = 0; // seconds since the epoch; 0 until finished
    int phase = PhaseMade;
    QDateTime phaseStart;
    qint64 timeout = 0;
    bool finished = false;
};
