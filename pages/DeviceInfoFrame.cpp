/*
 * Lets the user search for devices, change their network settings, write their factory fields and
 * start restores or NTP. The widgets sit on two stacked pages, and the edition picks which one is
 * shown. Each action handler first copies the form into local values, refuses bad input with a
 * message, and then gives StartBatch a request whose prepare function loads those values into a
 * device. Set, both restores and NTP share startSessionBatch for this, while Modify builds its own
 * request because each device gets a different address. Whether the port field means the web port
 * or the media port is decided in one place, which the label, the table click and Modify all ask.
 */
#include "pages/DeviceInfoFrame.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "discovery/NetworkAddressCheck.h"
#include "shell/ResultType.h"
#include "shell/ToolBarFrame.h"
#include "shell/VdMessageBox.h"
#include "table/CheckBoxTableModel.h"
#include "table/DeviceTableKind.h"
#include "table/view/CheckBoxTableView.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <mutex>

using namespace FactoryFieldRules;

namespace {

constexpr int kMessageTitle = 110;
// Both arrays are indexed by the field numbers of FactoryFieldRules, as are the label, edit and
// check arrays of the page. A new or moved field must change place in all of them together, or a
// label would name another field's edit.
constexpr int kFactoryLabelTexts[FieldCount] = {96, 97, 98, 99, 100, 101, 102, 103};
const char* const kFactoryNames[FieldCount] = {"KeyID",      "BoardID",    "MainBoardName", "ProductType",
                                               "DeviceType", "DeviceName", "FunctionCode",  "CustomType"};

OperationPageTraits deviceInfoTraits()
{
    OperationPageTraits t;
    t.kind = DeviceInfoTable;
    t.pageEvent = DeviceInfoFrame::PageEvent;
    t.messageTitle = kMessageTitle;
    t.filterColumns = OperationPageTraits::FilterColumns::Plain;
    t.listFilterEditions.clear();
    // The search handlers disable the controls and return without enabling them again; that is
    // left to the refresh.
    t.enableOnRefresh = true;
    t.controlsToolBar = false;
    t.progressStatuses = {-1, 0, 4};
    // Default reports its session finished when it opens, while the restore
    // still runs: the row ends with the restore's own status, or as not
    // answering.
    t.finishNeedsFinalStatus = true;
    t.columnWidths = {{{}, {{2, 135}, {4, 120}}, {}}};
    return t;
}

// Guards the presenter slot, which is one for the whole process and not one per page. The slot is
// a local static, so it is built on first use and does not depend on the order in which globals
// are initialised.
std::mutex confirmMutex;
DeviceInfoFrame::ConfirmPresenter& confirmSlot()
{
    static DeviceInfoFrame::ConfirmPresenter presenter;
    return presenter;
}

// Asks through the installed presenter, or through a warning box with OK and Cancel when none is
// installed. The presenter is copied under the lock but called after it is released: the call may
// block on a dialog, and a presenter that itself called setConfirmPresenter would deadlock on this
// non-recursive mutex.
bool confirm(QWidget* page, int textNumber)
{
    DeviceInfoFrame::ConfirmPresenter presenter;
    {
        std::lock_guard<std::mutex> lock(confirmMutex);
        presenter = confirmSlot();
    }
    if (presenter)
        return presenter(page, textNumber);
    return IsConfirmed(VdMessageBox::Show(page, LanguageTable::text(textNumber), VdMessageBox::ButtonOkCancel,
                                          VdMessageBox::IconWarning, LanguageTable::text(kMessageTitle)));
}

// The expanding spacer in front pushes the button to the right edge. The text is a placeholder
// until RetranslateForm runs; the object name is what stays constant across languages.
QPushButton* rowButton(QWidget* parent, QVBoxLayout* column, const char* name)
{
    auto* row = new QHBoxLayout;
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* button = new QPushButton(QStringLiteral("PushButton"), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumSize(100, 25);
    row->addWidget(button);
    column->addLayout(row);
    return button;
}

QFrame* line(QWidget* parent, QFrame::Shape shape)
{
    auto* l = new QFrame(parent);
    l->setFrameShape(shape);
    l->setFrameShadow(QFrame::Sunken);
    return l;
}

} // namespace

// Replaces the presenter for all pages. Passing an empty function brings the message box back. A
// confirmation that has already copied the old presenter still finishes with it.
void DeviceInfoFrame::setConfirmPresenter(ConfirmPresenter presenter)
{
    std::lock_guard<std::mutex> lock(confirmMutex);
    confirmSlot() = std::move(presenter);
}

// setupUi has to run first, since initPage, the default texts and the connections all use pointers
// it creates. The stored default user and password are put into the second page's edits here. All
// factory fields start ticked, so a Set without further clicks takes every field into account.
DeviceInfoFrame::DeviceInfoFrame(QWidget* parent) : OperationPage(deviceInfoTraits(), parent)
{
    setupUi();
    initPage(m_pDeviceTableView);
    const VdAppSetting* settings = VdAppSetting::GetInstance();
    m_pEditUser_2->setText(settings->defaultUser);
    m_pEditPassword_2->setText(settings->defaultPassword);
    for (QCheckBox* check : m_factoryChecks)
        check->setChecked(true);
    connect(m_pBtnSearch, &QPushButton::clicked, this, &DeviceInfoFrame::on_m_pBtnSearch_clicked);
    connect(m_pBtnSearch_2, &QPushButton::clicked, this, &DeviceInfoFrame::on_m_pBtnSearch_2_clicked);
    connect(m_pBtnModify, &QPushButton::clicked, this, &DeviceInfoFrame::on_m_pBtnModify_clicked);
    connect(m_pBtnSet, &QPushButton::clicked, this, &DeviceInfoFrame::on_m_pBtnSet_clicked);
    connect(m_pBtnDefault, &QPushButton::clicked, this, &DeviceInfoFrame::on_m_pBtnDefault_clicked);
    connect(m_pBtnPTZDefault, &QPushButton::clicked, this, &DeviceInfoFrame::on_m_pBtnPTZDefault_clicked);
    connect(m_pBtnEnableNTP, &QPushButton::clicked, this, &DeviceInfoFrame::on_m_pBtnEnableNTP_clicked);
    // Edition 22 offers NTP only; every other edition the rest.
    m_pStackWidget->setCurrentIndex(settings->edition == 22 ? 1 : 0);
}

DeviceInfoFrame::~DeviceInfoFrame() = default;

// Creates both pages whatever the edition is, so the handlers and RetranslateForm can use any
// widget without a null check. The pages must be added in this order, because the constructor
// selects them by index: edition 22 gives 1, the NTP page, and any other edition gives 0.
void DeviceInfoFrame::setupUi()
{
    setObjectName(QStringLiteral("DeviceInfoFrame"));
    setWindowTitle(QStringLiteral("Frame"));
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pDeviceTableView = new CheckBoxTableView(this);
    m_pDeviceTableView->setObjectName(QStringLiteral("m_pDeviceTableView"));
    layout->addWidget(m_pDeviceTableView, 1);
    auto* divider = line(this, QFrame::VLine);
    divider->setObjectName(QStringLiteral("line"));
    layout->addWidget(divider);
    m_pStackWidget = new QStackedWidget(this);
    m_pStackWidget->setObjectName(QStringLiteral("m_pStackWidget"));
    layout->addWidget(m_pStackWidget);

    auto label = [](QWidget* parent, const char* name) {
        auto* l = new QLabel(QStringLiteral("TextLabel"), parent);
        l->setObjectName(QString::fromLatin1(name));
        l->setMinimumSize(60, 25);
        return l;
    };
    auto edit = [](QWidget* parent, const char* name) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(QString::fromLatin1(name));
        e->setMinimumSize(100, 25);
        return e;
    };

