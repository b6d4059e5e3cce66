/*
 * Builds the main window from title bar, tool bar and page stack, and routes between them. Tool
 * bar signals arrive in small slots, which mostly go through SwitchToPage: it changes the stacked
 * page and hands that page the current filter column and text. Later filter edits find their page
 * through FilterTarget. The second half stands in for the system frame: mouse events keep press,
 * region and drag flags in members, and FramelessRules turns them into cursors and geometries. The
 * pages must exist before the connections are made and before a search starts.
 */
#include "shell/MainFrame.h"

#include "app/VdAppSetting.h"
#include "shell/FramelessRules.h"
#include "shell/HoverButton.h"
#include "shell/MainPage.h"
#include "shell/TitleBarFrame.h"
#include "shell/ToolBarFrame.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMutex>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cstdlib>

namespace {

// Guards changes to g_instance. It is not recursive, so code holding it must neither construct nor
// delete a MainFrame, as both lock it again.
QMutex g_instanceMutex;
MainFrame* g_instance = nullptr;

int edition()
{
    return VdAppSetting::GetInstance()->edition;
}

// Construction order of the pages: settings events reach listeners in this order.
constexpr int kConstructionOrder[PageCount] = {
    PageSearch,         PageUpgrade,      PageLogin,       PageDeviceInfo, PageImportExport,
    PageChangePassword, PageExportExcel,  PageExtranet,    PageStreamConfig, PageOSDConfig,
    PageRecovery,       PageInitialDevice, PageReboot,     PageChangeDevice, PageDeveloper,
    PageAutoUpgrade,    PageVideoFormat};

// The pages that receive the search page's finished device lists, in order.
constexpr int kSearchTargets[] = {PageUpgrade,      PageDeviceInfo,    PageImportExport, PageChangePassword,
                                  PageExportExcel,  PageStreamConfig,  PageOSDConfig,    PageRecovery,
                                  PageInitialDevice, PageReboot,       PageChangeDevice, PageDeveloper,
                                  PageAutoUpgrade,  PageVideoFormat};

// Tabs in the order filter routing tests them.
constexpr TabId kRoutingOrder[] = {
    TabId::Search,       TabId::Upgrade,   TabId::DeviceInfo, TabId::ImportExport, TabId::ChangePassword,
    TabId::ExportExcel,  TabId::Extranet,  TabId::StreamConfig, TabId::OSDConfig,  TabId::Recovery,
    TabId::Reboot,       TabId::ChangeDevice, TabId::Developer, TabId::InitialDevice, TabId::AutoUpgrade,
    TabId::Hover,        TabId::VideoFormat};

} // namespace

// The frame registers itself before InitUI runs, so a GetInstance call made while the pages are
// being built returns this frame and does not start a second one. A further MainFrame leaves the
// registered one in place.
MainFrame::MainFrame(QWidget* parent, const PageCatalog& catalog) : QFrame(parent, Qt::WindowFlags())
{
    {
        QMutexLocker lock(&g_instanceMutex);
        if (!g_instance)
            g_instance = this;
    }
    setObjectName(QStringLiteral("MainFrame"));
    // Filtering on the application shows this frame the mouse events that go to its child widgets,
    // which its own handlers would miss.
    qApp->installEventFilter(this);
    // Without tracking, moves arrive only while a button is held, and the resize cursor would not
    // appear on hover.
    setAttribute(Qt::WA_MouseTracking);
    setMinimumWidth(1048);
    setMinimumHeight(636);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint);
    m_borderPen.setColor(QColor(134, 134, 134));
    m_borderPen.setWidth(1);

    InitUI(catalog);

    auto* inner = new QVBoxLayout;
    inner->setSpacing(0);
    // Sides and bottom are wider than the 5-pixel resize band, so below the title bar no child
    // widget covers the band and the frame gets its mouse events directly.
    const int side = edition() == 57 ? 28 : 10;
    inner->setContentsMargins(side, 0, side, 10);
    inner->addWidget(m_pToolBar);
    inner->addWidget(m_pStackedWidget);
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_pTitleBar);
    outer->addLayout(inner);

    InitConnections();
}

MainFrame::~MainFrame()
{
    // Nobody may reach a destroyed window through the process-wide pointer.
    QMutexLocker lock(&g_instanceMutex);
    if (g_instance == this)
        g_instance = nullptr;
}

