// The modify-network panel of the search page: input checks, the port
// validator, counted addresses, the messages, the layout switch and the
// batches that must not start.
#include "device/DeviceInfo.h"
#include "discovery/NetworkAddressCheck.h"
#include "discovery/PortValidator.h"
#include "discovery/SearchFrame.h"
#include "platform/desktop/DeviceWebPage.h"
#include "shell/BaseDialog.h"
#include "shell/VdMessageBox.h"
#include "support/NumberedLanguage.h"
#include "support/SettingsOverride.h"
#include "support/TestWait.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include "app/IPLineEdit.h"
#include "shell/LineEdit.h"
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QTcpServer>
#include <QTimer>

#include "table/CheckBoxTableModel.h"
#include "table/view/CheckBoxTableView.h"
#include "shell/TableViewSortProxy.h"

using NetworkAddressCheck::CountResult;

namespace {

// Loads a language in which a text without an entry reads as "text" and its number, such as
// text325. The named entries carry %1, so a test sees both which message came and what was filled
// into it.
class ModifyPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testutil::loadNumberedLanguage(
            {{327, "bad %1"}, {335, "open by hand: %1"}, {336, "now shows %1"}, {430, "dns one"}, {431, "dns two"}}, 440));
    }
};

DeviceInfo* makeDevice(const char* ip, const char* mac, int mediaPort = 9000, int webPort = 80)
{
    auto* d = new DeviceInfo();
    // Starts from zero, so the fields not set below hold no leftover bytes.
    SearchDevRsp r = SearchDevRsp::zeroed();
    SearchDevRsp::setField(r.ip, ip);
    SearchDevRsp::setField(r.mac, mac);
    SearchDevRsp::setField(r.netmask, "255.255.255.0");
    SearchDevRsp::setField(r.gateway, "192.168.1.1");
    r.webPort = webPort;
    r.mediaPort = mediaPort;
    r.netMode = NetModeStatic;
    d->setSearchResult(&r, std::string(), false);
    return d;
}

} // namespace

TEST_F(ModifyPanel, AddressChecks)
{
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.20", true}, {"1.2.3.4", true},      {"223.255.255.254", true}, {"10.0.0.0", false},
        {"10.0.0.255", false},  {"127.0.0.1", false},   {"224.1.1.1", false},      {"0.1.1.1", false},
        {"1.2.3", false},       {"1.2.3.4.5", false},   {" 1.2.3.4", false},       {"1.2.3.4 ", false},
        {"1..2.3", false},      {".1.2.3", false},      {"192.168.01.2", false},   {"010.1.1.1", false},
        {"1.2.3.256", false},   {"1.2.3.1000", false},  {"a.b.c.d", false},        {"", false},
        {"+1.2.3.4", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SearchFrame::IsValidIp(QString::fromLatin1(c.first)), c.second) << c.first;
}

