/*
 * Asks which settings a device reset should touch and leaves the answer in selection. The mode
 * given to the constructor picks one of three forms: 1 shows the http boxes, 2 the combo with the
 * reset kinds, and any other value the media boxes. All widgets are built once and InitDialog
 * hides those the mode does not use; OnClickConfirm then fills only the fields of that mode. The
 * two radio buttons are shared by the http and media forms and appear only while the Network box
 * of that form is ticked.
 */
#include "pages/DefaultSelection.h"

#include "app/ComboWidth.h"
#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// Edition looks of the dialog: its style sheet, and the object name and
// style sheet of its two buttons (empty name: unchanged).
struct SelectionLook
{
    // An edition should appear in one entry only: InitDialog applies all entries that match, so a
    // later one would override an earlier one.
    QVector<int> editions;
    const char* dialogStyle;
    const char* buttonName;
    const char* buttonStyle;
};
const SelectionLook kLooks[] = {
    {{34, 53}, "background-color:#F5F5F5;", "QPushButtonDefault", "background-color:#941A31"},
    {{57}, "background-color:rgb(243,245,244);", "", "background-color:#0CA0C7"},
    {{58}, "background-color:rgb(185,185,185);", "", "background-color:rgb(222,31,38);"},
    {{59}, "background-color:rgb(216,157,31);", "QPushButtonDefault", "background-color:rgb(243,108,33);"},
};

// The reset kinds of the combo, in order: text and the kind it sends.
struct KindItem
{
    int text;
    int kind;
};
const KindItem kKindItems[] = {{302, 0}, {301, 1}, {300, 2}};
// An index into kKindItems, not a kind. It points to the third entry, text 300 with kind 2, and
// has to be adjusted when the entries are reordered.
constexpr int kDefaultKindIndex = 2;

QCheckBox* box(QWidget* parent, QLayout* layout, const char* name, const char* literal)
{
    auto* b = new QCheckBox(QString::fromLatin1(literal), parent);
    b->setObjectName(QString::fromLatin1(name));
    layout->addWidget(b);
    return b;
}

void uncheckBoth(QRadioButton* a, QRadioButton* b)
{
    // Exclusive radio buttons cannot be unchecked one by one.
    a->setAutoExclusive(false);
    // Both buttons leave the exclusive mode before either is cleared, and return to it afterwards
    // so that a click on one clears the other again.
    b->setAutoExclusive(false);
    a->setChecked(false);
    b->setChecked(false);
    a->setAutoExclusive(true);
    b->setAutoExclusive(true);
}

// Enabled and visible change together, and chosen tests both, so a widget hidden here does not
// count even if its tick remains.
void showWidget(QWidget* w, bool show)
{
    w->setEnabled(show);
    w->setVisible(show);
}

} // namespace

DefaultSelection::DefaultSelection(QWidget* parent, int mode) : QDialog(parent)
{
    selection.mode = mode;
    setupUi();
    InitDialog();
    Retranslate();
    // The slots hang on clicked, which Qt does not send for setChecked. Code that sets boxes can
    // therefore not trigger them and has to update the radio buttons itself.
    connect(m_cNetwork, &QCheckBox::clicked, this, &DefaultSelection::OnClickNetwork);
    connect(m_cHttpNetwork, &QCheckBox::clicked, this, &DefaultSelection::OnClickHttpNetwork);
    connect(m_rExceptNetwork, &QRadioButton::clicked, this, &DefaultSelection::OnClickExcept);
    connect(m_rAll, &QRadioButton::clicked, this, &DefaultSelection::OnClickAll);
    connect(m_bConfirm, &QPushButton::clicked, this, &DefaultSelection::OnClickConfirm);
    connect(m_bCancel, &QPushButton::clicked, this, &DefaultSelection::OnClickCancel);
    connect(m_cAll, &QCheckBox::clicked, this, &DefaultSelection::OnClickMediaSelectAll);
    connect(m_cHttpAll, &QCheckBox::clicked, this, &DefaultSelection::OnClickHttpSelectAll);
}

DefaultSelection::~DefaultSelection() = default;

