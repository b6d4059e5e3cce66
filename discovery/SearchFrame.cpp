/*
 * Runs the device search page: a search round fills a table, and the panel below it sends network
 * changes or ONVIF queries to the chosen devices. StartSearch empties both models and starts the
 * round; its end comes back as an event, and onRoundEnd hands the list to the current model and
 * the other list pages. A click or the header check box opens the panel, and m_multiMode decides
 * whether selectWork takes the current row or the ticked ones. m_work holds the devices of the
 * running batch under m_mutex. OnDeviceTaskDone removes each device that reports, and
 * PageEmptyEvent turns the controls on again once none is left.
 */
#include "discovery/SearchFrame.h"

#include "app/ComboWidth.h"
#include "app/IPLineEdit.h"
#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "device/DeviceRetireQueue.h"
#include "discovery/DeviceLink.h"
#include "discovery/DeviceListPage.h"
#include "discovery/LanSearchRound.h"
#include "discovery/NetworkAddressCheck.h"
#include "discovery/PortValidator.h"
#include "operations/OnvifNetworkTask.h"
#include "shell/LineEdit.h"
#include "shell/TableViewSortProxy.h"
#include "shell/ToolBarFrame.h"
#include "shell/BaseDialog.h"
#include "shell/VdMessageBox.h"
#include "shell/ktclientmsgpopup.h"
#include "table/CheckBoxTableModel.h"
#include "table/IpAddressText.h"
#include "table/TableColumnSets.h"
#include "table/view/CheckBoxTableView.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <map>
#include <vector>

namespace {

int edition()
{
    return VdAppSetting::GetInstance()->edition;
}

// Decides whether the DNS fields take part at all. Elsewhere InitTable hides them and both layouts
// leave them out, so an edition added here gets them in all three places.
bool showsDns(int ed)
{
    return ed == 0 || ed == 31 || ed == 50;
}

// Editions whose tables and panel show addresses with three-digit parts.
bool padsAddresses(int ed)
{
    // The format of one column, the netmask of the search table, stands for the whole edition.
    return TableColumnSets::cellFormat(ed, SearchTable, ColumnTitle::Netmask) == CellFormat::PaddedIp;
}

// The address as the checks and the device want it: without the padding
// that some editions show.
QString addressInput(int ed, const QString& text)
{
    return padsAddresses(ed) && !text.isEmpty() ? unpadIpAddress(text) : text;
}

// A port the user typed into the edit (0: none). A port the panel filled in
// from a device, or one the last batch wrote back, is not the user's choice:
// each device then keeps its own.
int typedPort(const QLineEdit* edit)
{
    // QLineEdit sets this flag when the user edits and resets it in setText, which is how a port
    // from fillPanel is told from a typed one.
    if (!edit->isModified())
        return 0;
    bool ok = false;
    // A number above 65535 does not fit and yields 0, as do empty text and the N/A that fillPanel
    // may show. A typed 0 also comes out as no choice.
    const int port = int(edit->text().toUShort(&ok));
    return ok ? port : 0;
}

// Normal-view column widths: the base row, then the edition rows in order.
std::map<int, int> normalColumnWidths(int ed, int language)
{
    // Keys are column numbers and values are pixels. InitTable applies the result; Retranslate
    // does not, so a later language change leaves the widths alone.
    std::map<int, int> w = {
        {0, 80}, {2, (ed == 20 || ed == 42) ? 70 : 100}, {3, 135}, {4, ed == 40 ? 300 : 130},
        {5, ed == 45 ? 165 : 125}, {6, 145}, {7, 120}, {8, ed == 45 ? 140 : 120},
        {9, 120}, {10, 120}, {11, 120},
    };
    // Overwrites a column's width or adds a column the base row lacks. For edition 60 column 3
    // goes from 135 to 80, and column 12 is added with 180.
    auto apply = [&w](std::initializer_list<std::pair<const int, int>> row) {
        for (const auto& c : row)
            w[c.first] = c.second;
    };
    if (ed == 34 || ed == 53)
        apply({{1, 160}, {2, 220}, {3, 110}, {4, 90}, {5, 90}, {12, 120}, {13, 80}});
    if (ed == 41)
        apply({{13, 80}});
    if (ed == 45)
        apply({{12, 180}});
    if (ed == 60)
        apply({{3, 80}, {4, 80}, {7, 220}, {12, 180}});
    if (ed == 20 || ed == 42) {
        const int v = language == 2 ? 155 : 120;
        apply({{7, v}, {8, v}, {12, v}});
    }
    if (ed == 51)
        apply({{11, 200}, {12, 130}, {13, 180}});
    return w;
}

// Columns that ChangeSearchProtocol hides in the ONVIF table. Columns 0 and 1 are in none of the
// lists and so stay visible in all editions.
std::vector<int> hiddenOnvifColumns(int ed)
{
    if (ed == 20 || ed == 42)
        return {2, 3, 5, 7, 8, 9, 10, 12, 13};
    if (ed == 34 || ed == 53)
        return {3, 8, 9, 10, 11, 12, 13};
    if (ed == 38)
        return {2, 7, 8, 9, 10, 11, 12, 13};
    return {2, 4, 6, 7, 8, 9, 11, 12};
}

} // namespace

// The order of the calls matters: setupUi makes the widgets, InitTable fills them and sets the
// current view and model that the slots use, and Retranslate comes last because it gives the net
// mode box its items and runs its handler.
SearchFrame::SearchFrame(QWidget* parent) : QFrame(parent)
{
    OnvifNetworkTask::install();
    m_round = new LanSearchRound(this, this);
    m_retiring = new DeviceRetireQueue(this);
    setupUi();
    InitTable();
    // Both tables share the same slots, which work on m_pCurrentView and m_pCurrentModel instead
    // of asking which table sent the signal.
    for (CheckBoxTableView* view : {m_pNormalView, m_pOnvifView}) {
        connect(view, &QAbstractItemView::clicked, this, &SearchFrame::onClickTableView);
        connect(view, &CheckBoxTableView::headCheckChanged, this, &SearchFrame::onHeadCheckChanged);
        connect(view, &QAbstractItemView::doubleClicked, this, &SearchFrame::OnDoubleClickTableView);
    }
    connect(m_pBtnModify, &QPushButton::clicked, this, &SearchFrame::OnBtnModifyClicked);
    connect(m_pBtnQuery, &QPushButton::clicked, this, &SearchFrame::on_m_pBtnQuery_clicked);
    connect(m_pComNetMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SearchFrame::OnNetModeChanged);
    m_refreshTimer.setSingleShot(false);
    connect(&m_refreshTimer, &QTimer::timeout, this, &SearchFrame::OnRefreshTimeOut);
    Retranslate();
}

// The page leaves the listener list first, so that no settings change reaches it while it is being
// torn down. The round is deleted by hand because the base class would delete it as a child only
// after this class's members are gone.
SearchFrame::~SearchFrame()
{
    VdAppSetting::GetInstance()->RemoveListener(this);
    delete m_round; // stops its searches; late callbacks find nothing
    m_round = nullptr;
}

