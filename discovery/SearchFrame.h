/*
 * Declares one widget that is a Qt frame, a page the shell drives through an interface, and a
 * listener told when device tasks end. Task reports may come from any thread, while tables, panel
 * and layouts are widgets and belong to the GUI thread; the mutex covers the list of devices still
 * at work. There is a normal and an ONVIF view with a model each, plus a current pair that the
 * accessors expose. The inline setters and getters only store or return a value: no lock, no
 * redraw.
 */
#pragma once
// The search page: runs the LAN search rounds, lists the found devices in the
// normal or the ONVIF table and carries the modify-network panel.
#include "device/DevicePtr.h"
#include "device/DeviceTaskListener.h"
#include "shell/MainPage.h"

#include <QFrame>
#include <QList>
#include <QMutex>
#include <QTimer>

#include <functional>

class CheckBoxTableModel;
class CheckBoxTableView;
class DeviceRetireQueue;
class IPLineEdit;
class LanSearchRound;
class LineEdit;
class PortValidator;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

// QFrame has to stay first in the base list: moc requires the QObject base there, before the plain
// interfaces.
class SearchFrame final : public QFrame, public SearchPageInterface, public DeviceTaskListener
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchFrame)

public:
    // Qt leaves event numbers from QEvent::User (1000) upwards to applications, so 1003 can't
    // clash with a built-in event type.
    static constexpr int PageEmptyEvent = 1003;

    explicit SearchFrame(QWidget* parent = nullptr);
    ~SearchFrame() override;

    // MainPage / SearchPageInterface
    QWidget* Widget() override { return this; }
    // Keeps a bare pointer and takes no ownership, so the tool bar must outlive its use here; it
    // is null until this call.
    void SetToolBar(ToolBarFrame* toolBar) override { m_pToolBar = toolBar; }
    void SetFilterColumn(int column) override;
    void SetFilterText(const QString& text) override;
    void SetPages(const QList<MainPage*>& pages) override { m_pages = pages; }
    void StartSearch() override;
    void ChangeSearchProtocol(int index) override;
    void GetUserPassword(QString& user, QString& password) override;
    DeviceInfo* GetCurrentDevice() override;
    // Replaces the earlier handler. The member starts empty, and calling an empty std::function
    // throws, so test it before a call.
    void SetDoubleClickHandler(std::function<void()> handler) override { m_doubleClick = std::move(handler); }

    int GetWebPortByIp(const QString& ip) const override;

    // Task-done notifier, any thread.
    void OnDeviceTaskDone(DeviceInfo* device, bool finished) override;
    // An overload, not an override: wholeRow sits between the two shared arguments, so a
    // two-argument call still takes the interface version.
    void OnDeviceTaskDone(DeviceInfo* device, bool wholeRow, bool finished);

    // Panel checks.
    bool CheckNetworkParams(const QString& ip, const QString& gateway, const QString& mask,
                            const QString& dns1, const QString& dns2);
    // Static, so it can judge a text without a page and can't depend on page state.
    static bool IsValidIp(const QString& text);
    static bool IsValidMask(const QString& text);

    void ShowModifyPanel(bool show);
    void EnableControls(bool enable);
    void Retranslate();

    // Read-outs for tests and the benchmark.
    CheckBoxTableModel* currentModel() const { return m_pCurrentModel; }
    CheckBoxTableView* currentView() const { return m_pCurrentView; }
    LanSearchRound* round() const { return m_round; }
    bool isPanelShown() const { return m_panelShown; }
    bool isMultiMode() const { return m_multiMode; }
    int layoutMode() const { return m_layoutMode; }
    int finishedRounds() const { return m_finishedRounds; }
    // Last message the panel showed (empty when none).
    QString lastMessage() const { return m_lastMessage; }
    // Whether the ONVIF protocol is selected (tool bar combo visible at 1).
    bool IsOnvifProtocol() const;

    // Panel widgets (tests drive them like a user).
    LineEdit* m_pEditUserName = nullptr;
    LineEdit* m_pEditPassword = nullptr;
    IPLineEdit* m_pEditIP = nullptr;
    QLineEdit* m_pEditPort = nullptr;
    QLineEdit* m_pEditWebPort = nullptr;
    IPLineEdit* m_pEditGateway = nullptr;
    QLineEdit* m_pEditNetMask = nullptr;
    QComboBox* m_pComNetMode = nullptr;
    IPLineEdit* m_pEditDNS1 = nullptr;
    IPLineEdit* m_pEditDNS2 = nullptr;
    QPushButton* m_pBtnModify = nullptr;
    QPushButton* m_pBtnQuery = nullptr;
    QPushButton* m_pBtnActivate = nullptr;
    QLabel* m_pLableIP = nullptr;