void DefaultSelection::setupUi()
{
    setObjectName(QStringLiteral("DefaultSelection"));
    resize(457, 452);
    setWindowTitle(QStringLiteral("Form"));
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_5"));
    outer->setContentsMargins(100, 12, 100, 12);

    m_lTip = new QLabel(QStringLiteral("Please select device default selection"), this);
    m_lTip->setObjectName(QStringLiteral("m_lTip"));
    outer->addWidget(m_lTip);

    auto* groups = new QVBoxLayout;
    groups->setObjectName(QStringLiteral("verticalLayout_4"));
    auto* frames = new QHBoxLayout;
    frames->setObjectName(QStringLiteral("horizontalLayout_3"));
    frames->setSpacing(0);

    m_httpFrame = new QFrame(this);
    m_httpFrame->setObjectName(QStringLiteral("m_httpFrame"));
    auto* http = new QVBoxLayout(m_httpFrame);
    http->setObjectName(QStringLiteral("verticalLayout_3"));
    http->setContentsMargins(0, 0, 0, 0);
    m_cHttpAll = box(m_httpFrame, http, "m_cHttpAll", "All");
    m_cHttpChannel = box(m_httpFrame, http, "m_cHttpChannel", "Channel");
    m_cHttpRecord = box(m_httpFrame, http, "m_cHttpRecord", "Record");
    m_cHttpEvent = box(m_httpFrame, http, "m_cHttpEvent", "Event");
    m_cHttpAlarm = box(m_httpFrame, http, "m_cHttpAlarm", "Alarm");
    m_cHttpAI = box(m_httpFrame, http, "m_cHttpAI", "AI");
    m_cHttpNetwork = box(m_httpFrame, http, "m_cHttpNetwork", "Network");
    m_cHttpDevice = box(m_httpFrame, http, "m_cHttpDevice", "Device");
    m_cHttpSystem = box(m_httpFrame, http, "m_cHttpSystem", "System");
    m_cHttpPTZ = box(m_httpFrame, http, "m_cHttpPTZ", "PTZ");

    m_mediaFrame = new QFrame(this);
    m_mediaFrame->setObjectName(QStringLiteral("m_mediaFrame"));
    auto* media = new QVBoxLayout(m_mediaFrame);
    media->setObjectName(QStringLiteral("verticalLayout"));
    media->setContentsMargins(0, 0, 0, 0);
    m_cAll = box(m_mediaFrame, media, "m_cAll", "All");
    m_cAdvanced = box(m_mediaFrame, media, "m_cAdvanced", "Advanced");
    m_cAlarm = box(m_mediaFrame, media, "m_cAlarm", "Alarm");
    m_cDevice = box(m_mediaFrame, media, "m_cDevice", "Device");
    m_cDisplay = box(m_mediaFrame, media, "m_cDisplay", "Display");
    m_cIntelligent = box(m_mediaFrame, media, "m_cIntelligent", "Intelligent");
    m_cNetwork = box(m_mediaFrame, media, "m_cNetwork", "Network");
    m_cPairing = box(m_mediaFrame, media, "m_cPairing", "Pairing");
    m_cRecord = box(m_mediaFrame, media, "m_cRecord", "Record");
    m_cSystem = box(m_mediaFrame, media, "m_cSystem", "System");

    frames->addWidget(m_httpFrame);
    frames->addWidget(m_mediaFrame);
    groups->addLayout(frames);
    auto* radios = new QVBoxLayout;
    radios->setObjectName(QStringLiteral("verticalLayout_2"));
    // Both radio buttons have the dialog as parent, which makes them exclude each other; with
    // different parents both could be checked at once.
    m_rExceptNetwork = new QRadioButton(QStringLiteral("Except Network Setting Parameters"), this);
    m_rExceptNetwork->setObjectName(QStringLiteral("m_rExceptNetwork"));
    m_rAll = new QRadioButton(QStringLiteral("All"), this);
    m_rAll->setObjectName(QStringLiteral("m_rAll"));
    radios->addWidget(m_rExceptNetwork);
    radios->addWidget(m_rAll);
    groups->addLayout(radios);
    outer->addLayout(groups);

    horizontalFrame_2 = new QFrame(this);
    horizontalFrame_2->setObjectName(QStringLiteral("horizontalFrame_2"));
    auto* kindRow = new QHBoxLayout(horizontalFrame_2);
    m_pComCloudType = new QComboBox(horizontalFrame_2);
    m_pComCloudType->setObjectName(QStringLiteral("m_pComCloudType"));
    m_pComCloudType->setMinimumSize(160, 25);
    m_pComCloudType->setMaximumSize(240, 25);
    m_pComCloudType->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    kindRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    kindRow->addWidget(m_pComCloudType);
    kindRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    outer->addWidget(horizontalFrame_2);

    auto* buttons = new QHBoxLayout;
    // InitDialog finds this layout by its object name, so the two strings have to stay equal or
    // the buttons are not centred.
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    m_bConfirm = new QPushButton(QStringLiteral("Confirm"), this);
    m_bConfirm->setObjectName(QStringLiteral("m_bConfirm"));
    m_bConfirm->setFixedSize(80, 25);
    m_bCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_bCancel->setObjectName(QStringLiteral("m_bCancel"));
    m_bCancel->setFixedSize(80, 25);
    buttons->addWidget(m_bConfirm);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    buttons->addWidget(m_bCancel);
    outer->addLayout(buttons);
    m_bConfirm->setDefault(true);
}