TEST_F(ModifyPanel, MaskChecks)
{
    const std::pair<const char*, bool> cases[] = {
        {"255.0.0.0", true},         {"255.255.255.252", true}, {"255.255.0.0", true},  {"255.255.255.128", true},
        {"255.255.255.254", false},  {"255.255.255.255", false}, {"255.255.0.255", false}, {"254.0.0.0", false},
        {"0.0.0.0", false},          {"255.255.255.", false},   {"255..255.0", false},  {"255.255.255", false},
        {" 255.0.0.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SearchFrame::IsValidMask(QString::fromLatin1(c.first)), c.second) << c.first;
}

TEST_F(ModifyPanel, PortValidator)
{
    PortValidator v;
    // Empty text is Acceptable and not Intermediate, because an empty port is a valid entry that
    // means "keep the device's own port". Invalid makes a line edit reject the keystroke, so a
    // leading zero cannot even be typed.
    const std::pair<const char*, QValidator::State> cases[] = {
        {"", QValidator::Acceptable},     {"1", QValidator::Acceptable},   {"65535", QValidator::Acceptable},
        {"0", QValidator::Invalid},       {"65536", QValidator::Invalid},  {"080", QValidator::Invalid},
        {"8a", QValidator::Invalid},      {"-1", QValidator::Invalid},     {"999999", QValidator::Invalid},
    };
    for (const auto& c : cases) {
        // validate() takes text and position by reference, so both need to be variables.
        QString text = QString::fromLatin1(c.first);
        int pos = 0;
        EXPECT_EQ(v.validate(text, pos), c.second) << c.first;
    }
}

TEST_F(ModifyPanel, CountedAddresses)
{
    struct Case
    {
        const char* first;
        int count;
        const char* mask;
        const char* gateway;
        CountResult result;
        // Compared for Ok rows only; the refused rows leave it empty.
        QStringList addresses;
    } cases[] = {
        {"192.168.1.252", 3, "255.255.255.0", "192.168.1.1", CountResult::Ok,
         {"192.168.1.252", "192.168.1.253", "192.168.1.254"}},
        // Would hit .255 (broadcast) and leave the subnet.
        {"192.168.1.254", 3, "255.255.255.0", "192.168.1.1", CountResult::LeavesSubnet, {}},
        {"192.168.1.254", 2, "255.255.255.0", "192.168.1.1", CountResult::LeavesSubnet, {}},
        {"192.168.1.254", 1, "255.255.255.0", "192.168.1.1", CountResult::Ok, {"192.168.1.254"}},
        // Carries into the third octet inside a /16.
        {"10.0.0.255", 2, "255.255.0.0", "10.0.0.1", CountResult::Ok, {"10.0.0.255", "10.0.1.0"}},
        // Start outside the gateway's subnet.
        {"192.168.2.10", 1, "255.255.255.0", "192.168.1.1", CountResult::LeavesSubnet, {}},
        {"192.168.1.0", 1, "255.255.255.0", "192.168.1.1", CountResult::LeavesSubnet, {}},
        {"192.168.01.10", 1, "255.255.255.0", "192.168.1.1", CountResult::BadStart, {}},
        {"192.168.1.10", 1, "255.255.255.0", "", CountResult::BadStart, {}},
    };
    for (const Case& c : cases) {
        QStringList out;
        EXPECT_EQ(NetworkAddressCheck::countAddresses(c.first, c.count, c.mask, c.gateway, &out), c.result) << c.first;
        if (c.result == CountResult::Ok)
            EXPECT_EQ(out, c.addresses) << c.first;
    }
    EXPECT_EQ(NetworkAddressCheck::nextAddress("1.2.3.255"), "1.2.4.0");
    EXPECT_EQ(NetworkAddressCheck::nextAddress("1.255.255.255"), "2.0.0.0");
    EXPECT_EQ(NetworkAddressCheck::nextAddress("255.255.255.255"), "");
    EXPECT_EQ(NetworkAddressCheck::nextAddress("1.2.03.4"), "");
}

TEST_F(ModifyPanel, MessagesOfTheChecks)
{
    testutil::SettingsOverride settings(0, 1); // edition 0 shows the DNS edits
    SearchFrame page;
    // Index 1 is static addressing, index 0 is DHCP.
    page.m_pComNetMode->setCurrentIndex(1);
    // Address, gateway and mask are all wrong, and each adds a line of its own, so the user sees
    // every fault at once. The two DNS addresses are good and add nothing.
    EXPECT_FALSE(page.CheckNetworkParams("1.2.3", "10.0.0.0", "255.0.255.0", "1.1.1.1", "2.2.2.2"));
    EXPECT_EQ(page.lastMessage(), "text325\r\ntext326\r\ntext328\r\n");
    EXPECT_FALSE(page.CheckNetworkParams("1.2.3.4", "1.2.3.1", "255.0.0.0", "x", "0.0.0.0"));
    // The DNS edits are named as their labels are, in the language.
    EXPECT_EQ(page.lastMessage(), "bad dns one dns two \r\n");
    EXPECT_EQ(page.findChild<QLabel*>("m_pLabelDNS1")->text(), "dns one");
    EXPECT_EQ(page.findChild<QLabel*>("m_pLabelDNS2")->text(), "dns two");
    EXPECT_TRUE(page.CheckNetworkParams("1.2.3.4", "1.2.3.1", "255.0.0.0", "8.8.8.8", "8.8.4.4"));
}

TEST_F(ModifyPanel, DnsNotCheckedWhereHidden)
{
    // Edition 20 does not show the DNS edits. Refusing their content would leave the user with an
    // error in fields that cannot be reached.
    testutil::SettingsOverride settings(20, 1);
    SearchFrame page;
    page.m_pComNetMode->setCurrentIndex(1);
    EXPECT_TRUE(page.CheckNetworkParams("1.2.3.4", "1.2.3.1", "255.0.0.0", "x", "y"));
}

TEST_F(ModifyPanel, LayoutSwitchAt1580)
{
    testutil::SettingsOverride settings(0, 1);
    SearchFrame page;
    // The mode before the first resize event, distinct from both one row (0) and the narrow layout
    // (1).
    EXPECT_EQ(page.layoutMode(), 2);
    page.resize(1579, 500);
    QResizeEvent narrow(QSize(1579, 500), QSize());
    // The page is not shown, and a hidden widget gets no resize event at once, so the event is
    // sent by hand.
    QCoreApplication::sendEvent(&page, &narrow);
    EXPECT_EQ(page.layoutMode(), 1);
    // From 1580 on one row, where the row fits (the labels and edits of
    // edition 0 with its DNS fields need more in the test font).
    QResizeEvent wide(QSize(2400, 500), QSize(1579, 500));
    // The page itself was last resized to 1579. The 2400 stands only in the event, so the layout
    // has to be chosen by the event's size.
    QCoreApplication::sendEvent(&page, &wide);
    EXPECT_EQ(page.layoutMode(), 0);
    // A shared parent shows that the edits were really moved into one row and not just the mode
    // number changed.
    EXPECT_EQ(page.m_pEditIP->parentWidget(), page.m_pEditNetMask->parentWidget());
}

TEST_F(ModifyPanel, BatchLeavingTheSubnetIsRefusedAndNothingQueued)
{
    testutil::SettingsOverride settings(0, 1);
    SearchFrame page;
    QList<DeviceInfo*> devices = {makeDevice("192.168.1.20", "m1"), makeDevice("192.168.1.21", "m2"),
                                  makeDevice("192.168.1.22", "m3")};
    page.currentModel()->setDeviceList(devices);
    page.currentModel()->setAllChecked(Qt::Checked);
    // Checking the rows changes the model alone. This handler, called here in place of a click on
    // the header, is what takes the page into multi mode.
    page.onHeadCheckChanged(Qt::Checked);
    ASSERT_TRUE(page.isMultiMode());
    EXPECT_TRUE(page.isPanelShown());
    page.m_pComNetMode->setCurrentIndex(1);
    // Three devices need .254, .255 and .256, so only the first would get a usable address.
    page.m_pEditIP->setText("192.168.1.254");
    page.m_pEditNetMask->setText("255.255.255.0");
    page.m_pEditGateway->setText("192.168.1.1");
    page.OnBtnModifyClicked();
    EXPECT_FALSE(page.lastMessage().isEmpty());
    EXPECT_TRUE(page.m_pBtnModify->isEnabled());
    for (DeviceInfo* d : devices) {
        // -1 means that no change was started. It is expected of the first device too, although
        // its address would fit: the batch goes as a whole or not at all.
        EXPECT_EQ(d->familyStatusAt(DeviceStatusTable::SlotSearch), -1) << "nothing started";
        EXPECT_EQ(d->newIp, QString());
    }
    // The model holds plain pointers to the devices, so it is emptied before they are retired.
    page.currentModel()->clear();
    for (DeviceInfo* d : devices)
        DeviceInfo::retire(d);
}

TEST_F(ModifyPanel, NoCurrentRowQueuesNothing)
{
    testutil::SettingsOverride settings(0, 1);
    SearchFrame page;
    DeviceInfo* device = makeDevice("192.168.1.20", "m1");
    // No row is checked and none is current. Every field below gets a good value, so the missing
    // target is all that can stop the change.
    page.currentModel()->setDeviceList({device});
    page.m_pComNetMode->setCurrentIndex(1);
    page.m_pEditIP->setText("192.168.1.30");
    page.m_pEditNetMask->setText("255.255.255.0");
    page.m_pEditGateway->setText("192.168.1.1");
    page.m_pEditDNS1->setText("192.168.1.1");
    page.m_pEditDNS2->setText("192.168.1.2");
    page.OnBtnModifyClicked();
    // Unlike a refused value, a missing target raises no message.
    EXPECT_TRUE(page.lastMessage().isEmpty());
    EXPECT_TRUE(page.m_pBtnModify->isEnabled());
    EXPECT_EQ(device->familyStatusAt(DeviceStatusTable::SlotSearch), -1);
    page.currentModel()->clear();
    DeviceInfo::retire(device);
}

TEST_F(ModifyPanel, RowClickFillsThePanelAndCheckedRowsSwitchToMultiMode)
{
    testutil::SettingsOverride settings(0, 1);
    SearchFrame page;
    DeviceInfo* a = makeDevice("192.168.1.20", "m1");
    DeviceInfo* b = makeDevice("192.168.1.21", "m2");
    page.currentModel()->setDeviceList({a, b});
    // Column 2, because a click on column 1 is a click on the address and opens the device's web
    // page.
    const QModelIndex row1 = page.currentView()->model()->index(1, 2);
    page.onClickTableView(row1);
    EXPECT_TRUE(page.isPanelShown());
    EXPECT_FALSE(page.isMultiMode());
    EXPECT_EQ(page.m_pEditIP->text(), "192.168.1.21");
    EXPECT_EQ(page.m_pEditWebPort->text(), "80");
    EXPECT_EQ(page.m_pEditPort->text(), "9000");
    EXPECT_EQ(page.m_pEditNetMask->text(), "255.255.255.0");
    // The combo follows the device: makeDevice reports static addressing, which is index 1.
    EXPECT_EQ(page.m_pComNetMode->currentIndex(), 1);
    EXPECT_EQ(page.GetCurrentDevice(), b);

    // 2 is Qt::Checked. The list of checked rows is not relied on to follow by itself, so it is
    // refreshed in the next step.
    page.currentModel()->setCheck(page.currentView()->model()->index(0, 0), 2);
    page.currentModel()->updateCheckedList();
    // The same row as before is clicked, and it is not the checked one. One checked row anywhere
    // is enough for multi mode.
    page.onClickTableView(row1);
    EXPECT_TRUE(page.isMultiMode());
    EXPECT_TRUE(page.m_pEditIP->text().isEmpty()) << "multi mode starts with empty edits";
    page.currentModel()->clear();
    DeviceInfo::retire(a);
    DeviceInfo::retire(b);
}

TEST_F(ModifyPanel, FilterColumnIsTakenAsGivenAndRepeatsIgnored)
{
    // The main window hands the final column (ToolBarEditions::filterColumn).
    testutil::SettingsOverride settings(43, 1);
    SearchFrame page;
    page.SetFilterColumn(3);
    EXPECT_EQ(page.currentModel()->sortProxy()->filterKeyColumn(), 3);
    // A mark set behind the page's back: had the second call applied the column again, the filter
    // would be back at 3.
    page.currentModel()->sortProxy()->setFilterKeyColumn(7);
    page.SetFilterColumn(3); // same column again: nothing rebuilt
    EXPECT_EQ(page.currentModel()->sortProxy()->filterKeyColumn(), 7);
}

namespace {

// The web port the device was given for the change (the road decides the field).
int sentWebPort(const DeviceInfo* d)
{
    // Needed because a test that read one fixed field would see a stale value on the other road.
    return DeviceInfo::webRoad() ? d->httpWebPort : int(d->newWebPort.load());
}

// The button is enabled again before the last task has fully ended, so the pool must be idle
// before anything is freed. After that the model lets go of the pointers, and only then are the
// devices retired.
void retireAll(SearchFrame& page, const QList<DeviceInfo*>& devices)
{
    EXPECT_TRUE(testutil::waitForPoolIdle()) << "a task still runs for the page";
    page.currentModel()->clear();
    for (DeviceInfo* d : devices)
        DeviceInfo::retire(d);
}

} // namespace

// Ports the user left empty never change a device's port, on the first press
// and on a retry; a typed port goes to every checked device.
TEST_F(ModifyPanel, EmptyPortsKeepEachDevicesOwnAlsoOnRetry)
{
    testutil::SettingsOverride settings(0, 0); // wrapper road: these devices end at once (no keys)
    SearchFrame page;
    QList<DeviceInfo*> devices = {makeDevice("192.168.1.20", "m1", 9000, 80),
                                  makeDevice("192.168.1.21", "m2", 9001, 443),
                                  makeDevice("192.168.1.22", "m3", 9002, 8080)};
    page.currentModel()->setDeviceList(devices);
    page.currentModel()->setAllChecked(Qt::Checked);
    page.onHeadCheckChanged(Qt::Checked);
    ASSERT_TRUE(page.isMultiMode());
    page.m_pComNetMode->setCurrentIndex(0); // DHCP: nothing else to type
    // The first pass is the first press and the second is the retry. The ports differ per device
    // so that a value carried over from another one shows up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        page.OnBtnModifyClicked();
        // The button stays disabled while the batch runs, so its return marks the end of the
        // attempt.
        ASSERT_TRUE(testutil::waitFor([&] {
            QCoreApplication::processEvents();
            return page.m_pBtnModify->isEnabled();
        })) << "attempt " << attempt;
        // If the first attempt had left 9000 in the panel, the retry would take it for the user's
        // entry and send it to the devices with 9001 and 9002 as well.
        EXPECT_TRUE(page.m_pEditPort->text().isEmpty()) << "no device's port is written into the panel";
        EXPECT_TRUE(page.m_pEditWebPort->text().isEmpty());
        const int media[] = {9000, 9001, 9002}, web[] = {80, 443, 8080};
        for (int i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(devices.at(i)->newMediaPort, media[i]) << "attempt " << attempt << " device " << i;
            EXPECT_EQ(sentWebPort(devices.at(i)), web[i]) << "attempt " << attempt << " device " << i;
        }
    }
    // Sent as key presses, because setText() does not emit textEdited and so does not look like
    // typing.
    QTest::keyClicks(page.m_pEditWebPort, QStringLiteral("8081"));
    page.OnBtnModifyClicked();
    ASSERT_TRUE(testutil::waitFor([&] {
        QCoreApplication::processEvents();
        return page.m_pBtnModify->isEnabled();
    }));
    for (DeviceInfo* d : devices) {
        EXPECT_EQ(sentWebPort(d), 8081) << "typed by the user";
        // Typing one port must not drag the other along: the media port is still each device's
        // own.
        EXPECT_EQ(d->newMediaPort, d->mediaPort()) << "still untouched";
    }
    retireAll(page, devices);
}

// A password pasted beyond its field's limit: the change is refused once
// with the limit, and goes on at the next press.
TEST_F(ModifyPanel, ACutPasswordStopsTheChangeOnce)
{
    // Replaces the fixture's language, which has no entry for the text about a shortened password.
    ASSERT_TRUE(testutil::loadNumberedLanguage({{LineEdit::UnseenTrimText, QStringLiteral("cut to %1")}}, 800));
    testutil::SettingsOverride settings(0, 0); // wrapper road: these devices end at once (no keys)
    SearchFrame page;
    QList<DeviceInfo*> devices = {makeDevice("192.168.1.20", "m1"), makeDevice("192.168.1.21", "m2")};
    page.currentModel()->setDeviceList(devices);
    page.currentModel()->setAllChecked(Qt::Checked);
    page.onHeadCheckChanged(Qt::Checked);
    ASSERT_TRUE(page.isMultiMode());
    page.m_pComNetMode->setCurrentIndex(0);
    // Emptied first, so that the paste alone decides which 16 characters remain.
    page.m_pEditPassword->clear();
    QApplication::clipboard()->setText(QString(300, QLatin1Char('p')));
    // Goes through the clipboard as a user's paste would: 300 characters into a field that holds
    // 16.
    page.m_pEditPassword->paste();
    page.OnBtnModifyClicked();
    EXPECT_EQ(page.lastMessage(), QStringLiteral("cut to 16"));
    EXPECT_TRUE(page.m_pBtnModify->isEnabled());
    for (DeviceInfo* d : devices)
        EXPECT_EQ(d->familyStatusAt(DeviceStatusTable::SlotSearch), -1) << "nothing started";
    // Nothing was edited in between. The message has been shown, so the same press now goes
    // through with the shortened password.
    page.OnBtnModifyClicked();
    ASSERT_TRUE(testutil::waitFor([&] {
        QCoreApplication::processEvents();
        return page.m_pBtnModify->isEnabled();
    }));
    for (DeviceInfo* d : devices) {
        EXPECT_NE(d->familyStatusAt(DeviceStatusTable::SlotSearch), -1) << "started on the second press";
        // The device gets the first 16 characters, just what the field holds.
        EXPECT_EQ(d->password.reveal(), QString(16, QLatin1Char('p')));
    }
    retireAll(page, devices);
}

// Single mode: when the current row changed without a click, the panel still
// shows the clicked device's values; they are not sent to the other device.
TEST_F(ModifyPanel, SingleModeNeverSendsAnotherDevicesValues)
{
    testutil::SettingsOverride settings(0, 0);
    SearchFrame page;
    DeviceInfo* a = makeDevice("192.168.1.20", "m1", 9000, 80);
    DeviceInfo* b = makeDevice("192.168.1.21", "m2", 9001, 8080);
    page.currentModel()->setDeviceList({a, b});
    QAbstractItemModel* proxy = page.currentView()->model();
    // The click fills the panel from the first device, and from here on the panel belongs to it.
    page.onClickTableView(proxy->index(0, 2));
    ASSERT_EQ(page.m_pEditIP->text(), "192.168.1.20");
    page.currentView()->setCurrentIndex(proxy->index(1, 2)); // arrow key, no click
    // This press sends nothing. It names the current device in the message and fills the panel
    // from it, so the user can look before pressing again.
    page.OnBtnModifyClicked();
    EXPECT_EQ(b->familyStatusAt(DeviceStatusTable::SlotSearch), -1) << "nothing sent";
    EXPECT_TRUE(page.lastMessage().contains("192.168.1.21")) << page.lastMessage().toStdString();
    EXPECT_EQ(page.m_pEditIP->text(), "192.168.1.21") << "the panel shows the current device now";
    EXPECT_EQ(page.m_pEditWebPort->text(), "8080");
    page.OnBtnModifyClicked(); // the user looked: now it goes
    EXPECT_NE(b->familyStatusAt(DeviceStatusTable::SlotSearch), -1) << "started";
    EXPECT_EQ(b->newIp, "192.168.1.21");
    EXPECT_EQ(sentWebPort(b), 8080);
    ASSERT_TRUE(testutil::waitFor([&] {
        QCoreApplication::processEvents();
        return page.m_pBtnModify->isEnabled();
    }));
    // The device clicked first is left alone by both presses.
    EXPECT_EQ(a->familyStatusAt(DeviceStatusTable::SlotSearch), -1);
    retireAll(page, {a, b});
}

// Edition 60 shows gateway and mask with three-digit parts; the checks and
// the device get them without the padding.
TEST_F(ModifyPanel, PaddedAddressesAreUnpaddedBeforeCheckAndSend)
{
    testutil::SettingsOverride settings(60, 0);
    SearchFrame page;
    DeviceInfo* d = makeDevice("192.168.1.20", "m1");
    page.currentModel()->setDeviceList({d});
    page.onClickTableView(page.currentView()->model()->index(0, 2));
    // The checks refuse leading zeros, so the page would reject the very values it shows if it did
    // not strip them first.
    ASSERT_EQ(page.m_pEditGateway->text(), "192.168.001.001");
    ASSERT_EQ(page.m_pEditNetMask->text(), "255.255.255.000");
    page.m_pComNetMode->setCurrentIndex(1);
    page.m_pEditIP->setText("192.168.001.030");
    page.OnBtnModifyClicked();
    EXPECT_TRUE(page.lastMessage().isEmpty()) << page.lastMessage().toStdString();
    EXPECT_NE(d->familyStatusAt(DeviceStatusTable::SlotSearch), -1) << "the change started";
    // The zeros are decimal padding: 030 becomes 30 and is not read as octal 24.
    EXPECT_EQ(d->newIp, "192.168.1.30");
    EXPECT_EQ(d->newGateway, "192.168.1.1");
    EXPECT_EQ(d->newNetmask, "255.255.255.0");
    ASSERT_TRUE(testutil::waitFor([&] {
        QCoreApplication::processEvents();
        return page.m_pBtnModify->isEnabled();
    }));
    retireAll(page, {d});
}

// Without a browser the click on the address tells the user the address to
// open by hand, in a box with OK alone.
TEST_F(ModifyPanel, AddressClickWithoutABrowserShowsTheAddress)
{
    testutil::SettingsOverride settings(0, 0);
    SearchFrame page;
    // The web port is 1, which later appears in the opened address.
    DeviceInfo* d = makeDevice("127.0.0.1", "m1", 9000, 1); // nothing listens: the https probe ends at once
    page.currentModel()->setDeviceList({d});
    // Static, so the opener can reach it without a capture. It keeps its value between uses and is
    // therefore emptied before each one.
    static QUrl asked;
    asked = QUrl();
    DeviceWebPage::SetUrlOpener([](const QUrl& url) { asked = url; return false; });
    QString shown;
    bool okOnly = false;
    // The message box is modal and runs an event loop of its own, so the test could not go on
    // while it is open. This timer fires inside that loop, reads the box and closes it, and so it
    // must be running before the click.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<BaseDialog*>(QApplication::activeModalWidget())) {
            auto* box = qobject_cast<VdMessageBox*>(dialog->Content());
            // The content may be something other than a message box. The text then stays empty and
            // the dialog is closed all the same, so the test fails at its checks and does not
            // hang.
            shown = box ? box->TextLabel()->text() : QString();
            okOnly = box && box->OkButton() && !box->CancelButton();
            dialog->done(0);
        }
    });
    watch.start(5);
    page.onClickTableView(page.currentView()->model()->index(0, 1));
    EXPECT_TRUE(testutil::waitFor([&] {
        QCoreApplication::processEvents();
        return !shown.isEmpty();
    }));
    // The https probe failed, so the page falls back to http and keeps the port in the address.
    EXPECT_EQ(asked, QUrl("http://127.0.0.1:1/"));
    EXPECT_EQ(shown, "open by hand: http://127.0.0.1:1/");
    EXPECT_TRUE(okOnly);

    // With a browser nothing is shown.
    shown.clear();
    asked = QUrl();
    DeviceWebPage::SetUrlOpener([](const QUrl& url) { asked = url; return true; });
    page.onClickTableView(page.currentView()->model()->index(0, 1));
    EXPECT_TRUE(testutil::waitFor([&] {
        QCoreApplication::processEvents();
        return !asked.isEmpty();
    }));
    // Gives the 5 ms timer several ticks to notice a box that comes up after the browser was
    // asked.
    QTest::qWait(20);
    EXPECT_TRUE(shown.isEmpty());
    // The timer's handler refers to local variables of this test, so it is stopped once the last
    // check is done.
    watch.stop();
    DeviceWebPage::SetUrlOpener(nullptr);
    retireAll(page, {d});
}