MainFrame* MainFrame::GetInstance()
{
    if (!g_instance) {
        QMutexLocker lock(&g_instanceMutex);
        if (!g_instance) {
            // The constructor takes the same mutex, so holding it here would deadlock.
            lock.unlock();
            auto* frame = new MainFrame(nullptr); // stores itself as the instance
            std::atexit(&MainFrame::ReleaseInstance);
            return frame;
        }
    }
    return g_instance;
}

// Copies the pointer under the lock and deletes after releasing it, because the destructor locks
// too. If the frame is already gone the pointer is null and the delete does nothing.
void MainFrame::ReleaseInstance()
{
    MainFrame* frame = nullptr;
    {
        QMutexLocker lock(&g_instanceMutex);
        frame = g_instance;
    }
    delete frame; // the destructor clears the pointer
}

// Pages are created in one order and stacked in another. All of them exist before any gets the
// tool bar or the search page gets its targets, and the search starts last, once its receivers are
// known.
void MainFrame::InitUI(const PageCatalog& catalog)
{
    m_pTitleBar = new TitleBarFrame(this, true);
    m_pTitleBar->setFixedHeight(edition() == 2 ? 150 : 50);
    m_pToolBar = new ToolBarFrame(this);
    m_pStackedWidget = new QStackedWidget(this);

    // A page left out of kConstructionOrder would leave its slot unfilled for the loops that
    // follow.
    for (const int index : kConstructionOrder)
        m_pages[index] = catalog.Create(index, this);
    for (MainPage* page : m_pages)
        page->SetToolBar(m_pToolBar);

    // The casts give null when a page does not implement the interface, so each use of these two
    // pointers is guarded by a test.
    m_pSearchFrame = dynamic_cast<SearchPageInterface*>(m_pages[PageSearch]);
    m_pLoginFrame = dynamic_cast<LoginPageInterface*>(m_pages[PageLogin]);
    if (m_pSearchFrame) {
        QList<MainPage*> targets;
        for (const int index : kSearchTargets)
            targets.append(m_pages[index]);
        m_pSearchFrame->SetPages(targets);
        m_pSearchFrame->SetFilterColumn(1);
    }
    // Inserting by page number keeps stack index and page index equal, which SwitchToPage and
    // CurrentPageIndex rely on.
    for (int index = 0; index < PageCount; ++index)
        m_pStackedWidget->insertWidget(index, m_pages[index]->Widget());
    m_pStackedWidget->setCurrentIndex(PageSearch);

    // The event filter lets a click jump on these sliders and on no others.
    m_sliders = m_pages[PageOSDConfig]->PositionSliders();
    if (m_pSearchFrame)
        m_pSearchFrame->StartSearch();
    // The first showEvent toggles once more. The two flips of m_bMaximized cancel out, so these
    // editions come up restored and the others maximised.
    if (ToolBarEditions::startsRestored(edition()))
        ToggleMaximize();
}

