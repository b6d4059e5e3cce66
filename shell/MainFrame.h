#pragma once
// The program's one top-level window: a frameless frame with the title bar,
// the tool bar and the stack of the 17 pages. It switches pages on the tool
// bar's signals, routes the filter to the current page, hands a search-table
// double-click to the login page, and replaces the system frame (move,
// maximise, border resize).
#include "shell/PageCatalog.h"
#include "shell/ToolBarEditions.h"

#include <QFrame>
#include <QList>
#include <QPen>
#include <QPoint>
#include <QRect>

class LoginPageInterface;
class MainPage;
class QSlider;
class QStackedWidget;
class SearchPageInterface;
class TitleBarFrame;
class ToolBarFrame;

class MainFrame final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainFrame)

public:
    explicit MainFrame(QWidget* parent = nullptr, const PageCatalog& catalog = PageCatalog::Default());
    ~MainFrame() override;

    // The process-wide window: the first one constructed (main's).
    static MainFrame* GetInstance();
    static void ReleaseInstance();

    int GetFilterColumn() const;
    void ToggleMaximize();

    // The page at a stack index (never null after construction).
    MainPage* Page(int index) const;
    int CurrentPageIndex() const;
    TitleBarFrame* TitleBar() const { return m_pTitleBar; }
    ToolBarFrame* ToolBar() const { return m_pToolBar; }
    QStackedWidget* Stack() const { return m_pStackedWidget; }
    bool IsMaximized() const { return m_bMaximized; }

Q_SIGNALS:
    void Doubleclicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;

private Q_SLOTS:
    void OnCloseReponse(int);
    void OnMinResponse();
    void OnRestoreResponse();
    void OnSearchponse();
    void OnUpgradeResponse();
    void OnConfigRequest();
    void OnDeviceInfoRequest();
    void OnImportExportRequest();
    void OnChangePasswordRequest();
    void OnExportExcelRequest();
    void OnExtranetsearchRequest();
    void OnStreamConfigRequest();
    void OnOSDConfigRequest();
    void OnSearchFrameDoubleClick();
    void OnFilterIndexChangedResponse();
    void OnFilterTextChangedResponse();
    void OnProtocolIndexChangedResponse();
    void OnRecoveryDeviceRequest();
    void OnInitialDeviceRequest();
    void OnRebootDeviceRequest();
    void OnChangeDeviceRequest();
    void OnDeveloperPageRequest();
    void OnAutoUpgradePageRequest();
    void OnVideoFormatRequest();
    void OnClickHoverFirstResponse();
    void OnClickHoverSecondResponse();
    void OnClickHoverThirdResponse();

private:
    void InitUI(const PageCatalog& catalog);
    void InitConnections();
    void SwitchToPage(int index);
    // The page that filter changes go to, or null (login page, no tab).
    MainPage* FilterTarget() const;
    // The tab that is shown and checked, searched in routing order.
    bool CurrentTab(TabId& tab) const;

    TitleBarFrame* m_pTitleBar = nullptr;
    ToolBarFrame* m_pToolBar = nullptr;
    QStackedWidget* m_pStackedWidget = nullptr;
    MainPage* m_pages[PageCount] = {};
    SearchPageInterface* m_pSearchFrame = nullptr; // null while the search page is a placeholder
    LoginPageInterface* m_pLoginFrame = nullptr;   // null while the login page is a placeholder
    QList<QSlider*> m_sliders;
    QPen m_borderPen;
    bool m_bMaximized = false;
    QRect m_normalGeometry;
    bool m_bFirstShow = true;
    bool m_bPressed = false;
    bool m_bResizing = false;
    bool m_bMoving = false;
    QPoint m_pressPos;
    QPoint m_pressGlobalPos;
    qint32 m_resizeRegion = 0;
    bool m_bCursorChanged = false;
};
