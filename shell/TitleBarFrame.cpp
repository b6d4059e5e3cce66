/*
 * Builds and runs the title strip of a window, with its contents chosen by the edition number in
 * VdAppSetting. The constructor creates the widgets, lays them out, connects them and then calls
 * Retranslate, in that order, because each step uses pointers set by the one before. Widgets an
 * edition does not need stay null, and the later methods test for that. Menu choices go to
 * VdAppSetting, while customEvent answers a changed language or protocol with another Retranslate,
 * which refreshes texts and rebuilds menu entries. Closing, minimising, restoring and dragging are
 * only signalled; the window has to act on them.
 */
#include "shell/TitleBarFrame.h"

#include "app/AppFont.h"
#include "app/EditionTable.h"
#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "shell/AboutWindow.h"
#include "shell/BaseDialog.h"
#include "shell/SettingsWindow.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

bool oneOf(int edition, std::initializer_list<int> editions)
{
    return std::find(editions.begin(), editions.end(), edition) != editions.end();
}

// What the main variant of an edition has. One lookup, no scattered checks.
struct TitleBarLook {
    bool buttonRow = false;      // language and search-protocol buttons, about button with text (20, 42)
    bool maxRestore = false;     // maximise and restore buttons
    bool subLogo = false;        // top-row logo (2)
    bool subLogo2 = false;       // second logo beside the first
    bool languageEntry = true;   // language entry in the menu
    bool settingsEntry = false;  // settings entry (65)
    bool protocolHidden = false; // protocol entry starts hidden (34)
    bool searchProtoMenu = false; // search-protocol menu (42)
};

// InitWidgets, InitConnections, Retranslate and ChangeLanguage each ask again, so the answer for
// an edition must not vary. The flags also depend on one another: buttonRow needs maxRestore,
// because InitWidgets hides m_pBtnRestore there without a null check, and a search-protocol menu
// is attached only to the button that buttonRow creates. Edition 42 sets all three, edition 20 the
// first two.
TitleBarLook lookFor(int edition)
{
    TitleBarLook look;
    look.buttonRow = oneOf(edition, {20, 42});
    look.maxRestore = oneOf(edition, {20, 34, 42, 53});
    look.subLogo = edition == 2;
    look.subLogo2 = oneOf(edition, {3, 17, 20, 27, 33, 34, 35, 37, 38, 39, 42, 53});
    look.languageEntry = edition != 51;
    look.settingsEntry = edition == 65;
    look.protocolHidden = edition == 34;
    look.searchProtoMenu = edition == 42;
    return look;
}

// Gives pixels, or -1 for no minimum, which SetTitle recognises by testing width > 0. The span 61
// to 66 includes both ends: edition 63 gives 150, 60 gives 240 and 67 gives -1.
int dialogTitleMinWidth(int edition)
{
    if (edition == 16)
        return 120;
    if (oneOf(edition, {0, 20, 30, 40, 42}) || (edition >= 61 && edition <= 66))
        return 150;
    if (oneOf(edition, {57, 60}))
        return 240;
    return -1;
}

// Scaled contents stretch the picture to the label's size, so a pixmap swapped in later by SetLogo
// fills the space the label has. Mouse tracking delivers moves even with no button pressed.
QLabel* logoLabel(QWidget* parent, const QString& path)
{
    auto* label = new QLabel(parent);
    label->setScaledContents(true);
    label->setPixmap(QPixmap(path));
    label->setMouseTracking(true);
    return label;
}

// Menu name of the language at position i of the edition's language list.
QString languageName(const VdAppSetting* s, int i)
{
    // The default of -1 makes a position outside allowedLanguages fail the range test below. The
    // stored value is an index, not a text number: if position 1 holds 4, the name is the text
    // whose number stands in languageNameTexts at 4.
    const int file = s->allowedLanguages.value(i, -1);
    if (file >= 0 && file < s->languageNameTexts.size())
        return LanguageTable::text(s->languageNameTexts.at(file));
    // Not listed in config.xml: name it from what the program knows of the file.
    const QStringList files = EditionTable::row(s->edition).languages;
    // Here i itself indexes the edition's own file list. A position beyond that list yields an
    // empty name, so FillLanguageActions still creates an entry and the later positions do not
    // shift.
    if (i >= 0 && i < files.size())
        return LanguageTable::text(LanguageFileTable::info(files.at(i)).nameText);
    return QString();
}

} // namespace

