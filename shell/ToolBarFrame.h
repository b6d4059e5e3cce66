#pragma once
// The strip between the title bar and the page stack: one checkable tab per
// page (which tabs, in which order and size is per edition), the hover tab,
// the filter widgets and the protocol choice. It turns clicks into signals
// and holds no page logic of its own.
#include "shell/ToolBarEditions.h"

#include <QFrame>

class FlowLayout;
class HoverButton;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

class ToolBarFrame final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ToolBarFrame)

public:
    explicit ToolBarFrame(QWidget* parent);
    ~ToolBarFrame() override;

    void SetToolBarEnabled(bool enabled);
    // Rebuilds the filter list for a page of that device-table kind
    // (ToolBarEditions::tableKindOfPage) and keeps the kind for later rebuilds.
    void ResetFilterItems(int tableKind);
    void ResetFilterItems(bool) = delete; // a kind, not a flag
    int FilterTableKind() const { return m_filterKind; }
    void SetProtocolTabsVisible(bool visible);
    void SelectConfigTab();
    void SelectHoverFirstChoice();

    // The tab of an id (the hover button for TabId::Hover).
    QAbstractButton* Tab(TabId id) const;
    // True when the tab is shown in the tool bar (not hidden) and checked.
    bool IsCurrent(TabId id) const;

    // Public widgets: the main window reads and drives them directly.
    QPushButton* m_pBtnSearch = nullptr;
    QPushButton* m_pBtnUpgrade = nullptr;
    QPushButton* m_pBtnConfig = nullptr;
    QPushButton* m_pBtnDeviceInfo = nullptr;
    QPushButton* m_pBtnImportExport = nullptr;
    QPushButton* m_pBtnChangePassword = nullptr;
    QPushButton* m_pBtnExportExcel = nullptr;
    QPushButton* m_pBtnExtranet = nullptr;
    QPushButton* m_pBtnStreamConfig = nullptr;
    QPushButton* m_pBtnOSDConfig = nullptr;
    QPushButton* m_pBtnRecovery = nullptr;
    QPushButton* m_pBtnInitialDevice = nullptr;
    QPushButton* m_pBtnReboot = nullptr;
    QPushButton* m_pBtnChangeDevice = nullptr;
    QPushButton* m_pBtnDeveloper = nullptr;
    QPushButton* m_pBtnAutoUpgrade = nullptr;
    QPushButton* m_pBtnVideoFormat = nullptr;
    QButtonGroup* m_pTabGroup = nullptr;
    QLabel* m_pLabelFilter = nullptr;
    QLineEdit* m_pEditFilter = nullptr;
    QComboBox* m_pComboFilter = nullptr;
    QLabel* m_pLabelProtocol = nullptr;
    QComboBox* m_pComboProtocol = nullptr;
    QLabel* m_pLabelAutoRefresh = nullptr;
    QCheckBox* m_pCheckAutoRefresh = nullptr;
    FlowLayout* m_pFlowLayout = nullptr;
    QHBoxLayout* m_pMainLayout = nullptr;
    QHBoxLayout* m_pRightLayout = nullptr;
    HoverButton* m_pBtnHover = nullptr;
    QAbstractButton* m_pLastTab = nullptr;

Q_SIGNALS:
    void SearchRequest();
    void UpgradeRequest();
    void ConfigRequest();
    void DeviceInfoRequest();
    void ImportExportRequest();
    void ChangePasswordRequest();
    void ExportExcelRequest();
    void ExtranetSearchRequest();
    void StreamConfigRequest();
    void OSDConfigRequest();
    void FilterIndexChangedRequest();
    void FilterTextChangedRequest();
    void ProtocolIndexChangedRequest();
    void RecoveryDeviceRequest();
    void InitialDeviceRequest();
    void RebootDeviceRequest();
    void ChangeDeviceRequest();
    void DeveloperPageRequest();
    void AutoUpgradePageRequest();
    void OnClickHoverFirstRequest();
    void OnClickHoverSecondRequest();
    void OnClickHoverThirdRequest();
    void HideProtocolBtn(bool);
    void VideoFormatRequest();

protected:
    void customEvent(QEvent* e) override;

private Q_SLOTS:
    void FilterItemChangedRequest();
    void OnAutoRefresh(bool check);
    void ShowExtraButton();
    void CheckCurrentButton(QAbstractButton* btn);
    void CheckHoverBtnClicked(bool clicked);

private:
    void InitWidgets();
    void InitLayout();
    void InitConnections();
    void Retranslate();
    void ApplyTabSizes();
    void RebuildFilterItems(const QVector<FilterItem>& items);

    int m_filterKind = 0; // table kind of the page the filter list is for (search page at start)
};
