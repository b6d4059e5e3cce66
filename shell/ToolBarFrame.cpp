/*
 * Builds the tool bar from the edition tables and keeps it in step with the settings. The
 * constructor creates the widgets, lays them out, connects them and then fills in texts and lists;
 * each step uses what the one before it left. Retranslate does that last step and runs again when
 * a settings event arrives. The filter list is worked out from the protocol index and
 * m_filterKind, so a change of either ends in FilterItemChangedRequest. m_pLastTab remembers which
 * tab to go back to when the hover tab is clicked but no choice in it is taken.
 */
#include "shell/ToolBarFrame.h"

#include "app/ComboWidth.h"
#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "shell/FlowLayout.h"
#include "shell/HoverButton.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace {

// Read from the settings on each call, so no copy here can fall out of step with them.
int edition()
{
    return VdAppSetting::GetInstance()->edition;
}

// Text and tooltip of each tab; edition 33 names three of them its own way.
struct TabTexts {
    int text;
    int tip;
};

// Holds language text numbers, not strings. Text and tip can differ: DeviceInfo shows 95 with tip
// 83, and ChangePassword in edition 33 shows 13 with tip 168.
TabTexts tabTexts(TabId id, int ed)
{
    const bool e33 = ed == 33;
    switch (id) {
    case TabId::Search: return {10, 10};
    case TabId::Upgrade: return {11, 11};
    case TabId::Config: return {83, 83};
    case TabId::DeviceInfo: return {95, 83};
    case TabId::ImportExport: return {112, 112};
    case TabId::ChangePassword: return {e33 ? 13 : 168, 168};
    case TabId::ExportExcel: return {167, 167};
    case TabId::Extranet: return {158, 158};
    case TabId::StreamConfig: return {170, 170};
    case TabId::OSDConfig: return {179, 179};
    case TabId::Recovery: return {e33 ? 63 : 195, e33 ? 288 : 195};
    case TabId::InitialDevice: return {e33 ? 287 : 198, e33 ? 287 : 198};
    case TabId::Reboot: return {223, 223};
    case TabId::ChangeDevice: return {228, 228};
    case TabId::Developer: return {243, 243};
    case TabId::AutoUpgrade: return {11, 11};
    case TabId::VideoFormat: return {316, 316};
    case TabId::Hover: return {83, 83};
    }
    // Reached only by a value outside the enum. With no default case above, a compiler can warn
    // when a new TabId has no texts.
    return {0, 0};
}

// An empty result means the caption's style sheet is left untouched; Retranslate tests for that.
QString filterCaptionStyle(int ed)
{
    switch (ed) {
    case 57: return QStringLiteral("color:rgb(0,0,0);");
    case 58: return QStringLiteral("color:rgb(222,31,38);");
    case 59: return QStringLiteral("color:rgb(243,108,33);");
    default: return QString();
    }
}

struct FilterNames {
    QString caption, edit, combo;
};

// Object names are what style sheet selectors match on. An empty name leaves the widget unnamed,
// as for the caption in edition 10.
FilterNames filterNames(int ed)
{
    if (ed == 54)
        return {QStringLiteral("FilterLable"), QStringLiteral("FilterEdit"), QStringLiteral("FilterCombo")};
    if (ed == 10)
        return {QString(), QStringLiteral("ToolBarEdit"), QStringLiteral("ToolBarCombox")};
    return {};
}

} // namespace

ToolBarFrame::ToolBarFrame(QWidget* parent) : QFrame(parent)
{
    // This order is required: InitLayout places existing widgets, and InitConnections must precede
    // Retranslate so that filling the empty protocol combo already reaches
    // FilterItemChangedRequest.
    InitWidgets();
    InitLayout();
    InitConnections();
    Retranslate();
}