TitleBarFrame::TitleBarFrame(QWidget* parent, bool isMain) : QFrame(parent), m_bIsMain(isMain)
{
    const int edition = VdAppSetting::GetInstance()->edition;
    // Has to come before InitWidgets, which reads m_bShowLogo to decide whether m_pLogo is
    // created.
    if (m_bIsMain && lookFor(edition).buttonRow)
        m_bShowLogo = false;
    setObjectName(QStringLiteral("TitleBarFrame"));
    setAttribute(Qt::WA_MouseTracking);
    InitWidgets();
    InitLayout();
    InitConnections();
    Retranslate();
    // One flip brings the buttons and the flag into step. Editions 20 and 42 arrive with
    // m_bRestoreVisible false and end up showing the restore button; 34 and 53 arrive with true
    // and end up showing the maximise button.
    if (m_pBtnRestore && m_pBtnMax)
        OnRestore();
}

// Undoes the registration made in Retranslate, so that the settings object is not left with a
// listener that no longer exists.
TitleBarFrame::~TitleBarFrame()
{
    VdAppSetting::GetInstance()->RemoveListener(this);
}

// The frame is the parent and deletes the button with itself. The object name lets a style sheet
// address the button.
QToolButton* TitleBarFrame::NewButton(const QString& objectName)
{
    auto* button = new QToolButton(this);
    button->setObjectName(objectName);
    return button;
}