// Builds the widgets with placeholder texts that Retranslate replaces. The edits and labels get a
// parent here but no place in a layout; UseOneRowLayout or UseGridLayout places them later.
void SearchFrame::setupUi()
{
    setObjectName(QStringLiteral("SearchFrame"));
    resize(925, 466);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    setWindowTitle(QStringLiteral("Frame"));

    // A vertical layout in spite of its name: the stacked tables on top, the panel underneath.
    m_pHBoxLayout = new QVBoxLayout(this);
    m_pHBoxLayout->setContentsMargins(0, 0, 0, 0);
    stackedWidget = new QStackedWidget(this);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    auto* page = new QWidget(stackedWidget);
    page->setObjectName(QStringLiteral("page"));
    auto* page2 = new QWidget(stackedWidget);
    page2->setObjectName(QStringLiteral("page_2"));
    auto* h1 = new QHBoxLayout(page);
    auto* h2 = new QHBoxLayout(page2);
    for (QHBoxLayout* h : {h1, h2}) {
        h->setSpacing(0);
        h->setContentsMargins(0, 0, 0, 0);
    }
    m_pNormalView = new CheckBoxTableView(page);
    m_pNormalView->setObjectName(QStringLiteral("m_pNormalView"));
    m_pOnvifView = new CheckBoxTableView(page2);
    m_pOnvifView->setObjectName(QStringLiteral("m_pOnvifView"));
    h1->addWidget(m_pNormalView);
    h2->addWidget(m_pOnvifView);
    stackedWidget->addWidget(page);
    stackedWidget->addWidget(page2);
    stackedWidget->setCurrentIndex(1);
    // Stretch 1 gives spare height to the tables; the panel is added without stretch and keeps the
    // height it needs.
    m_pHBoxLayout->addWidget(stackedWidget, 1);

    SearchFrameBottom = new QFrame(this);
    SearchFrameBottom->setObjectName(QStringLiteral("SearchFrameBottom"));
    auto* bottom = new QHBoxLayout(SearchFrameBottom);
    m_pGroupUserInfo = new QGroupBox(QStringLiteral("GroupBox"), SearchFrameBottom);
    m_pGroupUserInfo->setObjectName(QStringLiteral("m_pGroupUserInfo"));
    m_pGroupDevInfo = new QGroupBox(QStringLiteral("GroupBox"), SearchFrameBottom);
    m_pGroupDevInfo->setObjectName(QStringLiteral("m_pGroupDevInfo"));

    auto label = [](const char* name, const char* text, QWidget* parent) {
        auto* l = new QLabel(QString::fromLatin1(text), parent);
        l->setObjectName(QString::fromLatin1(name));
        // A label is never narrower than its text: a layout that cannot give
        // it the room must be changed instead (see ApplyLayoutMode).
        l->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        return l;
    };
    m_pLabelUserName = label("m_pLabelUserName", "UserName", m_pGroupUserInfo);
    m_pLabelPassword = label("m_pLabelPassword", "Password", m_pGroupUserInfo);
    m_pEditUserName = new LineEdit(m_pGroupUserInfo, 16);
    m_pEditUserName->setObjectName(QStringLiteral("m_pEditUserName"));
    m_pEditUserName->setFixedSize(60, 25);
    m_pEditPassword = new LineEdit(m_pGroupUserInfo, 16);
    m_pEditPassword->setObjectName(QStringLiteral("m_pEditPassword"));
    m_pEditPassword->setEchoMode(QLineEdit::Password);
    m_pEditPassword->setFixedSize(60, 25);

    m_pLableIP = label("m_pLableIP", "IP", m_pGroupDevInfo);
    m_pLabelMediaPort = label("m_pLabelMediaPort", "Media Port", m_pGroupDevInfo);
    m_pLabelWebPort = label("m_pLabelWebPort", "Web Port", m_pGroupDevInfo);
    m_pLabelGateway = label("m_pLabelGateway", "Gateway", m_pGroupDevInfo);
    m_pLabelNetMask = label("m_pLabelNetMask", "NetMask", m_pGroupDevInfo);
    m_pLabelNetWorkMode = label("m_pLabelNetWorkMode", "Net Mode", m_pGroupDevInfo);
    m_pLabelDNS1 = label("m_pLabelDNS1", "DNS1", m_pGroupDevInfo);
    m_pLabelDNS2 = label("m_pLabelDNS2", "DNS2", m_pGroupDevInfo);
    m_pEditIP = new IPLineEdit(m_pGroupDevInfo);
    m_pEditIP->setObjectName(QStringLiteral("m_pEditIP"));
    m_pEditIP->setFixedSize(100, 25);
    m_pEditPort = new QLineEdit(m_pGroupDevInfo);
    m_pEditPort->setObjectName(QStringLiteral("m_pEditPort"));
    m_pEditPort->setFixedSize(90, 25);
    m_pEditWebPort = new QLineEdit(m_pGroupDevInfo);
    m_pEditWebPort->setObjectName(QStringLiteral("m_pEditWebPort"));
    m_pEditWebPort->setMinimumWidth(60);
    m_pEditWebPort->setMaximumWidth(70);
    m_pEditGateway = new IPLineEdit(m_pGroupDevInfo);
    m_pEditGateway->setObjectName(QStringLiteral("m_pEditGateway"));
    m_pEditGateway->setFixedSize(100, 25);
    m_pEditNetMask = new QLineEdit(m_pGroupDevInfo);
    m_pEditNetMask->setObjectName(QStringLiteral("m_pEditNetMask"));
    m_pEditNetMask->setFixedSize(90, 25);
    m_pComNetMode = new QComboBox(m_pGroupDevInfo);
    m_pComNetMode->setObjectName(QStringLiteral("m_pComNetMode"));
    m_pEditDNS1 = new IPLineEdit(m_pGroupDevInfo);
    m_pEditDNS1->setObjectName(QStringLiteral("m_pEditDNS1"));
    m_pEditDNS1->setFixedSize(90, 25);
    m_pEditDNS2 = new IPLineEdit(m_pGroupDevInfo);
    m_pEditDNS2->setObjectName(QStringLiteral("m_pEditDNS2"));
    m_pEditDNS2->setFixedSize(90, 25);

    m_pBtnActivate = new QPushButton(QStringLiteral("Activate"), SearchFrameBottom);
    m_pBtnActivate->setObjectName(QStringLiteral("m_pBtnActivate"));
    m_pBtnQuery = new QPushButton(QStringLiteral("PushButton"), SearchFrameBottom);
    m_pBtnQuery->setObjectName(QStringLiteral("m_pBtnQuery"));
    m_pBtnModify = new QPushButton(QStringLiteral("Modify"), SearchFrameBottom);
    m_pBtnModify->setObjectName(QStringLiteral("m_pBtnModify"));
    m_pBtnModify->setMinimumSize(72, 25);

    bottom->addWidget(m_pGroupUserInfo);
    bottom->addWidget(m_pGroupDevInfo);
    // The stretch takes the spare width, which keeps the groups at the left edge and the buttons
    // at the right.
    bottom->addStretch(1);
    auto* v2 = new QVBoxLayout;
    v2->addWidget(m_pBtnActivate);
    bottom->addLayout(v2);
    auto* v1 = new QVBoxLayout;
    v1->addWidget(m_pBtnQuery);
    v1->addWidget(m_pBtnModify);
    bottom->addLayout(v1);
    m_pHBoxLayout->addWidget(SearchFrameBottom);

    // Each group: its one-row layout above its grid; the widgets live in one.
    auto* userBox = new QVBoxLayout(m_pGroupUserInfo);
    // Both layouts of a group exist all the time. The one not in use is empty and takes no
    // widgets, so switching means moving widgets and not rebuilding the group.
    m_userRow = new QHBoxLayout;
    m_userGrid = new QGridLayout;
    userBox->addLayout(m_userRow);
    userBox->addLayout(m_userGrid);
    auto* netBox = new QVBoxLayout(m_pGroupDevInfo);
    m_netRow = new QHBoxLayout;
    m_netGrid = new QGridLayout;
    netBox->addLayout(m_netRow);
    netBox->addLayout(m_netGrid);
}