ToolBarFrame::~ToolBarFrame()
{
    VdAppSetting* s = VdAppSetting::GetInstance();
    // Undoes the registration made in Retranslate, before the child widgets are destroyed by the
    // base class.
    s->RemoveListener(this);
    // Search callbacks on library threads read this flag and drop late results.
    s->LockAppClosing();
    s->SetAppClosing(true);
    s->UnlockAppClosing();
}

// Gives null only for a value outside the enum. The loops over kTabCount use the result unchecked,
// so the count must equal the number of enumerators (values 0 to 17) and each button must exist
// before the first such loop.
QAbstractButton* ToolBarFrame::Tab(TabId id) const
{
    switch (id) {
    case TabId::Search: return m_pBtnSearch;
    case TabId::Upgrade: return m_pBtnUpgrade;
    case TabId::Config: return m_pBtnConfig;
    case TabId::DeviceInfo: return m_pBtnDeviceInfo;
    case TabId::ImportExport: return m_pBtnImportExport;
    case TabId::ChangePassword: return m_pBtnChangePassword;
    case TabId::ExportExcel: return m_pBtnExportExcel;
    case TabId::Extranet: return m_pBtnExtranet;
    case TabId::StreamConfig: return m_pBtnStreamConfig;
    case TabId::OSDConfig: return m_pBtnOSDConfig;
    case TabId::Recovery: return m_pBtnRecovery;
    case TabId::InitialDevice: return m_pBtnInitialDevice;
    case TabId::Reboot: return m_pBtnReboot;
    case TabId::ChangeDevice: return m_pBtnChangeDevice;
    case TabId::Developer: return m_pBtnDeveloper;
    case TabId::AutoUpgrade: return m_pBtnAutoUpgrade;
    case TabId::VideoFormat: return m_pBtnVideoFormat;
    case TabId::Hover: return m_pBtnHover;
    }
    return nullptr;
}

bool ToolBarFrame::IsCurrent(TabId id) const
{
    // "Shown" is judged against the tool bar, so it holds before the window is shown.
    const QAbstractButton* tab = Tab(id);
    return tab && !tab->isHidden() && tab->isChecked();
}

void ToolBarFrame::InitWidgets()
{
    const int ed = edition();
    m_pTabGroup = new QButtonGroup(this);
    QPushButton** pageTabs[] = {&m_pBtnSearch,       &m_pBtnUpgrade,      &m_pBtnConfig,
                                &m_pBtnDeviceInfo,   &m_pBtnImportExport, &m_pBtnChangePassword,
                                &m_pBtnExportExcel,  &m_pBtnExtranet,     &m_pBtnStreamConfig,
                                &m_pBtnOSDConfig,    &m_pBtnRecovery,     &m_pBtnInitialDevice,
                                &m_pBtnReboot,       &m_pBtnChangeDevice, &m_pBtnDeveloper,
                                &m_pBtnAutoUpgrade};
    for (QPushButton** tab : pageTabs)
        *tab = new QPushButton(this);
    // These two are not in the array above: the hover tab has its own class, and VideoFormat is
    // created by itself. Both must exist before the loop below asks Tab() for them.
    m_pBtnHover = new HoverButton(this);
    m_pBtnVideoFormat = new QPushButton(this);
    for (int i = 0; i < kTabCount; ++i) {
        QAbstractButton* tab = Tab(static_cast<TabId>(i));
        tab->setObjectName(QStringLiteral("PageTabButton"));
        tab->setCheckable(true);
        // With -1 the group assigns the id itself; the code here identifies tabs by pointer. The
        // group is exclusive by default, so checking one tab unchecks the previous one.
        m_pTabGroup->addButton(tab, -1);
    }
    // Nothing is connected yet, so this start state raises no request. m_pLastTab is set with it
    // because CheckHoverBtnClicked uses the pointer without a null test.
    m_pBtnSearch->setChecked(true);
    m_pLastTab = m_pBtnSearch;

    m_pLabelFilter = new QLabel(this);
    m_pEditFilter = new QLineEdit(this);
    m_pEditFilter->setFixedSize(100, 25);
    m_pComboFilter = new QComboBox(this);
    m_pComboFilter->setFixedHeight(25);
    m_pLabelProtocol = new QLabel(this);
    m_pComboProtocol = new QComboBox(this);
    m_pComboProtocol->setFixedHeight(25);
    m_pLabelFilter->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pLabelProtocol->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const FilterNames names = filterNames(ed);
    if (!names.caption.isEmpty())
        m_pLabelFilter->setObjectName(names.caption);
    if (!names.edit.isEmpty())
        m_pEditFilter->setObjectName(names.edit);
    if (!names.combo.isEmpty())
        m_pComboFilter->setObjectName(names.combo);
    // In other editions both pointers stay null, which InitLayout, InitConnections, Retranslate
    // and OnAutoRefresh test before using them.
    if (ed == 47) {
        m_pLabelAutoRefresh = new QLabel(this);
        m_pLabelAutoRefresh->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_pCheckAutoRefresh = new QCheckBox(this);
    }

    ApplyTabSizes();
    // Tabs outside the edition's list stay hidden, so no tab is ever shown
    // outside the flow of tabs.
    const QVector<TabId> laidOut = ToolBarEditions::tabs(ed);
    for (int i = 0; i < kTabCount; ++i) {
        const auto id = static_cast<TabId>(i);
        Tab(id)->setVisible(laidOut.contains(id));
    }
    const bool protocol = ToolBarEditions::showsProtocolCombo(ed);
    m_pLabelProtocol->setVisible(protocol);
    m_pComboProtocol->setVisible(protocol);
}