// Within the main branch a submenu has to exist before its Fill method runs, because the new
// actions take it as parent and are added to it at once. The dialog branch creates no menus, so
// the action lists stay empty and Retranslate skips their rebuilding.
void TitleBarFrame::InitWidgets()
{
    VdAppSetting* s = VdAppSetting::GetInstance();
    const int edition = s->edition;
    const TitleBarLook look = lookFor(edition);
    if (m_bIsMain) {
        if (m_bShowLogo)
            m_pLogo = logoLabel(this, QStringLiteral(":/icons/Resource/logo.png"));
        if (look.subLogo)
            m_pSubLogo = logoLabel(this, QStringLiteral(":/icons/Resource/logo_sub.png"));
        if (look.subLogo2)
            m_pSubLogo2 = logoLabel(this, QStringLiteral(":/icons/Resource/logo_sub.png"));
        m_pBtnAbout = NewButton(look.buttonRow ? QStringLiteral("aboutbtn") : QStringLiteral("aboutbutton"));
        m_pBtnMin = NewButton(QStringLiteral("minbutton"));
        m_pBtnMin->setFixedSize(17, 16);
        if (look.maxRestore) {
            m_pBtnRestore = NewButton(QStringLiteral("restorebutton"));
            m_pBtnMax = NewButton(QStringLiteral("maxbutton"));
            m_pBtnRestore->setFixedSize(17, 16);
            m_pBtnMax->setFixedSize(17, 16);
        }
        if (look.buttonRow) {
            m_pBtnLanguage = NewButton(QStringLiteral("languagebutton"));
            m_pBtnSearchProto = NewButton(QStringLiteral("searchbutton"));
            m_pBtnAbout->setText(LanguageTable::text(7));
            m_pBtnLanguage->setText(LanguageTable::text(88));
            m_pBtnSearchProto->setText(LanguageTable::text(10));
            // With DelayedPopup a short click arrives as clicked and the connected slot opens the
            // menu through showMenu; holding the button down opens the menu without that slot.
            m_pBtnLanguage->setPopupMode(QToolButton::DelayedPopup);
            m_pBtnSearchProto->setPopupMode(QToolButton::DelayedPopup);
        } else {
            m_pBtnAbout->setFixedSize(17, 16);
        }

        m_pMenu = new QMenu(this);
        // Stays null in edition 51, although m_pLanguageMenu and its actions are still created, so
        // the uses of this pointer are guarded.
        if (look.languageEntry)
            m_pLanguageAction = new QAction(m_pMenu);
        m_pAboutAction = new QAction(m_pMenu);
        m_pProtocolAction = new QAction(m_pMenu);
        m_pProtocolAction->setVisible(!look.protocolHidden);
        m_pLanguageMenu = new QMenu(this);
        // With a button row the same menu hangs on m_pBtnLanguage instead.
        if (m_pLanguageAction && !look.buttonRow)
            m_pLanguageAction->setMenu(m_pLanguageMenu);
        if (look.searchProtoMenu) {
            m_pSearchProtoMenu = new QMenu(this);
            FillSearchProtoActions();
            // A provisional mark: Retranslate recreates these actions at the end of the
            // constructor and marks the one that fits searchProtocol.
            m_searchProtoActions.first()->setChecked(true);
        }
        FillLanguageActions();
        m_pProtocolMenu = new QMenu(this);
        m_pProtocolAction->setMenu(m_pProtocolMenu);
        FillProtocolActions();
        m_pMenu->addAction(m_pProtocolAction);
        if (look.buttonRow) {
            m_pBtnLanguage->setMenu(m_pLanguageMenu);
            if (m_pSearchProtoMenu)
                m_pBtnSearchProto->setMenu(m_pSearchProtoMenu);
            // m_bRestoreVisible is still false here and so agrees with the hidden button until
            // OnRestore flips both.
            m_pBtnRestore->hide();
        } else {
            if (m_pLanguageAction)
                m_pMenu->addAction(m_pLanguageAction);
            if (look.settingsEntry) {
                m_pSettingsAction = new QAction(m_pMenu);
                m_pMenu->addAction(m_pSettingsAction);
            }
            m_pMenu->addAction(m_pAboutAction);
            m_pMenu->setTitle(LanguageTable::text(88));
            m_pBtnAbout->setMenu(m_pMenu);
            m_pBtnAbout->setPopupMode(QToolButton::DelayedPopup);
            if (m_pBtnMax)
                m_pBtnMax->hide();
            // Also set in editions that have neither a maximise nor a restore button; OnRestore
            // returns early there, so the flag stays true.
            m_bRestoreVisible = true;
        }
    } else {
        m_pTitleLabel = new QLabel(this);
        m_pTitleLabel->setAlignment(Qt::AlignCenter);
    }
    m_pBtnClose = NewButton(QStringLiteral("closebutton"));
    m_pBtnClose->setFixedSize(17, 16);
    m_pBtnClose->setStyleSheet(QStringLiteral("color:black;"));
}

// The order of the items matters beyond their looks: SetLogo, called at the end, takes the first
// item of the first row as its label. An item added in front of it would change which label gets
// the picture, or whether any does.
void TitleBarFrame::InitLayout()
{
    const int edition = VdAppSetting::GetInstance()->edition;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (m_pSubLogo) {
        auto* first = new QHBoxLayout;
        first->setContentsMargins(20, 20, 10, 0);
        first->addWidget(m_pSubLogo);
        first->addStretch(1);
        column->addLayout(first);
    }
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 0, 10, 0);
    if (m_bIsMain) {
        if (m_pLogo)
            row->addWidget(m_pLogo);
        if (!oneOf(edition, {20, 35, 42}))
            row->addStretch(1);
        // Stretches add up. In editions 34 and 53 the free space left of the second logo gets 1 +
        // 50 parts and the space right of it 1, which pushes that logo close to the buttons.
        if (oneOf(edition, {34, 53}))
            row->addStretch(50);
        const bool wideSpacing = oneOf(edition, {37, 38, 39});
        if (wideSpacing)
            row->addStretch(1);
        if (m_pSubLogo2)
            row->addWidget(m_pSubLogo2);
        // In editions 37, 38 and 39 both sides of the second logo get two stretch parts, and the
        // right side 100 fixed pixels more. setSpacing holds for the whole row, including the
        // items added earlier.
        if (wideSpacing) {
            row->addStretch(1);
            row->addSpacing(100);
            row->setSpacing(20);
        }
        if (edition != 33)
            row->addStretch(1);
        if (m_pBtnLanguage) {
            row->addWidget(m_pBtnLanguage);
            row->addWidget(m_pBtnSearchProto);
        }
        row->addWidget(m_pBtnAbout);
        row->addWidget(m_pBtnMin);
        // The two buttons are created together, so one test covers both.
        if (m_pBtnRestore) {
            row->addWidget(m_pBtnRestore);
            row->addWidget(m_pBtnMax);
        }
    } else {
        row->addStretch(1);
    }
    row->addWidget(m_pBtnClose);
    column->addLayout(row);
    SetLogo(VdAppSetting::GetInstance()->currentLanguage);
}