// Needs the widgets from setupUi and makes both models. It leaves the page on the normal table
// with the panel closed, and no search starts from here.
void SearchFrame::InitTable()
{
    VdAppSetting* settings = VdAppSetting::GetInstance();
    const int ed = settings->edition;
    m_pEditUserName->setText(settings->defaultUser);
    m_pEditPassword->setText(settings->defaultPassword);
    // One validator serves both port edits. It restricts what the user types but not setText, so
    // fillPanel can still put N/A into the edit.
    m_portValidator = new PortValidator(this);
    m_pEditPort->setValidator(m_portValidator);
    m_pEditWebPort->setValidator(m_portValidator);
    // An explicit hide outlasts the showing of the panel, and CheckNetworkParams relies on it to
    // skip these two addresses. The port and mask edits share the room won, at 100 pixels each.
    if (!showsDns(ed)) {
        for (QWidget* w : {static_cast<QWidget*>(m_pLabelDNS1), static_cast<QWidget*>(m_pLabelDNS2),
                           static_cast<QWidget*>(m_pEditDNS1), static_cast<QWidget*>(m_pEditDNS2)})
            w->hide();
        for (QWidget* w : {static_cast<QWidget*>(m_pEditPort), static_cast<QWidget*>(m_pEditWebPort),
                           static_cast<QWidget*>(m_pEditNetMask)})
            w->setFixedWidth(100);
    }
    m_pNormalModel = new CheckBoxTableModel(this, 0, 0);
    if (ed == 20 || ed == 42)
        m_pNormalView->setCheckModelWithHttps(m_pNormalModel->sortProxy(), 0, 2);
    else
        m_pNormalView->setCheckModel(m_pNormalModel->sortProxy(), 0);
    // The widths come after the model is set, because a header ignores a resize of a column it
    // does not have yet.
    for (const auto& c : normalColumnWidths(ed, settings->currentLanguage))
        m_pNormalView->setColumnWidth(c.first, c.second);
    if (ed == 57)
        m_pNormalView->hideColumn(2);

    m_pOnvifModel = new CheckBoxTableModel(this, 0, -1);
    m_pOnvifView->setCheckModel(m_pOnvifModel->sortProxy(), -1);
    for (const auto& c : std::map<int, int>{{0, 80}, {2, 135}, {5, 125}, {6, 145}, {7, 120}, {8, 120},
                                            {9, 120}, {10, 120}, {11, 120}})
        m_pOnvifView->setColumnWidth(c.first, c.second);
    // These two editions are the ones whose ONVIF table keeps column 2 (see hiddenOnvifColumns),
    // so its 135 pixels from the map above are replaced by a wide column.
    if (ed == 34 || ed == 53)
        m_pOnvifView->setColumnWidth(2, 820);

    // The same state as ChangeSearchProtocol(0) sets, without its search. The stack page,
    // m_pCurrentView and m_pCurrentModel belong together and must change together.
    m_pBtnQuery->hide();
    stackedWidget->setCurrentIndex(0);
    m_pCurrentView = m_pNormalView;
    m_pCurrentModel = m_pNormalModel;
    if (ed == 54) {
        // Style sheets select widgets by object name, and both groups get the same one so that one
        // rule can cover them. After this a lookup by the earlier names finds nothing.
        m_pGroupUserInfo->setObjectName(QStringLiteral("GroupInfo"));
        m_pGroupDevInfo->setObjectName(QStringLiteral("GroupInfo"));
    }
    m_pBtnActivate->setEnabled(false);
    m_pBtnActivate->hide();
    ShowModifyPanel(false);
    settings->AddListener(this);
}