// Reads the language from the settings at the time of the call, so after a language change it must
// run again to take effect. Sizes are set for hidden tabs too.
void ToolBarFrame::ApplyTabSizes()
{
    VdAppSetting* s = VdAppSetting::GetInstance();
    for (int i = 0; i < kTabCount; ++i) {
        const auto id = static_cast<TabId>(i);
        const TabSize size = ToolBarEditions::tabSize(s->edition, s->currentLanguage, id);
        QAbstractButton* tab = Tab(id);
        tab->setMinimumSize(size.min);
        tab->setMaximumSize(size.max);
    }
}

void ToolBarFrame::InitLayout()
{
    const int ed = edition();
    m_pMainLayout = new QHBoxLayout;
    m_pMainLayout->setContentsMargins(0, 10, 0, 0);
    m_pFlowLayout = new FlowLayout(0, 10, 10);
    for (const TabId id : ToolBarEditions::tabs(ed))
        m_pFlowLayout->addWidget(Tab(id));
    m_pRightLayout = new QHBoxLayout;
    m_pRightLayout->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 against 0 gives spare width to the tabs, while the filter and protocol widgets
    // keep the width they ask for.
    m_pMainLayout->addLayout(m_pFlowLayout, 1);
    m_pMainLayout->addLayout(m_pRightLayout, 0);
    if (m_pLabelAutoRefresh) {
        m_pRightLayout->addWidget(m_pLabelAutoRefresh);
        m_pRightLayout->addWidget(m_pCheckAutoRefresh);
        m_pRightLayout->addSpacing(10);
    }
    m_pRightLayout->addWidget(m_pLabelProtocol);
    m_pRightLayout->addWidget(m_pComboProtocol);
    m_pRightLayout->addSpacing(10);
    m_pRightLayout->addWidget(m_pLabelFilter);
    m_pRightLayout->addWidget(m_pEditFilter);
    m_pRightLayout->addWidget(m_pComboFilter);
    setLayout(m_pMainLayout);
}