void TitleBarFrame::InitConnections()
{
    const int edition = VdAppSetting::GetInstance()->edition;
    if (m_bIsMain) {
        for (QToolButton* b : {m_pBtnRestore, m_pBtnMax}) {
            if (!b)
                continue;
            // Slots run in the order they were connected: the buttons flip first and Restore goes
            // out second, so a receiver of Restore already reads the new RestoreVisible value.
            connect(b, &QToolButton::clicked, this, &TitleBarFrame::OnRestore);
            connect(b, &QToolButton::clicked, this, &TitleBarFrame::Restore);
        }
        // This signal works inwards. Emitting it flips the buttons without sending Restore, so
        // whoever emits it gets no request back.
        connect(this, &TitleBarFrame::RestoreOrMax, this, &TitleBarFrame::OnRestore);
        if (lookFor(edition).buttonRow) {
            connect(m_pBtnAbout, &QToolButton::clicked, this, &TitleBarFrame::ShowAboutWindow);
            connect(m_pBtnSearchProto, &QToolButton::clicked, this, &TitleBarFrame::ShowSearchProtoWindow);
        } else {
            connect(m_pBtnAbout, &QToolButton::clicked, this, &TitleBarFrame::OnBtnInfo);
        }
        if (m_pBtnLanguage)
            connect(m_pBtnLanguage, &QToolButton::clicked, this, &TitleBarFrame::OnBtnInfo);
        // The action exists in every main edition, even where no menu entry is made of it, and
        // needs no null check.
        connect(m_pAboutAction, &QAction::triggered, this, &TitleBarFrame::ShowAboutWindow);
        connect(m_pBtnMin, &QToolButton::clicked, this, &TitleBarFrame::MinReqest);
        // Connecting the menu and not its single actions lets Retranslate replace the actions
        // without connecting anything again.
        connect(m_pLanguageMenu, &QMenu::triggered, this, &TitleBarFrame::ChangeLanguage);
        connect(m_pProtocolMenu, &QMenu::triggered, this, &TitleBarFrame::ChangeProtocol);
        if (m_pSearchProtoMenu)
            connect(m_pSearchProtoMenu, &QMenu::triggered, this, &TitleBarFrame::ChangeSearchProto);
        if (m_pSettingsAction)
            connect(m_pSettingsAction, &QAction::triggered, this, &TitleBarFrame::ShowSettingsWindow);
    }
    connect(m_pBtnClose, &QToolButton::clicked, this, &TitleBarFrame::OnBtnClose);
}

// Adds one action per allowed language in list order, so an action's index is the position that
// ChangeLanguage hands to SetLanguage and that currentLanguage is compared with. The list must be
// empty beforehand, or the indices would no longer fit.
void TitleBarFrame::FillLanguageActions()
{
    VdAppSetting* s = VdAppSetting::GetInstance();
    for (int i = 0; i < s->allowedLanguages.size(); ++i) {
        auto* action = new QAction(languageName(s, i), m_pLanguageMenu);
        action->setCheckable(true);
        action->setChecked(i == s->currentLanguage);
        m_pLanguageMenu->addAction(action);
        m_languageActions.append(action);
    }
}