void MainFrame::InitConnections()
{
    ToolBarFrame* tb = m_pToolBar;
    // Tells the title bar about a double click; the geometry itself is changed by ToggleMaximize
    // in mouseDoubleClickEvent.
    connect(this, &MainFrame::Doubleclicked, m_pTitleBar, &TitleBarFrame::RestoreOrMax);
    connect(m_pTitleBar, &TitleBarFrame::CloseRequest, this, &MainFrame::OnCloseReponse);
    connect(m_pTitleBar, &TitleBarFrame::MinReqest, this, &MainFrame::OnMinResponse);
    connect(m_pTitleBar, &TitleBarFrame::Restore, this, &MainFrame::OnRestoreResponse);
    connect(tb, &ToolBarFrame::SearchRequest, this, &MainFrame::OnSearchponse);
    connect(tb, &ToolBarFrame::UpgradeRequest, this, &MainFrame::OnUpgradeResponse);
    connect(tb, &ToolBarFrame::ConfigRequest, this, &MainFrame::OnConfigRequest);
    connect(tb, &ToolBarFrame::DeviceInfoRequest, this, &MainFrame::OnDeviceInfoRequest);
    connect(tb, &ToolBarFrame::ImportExportRequest, this, &MainFrame::OnImportExportRequest);
    connect(tb, &ToolBarFrame::ChangePasswordRequest, this, &MainFrame::OnChangePasswordRequest);
    connect(tb, &ToolBarFrame::ExportExcelRequest, this, &MainFrame::OnExportExcelRequest);
    connect(tb, &ToolBarFrame::ExtranetSearchRequest, this, &MainFrame::OnExtranetsearchRequest);
    connect(tb, &ToolBarFrame::StreamConfigRequest, this, &MainFrame::OnStreamConfigRequest);
    connect(tb, &ToolBarFrame::OSDConfigRequest, this, &MainFrame::OnOSDConfigRequest);
    connect(tb, &ToolBarFrame::FilterIndexChangedRequest, this, &MainFrame::OnFilterIndexChangedResponse);
    connect(tb, &ToolBarFrame::FilterTextChangedRequest, this, &MainFrame::OnFilterTextChangedResponse);
    connect(tb, &ToolBarFrame::ProtocolIndexChangedRequest, this, &MainFrame::OnProtocolIndexChangedResponse);
    if (m_pSearchFrame)
        m_pSearchFrame->SetDoubleClickHandler([this] { OnSearchFrameDoubleClick(); });
    connect(tb, &ToolBarFrame::RecoveryDeviceRequest, this, &MainFrame::OnRecoveryDeviceRequest);
    connect(tb, &ToolBarFrame::InitialDeviceRequest, this, &MainFrame::OnInitialDeviceRequest);
    connect(tb, &ToolBarFrame::RebootDeviceRequest, this, &MainFrame::OnRebootDeviceRequest);
    connect(tb, &ToolBarFrame::ChangeDeviceRequest, this, &MainFrame::OnChangeDeviceRequest);
    connect(tb, &ToolBarFrame::DeveloperPageRequest, this, &MainFrame::OnDeveloperPageRequest);
    connect(tb, &ToolBarFrame::AutoUpgradePageRequest, this, &MainFrame::OnAutoUpgradePageRequest);
    connect(tb, &ToolBarFrame::VideoFormatRequest, this, &MainFrame::OnVideoFormatRequest);
    connect(tb, &ToolBarFrame::OnClickHoverFirstRequest, this, &MainFrame::OnClickHoverFirstResponse);
    connect(tb, &ToolBarFrame::OnClickHoverSecondRequest, this, &MainFrame::OnClickHoverSecondResponse);
    connect(tb, &ToolBarFrame::OnClickHoverThirdRequest, this, &MainFrame::OnClickHoverThirdResponse);
    connect(tb, &ToolBarFrame::HideProtocolBtn, this, [this](bool visible) {
        if (m_pTitleBar)
            m_pTitleBar->SetProtocolActionVisible(visible);
    });
}

// An index outside 0 to PageCount - 1 gives null, so callers must test the result.
MainPage* MainFrame::Page(int index) const
{
    return (index >= 0 && index < PageCount) ? m_pages[index] : nullptr;
}

int MainFrame::CurrentPageIndex() const
{
    return m_pStackedWidget->currentIndex();
}

// The first current tab in kRoutingOrder wins. On false, tab keeps the value the caller gave it.
bool MainFrame::CurrentTab(TabId& tab) const
{
    for (const TabId id : kRoutingOrder) {
        if (m_pToolBar->IsCurrent(id)) {
            tab = id;
            return true;
        }
    }
    return false;
}

int MainFrame::GetFilterColumn() const
{
    // The item names its column, found in the table of the page it filters
    // in this edition; the page takes the column as it is. Column 0 of every
    // device table is the row number, so 1 (the address) without an item.
    const QComboBox* combo = m_pToolBar->m_pComboFilter;
    if (combo->currentIndex() < 0)
        return 1;
    return ToolBarEditions::filterColumn(edition(), m_pToolBar->FilterTableKind(), combo->currentData().toInt());
}

// Finds the page that filter edits go to, or null when there is none. The Config tab is not in
// kRoutingOrder, so the login page gets no filter; under the hover tab, choice 0 leads to that
// same page and also yields null.
MainPage* MainFrame::FilterTarget() const
{
    TabId tab = TabId::Config;
    if (!CurrentTab(tab))
        return nullptr;
    if (tab == TabId::Hover) {
        switch (m_pToolBar->m_pBtnHover->CurrentChoice()) {
        case 1: return m_pages[PageStreamConfig];
        case 2: return m_pages[PageOSDConfig];
        default: return nullptr;
        }
    }
    return m_pages[ToolBarEditions::pageOfTab(tab)];
}