void ToolBarFrame::InitConnections()
{
    // The page tabs are wired to clicked, which setChecked does not emit. Code can therefore move
    // the check mark, as SelectConfigTab does, without asking for a page.
    connect(m_pBtnSearch, &QPushButton::clicked, this, &ToolBarFrame::SearchRequest);
    connect(m_pBtnUpgrade, &QPushButton::clicked, this, &ToolBarFrame::UpgradeRequest);
    connect(m_pBtnConfig, &QPushButton::clicked, this, &ToolBarFrame::ConfigRequest);
    connect(m_pBtnDeviceInfo, &QPushButton::clicked, this, &ToolBarFrame::DeviceInfoRequest);
    connect(m_pBtnImportExport, &QPushButton::clicked, this, &ToolBarFrame::ImportExportRequest);
    connect(m_pBtnChangePassword, &QPushButton::clicked, this, &ToolBarFrame::ChangePasswordRequest);
    connect(m_pBtnExportExcel, &QPushButton::clicked, this, &ToolBarFrame::ExportExcelRequest);
    connect(m_pBtnExtranet, &QPushButton::clicked, this, &ToolBarFrame::ExtranetSearchRequest);
    connect(m_pBtnStreamConfig, &QPushButton::clicked, this, &ToolBarFrame::StreamConfigRequest);
    connect(m_pBtnOSDConfig, &QPushButton::clicked, this, &ToolBarFrame::OSDConfigRequest);
    // The signal has no argument, so the index is dropped and a receiver reads the choice from
    // m_pComboFilter.
    connect(m_pComboFilter, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ToolBarFrame::FilterIndexChangedRequest);
    connect(m_pEditFilter, &QLineEdit::textChanged, this, &ToolBarFrame::FilterTextChangedRequest);
    // The main window sees a protocol change before the filter list is rebuilt for it.
    connect(m_pComboProtocol, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ToolBarFrame::ProtocolIndexChangedRequest);
    connect(m_pComboProtocol, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ToolBarFrame::FilterItemChangedRequest);
    connect(m_pBtnRecovery, &QPushButton::clicked, this, &ToolBarFrame::RecoveryDeviceRequest);
    connect(m_pBtnInitialDevice, &QPushButton::clicked, this, &ToolBarFrame::InitialDeviceRequest);
    connect(m_pBtnReboot, &QPushButton::clicked, this, &ToolBarFrame::RebootDeviceRequest);
    connect(m_pBtnChangeDevice, &QPushButton::clicked, this, &ToolBarFrame::ChangeDeviceRequest);
    connect(m_pBtnDeveloper, &QPushButton::clicked, this, &ToolBarFrame::DeveloperPageRequest);
    connect(m_pBtnAutoUpgrade, &QPushButton::clicked, this, &ToolBarFrame::AutoUpgradePageRequest);
    connect(m_pBtnHover, &HoverButton::clicked, this, &ToolBarFrame::ShowExtraButton);
    connect(m_pBtnHover, &HoverButton::ClickHoverFirstRequest, this, &ToolBarFrame::OnClickHoverFirstRequest);
    connect(m_pBtnHover, &HoverButton::ClickHoverSecondRequest, this, &ToolBarFrame::OnClickHoverSecondRequest);
    connect(m_pBtnHover, &HoverButton::ClickHoverThirdRequest, this, &ToolBarFrame::OnClickHoverThirdRequest);
    connect(m_pBtnHover, &HoverButton::HoverHasClickedBtn, this, &ToolBarFrame::CheckHoverBtnClicked);
    // A button emits its own clicked before the group emits buttonClicked, so with direct
    // connections a page request goes out before CheckCurrentButton updates searchPageCurrent and
    // m_pLastTab.
    connect(m_pTabGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &ToolBarFrame::CheckCurrentButton);
    connect(m_pBtnVideoFormat, &QPushButton::clicked, this, &ToolBarFrame::VideoFormatRequest);
    if (m_pCheckAutoRefresh)
        connect(m_pCheckAutoRefresh, &QCheckBox::clicked, this, &ToolBarFrame::OnAutoRefresh);
}

