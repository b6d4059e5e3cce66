/*
 * Takes a snapshot of a device's identity texts when its record is made, then notes how the device
 * fared. The first fail() or succeed() closes the record with a result, a reason and a finish
 * time; later calls to either return at once. setPhase() changes only the phase, its start and its
 * limit.
 */
#include "upgrade/SearchDeviceInfo.h"

#include "app/LogText.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"

#include <QDebug>

SearchDeviceInfo::SearchDeviceInfo(DeviceInfo* device) : QObject(nullptr)
{
    // Columns 7 and 8 are written for every record, finished or not.
    startTime = QDateTime::currentSecsSinceEpoch();
    if (!device)
        return;
    // One local copy feeds the five texts below, so they all describe the same state of the
    // device.
    const SearchDevRsp record = device->recordCopy();
    auto text = [](const QByteArray& bytes) { return QString::fromUtf8(bytes); };
    mac = text(SearchDevRsp::fieldBytes(record.mac));
    serialNumber = text(SearchDevRsp::fieldBytes(record.serialNumber));
    name = text(SearchDevRsp::fieldBytes(record.devName));
    ip = text(SearchDevRsp::fieldBytes(record.ip));
    oldVersion = text(SearchDevRsp::fieldBytes(record.software));
    p2pId = device->p2pId();
}

SearchDeviceInfo::~SearchDeviceInfo() = default;

void SearchDeviceInfo::fail(int code)
{
    if (finished)
        return;
    qDebug() << "SearchDeviceInfo::fail" << mac << " failed: " << code;
    phase = PhaseFailed;
    result = QStringLiteral("Failed");
    // The virtual call picks the subclass's wording; this class's own version returns an empty
    // text.
    reason = reasonText(code);
    // The reason is filled in last, so a "%1" inside it is not taken by a later arg().
    VdAppSetting::GetInstance()->log(QStringLiteral("SearchDeviceInfo::fail"), __LINE__,
                                     QStringLiteral("%1 finished with result %2: %3 %4")
                                         .arg(deviceTextForLog(mac), result)
                                         .arg(code)
                                         .arg(reason));
    markFinished();
}

void SearchDeviceInfo::succeed(int code)
{
    if (finished)
        return;
    phase = PhaseSucceeded;
    result = QStringLiteral("Succeed");
    reason = reasonText(code);
    finished = true;
    finishTime = QDateTime::currentSecsSinceEpoch();
}

void SearchDeviceInfo::setPhase(int p)
{
    phase = p;
    timeout = timeoutFor(p);
    phaseStart = QDateTime::currentDateTime();
}

// Limits in seconds, 0 for a phase without one. Phase 1 equals phases 2 and 3 together: 120 + 180
// = 300, or 120 + 360 = 480 for edition 59.
qint64 SearchDeviceInfo::timeoutFor(int p) const
{
    const bool edition59 = VdAppSetting::GetInstance()->edition == 59;
    switch (p) {
    case 1: return edition59 ? 480 : 300;
    case 2: return 120;
    case 3: return edition59 ? 360 : 180;
    default: return 0;
    }
}

void SearchDeviceInfo::markFinished()
{
    if (finished)
        return;
    finished = true;
    finishTime = QDateTime::currentSecsSinceEpoch();
}