// The protocol controls belong to the search page, so each switch made here hides them and
// OnSearchponse brings them back. The login page takes no filter and is told that it became
// current instead.
void MainFrame::SwitchToPage(int index)
{
    m_pStackedWidget->setCurrentIndex(index);
    m_pToolBar->m_pLabelProtocol->hide();
    m_pToolBar->m_pComboProtocol->hide();
    if (index == PageLogin) {
        m_pages[PageLogin]->OnBecameCurrent();
        return;
    }
    // Must come before GetFilterColumn, which reads the item now selected in the filter box; the
    // other way round the page would get a column chosen for the previous table.
    m_pToolBar->ResetFilterItems(ToolBarEditions::tableKindOfPage(index));
    m_pages[index]->SetFilterColumn(GetFilterColumn());
    m_pages[index]->SetFilterText(m_pToolBar->m_pEditFilter->text());
}

void MainFrame::OnCloseReponse(int)
{
    close();
}

void MainFrame::OnMinResponse()
{
    showMinimized();
}

void MainFrame::OnRestoreResponse()
{
    ToggleMaximize();
}

// The page changes only if the Search tab is current, but the search starts in either case.
void MainFrame::OnSearchponse()
{
    if (m_pToolBar->IsCurrent(TabId::Search)) {
        m_pStackedWidget->setCurrentIndex(PageSearch);
        if (ToolBarEditions::showsProtocolCombo(edition())) {
            m_pToolBar->m_pLabelProtocol->show();
            m_pToolBar->m_pComboProtocol->show();
        }
        m_pToolBar->ResetFilterItems(ToolBarEditions::tableKindOfPage(PageSearch));
        m_pages[PageSearch]->SetFilterColumn(GetFilterColumn());
        m_pages[PageSearch]->SetFilterText(m_pToolBar->m_pEditFilter->text());
    }
    // Also when another component asks while a different tab is checked.
    if (m_pSearchFrame)
        m_pSearchFrame->StartSearch();
}

void MainFrame::OnUpgradeResponse() { SwitchToPage(PageUpgrade); }
void MainFrame::OnConfigRequest() { SwitchToPage(PageLogin); }
void MainFrame::OnDeviceInfoRequest() { SwitchToPage(PageDeviceInfo); }
void MainFrame::OnImportExportRequest() { SwitchToPage(PageImportExport); }
void MainFrame::OnChangePasswordRequest() { SwitchToPage(PageChangePassword); }
void MainFrame::OnExportExcelRequest() { SwitchToPage(PageExportExcel); }
void MainFrame::OnExtranetsearchRequest() { SwitchToPage(PageExtranet); }
void MainFrame::OnStreamConfigRequest() { SwitchToPage(PageStreamConfig); }
void MainFrame::OnOSDConfigRequest() { SwitchToPage(PageOSDConfig); }
void MainFrame::OnRecoveryDeviceRequest() { SwitchToPage(PageRecovery); }
void MainFrame::OnInitialDeviceRequest() { SwitchToPage(PageInitialDevice); }
void MainFrame::OnRebootDeviceRequest() { SwitchToPage(PageReboot); }
void MainFrame::OnChangeDeviceRequest() { SwitchToPage(PageChangeDevice); }
void MainFrame::OnDeveloperPageRequest() { SwitchToPage(PageDeveloper); }
void MainFrame::OnAutoUpgradePageRequest() { SwitchToPage(PageAutoUpgrade); }
void MainFrame::OnVideoFormatRequest() { SwitchToPage(PageVideoFormat); }
// The hover choices open login, stream and OSD page in this order. FilterTarget maps choices 1 and
// 2 to the same pages, so both places must change together.
void MainFrame::OnClickHoverFirstResponse() { OnConfigRequest(); }
void MainFrame::OnClickHoverSecondResponse() { OnStreamConfigRequest(); }
void MainFrame::OnClickHoverThirdResponse() { OnOSDConfigRequest(); }

void MainFrame::OnFilterIndexChangedResponse()
{
    if (MainPage* page = FilterTarget())
        page->SetFilterColumn(GetFilterColumn());
}