// Runs at the end of construction and again on events 1005 and 1017, so each step must stand being
// repeated. The table texts come first, then what an edition changes about them, and last the new
// measuring of the layout.
void SearchFrame::Retranslate()
{
    VdAppSetting* settings = VdAppSetting::GetInstance();
    settings->AddListener(this);
    const int ed = settings->edition;
    m_pGroupUserInfo->setTitle(LanguageTable::text(46));
    m_pLabelUserName->setText(LanguageTable::text(12));
    m_pLabelPassword->setText(LanguageTable::text(13));
    m_pGroupDevInfo->setTitle(LanguageTable::text(47));
    m_pLableIP->setText(LanguageTable::text(32));
    m_pLabelMediaPort->setText(LanguageTable::text(33));
    m_pLabelWebPort->setText(LanguageTable::text(42));
    m_pLabelGateway->setText(LanguageTable::text(38));
    m_pLabelNetMask->setText(LanguageTable::text(37));
    m_pLabelNetWorkMode->setText(LanguageTable::text(54));
    m_pLabelDNS1->setText(LanguageTable::text(430));
    m_pLabelDNS2->setText(LanguageTable::text(431));
    m_pBtnModify->setText(LanguageTable::text(59));
    m_pBtnQuery->setText(LanguageTable::text(138));
    {
        // Without the block, clearing and refilling the box would run OnNetModeChanged for the
        // indexes in between, -1 included. The data of each item equals its index, which
        // netModeValue depends on.
        const QSignalBlocker block(m_pComNetMode);
        m_pComNetMode->clear();
        m_pComNetMode->addItem(LanguageTable::text(56), 0);
        m_pComNetMode->addItem(LanguageTable::text(58), 1);
    }
    // A refill puts the choice back to DHCP, or to static in edition 33. The first item added is
    // already current, so setting index 0 sends no signal; that is why the handler is called
    // directly in the next line.
    m_pComNetMode->setCurrentIndex(ed == 33 ? 1 : 0);
    OnNetModeChanged(m_pComNetMode->currentIndex());

    const QList<QLabel*> styled = {m_pLabelUserName, m_pLabelPassword, m_pLableIP, m_pLabelMediaPort,
                                   m_pLabelWebPort, m_pLabelGateway, m_pLabelNetMask, m_pLabelNetWorkMode};
    static const std::map<int, QColor> labelColours = {
        {54, QColor(240, 240, 240)}, {57, QColor(0, 0, 0)}, {58, QColor(222, 31, 38)}, {59, QColor(243, 108, 33)}};
    // An edition without an entry keeps the colours it has. Only WindowText is replaced, in a copy
    // of each widget's own palette.
    const auto colour = labelColours.find(ed);
    if (colour != labelColours.end()) {
        QList<QWidget*> targets;
        for (QLabel* l : styled)
            targets << l;
        // Edition 54 colours the labels but leaves the two group titles as they are.
        if (ed != 54)
            targets << m_pGroupUserInfo << m_pGroupDevInfo;
        for (QWidget* w : targets) {
            QPalette p = w->palette();
            p.setColor(QPalette::WindowText, colour->second);
            w->setPalette(p);
        }
    }
    // Renames the fields for the style sheet, as InitTable does with the groups. The DNS edits are
    // not in the list because this edition hides them.
    if (ed == 54) {
        m_pComNetMode->setObjectName(QStringLiteral("FilterCombo"));
        for (QWidget* w : {static_cast<QWidget*>(m_pEditIP), static_cast<QWidget*>(m_pEditPort),
                           static_cast<QWidget*>(m_pEditWebPort), static_cast<QWidget*>(m_pEditNetMask),
                           static_cast<QWidget*>(m_pEditGateway), static_cast<QWidget*>(m_pEditUserName),
                           static_cast<QWidget*>(m_pEditPassword)})
            w->setObjectName(QStringLiteral("FilterEdit"));
    }
    if (ed == 6 || ed == 34 || ed == 53) {
        m_pGroupUserInfo->setMinimumHeight(85);
        m_pGroupDevInfo->setMinimumHeight(85);
    }
    // Must follow the table texts above, since it replaces one of them. Bold text is also wider,
    // so it has to be in place before the row is measured again below.
    if (ed == 40) {
        m_pLabelUserName->setText(QStringLiteral("User Name"));
        for (QLabel* l : {m_pLableIP, m_pLabelMediaPort, m_pLabelGateway, m_pLabelNetMask, m_pLabelUserName,
                          m_pLabelPassword, m_pLabelWebPort, m_pLabelNetWorkMode, m_pLabelDNS1, m_pLabelDNS2})
            l->setStyleSheet(QStringLiteral("QLabel{ font: bold;}"));
    }
    // Editions 43 and 44 work without a media port. fillPanel and ShowModifyPanel apply the same
    // rule, so all three have to change together.
    const bool mediaPort = !(ed == 43 || ed == 44);
    m_pEditPort->setEnabled(mediaPort);
    m_pEditPort->setVisible(mediaPort);
    m_pLabelMediaPort->setEnabled(mediaPort);
    m_pLabelMediaPort->setVisible(mediaPort);
    if (m_panelShown)
        ShowModifyPanel(false);
    fitComboWidth(m_pComNetMode);
    // The texts changed: measure the one-row layout again.
    m_oneRowNeeds = 0;
    // Mode 0 is the single row and 1 the grid. At 2 neither has been applied yet, and the first
    // resizeEvent will choose.
    if (m_layoutMode != 2)
        ApplyLayoutMode(width());
}

// ---- search round ------------------------------------------------------------------

void SearchFrame::StartSearch()
{
    // Stays off while the round runs; onRoundEnd turns it on again.
    if (m_pToolBar)
        m_pToolBar->SetToolBarEnabled(false);
    // The models let go of their rows before the devices are retired below, so that no table row
    // is left pointing to a device that is about to be deleted.
    m_pNormalModel->clear();
    m_pOnvifModel->clear();
    // The list's devices are retired: each goes once no page, task or
    // session holds it any more, so a batch running elsewhere keeps its own.
    // A slice per event-loop turn, so a long list does not freeze the window.
    m_retiring->add(DeviceInfoMng::GetInstance()->takeLanList());
    // The values in the panel belong to a device of the old list, so it closes until the next
    // click or tick.
    if (m_panelShown)
        ShowModifyPanel(false);
    VdAppSetting* settings = VdAppSetting::GetInstance();
    m_round->start(settings->edition, settings->protocol, IsOnvifProtocol());
    m_refreshTimer.start(1000);
}

void SearchFrame::OnRefreshTimeOut()
{
    m_refreshTimer.stop();
}

// Posted events arrive here in the page's own thread, which lets other threads reach the page
// without touching a widget. PageEmptyEvent comes from OnDeviceTaskDone when m_work has run empty.
void SearchFrame::customEvent(QEvent* event)
{
    switch (int(event->type())) {
    case LanSearchRound::RoundEndEvent:
        onRoundEnd(event);
        break;
    case PageEmptyEvent:
        EnableControls(true);
        break;
    case 1005:
    case 1017:
        Retranslate();
        break;
    case 1019:
        StartSearch();
        break;
    case 1028:
        // Replaces whatever stands in the edit, a password typed by the user included.
        m_pEditPassword->setText(VdAppSetting::GetInstance()->defaultPassword);
        break;
    default:
        QFrame::customEvent(event);
        break;
    }
}

void SearchFrame::onRoundEnd(QEvent* event)
{
    QList<DeviceInfo*> devices;
    if (!m_round->takeFinished(event, &devices))
        return; // the end of a round that a newer one replaced
    // The shared list is set before the other pages are told to refresh, so a page that reads it
    // then finds the new devices.
    DeviceInfoMng::GetInstance()->setLanList(devices);
    // Only the table in use is filled; the other one stays empty from StartSearch. That is enough
    // because ChangeSearchProtocol starts a new round whenever the table changes.
    m_pCurrentModel->setDeviceList(devices);
    if (m_pToolBar)
        m_pToolBar->SetToolBarEnabled(true);
    // Every other page takes the new list, the automatic upgrade page too:
    // it has no list of its own to show otherwise.
    for (MainPage* target : qAsConst(m_pages)) {
        // Pages that are not a DeviceListPage give a null pointer here and are passed over.
        if (auto* refresher = dynamic_cast<DeviceListPage*>(target))
            refresher->RefreshDeviceList();
    }
    // The second call of each pair decides, so a new list begins with nothing ticked.
    m_pNormalModel->setAllChecked(Qt::Checked);
    m_pNormalModel->setAllChecked(Qt::Unchecked);
    m_pNormalModel->setAllHttpsChecked(Qt::Checked);
    m_pNormalModel->setAllHttpsChecked(Qt::Unchecked);
    ++m_finishedRounds;
    Q_EMIT roundFinished(devices.size());
}

int SearchFrame::GetWebPortByIp(const QString& ip) const
{
    return m_round->webPortByIp(ip);
}

// ---- protocol, filter, layout ---------------------------------------------------------

bool SearchFrame::IsOnvifProtocol() const
{
    // isVisibleTo asks whether the box would show if the tool bar did. The answer therefore holds
    // while the page is in the background, and a box hidden by itself means the normal protocol.
    return m_pToolBar && m_pToolBar->m_pComboProtocol && m_pToolBar->m_pComboProtocol->isVisibleTo(m_pToolBar)
        && m_pToolBar->m_pComboProtocol->currentIndex() == 1;
}