// The click on the address returns at once: the https probe of a device that
// takes the connection but never answers the handshake (300 ms) runs off the
// GUI thread, and the page opens afterwards.
TEST_F(ModifyPanel, AddressClickDoesNotWaitForTheProbe)
{
    testutil::SettingsOverride settings(0, 0);
    QTcpServer silent; // the kernel takes the connection; nothing answers
    // Port 0 lets the system pick a free port, which the device is then given as its web port.
    ASSERT_TRUE(silent.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    SearchFrame page;
    DeviceInfo* d = makeDevice("127.0.0.1", "m1", 9000, silent.serverPort());
    page.currentModel()->setDeviceList({d});
    static QUrl asked;
    asked = QUrl();
    DeviceWebPage::SetUrlOpener([](const QUrl& url) { asked = url; return true; });
    // No events are processed between this click and the next check, so an address seen there
    // could only have been opened within the click itself.
    page.onClickTableView(page.currentView()->model()->index(0, 1));
    EXPECT_TRUE(asked.isEmpty()) << "the page opened before the click returned: the probe ran on the GUI thread";
    EXPECT_TRUE(testutil::waitFor([&] {
        QCoreApplication::processEvents();
        return !asked.isEmpty();
    }));
    // A handshake without an answer counts as no https, so the address opened is the http one.
    EXPECT_EQ(asked, QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort())));
    DeviceWebPage::SetUrlOpener(nullptr);
    retireAll(page, {d});
}