    // Page 0: search, network, factory fields, defaults.
    auto* page0 = new QWidget(m_pStackWidget);
    page0->setObjectName(QStringLiteral("Page1"));
    auto* column = new QVBoxLayout(page0);
    m_pBtnSearch = rowButton(page0, column, "m_pBtnSearch");
    column->addWidget(line(page0, QFrame::HLine));
    auto* network = new QGridLayout;
    m_pLabelUser = label(page0, "m_pLabelUser");
    m_pEditUser = edit(page0, "m_pEditUser");
    m_pLabelPassword = label(page0, "m_pLabelPassword");
    m_pEditPassword = edit(page0, "m_pEditPassword");
    m_pEditPassword->setEchoMode(QLineEdit::Password);
    m_pLabelStartIP = label(page0, "m_pLabelStartIP");
    m_pEditStartIP = edit(page0, "m_pEditStartIP");
    m_pLabelMediaPort = label(page0, "m_pLabelMediaPort");
    m_pEditMediaPort = edit(page0, "m_pEditMediaPort");
    m_pLabelGateway = label(page0, "m_pLabelGateway");
    m_pEditGateway = edit(page0, "m_pEditGateway");
    m_pLabelNetmask = label(page0, "m_pLabelNetmask");
    m_pEditNetmask = edit(page0, "m_pEditNetmask");
    // The order of this list is the layout: label and edit alternate, two pairs to a row.
    const QList<QWidget*> grid = {m_pLabelUser,    m_pEditUser,      m_pLabelPassword,  m_pEditPassword,
                                  m_pLabelStartIP, m_pEditStartIP,   m_pLabelMediaPort, m_pEditMediaPort,
                                  m_pLabelGateway, m_pEditGateway,   m_pLabelNetmask,   m_pEditNetmask};
    // Twelve widgets fill three rows of four columns. For example, i = 6, the port label, lands in
    // row 6 / 4 = 1, column 6 % 4 = 2, with its edit next to it in column 3.
    for (int i = 0; i < grid.size(); ++i)
        network->addWidget(grid.at(i), i / 4, i % 4);
    column->addLayout(network);
    m_pBtnModify = rowButton(page0, column, "m_pBtnModify");
    auto* factoryLine = line(page0, QFrame::HLine);
    factoryLine->setMinimumWidth(280);
    column->addWidget(factoryLine);
    auto* factory = new QGridLayout;
    // One grid row per field: label, edit, tick box. Index i links the three, and Set later reads
    // text and tick by the same index.
    for (int i = 0; i < FieldCount; ++i) {
        const QByteArray name(kFactoryNames[i]);
        // The joined name is a temporary that lives to the end of this statement. That is enough,
        // as the helper copies it into a QString.
        m_factoryLabels[i] = label(page0, ("m_pLabel" + name).constData());
        m_factoryLabels[i]->setMinimumWidth(120);
        m_factoryEdits[i] = edit(page0, ("m_pEdit" + name).constData());
        m_factoryChecks[i] = new QCheckBox(page0);
        m_factoryChecks[i]->setObjectName(QString::fromLatin1("m_pCheck" + name));
        factory->addWidget(m_factoryLabels[i], i, 0);
        factory->addWidget(m_factoryEdits[i], i, 1);
        factory->addWidget(m_factoryChecks[i], i, 2);
    }
    column->addLayout(factory);
    m_pBtnSet = rowButton(page0, column, "m_pBtnSet");
    column->addWidget(line(page0, QFrame::HLine));
    m_pBtnDefault = rowButton(page0, column, "m_pBtnDefault");
    column->addWidget(line(page0, QFrame::HLine));
    m_pBtnPTZDefault = rowButton(page0, column, "m_pBtnPTZDefault");
    column->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_pStackWidget->addWidget(page0);