void ToolBarFrame::Retranslate()
{
    VdAppSetting* s = VdAppSetting::GetInstance();
    const int ed = s->edition;
    s->AddListener(this);
    for (int i = 0; i < kTabCount; ++i) {
        const auto id = static_cast<TabId>(i);
        const TabTexts t = tabTexts(id, ed);
        Tab(id)->setText(LanguageTable::text(t.text));
        Tab(id)->setToolTip(LanguageTable::text(t.tip));
    }
    if (ed == 40) {
        for (QPushButton* b : {m_pBtnSearch, m_pBtnUpgrade, m_pBtnConfig, m_pBtnRecovery, m_pBtnChangeDevice})
            b->setStyleSheet(QStringLiteral("QPushButton{ font: bold;}"));
    }
    m_pLabelFilter->setText(LanguageTable::text(14));
    const QString captionStyle = filterCaptionStyle(ed);
    if (!captionStyle.isEmpty())
        m_pLabelFilter->setStyleSheet(captionStyle);
    {
        // Clearing and refilling the combo changes its index several times. Blocking keeps a mere
        // change of language from being sent out as FilterIndexChangedRequest.
        const QSignalBlocker block(m_pComboFilter);
        // Uses the protocol index as it stands before that combo is refilled below. At
        // construction it is still -1; the first protocol item then sets it to 0 and triggers a
        // second rebuild.
        FilterItemChangedRequest();
    }
    if (ToolBarEditions::reappliesSizesOnRetranslate(ed))
        ApplyTabSizes();
    m_pLabelProtocol->setText(LanguageTable::text(135));
    {
        // With index 1, the refill would go through -1 and 0 back to 1 and announce each step as a
        // protocol change, so signals are blocked and the index is put back at the end. At
        // construction the index is -1: adding the first item selects 0 and emits, and
        // setCurrentIndex(0) then changes nothing.
        const int index = m_pComboProtocol->currentIndex();
        // At construction the combo is empty: the first item is announced.
        const bool wasBlocked = index >= 0 ? m_pComboProtocol->blockSignals(true) : false;
        m_pComboProtocol->clear();
        m_pComboProtocol->addItem(LanguageTable::text(136));
        m_pComboProtocol->addItem(LanguageTable::text(137));
        m_pComboProtocol->setCurrentIndex(index >= 0 ? index : 0);
        if (index >= 0)
            m_pComboProtocol->blockSignals(wasBlocked);
    }
    if (m_pLabelAutoRefresh)
        m_pLabelAutoRefresh->setText(LanguageTable::text(261));
    // Done last, when both lists hold their new texts.
    fitComboWidth(m_pComboFilter);
    fitComboWidth(m_pComboProtocol);
}

void ToolBarFrame::RebuildFilterItems(const QVector<FilterItem>& items)
{
    // The selection is kept by item data, not by position, because the same item can sit elsewhere
    // in the new list. If the selected data is 3 and the new list holds 1 and 3, index 1 is
    // selected; if it holds only 1, there is no match and the combo stays on index 0, which the
    // first addItem selected. An empty combo counts as data 1.
    const int remembered = m_pComboFilter->currentIndex() >= 0 ? m_pComboFilter->currentData().toInt() : 1;
    m_pComboFilter->clear();
    for (const FilterItem& item : items)
        m_pComboFilter->addItem(LanguageTable::text(item.text), item.data);
    const int match = m_pComboFilter->findData(remembered);
    if (match >= 0)
        m_pComboFilter->setCurrentIndex(match);
}

// Also the slot for a protocol change. Unless the caller blocks the combo, the rebuild emits
// FilterIndexChangedRequest, possibly more than once.
void ToolBarFrame::FilterItemChangedRequest()
{
    RebuildFilterItems(ToolBarEditions::filterItems(edition(), m_pComboProtocol->currentIndex(), m_filterKind));
}