// View and model are switched before the search starts, because onRoundEnd fills whichever model
// is current at that time. StartSearch reads the protocol from the tool bar box and not from
// index, so the box must already show the new choice when this is called.
void SearchFrame::ChangeSearchProtocol(int index)
{
    stackedWidget->setCurrentIndex(index == 0 ? 0 : 1);
    if (index == 0) {
        m_pCurrentView = m_pNormalView;
        m_pCurrentModel = m_pNormalModel;
        m_pBtnQuery->hide();
    } else {
        m_pCurrentView = m_pOnvifView;
        m_pCurrentModel = m_pOnvifModel;
        for (int column : hiddenOnvifColumns(edition()))
            m_pOnvifView->hideColumn(column);
        m_pBtnQuery->show();
    }
    StartSearch();
}

void SearchFrame::SetFilterColumn(int column)
{
    if (!m_pCurrentModel)
        return;
    // Slot 0 belongs to the normal table and slot 1 to the ONVIF table. Each keeps its own filter,
    // and an unchanged value returns early without filtering the rows again.
    const int slot = m_pCurrentModel == m_pNormalModel ? 0 : 1;
    if (m_filterColumn[slot] == column)
        return;
    m_filterColumn[slot] = column;
    // Final already: the main window found the item's column in this
    // edition's search table (ToolBarEditions::filterColumn).
    m_pCurrentModel->sortProxy()->setFilterKeyColumn(column);
    m_pCurrentModel->updateVisibleRows();
}

void SearchFrame::SetFilterText(const QString& text)
{
    if (!m_pCurrentModel)
        return;
    const int slot = m_pCurrentModel == m_pNormalModel ? 0 : 1;
    if (m_filterText[slot] == text)
        return;
    m_filterText[slot] = text;
    // The text is used as a pattern, so a caller that wants special characters taken literally has
    // to escape them. An empty text matches every row.
    m_pCurrentModel->sortProxy()->setFilterRegularExpression(
        QRegularExpression(text, QRegularExpression::CaseInsensitiveOption));
    m_pCurrentModel->updateVisibleRows();
}

void SearchFrame::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    ApplyLayoutMode(event->size().width());
}

// The row can be measured only while the widgets are in it, so it may be built once and given up
// again. Say it needs 1650 pixels: at width 1600 the first call builds the row, measures 1650 and
// goes back to the grid. A resize to 1640 then goes straight to the grid, and 1700 gives the row.
// Setting m_oneRowNeeds to 0 forces a new measurement, even if the row is already in use.
void SearchFrame::ApplyLayoutMode(int width)
{
    // One row from 1580 pixels on, but only where the row's labels and edits
    // fit: with longer texts (or a larger font) a cut label is no layout.
    if (width < 1580 || (m_oneRowNeeds > 0 && width < m_oneRowNeeds)) {
        UseGridLayout();
        return;
    }
    UseOneRowLayout();
    if (m_oneRowNeeds <= 0) {
        // The group boxes' layouts settle first, so the panel measures the row
        // as it now is and not the layout it had before.
        m_pGroupUserInfo->layout()->activate();
        m_pGroupDevInfo->layout()->activate();
        SearchFrameBottom->layout()->invalidate();
        // The width passed in is that of the whole frame, so the frame's own margins are added to
        // what the panel needs.
        m_oneRowNeeds = SearchFrameBottom->minimumSizeHint().width() + contentsMargins().left()
            + contentsMargins().right();
        if (width < m_oneRowNeeds)
            UseGridLayout();
    }
}

// takeAt hands the layout item to the caller, who must delete it. The widget inside survives and
// keeps its group box as parent, ready to be placed again. This holds because the four layouts
// contain widgets only; a nested layout would be deleted with its item.
void SearchFrame::takeOutOfLayouts()
{
    for (QLayout* l : {static_cast<QLayout*>(m_userRow), static_cast<QLayout*>(m_userGrid),
                       static_cast<QLayout*>(m_netRow), static_cast<QLayout*>(m_netGrid)}) {
        while (QLayoutItem* item = l->takeAt(0))
            delete item;
    }
}

// Resizing calls this again and again, so it returns at once when the row is already in place. The
// widgets leave the grid before they are added here, since a widget may sit in one layout only.
void SearchFrame::UseOneRowLayout()
{
    if (m_layoutMode == 0)
        return;
    m_layoutMode = 0;
    takeOutOfLayouts();
    m_userRow->addWidget(m_pLabelUserName);
    m_userRow->addWidget(m_pEditUserName);
    m_userRow->addWidget(m_pLabelPassword);
    m_userRow->addWidget(m_pEditPassword);
    QList<QWidget*> row = {m_pLableIP, m_pEditIP, m_pLabelMediaPort, m_pEditPort, m_pLabelWebPort,
                           m_pEditWebPort, m_pLabelGateway, m_pEditGateway, m_pLabelNetMask, m_pEditNetMask,
                           m_pLabelNetWorkMode, m_pComNetMode};
    if (showsDns(edition()))
        row << m_pLabelDNS1 << m_pEditDNS1 << m_pLabelDNS2 << m_pEditDNS2;
    for (QWidget* w : row)
        m_netRow->addWidget(w, 0);
}

void SearchFrame::UseGridLayout()
{
    if (m_layoutMode == 1)
        return;
    m_layoutMode = 1;
    takeOutOfLayouts();
    m_userGrid->addWidget(m_pLabelUserName, 0, 0);
    m_userGrid->addWidget(m_pEditUserName, 0, 1);
    m_userGrid->addWidget(m_pLabelPassword, 1, 0);
    m_userGrid->addWidget(m_pEditPassword, 1, 1);
    const QList<QWidget*> top = {m_pLableIP, m_pEditIP, m_pLabelMediaPort, m_pEditPort, m_pLabelWebPort, m_pEditWebPort};
    const QList<QWidget*> second = {m_pLabelGateway, m_pEditGateway, m_pLabelNetMask, m_pEditNetMask,
                                    m_pLabelNetWorkMode, m_pComNetMode};
    // Entry c of both lists shares a column, so IP stands above gateway, media port above mask and
    // web port above net mode. Both lists need six entries, labels at the even places.
    for (int c = 0; c < 6; ++c) {
        m_netGrid->addWidget(top.at(c), 0, c);
        m_netGrid->addWidget(second.at(c), 1, c);
    }
    if (showsDns(edition())) {
        m_netGrid->addWidget(m_pLabelDNS1, 0, 6);
        m_netGrid->addWidget(m_pEditDNS1, 0, 7);
        m_netGrid->addWidget(m_pLabelDNS2, 1, 6);
        m_netGrid->addWidget(m_pEditDNS2, 1, 7);
    }
}

// ---- clicks ----------------------------------------------------------------------

DeviceInfo* SearchFrame::GetCurrentDevice()
{
    // Follows the current row, whatever boxes are ticked. The result can be null, and callers must
    // test it.
    return m_pCurrentModel ? m_pCurrentModel->deviceAt(m_pCurrentView->currentIndex()) : nullptr;
}

