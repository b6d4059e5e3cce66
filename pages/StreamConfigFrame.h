#pragma once
// The stream page: reads the video-stream settings of the checked cameras
// (operation 14), writes one captured set of them to the checked cameras
// (operation 15) and gives the checked devices the PC's date and time
// (operation 16). The captured set comes only from the values a row holds
// from a successful query (or a write the device took) of the reference
// device: a click on a row takes that row's values at once, or nothing when
// it holds none; without a click the first device of the query is the
// reference. So Set never copies values no device reported.
#include "pages/OperationPage.h"

#include <QHash>

#include <mutex>

class LineEdit;
class QComboBox;
class QLabel;
class QPushButton;

// One device's stream settings as a query reported them.
struct CapturedStream
{
    int streamIndex = -1; // -1: nothing captured
    QString frameRate;
    QString codec;
    QString resolution;
    int bitrateLevel = 0;
    int bitrate = 0;
    int customBitrate = 0;
    int bitrateMode = 0;
    int iFrameInterval = 0;
    bool onWebRoad = false;

    // A set that Set may write for the stream chosen on the road in use.
    bool usableFor(int chosenStream, bool webRoad) const;
    // The stream values a device holds now.
    static CapturedStream of(const DeviceInfo& device);
    // Puts these values back into the device's shown stream fields (an empty
    // set empties them).
    void showOn(DeviceInfo& device) const;
};

class StreamConfigFrame final : public OperationPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StreamConfigFrame)

public:
    static constexpr int PageEvent = 1004;
    static constexpr int NothingCapturedText = 192;
    static constexpr int MobileNotSupportedText = 260;

    explicit StreamConfigFrame(QWidget* parent = nullptr);
    ~StreamConfigFrame() override;

    CapturedStream captured() const;
    // Id of the reference device (0: none yet).
    quint64 referenceId() const;
    // Moves row's device to the top, its device type's devices right under it
    // (the reference click); the list is the table's visible order.
    static QList<DeviceInfo*> ReorderByDeviceType(QList<DeviceInfo*> list, int row);

    // Form (tests drive it as a user would).
    CheckBoxTableView* m_pDeviceTableView = nullptr;
    QLabel* m_pLabUserName = nullptr;
    LineEdit* m_pEditUserName = nullptr;
    QLabel* m_pLabPassword = nullptr;
    LineEdit* m_pEditPassword = nullptr;
    QComboBox* m_pStreamComBox = nullptr;
    QPushButton* m_pBtnQuery = nullptr;
    QPushButton* m_pBtnSet = nullptr;
    QPushButton* m_pBtnSetTime = nullptr;

public Q_SLOTS:
    void OnClickQuery();
    void OnClickSet();
    void on_m_pBtnSetTime_clicked();

    void RefreshDeviceList() override;

protected:
    void RetranslateForm() override;
    QList<QWidget*> ActionControls() const override;
    QLineEdit* UserEdit() const override;
    QLineEdit* PasswordEdit() const override;
    QList<QLabel*> FormLabels() const override;
    QList<QLineEdit*> FormEdits() const override;
    QList<QComboBox*> FormCombos() const override;
    bool PageTableClick(const QModelIndex& index) override;
    void DeviceReported(DeviceInfo* device, bool finished) override;

private:
    void setupUi();
    // After a Set, a row whose device did not take the write shows again what
    // it held before (the write's values were put into it to be sent).
    void restoreUnwrittenRows();
    int mobileCheck() const;

    mutable std::mutex m_captureMutex;
    CapturedStream m_captured;
    quint64 m_referenceId = 0; // 0: the first device of the next query
    // What each row holds from a successful query or an accepted write, by
    // device id (a failed one drops the row's entry).
    QHash<quint64, CapturedStream> m_held;
};