// A search-and-change session leaves its trace in the run log: what was asked
// of how many devices, and each device's outcome; never the password.
TEST_F(ModifyPanel, RunLogKeepsTheBatchAndEachOutcome)
{
    testutil::SettingsOverride settings(0, 0);
    SearchFrame page;
    // Full MACs here and not m1 and m2, because the log lines are looked up by them and other
    // tests in this file use the short names.
    QList<DeviceInfo*> devices = {makeDevice("192.168.1.20", "02:00:00:00:00:01"),
                                  makeDevice("192.168.1.21", "02:00:00:00:00:02")};
    page.currentModel()->setDeviceList(devices);
    page.currentModel()->setAllChecked(Qt::Checked);
    page.onHeadCheckChanged(Qt::Checked);
    page.m_pComNetMode->setCurrentIndex(0);
    page.m_pEditPassword->setText("log-must-not-hold-this");
    page.OnBtnModifyClicked();
    // The button tells when the batch is over for the page. The log lines need the further wait
    // for the pool below.
    ASSERT_TRUE(testutil::waitFor([&] {
        QCoreApplication::processEvents();
        return page.m_pBtnModify->isEnabled();
    }));
    // Each outcome is logged by its task, which may still be finishing.
    ASSERT_TRUE(testutil::waitForPoolIdle());
    QFile log(VdAppSetting::GetInstance()->logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << "the batch created the run log";
    const QString text = QString::fromLatin1(log.readAll());
    // One line tells how many devices were asked for what. After it, each device has a line of its
    // own with MAC, address and final status, so a mixed result could be traced to the device.
    EXPECT_TRUE(text.contains("network change of 2 device(s): DHCP")) << text.toStdString();
    EXPECT_TRUE(text.contains("02:00:00:00:00:01 (192.168.1.20): status 62")) << text.toStdString();
    EXPECT_TRUE(text.contains("02:00:00:00:00:02 (192.168.1.21): status 62")) << text.toStdString();
    EXPECT_FALSE(text.contains("log-must-not-hold-this"));
    retireAll(page, devices);
}