void SearchFrame::GetUserPassword(QString& user, QString& password)
{
    user = m_pEditUserName->text();
    password = m_pEditPassword->text();
}

// With no box ticked the panel shows the clicked device. With boxes ticked only the click that
// enters multi mode clears the edits and chooses static; later clicks leave what the user has
// typed for the batch.
void SearchFrame::onClickTableView(const QModelIndex& index)
{
    if (index != m_pCurrentView->currentIndex())
        m_pCurrentView->setCurrentIndex(index);
    // This edition offers no panel for ONVIF devices, so a click closes one that is still open.
    if (edition() == 20 && m_pCurrentView == m_pOnvifView) {
        if (m_panelShown)
            ShowModifyPanel(false);
    } else {
        ShowModifyPanel(true);
    }
    DeviceInfo* device = m_pCurrentModel->deviceAt(index);
    // 0 is Qt::Unchecked; a partly ticked header already counts as multi mode.
    if (m_pCurrentView->headCheckState() == 0) {
        if (m_multiMode)
            setMultiMode(false);
        if (device)
            fillPanel(device);
    } else if (!m_multiMode) {
        setMultiMode(true);
        clearPanelEdits();
        // The box signals only a real change of index, so the handler is called directly when
        // static is already chosen. Either way it runs once, and after m_multiMode is set, which
        // it reads.
        if (m_pComNetMode->currentIndex() == 1)
            OnNetModeChanged(1);
        else
            m_pComNetMode->setCurrentIndex(1);
    }
    // Column 1 works as a link in both modes, in addition to what the click did to the panel.
    if (index.column() == 1 && device)
        openWebPage(device);
}

void SearchFrame::openWebPage(DeviceInfo* device)
{
    // The https probe runs off the GUI thread; the page or the box follows.
    DeviceLink::open(device, device->httpsCheck == 2, this,
                     [this](const QString& address) { showOpenByHand(address); });
}

void SearchFrame::showOpenByHand(const QString& address)
{
    // No browser: the user can still open the page by hand.
    m_lastMessage = LanguageTable::text(335).arg(address);
    auto* box = new VdMessageBox(m_lastMessage, this, VdMessageBox::ButtonOk, VdMessageBox::IconWarning);
    // Lets the user mark the address and copy it into a browser.
    box->TextLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    BaseDialog dialog(box, LanguageTable::text(6), this);
    dialog.exec();
    delete box;
}

void SearchFrame::OnDoubleClickTableView(const QModelIndex& index)
{
    Q_UNUSED(index)
    if (IsOnvifProtocol())
        return;
    Q_EMIT SearchFrameDoubleClick();
    if (m_doubleClick)
        m_doubleClick();
}

// ---- modify-network panel ---------------------------------------------------------------

void SearchFrame::setMultiMode(bool on)
{
    // In multi mode the IP edit holds the first of a run of counted addresses and not the address
    // of one device, so its label changes with the mode.
    m_multiMode = on;
    m_pLableIP->setText(LanguageTable::text(on ? 45 : 32));
}

void SearchFrame::clearPanelEdits()
{
    for (QLineEdit* e : {static_cast<QLineEdit*>(m_pEditIP), m_pEditPort, m_pEditWebPort,
                         static_cast<QLineEdit*>(m_pEditGateway), m_pEditNetMask,
                         static_cast<QLineEdit*>(m_pEditDNS1), static_cast<QLineEdit*>(m_pEditDNS2)})
        e->clear();
    // 0 stands for no device. In single mode OnBtnModifyClicked then finds that the panel does not
    // match the row, fills it and asks the user to look first.
    m_filledDevice = 0;
}

// Loads one device into the edits and remembers its id, which OnBtnModifyClicked compares with the
// current row. setText leaves the ports marked as not typed, so they are not sent as the user's
// choice.
void SearchFrame::fillPanel(DeviceInfo* device)
{
    const int ed = edition();
    const SearchDevRsp r = device->recordCopy();
    m_filledDevice = device->id();
    m_pEditIP->setText(device->ip());
    if (ed == 43 || ed == 44) {
        m_pEditPort->setEnabled(false);
        m_pEditPort->hide();
    } else if (ed == 60) {
        m_pEditPort->setText(r.mediaPort == 0 ? QStringLiteral("N/A") : QString::number(r.mediaPort));
    } else {
        // A device without a known media port gets an empty edit, not a 0 that would look like a
        // real value.
        m_pEditPort->setText(r.mediaPort == 0 ? QString() : QString::number(r.mediaPort));
    }
    m_pEditWebPort->setText(QString::number(r.webPort));
    m_pEditGateway->setText(ed == 60 ? padIpAddress(device->gatewayText()) : device->gatewayText());
    m_pEditNetMask->setText(ed == 60 ? padIpAddress(device->netmaskText()) : device->netmaskText());
    m_pEditDNS1->setText(SearchDevRsp::fieldText(r.dns1));
    m_pEditDNS2->setText(SearchDevRsp::fieldText(r.dns2));
    // The box knows two modes only: DHCP gives index 0, and any other code, such as 1 for PPPoE or
    // 4 for Wi-Fi, gives 1. Edition 33 shows static for each device.
    const int wanted = ed == 33 ? 1 : (r.netMode == NetModeDhcp ? 0 : 1);
    // Comes last so that the handler sets the enabled state for this device. It is called directly
    // when the index does not change, as no signal would come.
    if (m_pComNetMode->currentIndex() == wanted)
        OnNetModeChanged(wanted);
    else
        m_pComNetMode->setCurrentIndex(wanted);
}

// The edits are cleared in both directions: values of one device must not go to a batch, and those
// typed for a batch must not pass for one device's own.
void SearchFrame::onHeadCheckChanged(Qt::CheckState state)
{
    if (state != Qt::Unchecked) {
        ShowModifyPanel(true);
        if (!m_multiMode)
            setMultiMode(true);
    } else if (m_multiMode) {
        setMultiMode(false);
    }
    clearPanelEdits();
    const bool dns = m_pComNetMode->currentIndex() != 0;
    // Here the net mode alone decides, so a DNS edit locked for a device without that setting is
    // free again.
    m_pEditDNS1->setEnabled(dns);
    m_pEditDNS2->setEnabled(dns);
}

// Index -1 comes from an empty box and is ignored. DHCP locks the address fields, while the ports
// stay open because they are sent in both modes.
void SearchFrame::OnNetModeChanged(int index)
{
    if (index < 0)
        return;
    const bool on = index != 0;
    for (QWidget* w : {static_cast<QWidget*>(m_pEditIP), static_cast<QWidget*>(m_pEditGateway),
                       static_cast<QWidget*>(m_pEditNetMask), static_cast<QWidget*>(m_pEditDNS1),
                       static_cast<QWidget*>(m_pEditDNS2)})
        w->setEnabled(on);
    // One device can lack a DNS setting, and its edit is then locked even in static mode, which
    // also makes CheckNetworkParams skip it. A batch has no single device to ask.
    if (!m_multiMode) {
        if (DeviceInfo* device = GetCurrentDevice()) {
            m_pEditDNS1->setEnabled(on && device->wiredDns1Supported);
            m_pEditDNS2->setEnabled(on && device->wiredDns2Supported);
        }
    }
}