// Value 0 gets text 238 and any other value text 237. With protocols {0, 1} and protocol 1 the
// menu holds 238 and then 237, the second one checked.
void TitleBarFrame::FillProtocolActions()
{
    VdAppSetting* s = VdAppSetting::GetInstance();
    for (const int p : s->protocols) {
        auto* action = new QAction(LanguageTable::text(p == 0 ? 238 : 237), m_pProtocolMenu);
        action->setCheckable(true);
        action->setChecked(p == s->protocol);
        m_pProtocolMenu->addAction(action);
        m_protocolActions.append(action);
    }
}

// Leaves every entry unchecked; the caller sets the mark.
void TitleBarFrame::FillSearchProtoActions()
{
    for (const int text : {304, 305}) {
        auto* action = new QAction(LanguageTable::text(text), m_pSearchProtoMenu);
        action->setCheckable(true);
        m_pSearchProtoMenu->addAction(action);
        m_searchProtoActions.append(action);
    }
}

// Recreates the menu entries and does not merely rename them, so their check marks also come
// afresh from the settings. The menus themselves stay, and with them their connections. The null
// and empty tests let both variants share this method.
void TitleBarFrame::Retranslate()
{
    VdAppSetting* s = VdAppSetting::GetInstance();
    // The constructor's call is what first makes this frame a listener for the settings events
    // handled in customEvent.
    s->AddListener(this);
    if (m_pBtnMin)
        m_pBtnMin->setToolTip(LanguageTable::text(8));
    if (m_pBtnClose)
        m_pBtnClose->setToolTip(LanguageTable::text(9));
    if (m_pProtocolAction)
        m_pProtocolAction->setText(LanguageTable::text(135));
    if (lookFor(s->edition).buttonRow) {
        if (m_pBtnMax)
            m_pBtnMax->setToolTip(LanguageTable::text(163));
        if (m_pBtnRestore)
            m_pBtnRestore->setToolTip(LanguageTable::text(164));
        if (m_pBtnSearchProto)
            m_pBtnSearchProto->setText(LanguageTable::text(10));
    } else {
        if (m_pLanguageAction)
            m_pLanguageAction->setText(LanguageTable::text(88));
        if (m_pAboutAction)
            m_pAboutAction->setText(LanguageTable::text(7));
        if (m_pSettingsAction)
            m_pSettingsAction->setText(LanguageTable::text(311));
    }
    if (!m_languageActions.isEmpty()) {
        for (QAction* a : qAsConst(m_languageActions)) {
            m_pLanguageMenu->removeAction(a);
            delete a;
        }
        m_languageActions.clear();
        FillLanguageActions();
    }
    if (!m_protocolActions.isEmpty()) {
        for (QAction* a : qAsConst(m_protocolActions)) {
            m_pProtocolMenu->removeAction(a);
            delete a;
        }
        m_protocolActions.clear();
        FillProtocolActions();
    }
    if (!m_searchProtoActions.isEmpty()) {
        // Deleting a QAction also takes it out of its menu, so no removeAction is needed.
        qDeleteAll(m_searchProtoActions);
        m_searchProtoActions.clear();
        FillSearchProtoActions();
        // The list holds two entries at this point, so both indices are valid; any non-zero
        // searchProtocol marks the second.
        m_searchProtoActions.at(s->searchProtocol != 0 ? 1 : 0)->setChecked(true);
    }
}

void TitleBarFrame::SetTitle(const QString& title)
{
    // The main variant has no title label and ignores the call.
    if (!m_pTitleLabel)
        return;
    m_pTitleLabel->setText(title);
    const int width = dialogTitleMinWidth(VdAppSetting::GetInstance()->edition);
    if (width > 0)
        m_pTitleLabel->setMinimumWidth(width);
}