    // Page 1 (edition 22): search and NTP with their own credentials.
    auto* page1 = new QWidget(m_pStackWidget);
    page1->setObjectName(QStringLiteral("page"));
    auto* column1 = new QVBoxLayout(page1);
    m_pBtnSearch_2 = rowButton(page1, column1, "m_pBtnSearch_2");
    auto* credentials = new QHBoxLayout;
    m_pLabelUser_2 = label(page1, "m_pLabelUser_2");
    m_pEditUser_2 = edit(page1, "m_pEditUser_2");
    m_pLabelPassword_2 = label(page1, "m_pLabelPassword_2");
    m_pEditPassword_2 = edit(page1, "m_pEditPassword_2");
    m_pEditPassword_2->setEchoMode(QLineEdit::Password);
    for (QWidget* w : {static_cast<QWidget*>(m_pLabelUser_2), static_cast<QWidget*>(m_pEditUser_2),
                       static_cast<QWidget*>(m_pLabelPassword_2), static_cast<QWidget*>(m_pEditPassword_2)})
        credentials->addWidget(w);
    column1->addLayout(credentials);
    m_pBtnEnableNTP = rowButton(page1, column1, "m_pBtnEnableNTP");
    column1->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_pStackWidget->addWidget(page1);

    // setTabOrder links two existing widgets at a time, so the chain is built after both pages are
    // complete. Tab runs through all factory edits before it reaches the tick boxes, not across
    // each row.
    QList<QWidget*> order = {m_pBtnSearch, m_pEditUser, m_pEditPassword, m_pEditStartIP, m_pEditMediaPort,
                             m_pEditGateway, m_pEditNetmask, m_pBtnModify};
    for (QLineEdit* e : m_factoryEdits)
        order << e;
    for (QCheckBox* c : m_factoryChecks)
        order << c;
    order << m_pBtnSet << m_pBtnDefault << m_pDeviceTableView;
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

void DeviceInfoFrame::RetranslateForm()
{
    m_pBtnSearch->setText(LanguageTable::text(10));
    m_pBtnSearch_2->setText(LanguageTable::text(10));
    m_pLabelUser->setText(LanguageTable::text(12));
    m_pLabelUser_2->setText(LanguageTable::text(12));
    m_pLabelPassword->setText(LanguageTable::text(13));
    m_pLabelPassword_2->setText(LanguageTable::text(13));
    m_pLabelStartIP->setText(LanguageTable::text(45));
    // The label is chosen each time the texts are set: 42 on the web road, 33 otherwise. It must
    // agree with the port that a table click copies in and that Modify writes out.
    m_pLabelMediaPort->setText(LanguageTable::text(PortFieldIsWebPort() ? 42 : 33));
    m_pLabelGateway->setText(LanguageTable::text(38));
    m_pLabelNetmask->setText(LanguageTable::text(37));
    m_pBtnModify->setText(LanguageTable::text(59));
    for (int i = 0; i < FieldCount; ++i)
        m_factoryLabels[i]->setText(LanguageTable::text(kFactoryLabelTexts[i]));
    m_pBtnSet->setText(LanguageTable::text(64));
    m_pBtnDefault->setText(LanguageTable::text(63));
    m_pBtnPTZDefault->setText(LanguageTable::text(111));
    m_pBtnEnableNTP->setText(LanguageTable::text(133));
}

// Holds the controls of both pages, the hidden one included, so the caller need not know which
// page is showing. The credentials of the second page are not in the list.
QList<QWidget*> DeviceInfoFrame::ActionControls() const
{
    QList<QWidget*> controls = {m_pBtnSearch,    m_pBtnModify,     m_pBtnSet,       m_pBtnDefault,
                                m_pBtnPTZDefault, m_pEditUser,     m_pEditPassword, m_pEditStartIP,
                                m_pEditMediaPort, m_pEditGateway,  m_pEditNetmask};
    for (QLineEdit* e : m_factoryEdits)
        controls << e;
    for (QCheckBox* c : m_factoryChecks)
        controls << c;
    controls << m_pBtnSearch_2 << m_pBtnEnableNTP;
    return controls;
}

// The single answer to which port the field means. A caller that decided for itself could write a
// web port where the label promised a media port.
bool DeviceInfoFrame::PortFieldIsWebPort()
{
    return DeviceInfo::webRoad();
}

bool DeviceInfoFrame::PageTableClick(const QModelIndex& index)
{
    // Any cell copies the device's port (the one the field's label names),
    // gateway and mask into the network fields; the link column then opens
    // its web page as on every page.
    if (DeviceInfo* device = model()->deviceAt(index)) {
        // The start address is left as typed, since it is the beginning of a new range and not a
        // property of the clicked row. When the index has no device, no field changes.
        m_pEditMediaPort->setText(QString::number(PortFieldIsWebPort() ? device->webPort() : device->mediaPort()));
        m_pEditGateway->setText(device->gatewayText());
        m_pEditNetmask->setText(device->netmaskText());
    }
    // False in every case: the click is not used up here, which is what lets the link column act
    // afterwards.
    return false;
}

// ---- Search ---------------------------------------------------------------------------

void DeviceInfoFrame::on_m_pBtnSearch_clicked()
{
    // Disabled before anything is emptied, so no action can be started from the old rows while the
    // search is being set up.
    EnableControls(false);
    // The table lets go of its rows before the manager retires the devices behind them. In the
    // opposite order the model would for a moment still list retired devices.
    model()->clear();
    // The devices are retired, not freed: one a queued or running task (or
    // another page's batch) still holds stays alive until it lets go.
    DeviceInfoMng::GetInstance()->replaceLanList({});
    if (ToolBarFrame* bar = toolBar())
        Q_EMIT bar->SearchRequest();
}

void DeviceInfoFrame::on_m_pBtnSearch_2_clicked()
{
    // The second page has its own button but searches in the same way, and both pages share the
    // one table.
    on_m_pBtnSearch_clicked();
}

// ---- Modify ----------------------------------------------------------------------------

int DeviceInfoFrame::CountAddresses(const QString& start, int count, const QString& gateway, const QString& mask,
                                    QStringList* addresses)
{
    // The mask is tested first, and counting is skipped if it is invalid. Every failure gives the
    // same text number, so the caller cannot tell a bad mask from a range that does not fit. Mind
    // the argument order: this method takes gateway before mask, countAddresses takes mask before
    // gateway, and as both are strings the compiler would not notice a swap.
    if (!NetworkAddressCheck::isValidMask(mask)
        || NetworkAddressCheck::countAddresses(start, count, mask, gateway, addresses)
            != NetworkAddressCheck::CountResult::Ok)
        return LeavesSubnetText;
    return InputAccepted;
}

void DeviceInfoFrame::on_m_pBtnModify_clicked()
{
    const QString start = m_pEditStartIP->text();
    bool ok = false;
    // ok becomes false for empty text, for anything that is not a decimal number and for values
    // above 65535, so "70000" is refused here. "0" does parse, which is why the chain below tests
    // port == 0 separately.
    const quint16 port = m_pEditMediaPort->text().toUShort(&ok, 10);
    const QString gateway = m_pEditGateway->text();
    const QString mask = m_pEditNetmask->text();
    // Only the first failing field, in the order of the tests, is reported. The message is the
    // same for all of them, so the focus is what shows the user which field is meant.
    QLineEdit* failing = nullptr;
    if (start.isEmpty())
        failing = m_pEditStartIP;
    else if (!ok || port == 0)
        failing = m_pEditMediaPort;
    else if (gateway.isEmpty())
        failing = m_pEditGateway;
    else if (mask.isEmpty())
        failing = m_pEditNetmask;
    if (failing) {
        ShowMessage(FillInText);
        failing->setFocus(Qt::OtherFocusReason);
        return;
    }
    QList<DeviceInfo*> checked;
    model()->getCheckedDevices(checked);
    QStringList addresses;
    // With nothing checked there is no range to test, and the address list stays empty. The
    // request still goes to StartBatch, which is left to deal with the empty selection.
    if (!checked.isEmpty() && tableView()->headCheckState() != 0) {
        // Every counted address must stay inside the gateway's subnet, off its
        // network and broadcast addresses; otherwise no device is changed.
        const int verdict = CountAddresses(start, checked.size(), gateway, mask, &addresses);
        if (verdict != InputAccepted) {
            ShowMessage(verdict);
            m_pEditStartIP->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // Pairs devices and addresses by position: checked.at(0) gets addresses.at(0), the start of
    // the list, and so on. The loop stops at the shorter list, so skipping the count above cannot
    // cause a read past the end. Looking up by device later means the addresses do not depend on
    // the order in which prepare is called.
    QHash<DeviceInfo*, QString> addressOf;
    for (int i = 0; i < checked.size() && i < addresses.size(); ++i)
        addressOf.insert(checked.at(i), addresses.at(i));
    const QString user = m_pEditUser->text();
    const QString password = m_pEditPassword->text();
    // Read once and captured, so all devices of the batch are written in the same way.
    const bool webPort = PortFieldIsWebPort();
    BatchRequest request;
    request.operation = OperationModifyNetwork;
    request.starter = &DeviceInfo::doModifyWork;
    // The credentials come from the first page's edits, captured above, and may be empty. For the
    // same reason prepare ignores the user and password it is handed.
    request.needsCredentials = false;
    // Captures copies of the values and no widget, so editing the form after the click does not
    // alter a batch already started. A device that is not in addressOf would get an empty address,
    // since QHash::value returns a default for an unknown key.
    request.prepare = [=](DeviceInfo* device, const QString&, const QString&) {
        device->setLoginAndStreamParams(user, password, QString(), QString(), QString(), QString(), QString(), 0, 0,
                                        0, 0, 0, 0);
        // The port goes where the field's label says; the other port is the
        // device's own (0: kept from its search record).
        if (webPort)
            device->setNetworkParams(addressOf.value(device), 0, port, gateway, mask, 1, QString(), QString());
        else
            device->setBatchNetworkParams(addressOf.value(device), port, 0, gateway, mask, 1);
    };
    StartBatch(request);
}

// ---- Set --------------------------------------------------------------------------------

void DeviceInfoFrame::on_m_pBtnSet_clicked()
{
    if (refusedOffTheLibraryRoad())
        return;
    // A snapshot of texts and ticks, so the checks and the block below work on the same values.
    Fields fields;
    for (int i = 0; i < FieldCount; ++i) {
        fields.text[i] = m_factoryEdits[i]->text();
        fields.ticked[i] = m_factoryChecks[i]->isChecked();
    }
    const Verdict verdict = check(fields, VdAppSetting::GetInstance()->edition);
    if (verdict.text != InputAccepted) {
        ShowMessage(verdict.text);
        // A negative focus means that no single field is to blame, and it must not be used as an
        // index.
        if (verdict.focus >= 0)
            m_factoryEdits[verdict.focus]->setFocus(Qt::OtherFocusReason);
        if (verdict.clearFunctionCode)
            m_factoryEdits[FunctionCode]->clear();
        return;
    }
    // Built only after the check has accepted the fields. The member keeps the block of the latest
    // accepted Set and is overwritten by the next one.
    m_deviceInfoBlock = buildBlock(fields);
    // The key and board texts go to the device separately from the block. An unticked field is
    // passed as an empty string even if its edit holds text.
    const QString keyId = fields.ticked[KeyId] ? fields.text[KeyId] : QString();
    const QString boardId = fields.ticked[BoardId] ? fields.text[BoardId] : QString();
    // The request captures this copy and not the member, so a second Set cannot change the block
    // under a batch that is still being prepared. QByteArray shares its data, so the copy costs
    // little.
    const QByteArray block = m_deviceInfoBlock;
    startSessionBatch(OperationSetDeviceInfo, &DeviceInfo::doSetDeviceInfoWork, m_pEditUser, m_pEditPassword,
                      [keyId, boardId, block](DeviceInfo* device) {
                          device->setFactoryExtraTexts(keyId, boardId);
                          // The pointer refers to the lambda's own copy and is valid only as long
                          // as that copy lives.
                          device->setDeviceInfoBlock(block.constData());
                      });
}

// ---- Default, PTZ default, NTP ------------------------------------------------------------

void DeviceInfoFrame::startSessionBatch(int operation, DeviceStarter starter, QLineEdit* userEdit,
                                        QLineEdit* passwordEdit, std::function<void(DeviceInfo*)> extra)
{
    // Both edits are read now, on the click, and the lambda keeps the texts. The edits are
    // parameters because NTP uses the second page's pair and the other actions the first page's.
    const QString user = userEdit->text();
    const QString password = passwordEdit->text();
    BatchRequest request;
    request.operation = operation;
    request.starter = starter;
    request.needsCredentials = false; // the session's outcome shows in the row
    request.prepare = [=](DeviceInfo* device, const QString&, const QString&) {
        device->setLoginAndStreamParams(user, password, QString(), QString(), QString(), QString(), QString(), 0, 0,
                                        0, 0, 0, 0);
        // Runs after the login is set, to add what one action needs beyond it. Only Set passes
        // such a function; the test is required because calling an empty std::function throws.
        if (extra)
            extra(device);
    };
    StartBatch(request);
}

// Returns true when the action must stop, having already shown the message, so callers simply
// return. They call it before reading or checking any input.
bool DeviceInfoFrame::refusedOffTheLibraryRoad()
{
    // On the web road the session would open and nothing else would happen.
    if (!DeviceInfo::webRoad())
        return false;
    ShowMessage(NeedsOldProtocolText);
    return true;
}

void DeviceInfoFrame::on_m_pBtnDefault_clicked()
{
    if (refusedOffTheLibraryRoad())
        return;
    // This list only decides whether to ask. With nothing checked the question is skipped and
    // StartBatch handles the empty selection. User and password are read after the answer, inside
    // startSessionBatch.
    QList<DeviceInfo*> checked;
    model()->getCheckedDevices(checked);
    // Factory defaults wipe the devices' settings: ask first; Cancel, Esc
    // and the close button start nothing.
    if (!checked.isEmpty() && tableView()->headCheckState() != 0 && !confirm(this, ConfirmDefaultsText))
        return;
    startSessionBatch(OperationRestoreFactoryDefaults, &DeviceInfo::doRestoreDefaultsWork, m_pEditUser,
                      m_pEditPassword);
}

void DeviceInfoFrame::on_m_pBtnPTZDefault_clicked()
{
    if (refusedOffTheLibraryRoad())
        return;
    // No extra function: the login is all that is prepared for a device, and the starter selects
    // the work.
    startSessionBatch(OperationPtzDefaults, &DeviceInfo::doPtzDefaultWork, m_pEditUser, m_pEditPassword);
}

void DeviceInfoFrame::on_m_pBtnEnableNTP_clicked()
{
    // Unlike Set and the two restores, this does not ask refusedOffTheLibraryRoad, so the batch is
    // requested on either road.
    startSessionBatch(OperationEnableNtp, &DeviceInfo::doEnableNtpWork, m_pEditUser_2, m_pEditPassword_2);
}
