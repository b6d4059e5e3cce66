/*
 * Turns a form of check boxes, or a list of reset kinds, into one reset request and sends it by
 * the device library or by web request. After a connect, QueryResetRange reads what the device
 * offers, ApplyResetRange stores it, and UpdateOptions followed by ApplyOfferedItems shapes the
 * form. On Set, CheckSelection decides whether there is anything to send, CurrentSelection copies
 * the form into a ResetSelection, and ResetDevice works from that copy and a session snapshot. The
 * two static worker functions touch no widget, while resetKinds and offeredItems belong to the
 * form side. An empty resetKinds means reset by groups, a filled one reset by kind.
 */
#include "pages/login/Default.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/json/JsonRead.h"
#include "device/json/OrderedJsonObject.h"
#include "operations/frame/TransKeyExchange.h"
#include "pages/login/VdDevice.h"
#include "shell/ToolBarFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cstring>

namespace {

// Indexed by ResetItem, both when the range is read and when the reset is written, so the order
// must follow the enum: index 5 is ItemExceptNetwork, "except_network_param". A new item needs its
// key at the same position.
constexpr const char* kItemKeys[ResetItemCount] = {"channel", "record", "event", "ai", "network", "except_network_param",
                                                   "device", "system", "alarm", "ptz", "storage"};
// The value CurrentDeviceKind must have before UpdateOptions or a click on the network box shows
// the two network radio buttons.
constexpr int kNetworkPairKind = 4;
// Shared by all instances in the process: the first page shown sets its texts once more, later
// shows skip that.
bool g_firstShowDone = false;

// The starting point of a range, so that a library session or an answer that cannot be parsed
// takes no item away.
OfferedItems allOffered()
{
    OfferedItems o;
    o.fill(true);
    return o;
}

// The label of a reset kind; 0 for a kind the page does not know.
int kindText(const QByteArray& kind)
{
    // The order of the tests decides: a kind holding both "inactive" and "factory" gives 302.
    // "restore" without "defaults" matches nothing here and, unless it also holds "factory", ends
    // as 0.
    if (kind.contains("inactive"))
        return 302;
    if (kind.contains("restore") && kind.contains("defaults"))
        return 301;
    if (kind.contains("factory"))
        return 300;
    return 0;
}

// Leaves the checked state alone, unlike showOrClear; used for the radio pair, whose choice should
// survive being hidden.
void setShown(QWidget* w, bool shown)
{
    w->setVisible(shown);
}

// A check box that a rule hides is also unchecked.
void showOrClear(QCheckBox* box, bool shown)
{
    // CurrentSelection reads the checks without asking whether a box is visible, so a hidden box
    // left checked would still be sent.
    if (!shown)
        box->setChecked(false);
    box->setVisible(shown);
}

// Sends the whole selection as one parameter block. The block has no field for s.ptz, which is why
// UpdateOptions hides that box on this road.
SessionReply resetOverLibrary(const VdSession& session, const ResetSelection& s)
{
    // Zeroed first, so fields that are not set below go out as 0.
    RestoreParamBlock block{};
    block.size = sizeof block;
    block.display = s.display;
    block.record = s.record;
    block.device = s.device;
    block.system = s.system;
    block.advanced = s.advanced;
    block.intelligent = s.intel;
    // Three values: 0 leaves the network alone, 1 resets it, 2 resets it except for what the first
    // radio button keeps. That button is checked from the start, so its state counts only while
    // the pair is shown; a checked network box without the pair gives 1.
    if (!s.network)
        block.networkMode = 0;
    else if (s.radioShown)
        block.networkMode = s.exceptNetwork ? 2 : 1;
    else
        block.networkMode = 1;
    // The conditional operator binds last, so the whole "or" is its condition. With groupLimit 50
    // and advanced checked the result is 1 even if alarm is not checked; with groupLimit 3 only
    // the alarm box gives 1.
    block.alarm = (s.groupLimit == 50 && s.advanced) || s.alarm ? 1 : 0;
    NetSetParamRequest request;
    request.command = kCmdRestore;
    // The request holds just the address, so block has to outlive the call below.
    request.block = &block;
    if (KtNetSetParam(session.netHandle, &request) != 0)
        return SessionReply::Succeeded;
    return SessionRoad::libraryFailure(session);
}

// Runs in three steps that depend on each other: fetch the key material, build the proof of the
// password from it, then post the reset with that proof.
SessionReply resetOverWeb(const VdSession& session, const ResetSelection& s)
{
    TaskWebClient client(session.webTarget());
    TransKeyExchange keys;
    Json::Value proof;
    if (!keys.request(client, {TransKeyExchange::KeyType::Salt}))
        return SessionRoad::webFailure(client);
    // No proof can be built without the salt request before it on the same keys object. A failure
    // here is a plain Failed, which leaves the session open in the window.
    if (!keys.secondaryAuthentication(0, session.password, &proof))
        return SessionReply::Failed;
    // The device reads the members in this order.
    OrderedJsonObject authentication;
    authentication.add("cipher", proof["cipher"]);
    authentication.add("seq", proof["seq"]);
    // A Json::Value object would sort its members by name and put "event" before "record";
    // OrderedJsonObject keeps the order of the add calls.
    OrderedJsonObject data;
    data.add("base_secondary_authentication", authentication);
    // A kind stands for the complete reset: the data then carries only the proof and
    // "factory_type", no groups.
    if (!s.kind.isEmpty()) {
        data.add("factory_type", s.kind.toStdString());
    } else {
        // Items the device did not offer are left out altogether, while an offered but unchecked
        // one is sent as false.
        const auto put = [&](ResetItem item, bool value) {
            if (s.offered[item])
                data.add(kItemKeys[item], value);
        };
        put(ItemChannel, s.display);
        put(ItemRecord, s.record);
        put(ItemEvent, s.advanced);
        put(ItemAlarm, s.alarm);
        put(ItemAi, s.intel);
        put(ItemNetwork, s.network);
        // Keeping the address needs the pair shown and its first choice.
        put(ItemExceptNetwork, s.network && s.radioShown && s.exceptNetwork);
        // One check box serves both items. If the device offers both, only "device" is sent;
        // "storage" takes the value when it is offered alone.
        if (s.offered[ItemDevice])
            data.add("device", s.device);
        else if (s.offered[ItemStorage])
            data.add("storage", s.device);
        put(ItemSystem, s.system);
        put(ItemPtz, s.ptz);
    }
    OrderedJsonObject body;
    body.add("version", "1.0");
    body.add("data", data);
    const TaskWebReply reply = client.post("/API/Maintenance/Reset/Set", body.text());
    if (reply.resultOk())
        return SessionReply::Succeeded;
    return SessionRoad::webFailure(reply.httpStatus);
}

} // namespace