void ToolBarFrame::ResetFilterItems(int tableKind)
{
    // Must be stored before the rebuild, which reads it from the member.
    m_filterKind = tableKind;
    FilterItemChangedRequest();
}

void ToolBarFrame::SetToolBarEnabled(bool enabled)
{
    for (int i = 0; i < kTabCount; ++i)
        Tab(static_cast<TabId>(i))->setEnabled(enabled);
    m_pEditFilter->setEnabled(enabled);
    m_pComboFilter->setEnabled(enabled);
    m_pComboProtocol->setEnabled(enabled);
}

void ToolBarFrame::SetProtocolTabsVisible(bool visible)
{
    const int ed = edition();
    for (int i = 0; i < kTabCount; ++i) {
        const auto id = static_cast<TabId>(i);
        QAbstractButton* tab = Tab(id);
        // Passes the tab's own hidden flag, since isVisible() is false for every tab until the
        // window is shown and would misreport the current state.
        tab->setVisible(ToolBarEditions::tabVisibleAfterProtocolChange(ed, id, visible, !tab->isHidden()));
    }
}

void ToolBarFrame::SelectConfigTab()
{
    // The exclusive group unchecks the previous tab. No click is emitted, so CheckCurrentButton
    // does not run, and m_pLastTab and searchPageCurrent keep their values.
    m_pBtnConfig->setChecked(true);
}

void ToolBarFrame::SelectHoverFirstChoice()
{
    m_pBtnHover->setChecked(true);
    m_pBtnHover->SelectFirstChoice(false);
}

void ToolBarFrame::customEvent(QEvent* e)
{
    // Both events take the same full refresh; the protocol and filter choices are carried over by
    // Retranslate and RebuildFilterItems.
    if (e->type() == SettingsEvent::LanguageChanged || e->type() == SettingsEvent::ProtocolChanged)
        Retranslate();
}

void ToolBarFrame::OnAutoRefresh(bool)
{
    // The box's state decides, not the signal's argument.
    if (!m_pCheckAutoRefresh)
        return;
    if (m_pCheckAutoRefresh->checkState() == Qt::Checked)
        VdAppSetting::GetInstance()->StartAutoRefresh();
    else
        VdAppSetting::GetInstance()->StopAutoRefresh();
}

void ToolBarFrame::ShowExtraButton()
{
    if (m_pBtnHover && m_pBtnHover->isChecked())
        m_pBtnHover->enterEvent(nullptr);
}

void ToolBarFrame::CheckCurrentButton(QAbstractButton* btn)
{
    const bool search = btn == m_pBtnSearch;
    // In edition 34 a click on the search tab emits false and a click on another tab emits true. A
    // directly connected receiver still sees the old searchPageCurrent, which is written
    // afterwards.
    if (edition() == 34)
        Q_EMIT HideProtocolBtn(!search);
    VdAppSetting::GetInstance()->searchPageCurrent = search;
    // A click on the hover tab alone is not yet a choice, so m_pLastTab keeps the earlier tab
    // until CheckHoverBtnClicked reports one.
    if (btn == m_pBtnHover)
        return;
    m_pLastTab = btn;
    m_pBtnHover->ResetChoices(false);
}

// Example: Upgrade is current and the hover tab is clicked, so the hover tab is checked while
// m_pLastTab is still Upgrade. A report of false then checks Upgrade again; a report of true makes
// the hover tab the last one, and a later false leaves it checked.
void ToolBarFrame::CheckHoverBtnClicked(bool clicked)
{
    if (clicked) {
        m_pLastTab = m_pBtnHover;
        return;
    }
    if (m_pLastTab != m_pBtnHover) {
        // Checking the old tab has to come first: an exclusive group refuses to uncheck its
        // checked button, so unchecking the hover tab before this would do nothing.
        m_pLastTab->setChecked(true);
        m_pBtnHover->setChecked(false);
    }
}