// A hidden panel is also taken out of the layout. The early return keeps adding and removing in
// step, so the panel is never added twice in a row.
void SearchFrame::ShowModifyPanel(bool show)
{
    if (m_panelShown == show)
        return;
    m_panelShown = show;
    VdAppSetting::GetInstance()->AddListener(this);
    if (show) {
        m_pHBoxLayout->addWidget(SearchFrameBottom);
        SearchFrameBottom->setVisible(true);
        const int ed = edition();
        // Worked out at each opening because the protocol may have changed since the last one;
        // StartSearch closes the panel on such a change.
        const bool media = !(IsOnvifProtocol() || ed == 43 || ed == 44);
        m_pEditPort->setEnabled(media);
        m_pEditPort->setVisible(media);
        m_pLabelMediaPort->setEnabled(media);
        m_pLabelMediaPort->setVisible(media);
    } else {
        m_pHBoxLayout->removeWidget(SearchFrameBottom);
        SearchFrameBottom->hide();
    }
}

// Switched off when a batch starts and on again by PageEmptyEvent. The net mode box and the DNS
// edits are not touched and keep their state.
void SearchFrame::EnableControls(bool enable)
{
    for (QWidget* w : {static_cast<QWidget*>(m_pEditGateway), static_cast<QWidget*>(m_pEditIP),
                       static_cast<QWidget*>(m_pEditNetMask), static_cast<QWidget*>(m_pEditWebPort),
                       static_cast<QWidget*>(m_pBtnModify), static_cast<QWidget*>(m_pBtnQuery)})
        w->setEnabled(enable);
    m_pEditPort->setEnabled(enable && !IsOnvifProtocol());
    if (m_pToolBar)
        m_pToolBar->SetToolBarEnabled(enable);
    // The loop above has just opened the address fields without looking at the mode; with DHCP
    // they must be locked again.
    if (enable && m_pComNetMode->currentIndex() == 0)
        OnNetModeChanged(0);
}

bool SearchFrame::IsValidIp(const QString& text)
{
    return NetworkAddressCheck::isValidIp(text);
}

bool SearchFrame::IsValidMask(const QString& text)
{
    return NetworkAddressCheck::isValidMask(text);
}

void SearchFrame::showMessage(const QString& text)
{
    m_lastMessage = text;
    ktclientmsgpopup::GetInstance()->showMessage(text, 6);
}

// Used for static mode. All problems are collected into one message, so the user can correct them
// in one go, and the caller must drop the batch when this returns false.
bool SearchFrame::CheckNetworkParams(const QString& ip, const QString& gateway, const QString& mask,
                                     const QString& dns1, const QString& dns2)
{
    QString message;
    const QString eol = QStringLiteral("\r\n");
    if (!IsValidIp(ip))
        message += LanguageTable::text(325) + eol;
    if (!IsValidIp(gateway))
        message += LanguageTable::text(326) + eol;
    QString dnsNames;
    // Tests the edit's own hidden flag, which InitTable sets in editions without DNS. A locked
    // edit is skipped too, since the user could not correct it.
    if (!m_pEditDNS1->isHidden() && m_pEditDNS1->isEnabled() && !IsValidIp(dns1))
        dnsNames += LanguageTable::text(430) + QLatin1Char(' ');
    if (!m_pEditDNS2->isHidden() && m_pEditDNS2->isEnabled() && !IsValidIp(dns2))
        dnsNames += LanguageTable::text(431) + QLatin1Char(' ');
    // Both names share one line: if DNS1 and DNS2 are wrong, text 327 appears once with the two
    // names in it.
    if (!dnsNames.isEmpty())
        message += LanguageTable::text(327).arg(dnsNames) + eol;
    if (!IsValidMask(mask))
        message += LanguageTable::text(328) + eol;
    if (message.isEmpty())
        return true;
    showMessage(message);
    return false;
}

int SearchFrame::netModeValue() const
{
    // Both ways give 0 for DHCP and 1 for static, as long as Retranslate stores each item's index
    // as its data.
    const int ed = edition();
    if (ed == 43 || ed == 44)
        return m_pComNetMode->currentIndex();
    return m_pComNetMode->currentData().toInt();
}

// Replaces the batch with the ticked devices or, in single mode, with the current row. m_work
// holds each device through a DevicePtr, so a new search that retires the list does not delete a
// device still being worked on. With nothing chosen the batch is left empty.
void SearchFrame::selectWork()
{
    QList<DeviceInfo*> chosen;
    if (m_multiMode) {
        m_pCurrentModel->getCheckedDevices(chosen);
    } else if (m_pCurrentView->currentIndex().isValid()) {
        if (DeviceInfo* d = m_pCurrentModel->deviceAt(m_pCurrentView->currentIndex()))
            chosen << d;
    }
    QMutexLocker lock(&m_mutex);
    m_work.clear();
    for (DeviceInfo* d : chosen) {
        DevicePtr held(d);
        if (held)
            m_work.append(std::move(held));
    }
}

// Must run before the tasks are queued: a quick task could otherwise have its result overwritten
// by the start status.
void SearchFrame::markStarted(const QList<DeviceInfo*>& devices)
{
    for (DeviceInfo* d : devices) {
        d->setFamilyStatus(DeviceStatusTable::SlotSearch, 4);
        d->registerPage(0, this);
        m_pCurrentModel->updateDevice(d, false);
    }
}