Default::Default(QWidget* parent) : QWidget(parent)
{
    setObjectName("Default");
    resize(400, 323);
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName("horizontalLayout_2");
    auto* column = new QVBoxLayout;
    column->setObjectName("verticalLayout");
    m_pComCloudType = new QComboBox(this);
    m_pComCloudType->setObjectName("m_pComCloudType");
    m_pComCloudType->setMinimumSize(160, 25);
    m_pComCloudType->setMaximumSize(240, 25);
    column->addWidget(m_pComCloudType);
    // Creates the box into the member passed by reference and adds it to the main column, unless
    // another layout is named.
    const auto box = [this, column](QCheckBox*& b, const char* name, QLayout* into = nullptr) {
        b = new QCheckBox("CheckBox", this);
        b->setObjectName(name);
        (into ? into : static_cast<QLayout*>(column))->addWidget(b);
    };
    box(m_pChkDisplay, "m_pChkDisplay");
    box(m_pChkRecord, "m_pChkRecord");
    box(m_pChkAdvanced, "m_pChkAdvanced");
    box(m_pChkIntel, "m_pChkIntel");
    box(m_pChkAlarm, "m_pChkAlarm");
    auto* networkRow = new QHBoxLayout;
    networkRow->setObjectName("horizontalLayout");
    box(m_pChkNetWork, "m_pChkNetWork", networkRow);
    // Radio buttons with the same parent exclude each other by default in Qt, so checking one of
    // the pair clears the other without a button group.
    m_pChkNetWork_2 = new QRadioButton("CheckBox", this);
    m_pChkNetWork_2->setObjectName("m_pChkNetWork_2");
    m_pChkNetWork_3 = new QRadioButton("CheckBox", this);
    m_pChkNetWork_3->setObjectName("m_pChkNetWork_3");
    networkRow->addWidget(m_pChkNetWork_2);
    networkRow->addWidget(m_pChkNetWork_3);
    column->addLayout(networkRow);
    box(m_pChkDevice, "m_pChkDevice");
    box(m_pChkSystem, "m_pChkSystem");
    box(m_pChkPTZ, "m_pChkPTZ");
    box(m_pChkAll, "m_pChkAll");
    column->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    outer->addLayout(column);
    outer->addItem(new QSpacerItem(144, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pComCloudType->hide();

    connect(m_pChkNetWork, &QCheckBox::clicked, this, &Default::on_m_pChkNetWork_clicked);
    // Needs the boxes to exist. It also registers the page for settings events and hides m_pChkAll
    // outside editions 34 and 53.
    Retranslate();
    m_pChkNetWork_2->hide();
    m_pChkNetWork_3->hide();
    // Keeping the address is the starting choice, so with the pair shown a network reset goes out
    // as mode 2 until the user picks the other button.
    m_pChkNetWork_2->setChecked(true);
    connect(m_pChkAll, &QCheckBox::clicked, this, &Default::OnAllCheck);
}

Default::~Default()
{
    // Retranslate registered this pointer with the settings object; it has to be taken back before
    // the page is gone.
    VdAppSetting::GetInstance()->RemoveListener(this);
}

// Gives null for an unknown name, and also for the two radio buttons, which are not QCheckBox
// objects.
QCheckBox* Default::Box(const char* objectName) const
{
    return findChild<QCheckBox*>(QString::fromLatin1(objectName));
}

// The boxes that stand for one group each. m_pChkAll is left out, so CheckSelection tests it
// separately.
QList<QCheckBox*> Default::GroupBoxes() const
{
    return {m_pChkDisplay, m_pChkRecord, m_pChkAdvanced, m_pChkIntel, m_pChkAlarm,
            m_pChkNetWork, m_pChkDevice, m_pChkSystem, m_pChkPTZ};
}

void Default::Retranslate()
{
    VdAppSetting::GetInstance()->AddListener(this);
    m_pChkDisplay->setText(LanguageTable::text(34));
    m_pChkRecord->setText(LanguageTable::text(71));
    m_pChkAdvanced->setText(LanguageTable::text(193));
    m_pChkIntel->setText(LanguageTable::text(194));
    m_pChkAlarm->setText(LanguageTable::text(67));
    m_pChkNetWork->setText(LanguageTable::text(70));
    m_pChkNetWork_2->setText(LanguageTable::text(86));
    m_pChkNetWork_3->setText(LanguageTable::text(87));
    // The shared box is named after storage only when the device offers storage without the device
    // item; ApplyResetRange repeats this rule when a new range arrives.
    const bool storageOnly = offeredItems[ItemStorage] && !offeredItems[ItemDevice];
    m_pChkDevice->setText(LanguageTable::text(storageOnly ? 330 : 68));
    m_pChkSystem->setText(LanguageTable::text(72));
    m_pChkPTZ->setText(LanguageTable::text(331));
    const int edition = VdAppSetting::GetInstance()->edition;
    if (edition == 34 || edition == 53)
        m_pChkAll->setText(LanguageTable::text(218));
    else
        m_pChkAll->hide();
}

void Default::customEvent(QEvent* event)
{
    if (event->type() == SettingsEvent::LanguageChanged || event->type() == SettingsEvent::ProtocolChanged)
        Retranslate();
}

void Default::showEvent(QShowEvent* event)
{
    if (!g_firstShowDone) {
        g_firstShowDone = true;
        Retranslate();
    }
    QWidget::showEvent(event);
}

bool Default::WebRoad() const
{
    // The road of the open session; the settings' road before any login.
    return session && session->isOpen() ? session->snapshot().webRoad : !SessionRoad::libraryRoad();
}

// Without a session the result is 0, which differs from kNetworkPairKind, so the radio pair stays
// hidden.
int Default::CurrentDeviceKind() const
{
    return session ? session->snapshot().deviceKind() : 0;
}

// Emptying resetKinds is what switches UpdateOptions, ApplyOfferedItems and CurrentSelection back
// to groups. The window calls this at each connect, so kinds of the previous device do not stay on
// offer.
void Default::ResetOptions()
{
    m_pComCloudType->clear();
    m_pComCloudType->hide();
    resetKinds.clear();
}

ResetRange Default::QueryResetRange(const VdSession& session)
{
    ResetRange range;
    range.offered = allOffered();
    if (!session.webRoad)
        return range;
    TaskWebClient client(session.webTarget());
    const TaskWebReply reply = client.post("/API/Maintenance/Reset/Range", std::string("{}"));
    // Status 0 means no HTTP answer came. The window ends the session on that, but goes on with
    // all items offered when an answer came and could not be parsed.
    range.answered = reply.httpStatus != 0;
    if (!reply.parsed)
        return range;
    range.parsed = true;
    const Json::Value& data = JsonRead::member(reply.root, "data");
    const Json::Value& factoryType = JsonRead::member(data, "factory_type");
    // A device that names kinds is not asked about groups. Entries that are not strings are
    // skipped; if none is left, kinds stays empty and the form falls back to groups with
    // everything offered.
    if (!factoryType.isNull()) {
        const Json::Value& items = JsonRead::member(factoryType, "items");
        if (items.isArray()) {
            for (const Json::Value& item : items) {
                if (item.isString())
                    range.kinds.append(QByteArray::fromStdString(item.asString()));
            }
        }
        return range;
    }
    // The presence of a member counts, not its value: "ptz": false still offers the item, "ptz":
    // null does not.
    for (int i = 0; i < ResetItemCount; ++i)
        range.offered[std::size_t(i)] = !JsonRead::member(data, kItemKeys[i]).isNull();
    return range;
}

// Only stores the range and renames the shared box; UpdateOptions has to follow before the form
// shows what was offered.
void Default::ApplyResetRange(const ResetRange& range)
{
    resetKinds = range.kinds;
    offeredItems = range.offered;
    const bool storageOnly = offeredItems[ItemStorage] && !offeredItems[ItemDevice];
    m_pChkDevice->setText(LanguageTable::text(storageOnly ? 330 : 68));
}

void Default::UpdateOptions()
{
    if (!session)
        return;
    const bool web = WebRoad();
    if (!resetKinds.isEmpty()) {
        m_pComCloudType->clear();
        int factoryEntry = -1;
        for (const QByteArray& kind : resetKinds) {
            const int text = kindText(kind);
            // Skipped kinds shift the entries: with an unknown kind first and a factory kind
            // second, the factory kind is entry 0 in the combo but 1 in resetKinds.
            if (text == 0)
                continue;
            // Each entry carries its own kind: Set sends what the entry names.
            m_pComCloudType->addItem(LanguageTable::text(text), kind);
            if (text == 300)
                factoryEntry = m_pComCloudType->count() - 1;
        }
        m_pComCloudType->setVisible(m_pComCloudType->count() > 0);
        // Prefers the factory entry, else the first. If no kind was known the combo is empty and
        // its index stays -1, which the readers below test for.
        m_pComCloudType->setCurrentIndex(factoryEntry >= 0 ? factoryEntry : 0);
    } else {
        ResetOptions();
        Retranslate();
        // A connect after one whose device offered kinds brings the groups back.
        for (QCheckBox* b : {m_pChkDisplay, m_pChkRecord, m_pChkNetWork, m_pChkDevice, m_pChkSystem})
            b->show();
        // The device-library reset has no PTZ group.
        showOrClear(m_pChkPTZ, web);
        const int edition = VdAppSetting::GetInstance()->edition;
        // isHidden asks only for the button's own flag, so the answer does not depend on whether
        // the window around it is on screen.
        const bool recoveryTab = toolBar && toolBar->m_pBtnRecovery && !toolBar->m_pBtnRecovery->isHidden();
        // The two rules differ: edition 45, or edition 12 without the recovery tab, shows the
        // advanced box but not the intelligent one; edition 38 shows both.
        showOrClear(m_pChkAdvanced, edition == 45 || edition == 38 || recoveryTab || edition == 12);
        showOrClear(m_pChkIntel, edition != 45 && (edition == 38 || recoveryTab));
        showOrClear(m_pChkAlarm, false);
        const bool pair = m_pChkNetWork->isChecked() && CurrentDeviceKind() == kNetworkPairKind;
        setShown(m_pChkNetWork_2, pair);
        setShown(m_pChkNetWork_3, pair);
    }
    // Has to come last: on the web road the offered items overrule the edition rules above,
    // including the alarm box just hidden.
    if (web)
        ApplyOfferedItems();
}

void Default::ApplyOfferedItems()
{
    if (!resetKinds.isEmpty()) {
        // With kinds on offer the combo replaces the group form, so no item counts as offered and
        // the boxes disappear.
        offeredItems.fill(false);
        for (QCheckBox* b : GroupBoxes())
            b->hide();
        m_pChkAll->hide();
        m_pChkNetWork_2->hide();
        m_pChkNetWork_3->hide();
        return;
    }
    if (offeredItems[ItemNetwork])
        m_pChkNetWork->show();
    const bool pair = offeredItems[ItemNetwork] && m_pChkNetWork->isChecked();
    setShown(m_pChkNetWork_2, pair);
    setShown(m_pChkNetWork_3, pair);
    // setChecked does not emit clicked, so clearing the box does not run on_m_pChkNetWork_clicked;
    // the pair is hidden by its own lines above.
    if (!offeredItems[ItemNetwork])
        showOrClear(m_pChkNetWork, false);
    showOrClear(m_pChkAdvanced, offeredItems[ItemEvent]);
    showOrClear(m_pChkIntel, offeredItems[ItemAi]);
    showOrClear(m_pChkRecord, offeredItems[ItemRecord]);
    showOrClear(m_pChkDisplay, offeredItems[ItemChannel]);
    showOrClear(m_pChkDevice, offeredItems[ItemDevice] || offeredItems[ItemStorage]);
    showOrClear(m_pChkSystem, offeredItems[ItemSystem]);
    showOrClear(m_pChkAlarm, offeredItems[ItemAlarm]);
    showOrClear(m_pChkPTZ, offeredItems[ItemPtz]);
}

void Default::on_m_pChkNetWork_clicked(bool checked)
{
    if (!session || CurrentDeviceKind() != kNetworkPairKind)
        return;
    // Visibility is more than looks here: CurrentSelection records it as radioShown, and without
    // it the first button's choice is ignored.
    m_pChkNetWork_2->setVisible(checked);
    m_pChkNetWork_3->setVisible(checked);
}

void Default::OnAllCheck()
{
    const bool on = m_pChkAll->isChecked();
    for (QCheckBox* b : {m_pChkDisplay, m_pChkRecord, m_pChkAdvanced, m_pChkIntel, m_pChkNetWork, m_pChkDevice,
                         m_pChkSystem, m_pChkAlarm, m_pChkPTZ})
        b->setChecked(on);
    // Everything includes the network address, so the second button is taken; unchecking returns
    // to the starting choice.
    if (on)
        m_pChkNetWork_3->setChecked(true);
    else
        m_pChkNetWork_2->setChecked(true);
}

// SomethingChosen is the value DeviceConfig compares with its kAccepted; NothingChosen is the
// number of the text it shows instead.
int Default::CheckSelection() const
{
    for (QCheckBox* b : GroupBoxes()) {
        if (b->isChecked())
            return SomethingChosen;
    }
    if (!resetKinds.isEmpty() && m_pComCloudType->currentIndex() >= 0)
        return SomethingChosen;
    const int edition = VdAppSetting::GetInstance()->edition;
    if ((edition == 34 || edition == 53) && m_pChkAll->isChecked())
        return SomethingChosen;
    return NothingChosen;
}

int Default::DeviceGroupLimit() const
{
    if (!session)
        return 3;
    // The byte is compared as a character: '2' or '4' gives 50, others give 3. The limit's only
    // use here is the alarm rule in resetOverLibrary.
    const char c = char(session->snapshot().blockByte(234));
    return c == '2' || c == '4' ? 50 : 3;
}

// Copies the form into plain values on the GUI thread, so that the worker sending the reset needs
// no widget.
ResetSelection Default::CurrentSelection() const
{
    ResetSelection s;
    s.display = m_pChkDisplay->isChecked();
    s.record = m_pChkRecord->isChecked();
    s.advanced = m_pChkAdvanced->isChecked();
    s.intel = m_pChkIntel->isChecked();
    s.alarm = m_pChkAlarm->isChecked();
    s.network = m_pChkNetWork->isChecked();
    s.radioShown = !m_pChkNetWork_2->isHidden();
    s.exceptNetwork = m_pChkNetWork_2->isChecked();
    s.wholeNetwork = m_pChkNetWork_3->isChecked();
    s.device = m_pChkDevice->isChecked();
    s.system = m_pChkSystem->isChecked();
    s.ptz = m_pChkPTZ->isChecked();
    s.groupLimit = DeviceGroupLimit();
    s.offered = offeredItems;
    // Taken from the entry's own data, since entry positions need not match resetKinds.
    if (!resetKinds.isEmpty() && m_pComCloudType->currentIndex() >= 0)
        s.kind = m_pComCloudType->currentData().toByteArray();
    return s;
}

bool Default::EndsSession(const ResetSelection& selection)
{
    // A group reset has an empty kind, which gives 0, and a "restore" with "defaults" kind gives
    // 301; both keep the session.
    const int text = kindText(selection.kind);
    return text == 300 || text == 302;
}

SessionReply Default::ResetDevice(const VdSession& session, const ResetSelection& selection)
{
    return session.webRoad ? resetOverWeb(session, selection) : resetOverLibrary(session, selection);
}