void DefaultSelection::InitDialog()
{
    if (QLayout* buttons = findChild<QHBoxLayout*>(QStringLiteral("horizontalLayout")))
        buttons->setAlignment(Qt::AlignCenter);
    switch (selection.mode) {
    case 1:
        // The media groups are hidden before the http groups are shown, because both calls also
        // switch the shared radio buttons and the last one decides. updateNetworkRadios then hides
        // them again, as Network starts unticked.
        ShowMediaGroups(false);
        ShowResetKind(false);
        ShowHttpGroups(true);
        updateNetworkRadios(m_cHttpNetwork);
        break;
    case 2:
        ShowMediaGroups(false);
        ShowHttpGroups(false);
        ShowResetKind(true);
        break;
    // The same fallback stands in OnClickConfirm; a new mode needs a case in both places.
    default:
        ShowHttpGroups(false);
        ShowResetKind(false);
        ShowMediaGroups(true);
        updateNetworkRadios(m_cNetwork);
        break;
    }
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    const int edition = VdAppSetting::GetInstance()->edition;
    for (const SelectionLook& look : kLooks) {
        if (!look.editions.contains(edition))
            continue;
        setStyleSheet(QString::fromLatin1(look.dialogStyle));
        for (QPushButton* b : {m_bConfirm, m_bCancel}) {
            // The first character of an empty name is the terminator, so the test is false and the
            // button keeps its name. Otherwise both buttons end up with the same object name, and
            // a lookup by m_bConfirm no longer finds one.
            if (*look.buttonName)
                b->setObjectName(QString::fromLatin1(look.buttonName));
            b->setStyleSheet(QString::fromLatin1(look.buttonStyle));
        }
    }
}

void DefaultSelection::Retranslate()
{
    setWindowTitle(LanguageTable::text(220));
    m_lTip->setText(LanguageTable::text(219));
    const QPair<QAbstractButton*, int> texts[] = {
        {m_cDisplay, 206},      {m_cRecord, 207},      {m_cAdvanced, 208},     {m_cIntelligent, 209},
        {m_cDevice, 210},       {m_cSystem, 211},      {m_cPairing, 212},      {m_cAlarm, 213},
        {m_cNetwork, 214},      {m_cAll, 234},         {m_rExceptNetwork, 217}, {m_rAll, 218},
        {m_bConfirm, 215},      {m_bCancel, 216},      {m_cHttpChannel, 235},  {m_cHttpRecord, 71},
        {m_cHttpEvent, 193},    {m_cHttpAlarm, 67},    {m_cHttpAI, 194},       {m_cHttpNetwork, 70},
        {m_cHttpDevice, 68},    {m_cHttpSystem, 72},   {m_cHttpAll, 87},
    };
    for (const auto& t : texts)
        t.first->setText(LanguageTable::text(t.second));
    // m_cHttpPTZ keeps "PTZ" in every language.
    m_pComCloudType->clear();
    // The combo is emptied before this loop, so a second call does not double the items; it does
    // put the choice back to the default.
    for (const KindItem& item : kKindItems) {
        const QString text = LanguageTable::text(item.text);
        // The kind travels as the item's user data, where OnClickConfirm reads it, so translation
        // and order do not affect what is sent.
        m_pComCloudType->addItem(text, item.kind);
        m_pComCloudType->setItemData(m_pComCloudType->count() - 1, text, Qt::ToolTipRole);
    }
    m_pComCloudType->setCurrentIndex(kDefaultKindIndex);
    fitComboWidth(m_pComCloudType);
}

// m_cAll is left out because it drives the others. A new media box has to be added here to be
// shown, hidden and ticked with the rest, and in OnClickConfirm to be reported.
QList<QCheckBox*> DefaultSelection::mediaBoxes() const
{
    return {m_cAlarm, m_cDevice, m_cRecord, m_cSystem, m_cDisplay, m_cNetwork, m_cPairing, m_cAdvanced, m_cIntelligent};
}

QList<QCheckBox*> DefaultSelection::httpBoxes() const
{
    return {m_cHttpAI, m_cHttpAlarm, m_cHttpEvent, m_cHttpDevice, m_cHttpRecord,
            m_cHttpSystem, m_cHttpChannel, m_cHttpNetwork, m_cHttpPTZ};
}

void DefaultSelection::ShowMediaGroups(bool show)
{
    showWidget(m_cAll, show);
    for (QCheckBox* b : mediaBoxes())
        showWidget(b, show);
    showWidget(m_rExceptNetwork, show);
    showWidget(m_rAll, show);
    m_mediaFrame->setVisible(show);
}

void DefaultSelection::ShowHttpGroups(bool show)
{
    showWidget(m_cHttpAll, show);
    for (QCheckBox* b : httpBoxes())
        showWidget(b, show);
    showWidget(m_rExceptNetwork, show);
    showWidget(m_rAll, show);
    m_httpFrame->setVisible(show);
}