// Without a target the edit is not lost: the text stays in the filter box, and SwitchToPage passes
// it to the next page that takes a filter.
void MainFrame::OnFilterTextChangedResponse()
{
    if (MainPage* page = FilterTarget())
        page->SetFilterText(m_pToolBar->m_pEditFilter->text());
}

// The protocol tabs follow the choice only while the Search tab is current, index 0 showing them.
// The search page is told of the new protocol in any case and then gets column and text again.
void MainFrame::OnProtocolIndexChangedResponse()
{
    const int i = m_pToolBar->m_pComboProtocol->currentIndex();
    if (m_pToolBar->IsCurrent(TabId::Search))
        m_pToolBar->SetProtocolTabsVisible(i == 0);
    if (!m_pSearchFrame)
        return;
    m_pSearchFrame->ChangeSearchProtocol(i);
    m_pSearchFrame->SetFilterColumn(GetFilterColumn());
    m_pSearchFrame->SetFilterText(m_pToolBar->m_pEditFilter->text());
}

// Takes the double-clicked device to the login page. Without a current device it returns before
// any tab or page is touched.
void MainFrame::OnSearchFrameDoubleClick()
{
    if (!m_pSearchFrame)
        return;
    QString user;
    QString password;
    m_pSearchFrame->GetUserPassword(user, password);
    DeviceInfo* device = m_pSearchFrame->GetCurrentDevice();
    if (!device)
        return;
    // This edition reaches the login page through the first hover choice, the others through the
    // Config tab.
    if (edition() == 33)
        m_pToolBar->SelectHoverFirstChoice();
    else
        m_pToolBar->SelectConfigTab();
    if (m_pLoginFrame) {
        m_pLoginFrame->SetDevice(device);
        m_pLoginFrame->SetUserPassword(user, password);
    }
    // Emitted last, so the login page already holds device, user and password when SwitchToPage
    // calls its OnBecameCurrent. Using the tool bar's signal takes the same path as a request from
    // the tool bar itself.
    Q_EMIT m_pToolBar->ConfigRequest();
}

// ---- frameless window behaviour ----

void MainFrame::ToggleMaximize()
{
    // The frame keeps its own maximised flag and sets plain geometries; Qt's window state is not
    // involved.
    const bool wasMaximized = m_bMaximized;
    m_bMaximized = !wasMaximized;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return;
    if (!wasMaximized) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        QScreen* own = screen();
        // Stays -1 when the window has no screen; the primary screen's area then stands in for its
        // own.
        const int index = own ? screens.indexOf(own) : -1;
        const FramelessRules::MaximizePlan plan = FramelessRules::maximizePlan(
            screens.size(), index, primary->availableGeometry(),
            own ? own->availableGeometry() : primary->availableGeometry());
        // Replaces the minimum set in the constructor and stays in force after a restore;
        // mouseMoveEvent passes its width on as minWidth. It may enlarge the window at once, so
        // the geometry to restore is recorded after it.
        setMinimumSize(plan.minimumSize);
        m_normalGeometry = geometry();
        setGeometry(plan.geometry);
    } else {
        // Of the recorded geometry only the size survives, since the next line centres the window.
        // That line reads size(), so it has to come second.
        setGeometry(m_normalGeometry);
        move(FramelessRules::centredOnDesktop(primary->virtualGeometry().size(), size()));
    }
}

void MainFrame::showEvent(QShowEvent* e)
{
    QFrame::showEvent(e);
    // Later shows, for example after minimising, must not flip the state again.
    if (m_bFirstShow) {
        ToggleMaximize();
        m_bFirstShow = false;
    }
}

// Both positions are needed: the one inside the window anchors a move and picks the resize region,
// the global one measures how far a border has been dragged.
void MainFrame::mousePressEvent(QMouseEvent* e)
{
    m_bPressed = true;
    m_pressPos = e->pos();
    m_pressGlobalPos = e->globalPos();
}

void MainFrame::mouseReleaseEvent(QMouseEvent* e)
{
    Q_UNUSED(e)
    m_bPressed = false;
    m_bResizing = false;
    m_bMoving = false;
    setCursor(Qt::ArrowCursor);
    m_bCursorChanged = false;
}

