#pragma once
// The record of one device of a manual firmware upgrade batch, and its row
// of the upgrade report (11 text columns).
#include "upgrade/SearchDeviceInfo.h"

class UpgradeDeviceInfo final : public SearchDeviceInfo
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpgradeDeviceInfo)

public:
    // Reasons of a failed upgrade (there is no 13).
    enum Reason : int {
        ReasonNone = 0,
        ReasonUnknown = 1,
        ReasonSearchTimeout = 2,
        ReasonVersionUnchanged = 3,
        ReasonStoppedHolding = 4,
        ReasonStoppedSearching = 5,
        ReasonStoppedRebooting = 6,
        ReasonLoginFailed = 7,
        ReasonUploadDisconnected = 8,
        ReasonUploadFailed = 9,
        ReasonReadFileFailed = 10,
        ReasonInvalidFile = 11,
        ReasonFileMismatch = 12,
        ReasonUserName = 14,
        ReasonUserOrPassword = 15,
        ReasonNotActivated = 16,   // no login was tried: the device has no password yet
        ReasonInterrupted = 17,    // the tool was closed while the device was still at it
    };
    static constexpr int ColumnCount = 11;

    explicit UpgradeDeviceInfo(DeviceInfo* device) : SearchDeviceInfo(device) {}

    QMap<int, QString> headers() const override;
    QString reasonText(int reason) const override;
    // Ends a record whose device was still running when the batch had to
    // stop (shut-down): result and reason say so.
    void interrupt();
    QString value(int column) const override;
    int columnCount() const override { return ColumnCount; }
};