void DefaultSelection::ShowResetKind(bool show)
{
    showWidget(m_pComCloudType, show);
    horizontalFrame_2->setVisible(show);
}

// A ticked Network box shows the radio buttons with neither checked, so no scope is preset; an
// unticked box clears and hides them.
void DefaultSelection::updateNetworkRadios(QCheckBox* network)
{
    // Every click on the Network box clears the radio choice.
    if (network->isChecked()) {
        showWidget(m_rExceptNetwork, true);
        showWidget(m_rAll, true);
        uncheckBoth(m_rExceptNetwork, m_rAll);
    } else {
        uncheckBoth(m_rExceptNetwork, m_rAll);
        showWidget(m_rExceptNetwork, false);
        showWidget(m_rAll, false);
    }
}

bool DefaultSelection::chosen(const QCheckBox* b) const
{
    // isHidden looks at the widget's own state, whereas isVisible would also be false while the
    // dialog itself is not shown. A box that is ticked but switched off by showWidget gives false.
    return b->isChecked() && b->isEnabled() && !b->isHidden();
}

bool DefaultSelection::chosen(const QRadioButton* r) const
{
    return r->isChecked() && r->isEnabled() && !r->isHidden();
}

void DefaultSelection::OnClickNetwork() { updateNetworkRadios(m_cNetwork); }
void DefaultSelection::OnClickHttpNetwork() { updateNetworkRadios(m_cHttpNetwork); }
void DefaultSelection::OnClickExcept() { m_rAll->setChecked(false); }
void DefaultSelection::OnClickAll() { m_rExceptNetwork->setChecked(false); }

void DefaultSelection::OnClickMediaSelectAll()
{
    const bool state = m_cAll->isChecked();
    for (QCheckBox* b : mediaBoxes())
        b->setChecked(state);
    // The loop may have changed Network without a click, so the radio buttons have to be brought
    // in line here.
    updateNetworkRadios(m_cNetwork);
}

void DefaultSelection::OnClickHttpSelectAll()
{
    // Read after the click, so it is the new state of the box: one click ticks all nine boxes, the
    // next clears all nine.
    const bool state = m_cHttpAll->isChecked();
    for (QCheckBox* b : httpBoxes())
        b->setChecked(state);
    updateNetworkRadios(m_cHttpNetwork);
}

void DefaultSelection::OnClickConfirm()
{
    RestoreGroupSelection& s = selection;
    s.confirmed = true;
    // Fields of the other modes keep their earlier values, so a reader has to look at mode first.
    switch (s.mode) {
    case 1: {
        s.webAi = chosen(m_cHttpAI);
        s.webAlarm = chosen(m_cHttpAlarm);
        s.webDevice = chosen(m_cHttpDevice);
        s.webRecord = chosen(m_cHttpRecord);
        s.webSystem = chosen(m_cHttpSystem);
        s.webChannel = chosen(m_cHttpChannel);
        s.webNetwork = chosen(m_cHttpNetwork);
        s.webEvent = chosen(m_cHttpEvent);
        s.webPtz = chosen(m_cHttpPTZ);
        // Network alone is a possible answer: with neither radio button checked, webNetwork is
        // true and both scope fields are false. With m_rAll checked, webNetworkAll is true and the
        // next line gives false.
        s.webNetworkAll = s.webNetwork && chosen(m_rAll);
        s.webExceptNetworkParam = s.webNetwork && !s.webNetworkAll && chosen(m_rExceptNetwork);
        break;
    }
    case 2: {
        // The item's own kind, not its position in the list.
        const QVariant kind = m_pComCloudType->currentData();
        // currentData is invalid when no item is selected, and the kind then becomes 0.
        s.resetKind = kind.isValid() ? kind.toInt() : 0;
        break;
    }
    default:
        // Network is set first because the next two fields are built from it; a radio button
        // counts only together with its box.
        s.mediaNetwork = chosen(m_cNetwork);
        s.mediaAll = s.mediaNetwork && chosen(m_rAll);
        s.mediaExceptNetwork = s.mediaNetwork && chosen(m_rExceptNetwork);
        s.mediaDevice = chosen(m_cDevice);
        s.mediaRecord = chosen(m_cRecord);
        s.mediaSystem = chosen(m_cSystem);
        s.mediaDisplay = chosen(m_cDisplay);
        s.mediaAdvanced = chosen(m_cAdvanced);
        s.mediaIntelligent = chosen(m_cIntelligent);
        s.mediaPairing = chosen(m_cPairing);
        s.mediaAlarm = chosen(m_cAlarm);
        break;
    }
    accept();
}

void DefaultSelection::OnClickCancel()
{
    // The dialog closes with the same result as after Confirm, so a caller has to read this flag
    // and not the result. The other fields stay as they were.
    selection.confirmed = false;
    accept();
}