// Without a press this just updates the cursor. After a press, the first move that finds a drag
// kind records it and returns, and the geometry changes from the next move on.
void MainFrame::mouseMoveEvent(QMouseEvent* e)
{
    using namespace FramelessRules;
    if (!m_bPressed) {
        const Region region = regionAt(e->pos(), size());
        if (region == None) {
            setCursor(Qt::ArrowCursor);
            m_bCursorChanged = false;
        } else {
            setCursor(cursorFor(region));
            m_resizeRegion = region;
            m_bCursorChanged = true;
        }
        return;
    }
    if (!m_bResizing && !m_bMoving) {
        // DragKind::Nothing sets no flag, so the question is asked again on the next move. A drag
        // that begins on the content and reaches the band can thus still become a resize.
        switch (dragKindAt(e->pos(), size(), m_pTitleBar->height())) {
        case DragKind::Resize:
            m_bResizing = true;
            // The band the press landed on decides, even without a hover before it.
            m_resizeRegion = regionAt(m_pressPos, size());
            // The press was on the content in that case, so the current position has to supply the
            // region.
            if (m_resizeRegion == None)
                m_resizeRegion = regionAt(e->pos(), size());
            // Every later step of the drag is measured from this geometry, not from the previous
            // step, so differences do not add up.
            m_normalGeometry = geometry();
            break;
        case DragKind::Move: m_bMoving = true; break;
        case DragKind::Nothing: break;
        }
        return;
    }
    if (m_bMoving) {
        // Keeps the pressed point under the pointer: pressed at (200, 20) with the pointer now at
        // (900, 320), the window goes to (700, 300).
        move(e->globalPos() - m_pressPos);
        return;
    }
    const ResizeInput in{static_cast<Region>(m_resizeRegion), m_normalGeometry, geometry(), m_pressGlobalPos,
                         e->globalPos(), minimumWidth()};
    // No value means a size limit was reached, and the window keeps its last geometry.
    if (const auto g = resizedGeometry(in))
        setGeometry(*g);
}

void MainFrame::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        // The title bar starts at the frame's top-left corner, so its rect can be compared with
        // frame coordinates. At 1200 x 50 the area is x 5 to 1194 and y 5 to 49, which leaves the
        // resize band out.
        const QRect title = m_pTitleBar->rect().adjusted(FramelessRules::kBorder, FramelessRules::kBorder,
                                                         -FramelessRules::kBorder, 0);
        if (title.contains(e->pos())) {
            if (ToolBarEditions::titleDoubleClickFlipsButtons(edition()))
                Q_EMIT Doubleclicked();
            ToggleMaximize();
        }
    }
    e->ignore();
}

void MainFrame::leaveEvent(QEvent* e)
{
    // During a resize the pointer may run ahead of the border and leave the window, so the resize
    // cursor is kept.
    if (!m_bResizing) {
        setCursor(Qt::ArrowCursor);
        m_bCursorChanged = false;
    }
    QFrame::leaveEvent(e);
}

// Watches events of the whole application without consuming them. It resets a resize cursor when
// the pointer has gone on to a child widget, and makes the registered sliders jump to a click.
bool MainFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseMove && m_bCursorChanged && !m_bResizing) {
        const auto* me = static_cast<QMouseEvent*>(event);
        if (FramelessRules::inInnerRect(me->pos(), size())) {
            setCursor(Qt::ArrowCursor);
            m_bCursorChanged = false;
        }
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto* slider = qobject_cast<QSlider*>(watched);
        const auto* me = static_cast<QMouseEvent*>(event);
        if (slider && me->button() == Qt::LeftButton && m_sliders.contains(slider)) {
            // Runs before the slider sees the press, so the handle has already moved when the
            // slider handles it. A click at x = 150 on a 200-pixel slider from 0 to 100 sets 75.
            const int v = FramelessRules::sliderValueAt(me->pos().x(), slider->width(), slider->minimum(),
                                                        slider->maximum());
            if (v != slider->sliderPosition())
                slider->setValue(v);
        }
    }
    // False lets the event go on to its receiver.
    return false;
}

void MainFrame::paintEvent(QPaintEvent* e)
{
    QFrame::paintEvent(e);
    QPainter painter(this);
    painter.setPen(m_borderPen);
    // A one-pixel outline reaches one pixel beyond the given size, so without the - 1 the right
    // and bottom lines would fall outside the window.
    painter.drawRoundedRect(0, 0, width() - 1, height() - 1, 0, 0);
}