Q_SIGNALS:
    void SearchFrameDoubleClick();
    // A round's list reached the table (GUI thread).
    void roundFinished(int devices);

public Q_SLOTS:
    void onClickTableView(const QModelIndex& index);
    void OnDoubleClickTableView(const QModelIndex& index);
    void onHeadCheckChanged(Qt::CheckState state);
    void OnBtnModifyClicked();
    // The name fits the on_object_signal pattern of QMetaObject::connectSlotsByName, here
    // m_pBtnQuery and clicked, so a rename can drop the link where that lookup is used.
    void on_m_pBtnQuery_clicked();
    void OnNetModeChanged(int index);
    void OnRefreshTimeOut();

protected:
    // Qt calls this on the thread the page lives in, so an event posted from a worker is handled
    // where widgets may be touched.
    void customEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupUi();
    void InitTable();
    void UseOneRowLayout();
    void UseGridLayout();
    void ApplyLayoutMode(int width);
    // A widget sits in one Qt layout at a time, so going from row to grid means leaving the old
    // layout.
    void takeOutOfLayouts();
    void onRoundEnd(QEvent* event);
    void selectWork();
    void fillPanel(DeviceInfo* device);
    void setMultiMode(bool on);
    void clearPanelEdits();
    void showMessage(const QString& text);
    void openWebPage(DeviceInfo* device);
    void showOpenByHand(const QString& address);
    int netModeValue() const;
    void markStarted(const QList<DeviceInfo*>& devices);

    // Page state
    mutable QMutex m_mutex;        // guards m_work
    // Declared after m_mutex, so it is destroyed first and the lock outlives the list it guards.
    QList<DevicePtr> m_work; // held until each reports finished
    LanSearchRound* m_round = nullptr;
    DeviceRetireQueue* m_retiring = nullptr;   // the last round's devices
    ToolBarFrame* m_pToolBar = nullptr;
    QList<MainPage*> m_pages;
    std::function<void()> m_doubleClick;
    bool m_panelShown = true;
    bool m_multiMode = false;
    int m_layoutMode = 2;
    int m_oneRowNeeds = 0; // width the one-row layout needs (0: not measured)
    int m_finishedRounds = 0;
    QString m_lastMessage;
    // An id and not a pointer: it doesn't keep the device alive and can't dangle once the device
    // is gone.
    quint64 m_filledDevice = 0; // id of the device whose values the panel shows (0: none)
    // Same length as m_filterText. Qt column indexes start at 0, so -1 stands for no column.
    int m_filterColumn[2] = {-1, -1};
    QString m_filterText[2];
    QTimer m_refreshTimer;

    // Form
    QVBoxLayout* m_pHBoxLayout = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    CheckBoxTableView* m_pNormalView = nullptr;
    CheckBoxTableView* m_pOnvifView = nullptr;
    CheckBoxTableModel* m_pNormalModel = nullptr;
    CheckBoxTableModel* m_pOnvifModel = nullptr;
    CheckBoxTableView* m_pCurrentView = nullptr;
    CheckBoxTableModel* m_pCurrentModel = nullptr;
    QFrame* SearchFrameBottom = nullptr;
    QGroupBox* m_pGroupUserInfo = nullptr;
    QGroupBox* m_pGroupDevInfo = nullptr;
    QLabel* m_pLabelUserName = nullptr;
    QLabel* m_pLabelPassword = nullptr;
    QLabel* m_pLabelMediaPort = nullptr;
    QLabel* m_pLabelWebPort = nullptr;
    QLabel* m_pLabelGateway = nullptr;
    QLabel* m_pLabelNetMask = nullptr;
    QLabel* m_pLabelNetWorkMode = nullptr;
    QLabel* m_pLabelDNS1 = nullptr;
    QLabel* m_pLabelDNS2 = nullptr;
    QHBoxLayout* m_userRow = nullptr;
    QGridLayout* m_userGrid = nullptr;
    QHBoxLayout* m_netRow = nullptr;
    QGridLayout* m_netGrid = nullptr;
    PortValidator* m_portValidator = nullptr;
};