// Finds the label by its place, not by its member: it must be a QLabel standing first in the first
// row. Usually that is m_pLogo, but in editions 20 and 42 it is m_pSubLogo2 and in edition 2
// m_pSubLogo. In a dialog the first item is a stretch without a widget, so nothing happens.
void TitleBarFrame::SetLogo(int languageIndex)
{
    auto* column = qobject_cast<QVBoxLayout*>(layout());
    if (!column || column->count() == 0)
        return;
    auto* firstRow = column->itemAt(0)->layout();
    if (!firstRow || firstRow->count() == 0)
        return;
    auto* label = qobject_cast<QLabel*>(firstRow->itemAt(0)->widget());
    if (!label)
        return;
    // Edition 65 shows logo_sub.png for the language at position 0 and returns to logo.png for any
    // other position.
    const bool sub = VdAppSetting::GetInstance()->edition == 65 && languageIndex == 0;
    label->setPixmap(QPixmap(sub ? QStringLiteral(":/icons/Resource/logo_sub.png")
                                 : QStringLiteral(":/icons/Resource/logo.png")));
}

void TitleBarFrame::SetProtocolActionVisible(bool visible)
{
    if (m_pProtocolAction)
        m_pProtocolAction->setVisible(visible);
}

void TitleBarFrame::customEvent(QEvent* e)
{
    if (e->type() == SettingsEvent::LanguageChanged || e->type() == SettingsEvent::ProtocolChanged)
        Retranslate();
}

void TitleBarFrame::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        m_bDragging = true;
        m_pressPos = e->pos();
    }
    // Ignoring the event passes it on to the parent widget, so the window still sees the mouse
    // over the title strip; the release and move handlers do the same.
    e->ignore();
}

void TitleBarFrame::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        m_bDragging = false;
    e->ignore();
}

void TitleBarFrame::mouseMoveEvent(QMouseEvent* e)
{
    // m_pressPos is relative to the frame, so the difference is where the frame's top left corner
    // should be on the screen. Pressed at (30, 10) with the pointer now at global (530, 210), it
    // asks for (500, 200).
    if (m_bDragging)
        Q_EMIT TitleMoveRequest(e->globalPos() - m_pressPos);
    e->ignore();
}

void TitleBarFrame::OnBtnClose()
{
    Q_EMIT CloseRequest(-1);
}

// After a flip the flag is true exactly when the restore button is the one shown. Two calls cancel
// out, so one change of the window's state must lead to one call.
void TitleBarFrame::OnRestore()
{
    if (!m_pBtnRestore || !m_pBtnMax)
        return;
    m_pBtnRestore->setVisible(!m_bRestoreVisible);
    m_pBtnMax->setVisible(m_bRestoreVisible);
    m_bRestoreVisible = !m_bRestoreVisible;
}

// The menu shares the existing actions without owning them, since adding a QAction does not change
// its parent. It needs its own connection because the old one goes away with the old menu.
QMenu* TitleBarFrame::NewLanguageMenu()
{
    auto* menu = new QMenu(this);
    for (QAction* a : qAsConst(m_languageActions))
        menu->addAction(a);
    connect(menu, &QMenu::triggered, this, &TitleBarFrame::ChangeLanguage);
    return menu;
}

QMenu* TitleBarFrame::NewProtocolMenu()
{
    auto* menu = new QMenu(this);
    for (QAction* a : qAsConst(m_protocolActions))
        menu->addAction(a);
    connect(menu, &QMenu::triggered, this, &TitleBarFrame::ChangeProtocol);
    return menu;
}

