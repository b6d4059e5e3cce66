#pragma once
// Third page of the configuration window: brings the device back to factory
// settings, by one of the reset kinds the device offers (web road) or group
// by group. The window asks the device for its range after each connect
// (QueryResetRange, on a worker) and runs ResetDevice on a worker on Set; this
// page holds the choices and turns them into a ResetSelection on the GUI thread.
#include "pages/login/VdSession.h"

#include <QByteArray>
#include <QList>
#include <QWidget>

#include <array>

class QCheckBox;
class QComboBox;
class QRadioButton;
class VdDevice;
class ToolBarFrame;

// The web reset items, in the order of offeredItems.
enum ResetItem : int {
    ItemChannel,
    ItemRecord,
    ItemEvent,
    ItemAi,
    ItemNetwork,
    ItemExceptNetwork,
    ItemDevice,
    ItemSystem,
    ItemAlarm,
    ItemPtz,
    ItemStorage,
    ResetItemCount
};
using OfferedItems = std::array<bool, ResetItemCount>;

// What the device answered to "/API/Maintenance/Reset/Range".
struct ResetRange
{
    bool parsed = false;   // false: every item counts as offered
    bool answered = false; // any HTTP answer at all
    QList<QByteArray> kinds;
    OfferedItems offered{};
};

// The page's choices at the moment Set was pressed.
struct ResetSelection
{
    bool display = false, record = false, advanced = false, intel = false, alarm = false;
    bool network = false, exceptNetwork = false, wholeNetwork = false, radioShown = false;
    bool device = false, system = false, ptz = false;
    int groupLimit = 3;
    QByteArray kind; // the chosen reset kind (empty: groups)
    OfferedItems offered{};
};

class Default final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Default)

public:
    enum Check : int { SomethingChosen = 79, NothingChosen = 448 };

    explicit Default(QWidget* parent = nullptr);
    ~Default() override;

    void Retranslate();
    void ResetOptions();
    // Worker thread, web road only: asks the device what it can reset.
    static ResetRange QueryResetRange(const VdSession& session);
    // GUI thread: takes the range (kinds or offered items).
    void ApplyResetRange(const ResetRange& range);
    void UpdateOptions();
    void ApplyOfferedItems();
    int CheckSelection() const;
    int DeviceGroupLimit() const;
    ResetSelection CurrentSelection() const;
    // Worker thread: sends the reset by the session's road.
    static SessionReply ResetDevice(const VdSession& session, const ResetSelection& selection);
    // True when the reset leaves the device factory-new (no password), which ends its sessions.
    static bool EndsSession(const ResetSelection& selection);

    // Test and screenshot access to the form.
    QComboBox* KindCombo() const { return m_pComCloudType; }
    QCheckBox* Box(const char* objectName) const;
    QRadioButton* NetworkKeepAddress() const { return m_pChkNetWork_2; }
    QRadioButton* NetworkWhole() const { return m_pChkNetWork_3; }
    const QList<QByteArray>& ResetKinds() const { return resetKinds; }
    const OfferedItems& Offered() const { return offeredItems; }

    VdDevice* session = nullptr;
    ToolBarFrame* toolBar = nullptr;

public Q_SLOTS:
    void on_m_pChkNetWork_clicked(bool checked);
    void OnAllCheck();

protected:
    void customEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool WebRoad() const;
    int CurrentDeviceKind() const;
    QList<QCheckBox*> GroupBoxes() const;

    OfferedItems offeredItems{};
    QList<QByteArray> resetKinds;
    QComboBox* m_pComCloudType = nullptr;
    QCheckBox* m_pChkDisplay = nullptr;
    QCheckBox* m_pChkRecord = nullptr;
    QCheckBox* m_pChkAdvanced = nullptr;
    QCheckBox* m_pChkIntel = nullptr;
    QCheckBox* m_pChkAlarm = nullptr;
    QCheckBox* m_pChkNetWork = nullptr;
    QRadioButton* m_pChkNetWork_2 = nullptr;
    QRadioButton* m_pChkNetWork_3 = nullptr;
    QCheckBox* m_pChkDevice = nullptr;
    QCheckBox* m_pChkSystem = nullptr;
    QCheckBox* m_pChkPTZ = nullptr;
    QCheckBox* m_pChkAll = nullptr;
};