// All checks come before EnableControls(false). Until then nothing has been sent, and a check that
// stops the work empties m_work and leaves the controls on. After that point the devices are
// marked, given their values and queued, and OnDeviceTaskDone brings the batch to its end.
void SearchFrame::OnBtnModifyClicked()
{
    m_lastMessage.clear();
    selectWork();
    const int ed = edition();
    const QString ip = addressInput(ed, m_pEditIP->text()), gateway = addressInput(ed, m_pEditGateway->text()),
                  mask = addressInput(ed, m_pEditNetMask->text());
    const QString dns1 = addressInput(ed, m_pEditDNS1->text()), dns2 = addressInput(ed, m_pEditDNS2->text());
    const QString user = m_pEditUserName->text();
    QString password = m_pEditPassword->text();
    // Both ports are read before the loop below writes to the edits, because setText resets the
    // flag that typedPort looks at.
    const int mediaPortTyped = typedPort(m_pEditPort);
    const int webPortTyped = typedPort(m_pEditWebPort);
    const int netMode = netModeValue();
    const bool onvif = IsOnvifProtocol();

    // Plain pointers are copied so that the lock is not held during messages and queuing. They
    // stay valid because m_work holds each device until its own task reports, and the loop does
    // not use a device after queuing it.
    QList<DeviceInfo*> work;
    {
        QMutexLocker lock(&m_mutex);
        for (const DevicePtr& d : m_work)
            work << d.get();
    }
    // Single mode acts on the current row; when the panel still shows another
    // device's values (the row changed without a click), they would be sent
    // to this one. Show this device's values and let the user look first.
    if (!m_multiMode && work.size() == 1 && work.first()->id() != m_filledDevice) {
        fillPanel(work.first());
        showMessage(LanguageTable::text(336).arg(work.first()->ip()));
        QMutexLocker lock(&m_mutex);
        m_work.clear();
        return;
    }
    // Stays empty with DHCP. In static mode entry i is the address for device i of work, so the
    // order of work must not change after the counting.
    QStringList addresses;
    if (netMode == 1) {
        if (!CheckNetworkParams(ip, gateway, mask, dns1, dns2)) {
            QMutexLocker lock(&m_mutex);
            m_work.clear();
            return;
        }
        // Counted addresses must stay inside the gateway's subnet and off its
        // network and broadcast addresses; otherwise nothing is changed.
        if (!work.isEmpty()
            && NetworkAddressCheck::countAddresses(ip, work.size(), mask, gateway, &addresses)
                != NetworkAddressCheck::CountResult::Ok) {
            showMessage(LanguageTable::text(333).arg(ip).arg(work.size()).arg(gateway, mask));
            QMutexLocker lock(&m_mutex);
            m_work.clear();
            return;
        }
    }
    // m_work is empty as well here, so there is nothing to drop. Wrong static addresses have been
    // reported by now even if no device was chosen.
    if (work.isEmpty())
        return;
    // A credential field cut since it was last shown in full: say so once first.
    if (const int limit = LineEdit::takeUnseenTrim(this)) {
        showMessage(LanguageTable::text(LineEdit::UnseenTrimText).arg(limit));
        QMutexLocker lock(&m_mutex);
        m_work.clear();
        return;
    }
    // From here the page waits for PageEmptyEvent. Each device in m_work needs a queued task that
    // reports back, or the controls stay off.
    EnableControls(false);
    markStarted(work);
    for (int i = 0; i < work.size(); ++i) {
        DeviceInfo* d = work.at(i);
        d->setLoginAndStreamParams(user, password, QString(), QString(), QString(), QString(), QString(), 0, 0,
                                   0, 0, 0, 0);
        if (!m_multiMode) {
            // The edits show the device's ports now; written back, they are
            // no longer the user's input (a retry keeps the device's own).
            const SearchDevRsp r = d->recordCopy();
            // If the user typed 8080, the edit keeps 8080 and 8080 is sent. If not, the edit shows
            // the port from the record and 0 is sent, which leaves the device's port alone.
            m_pEditPort->setText(QString::number(mediaPortTyped >= 1 ? mediaPortTyped : r.mediaPort));
            m_pEditWebPort->setText(QString::number(webPortTyped >= 1 ? webPortTyped : r.webPort));
        }
        // With DHCP the addresses go out empty even if the edits still show old ones. Typed ports
        // are sent in either mode.
        if (netMode == 0)
            d->setNetworkParams(QString(), mediaPortTyped, webPortTyped, QString(), QString(), 0, QString(),
                                QString());
        else
            d->setNetworkParams(addresses.value(i), mediaPortTyped, webPortTyped, gateway, mask, 1, dns1, dns2);
        // Queued last, since the task may start at once and must find the login and network values
        // already set.
        DeviceInfo::addTask(onvif ? &DeviceInfo::doModifyOnvifWork : &DeviceInfo::doModifyWork, d, 0);
    }
    // The run log keeps what was asked of which devices (never a password);
    // each device's outcome follows from OnDeviceTaskDone.
    KT_LOG(QStringLiteral("network change of %1 device(s)%2: %3")
               .arg(work.size())
               .arg(onvif ? QStringLiteral(" over ONVIF") : QString())
               .arg(netMode == 0 ? QStringLiteral("DHCP")
                                 : QStringLiteral("static from %1, mask %2, gateway %3").arg(ip, mask, gateway)));
    password.fill(QLatin1Char('\0'));
    password.clear();
}

// Uses the same batch, start status and ending as the Modify button. It sends no network values,
// so it checks no addresses and does not care which device the panel shows.
void SearchFrame::on_m_pBtnQuery_clicked()
{
    selectWork();
    QList<DeviceInfo*> work;
    {
        QMutexLocker lock(&m_mutex);
        for (const DevicePtr& d : m_work)
            work << d.get();
    }
    if (work.isEmpty())
        return;
    EnableControls(false);
    markStarted(work);
    const QString user = m_pEditUserName->text();
    const QString password = m_pEditPassword->text();
    for (DeviceInfo* d : work) {
        d->setLoginAndStreamParams(user, password, QString(), QString(), QString(), QString(), QString(), 0, 0,
                                   0, 0, 0, 0);
        DeviceInfo::addTask(&DeviceInfo::doQueryOnvifWork, d, 0);
    }
    KT_LOG(QStringLiteral("network query of %1 device(s)").arg(work.size()));
}

void SearchFrame::OnDeviceTaskDone(DeviceInfo* device, bool finished)
{
    OnDeviceTaskDone(device, finished, true);
}

// Takes a finished device out of the batch and has its row redrawn. The lock, the queued call and
// the posted event keep this apart from the widgets, so a task may report from its own thread.
void SearchFrame::OnDeviceTaskDone(DeviceInfo* device, bool wholeRow, bool finished)
{
    bool empty = false;
    // Taken first, because removing the entry from m_work may drop the last other hold on the
    // device, which is still needed for the log and the queued redraw.
    DevicePtr held(device);
    if (finished) {
        bool ours = false;
        {
            QMutexLocker lock(&m_mutex);
            for (int i = 0; i < m_work.size(); ++i) {
                if (m_work.at(i) == device) {
                    m_work.removeAt(i);
                    ours = true;
                    break;
                }
            }
            // Read under the same lock as the removal, so when two tasks end together the one that
            // takes out the last entry sees the list empty. In a batch of two, the first report
            // leaves one entry and the second posts the event.
            empty = m_work.isEmpty();
        }
        if (ours && held) {
            const int status = held->familyStatusAt(DeviceStatusTable::SlotSearch);
            KT_LOG(QStringLiteral("%1 (%2): status %3, %4")
                       .arg(held->mac(), held->ip())
                       .arg(status)
                       .arg(held->statusText(DeviceStatusTable::SlotSearch)));
        }
    }
    if (held) {
        // The redraw runs later, when the page may be gone or show another table. It therefore
        // tests the page and reads the current model only then, while the captured hold keeps the
        // device alive.
        QPointer<SearchFrame> page(this);
        QMetaObject::invokeMethod(
            this,
            [page, held, wholeRow] {
                if (page && page->m_pCurrentModel)
                    page->m_pCurrentModel->updateDevice(held.get(), wholeRow);
            },
            Qt::QueuedConnection);
    }
    // Posted after the redraw, and events for one receiver arrive in order, so the last row is up
    // to date before the controls come back on.
    if (empty)
        QCoreApplication::postEvent(this, new QEvent(QEvent::Type(PageEmptyEvent)));
}
