#pragma once
// The video-format page: switches the checked devices between NTSC and PAL.
// The switch is a chain in each device (first password when factory-new,
// the standard, a restart, a reset, another restart); the page keeps one
// record per device, moves it through timed phases (1 waiting for the
// restart after the setting, 2 the reset's restart, 3 the search for the
// device by MAC with a searcher on a thread of its own), shows the countdown
// in the row and ends each device as succeeded (found again not activated)
// or failed. Every record ends in bounded time, phase 0 (the requests before
// the device took the standard) included. Everything but the searcher runs
// on the GUI thread.
#include "pages/DevicePageContracts.h"
#include "pages/OperationPage.h"

#include <QList>
#include <QTimer>

#include <atomic>

class DeviceSearcher;
class LineEdit;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QThread;
class VideoFormatDeviceInfo;

class VideoFormatFrame final : public OperationPage, public VideoFormatRowListener
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VideoFormatFrame)

public:
    // The page's clock: one phase second lasts msPerSecond (tests scale it).
    static std::atomic<int> msPerSecond;       // 1000
    // Least time between two search rounds (a round lasts about 3 s).
    static std::atomic<int> searchIntervalMs;  // 5000
    // Bound of phase 0 in phase seconds: the requests and the login before
    // the device took the standard.
    static std::atomic<int> phase0LimitSeconds; // 300
    // How long the destructor waits for the searcher's thread.
    static constexpr int SearcherStopMs = 5000;

    explicit VideoFormatFrame(QWidget* parent = nullptr);
    ~VideoFormatFrame() override;

    // VideoFormatRowListener: the device's row (GUI thread).
    void UpdateDeviceRow(DeviceInfo* device) override;

    // Read-outs (tests, screenshots).
    const QList<VideoFormatDeviceInfo*>& records() const { return m_records; }
    bool isSwitching() const { return m_progressTimer.isActive(); }

    // Form (tests drive it as a user would).
    CheckBoxTableView* m_pDeviceTableView = nullptr;
    QLabel* m_pLabelUserName = nullptr;
    LineEdit* m_pEditUserName = nullptr;
    QLabel* m_pLabelPassword = nullptr;
    LineEdit* m_pEditPassword = nullptr;
    QComboBox* m_VideoFormatComboBox = nullptr;
    QPushButton* m_pBtnQuery = nullptr;
    QPushButton* m_pBtnSet = nullptr;

Q_SIGNALS:
    void startSearcher();
    void stopSearcher();
    // Every record of the run has ended and the controls are back.
    void switchEnded();

public Q_SLOTS:
    void onClickedQuery();
    void onClickedSet();
    void onSearched();
    void onProgressTimeout();

protected:
    void RetranslateForm() override;
    QList<QWidget*> ActionControls() const override;
    QLineEdit* UserEdit() const override;
    QLineEdit* PasswordEdit() const override;
    QList<QLabel*> FormLabels() const override;
    QList<QLineEdit*> FormEdits() const override;
    bool PageSettingsEvent(QEvent* event) override;

private:
    void setupUi();
    // The checked devices and the credentials of the edits.
    void takeCheckedDevices();
    // Every device forgets its record; the records go (later, or now when
    // the page goes); both lists empty.
    void clearWorkLists(bool now = false);
    void startVideoFormatWork();
    qint64 elapsedSeconds(const VideoFormatDeviceInfo* record) const;

    bool m_closing = false;
    QString m_userName;
    QString m_password;
    // The run's devices and their records, index for index (GUI thread).
    QList<DevicePtr> m_deviceList;
    QList<VideoFormatDeviceInfo*> m_records;
    QTimer m_progressTimer;
    QTimer m_searchTimer;
    QThread* m_searchThread = nullptr;
    DeviceSearcher* m_searcher = nullptr;
};