// Opens the language menu where there is a button row and the main menu otherwise. showMenu
// returns only after the menu has closed, so everything behind it runs once the user has chosen or
// cancelled.
void TitleBarFrame::OnBtnInfo()
{
    if (m_pBtnLanguage) {
        m_pBtnLanguage->showMenu();
        m_pBtnLanguage->setText(LanguageTable::text(88));
        m_pBtnAbout->setText(LanguageTable::text(7));
        return;
    }
    m_pBtnAbout->showMenu();
    // Rebuild the menu so that its submenus come back with fresh entries.
    m_pMenu->removeAction(m_pAboutAction);
    // m_pMenu itself stays attached to the button. Its entries are all taken out because addAction
    // appends; putting them back one by one restores the order protocol, language, settings,
    // about.
    m_pMenu->removeAction(m_pProtocolAction);
    if (m_pLanguageAction)
        m_pMenu->removeAction(m_pLanguageAction);
    if (m_pSettingsAction)
        m_pMenu->removeAction(m_pSettingsAction);
    for (QAction* a : qAsConst(m_protocolActions))
        m_pProtocolMenu->removeAction(a);
    for (QAction* a : qAsConst(m_languageActions))
        m_pLanguageMenu->removeAction(a);
    // The actions live on: give them a parent that outlives the old menus.
    for (QAction* a : qAsConst(m_protocolActions))
        a->setParent(this);
    for (QAction* a : qAsConst(m_languageActions))
        a->setParent(this);
    // The old menus are destroyed only when control is back in the event loop. By then the new
    // menus have taken over and the entries belong to the frame, so they are not deleted along
    // with their former parents.
    m_pProtocolMenu->deleteLater();
    m_pLanguageMenu->deleteLater();
    m_pProtocolMenu = NewProtocolMenu();
    m_pLanguageMenu = NewLanguageMenu();
    m_pProtocolAction->setMenu(m_pProtocolMenu);
    m_pMenu->addAction(m_pProtocolAction);
    if (m_pLanguageAction) {
        m_pLanguageAction->setMenu(m_pLanguageMenu);
        m_pMenu->addAction(m_pLanguageAction);
    }
    if (m_pSettingsAction)
        m_pMenu->addAction(m_pSettingsAction);
    m_pMenu->addAction(m_pAboutAction);
}

void TitleBarFrame::ChangeLanguage(QAction* action)
{
    const int i = m_languageActions.indexOf(action);
    // No action group keeps the marks exclusive, so it is done by hand. Clicking the entry already
    // checked would uncheck it; this loop checks it again.
    for (QAction* a : qAsConst(m_languageActions))
        a->setChecked(a == action);
    if (i < 0)
        return;
    VdAppSetting* s = VdAppSetting::GetInstance();
    // Position 2 gets its own font only in editions 20 and 42. The other branch also undoes that
    // font when the user moves on to another language.
    if (lookFor(s->edition).buttonRow && i == 2) {
        QFont font;
        font.setFamily(QStringLiteral("Meiryo"));
        QApplication::setFont(font);
    } else {
        QApplication::setFont(AppFont::GetInstance()->font());
    }
    // Font and logo are in place before SetLanguage is called, so whatever reacts to the new
    // language already finds them.
    SetLogo(i);
    s->SetLanguage(i);
}

void TitleBarFrame::ChangeProtocol(QAction* action)
{
    const int i = m_protocolActions.indexOf(action);
    for (QAction* a : qAsConst(m_protocolActions))
        a->setChecked(a == action);
    if (i >= 0)
        VdAppSetting::GetInstance()->SetProtocol(i);
}

void TitleBarFrame::ShowSearchProtoWindow()
{
    if (!m_pBtnSearchProto)
        return;
    // Edition 20 has this button but no menu for it, and showMenu then does nothing.
    m_pBtnSearchProto->showMenu();
    m_pBtnSearchProto->setText(LanguageTable::text(10));
}

// The index sent is 0 for text 304 and 1 for text 305, the order used in FillSearchProtoActions.
void TitleBarFrame::ChangeSearchProto(QAction* action)
{
    const int i = m_searchProtoActions.indexOf(action);
    for (QAction* a : qAsConst(m_searchProtoActions))
        a->setChecked(a == action);
    if (i >= 0)
        VdAppSetting::GetInstance()->SetSearchProtocol(i);
}

void TitleBarFrame::ShowAboutWindow()
{
    const auto dialog = AboutWindow::Create(this);
    dialog->exec();
}

void TitleBarFrame::ShowSettingsWindow()
{
    SettingsWindow::Run(this);
}
