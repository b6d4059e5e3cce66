// The change-device, developer and device information pages: their own
// checks as tables, and batches from the real pages against the simulated
// devices (names and types, developer switches, consecutive addresses,
// factory information, PTZ defaults, the confirmation of factory defaults).
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "operations/ChangeDeviceTask.h"
#include "operations/DeveloperModeTask.h"
#include "operations/DeviceTaskBodies.h"
#include "operations/OperationSimFixture.h"
#include "pages/ChangeDevice.h"
#include "pages/DeveloperPage.h"
#include "pages/DeviceInfoFrame.h"
#include "pages/FactoryFieldRules.h"
#include "pages/PageSimSuite.h"
#include "pages/PageTestKit.h"
#include "shell/LineEdit.h"
#include "shell/TableViewSortProxy.h"
#include "shell/ToolBarFrame.h"
#include "support/NumberedLanguage.h"
#include "support/SettingsOverride.h"

#include "support/TsanDefaults.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>

using namespace pagetest;
using namespace FactoryFieldRules;

namespace {

// Index handed to familyStatusAt and statusText when the change-device batch is judged, so the
// stored status and the text shown in the cell are read from the same slot.
constexpr int kChangeDeviceSlot = 1;

// ---- the pages' own checks ---------------------------------------------------------------

TEST(ChangeDeviceChecks, RefusalsInOrder)
{
    // The two-byte sequences are written out so that the text does not depend on the source
    // encoding. This character takes two bytes in UTF-8 and one in Latin-1, which is what makes
    // the length rows below differ by edition.
    const QString e9 = QString::fromUtf8("\xc3\xa9");      // Latin-1 has it
    const QString c5 = QString::fromUtf8("\xc4\x89");      // Latin-1 has not
    // One call of CheckChange and the number it must return. 79 is the verdict of an accepted
    // change; the other numbers are refusals.
    struct Case
    {
        const char* name;
        bool nameTicked, typeTicked;
        QString deviceName, deviceType;
        int edition, protocol;
        int verdict;
    };
    // Several rows pin which check wins. The last one has a ticked empty type together with
    // edition 1 on protocol 1: 104 must come back, not the 260 that the second row gets for that
    // protocol. The type limit counts encoded bytes, not characters: 17 accented letters are 34
    // bytes in UTF-8 and refused, but 17 bytes in edition 40 and accepted.
    const Case cases[] = {
        {"nothing ticked", false, false, "a", "b", 0, 0, 233},
        {"protocol 1 outside editions 40 and 42", true, false, "a", "", 1, 1, 260},
        {"edition 42 on protocol 1", true, false, "a", "", 42, 1, 79},
        {"edition 40 on protocol 1, Latin-1 name", true, false, "Caf" + e9, "", 40, 1, 79},
        {"edition 40, a character Latin-1 lacks", true, false, "a" + c5, "", 40, 1, 492},
        {"type of 32 bytes", false, true, "", QString(32, 't'), 0, 0, 79},
        {"type of 33 bytes", false, true, "", QString(33, 't'), 0, 0, 490},
        {"type of 17 characters, 34 UTF-8 bytes", false, true, "", QString(17, e9.at(0)), 0, 0, 490},
        {"the same type in edition 40 is 17 bytes", false, true, "", QString(17, e9.at(0)), 40, 0, 79},
        {"name of 865 bytes", true, false, QString(865, 'n'), "", 0, 0, 491},
        {"an unticked long name is not sent", false, true, "", "t", 0, 0, 79},
        {"both ticked and empty", true, true, "", "", 0, 0, 104},
        {"the name ticked and empty", true, false, "", "", 0, 0, 104},
        {"the type ticked and empty beside a name", true, true, "a", "", 0, 0, 104},
        {"a ticked empty field before the protocol", false, true, "", "", 1, 1, 104},
    };
    for (const Case& c : cases) {
        // The row's name is attached to a failure, and EXPECT lets the remaining rows run after
        // one has failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChangeDevice::CheckChange(c.nameTicked, c.typeTicked, c.deviceName, c.deviceType, c.edition,
                                            c.protocol),
                  c.verdict);
    }
}

// Builds a form state from pairs of field and text. Each listed field is both ticked and filled,
// so an empty string gives a ticked empty field; fields not listed keep their default state. If a
// field is listed twice, the later text wins.
Fields fieldsOf(std::initializer_list<std::pair<Field, const char*>> ticked)
{
    Fields f;
    for (const auto& t : ticked) {
        f.ticked[t.first] = true;
        // Read as UTF-8 so that the board id row with an escaped two-byte letter really holds a
        // character outside ASCII.
        f.text[t.first] = QString::fromUtf8(t.second);
    }
    return f;
}

TEST(FactoryFieldChecks, RefusalsAsTheUserSeesThem)
{
    // One form state with the edition it is checked for. The focus is the field whose edit is to
    // get the cursor, or -1 for none; clearFunctionCode says whether the function code is to be
    // wiped.
    struct Case
    {
        const char* name;
        Fields fields;
        int edition;
        int verdict;
        int focus;
        bool clearFunctionCode;
    };
    // The board name rows pin a case-sensitive prefix and a capital letter or digit after it:
    // VD-CM-7Z passes, VD-DM-a and the bare VD-DM- do not. 9223372036854775808 is 2 to the power
    // 63, one above the largest signed 64-bit value, so it is refused just like 12a. A key id
    // needs 0x or 0X in front, yet a bare 0x passes as zero. Nine hex digits would not fit 32 bits
    // and get a refusal of their own, 488 instead of 109.
    const Case cases[] = {
        {"nothing ticked", Fields(), 0, 104, -1, false},
        {"ticked and empty", fieldsOf({{DeviceName, ""}}), 0, 104, -1, false},
        {"main board VD-DM-A", fieldsOf({{MainBoardName, "VD-DM-A"}}), 0, 79, -1, false},
        {"main board VD-CM-7Z", fieldsOf({{MainBoardName, "VD-CM-7Z"}}), 0, 79, -1, false},
        {"main board VD-DM-a", fieldsOf({{MainBoardName, "VD-DM-a"}}), 0, 105, MainBoardName, false},
        {"main board vd-dm-A", fieldsOf({{MainBoardName, "vd-dm-A"}}), 0, 105, MainBoardName, false},
        {"main board VD-DM-", fieldsOf({{MainBoardName, "VD-DM-"}}), 0, 105, MainBoardName, false},
        {"main board VD-QM-A", fieldsOf({{MainBoardName, "VD-QM-A"}}), 0, 105, MainBoardName, false},
        {"edition 8 takes its own prefix", fieldsOf({{MainBoardName, "VD8-DM-A"}}), 8, 79, -1, false},
        {"edition 8 refuses the common prefix", fieldsOf({{MainBoardName, "VD-DM-A"}}), 8, 106, MainBoardName, false},
        {"function code -5", fieldsOf({{FunctionCode, "-5"}}), 0, 79, -1, false},
        {"function code 12a", fieldsOf({{FunctionCode, "12a"}}), 0, 107, -1, true},
        {"function code past 64 bits", fieldsOf({{FunctionCode, "9223372036854775808"}}), 0, 107, -1, true},
        {"board id of 16", fieldsOf({{BoardId, "ABCDEFGHIJKLMNOP"}}), 0, 79, -1, false},
        {"board id of 17", fieldsOf({{BoardId, "ABCDEFGHIJKLMNOPQ"}}), 0, 108, -1, false},
        {"board id not ASCII", fieldsOf({{BoardId, "B\xc3\xb6rd"}}), 0, 489, -1, false},
        {"key id 0X1f", fieldsOf({{KeyId, "0X1f"}}), 0, 79, -1, false},
        {"key id 1f", fieldsOf({{KeyId, "1f"}}), 0, 109, -1, false},
        {"key id 0x1g", fieldsOf({{KeyId, "0x1g"}}), 0, 109, -1, false},
        {"key id without digits is key 0", fieldsOf({{KeyId, "0x"}}), 0, 79, -1, false},
        {"key id of 9 digits", fieldsOf({{KeyId, "0x123456789"}}), 0, 488, -1, false},
        {"device name of 31 bytes", fieldsOf({{DeviceName, "0123456789012345678901234567890"}}), 0, 79, -1, false},
        {"device name of 40 bytes is refused, not cut",
         fieldsOf({{DeviceName, "0123456789012345678901234567890123456789"}}), 0, 485, DeviceName, false},
        {"product type of 64 bytes", fieldsOf({{ProductType, "0123456789012345678901234567890123456789012345678901234567890123"}}),
         0, 485, ProductType, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three parts of the verdict are compared, because a right message with the wrong
        // focus or a function code left standing would still mislead the user.
        const Verdict v = check(c.fields, c.edition);
        EXPECT_EQ(v.text, c.verdict);
        EXPECT_EQ(v.focus, c.focus);
        EXPECT_EQ(v.clearFunctionCode, c.clearFunctionCode);
    }
}

TEST(FactoryFieldChecks, BlockHoldsOnlyTheTickedFields)
{
    // A single ticked field keeps the expected block small enough to write out by hand.
    const QByteArray block = buildBlock(fieldsOf({{DeviceName, "Cam"}}));
    ASSERT_EQ(block.size(), 1032);
    // Starting from zeros and comparing the whole array also proves that no byte of an unticked
    // field is touched.
    QByteArray expected(1032, '\0');
    // Bytes 0 and 1 read as a little-endian number give 0x0408, which is 1032, the size of the
    // block.
    expected[0] = char(0x08);
    expected[1] = char(0x04);
    // The bit that marks the device name as ticked; its text starts at offset 168.
    expected[4] = char(0x20);
    expected.replace(168, 3, "Cam");
    EXPECT_EQ(block, expected);

    // Two fields at once show that the marks in byte 4 are combined rather than overwritten, and
    // that a number is stored differently from a text.
    const QByteArray code = buildBlock(fieldsOf({{FunctionCode, "-5"}, {CustomType, "X"}}));
    qint64 value = 0;
    // The function code is stored as a binary 64-bit number at offset 232, not as the typed
    // characters. Copying the bytes out avoids reading through a pointer that may not be aligned.
    std::memcpy(&value, code.constData() + 232, 8);
    EXPECT_EQ(value, -5);
    // Without the cast a signed char holding 0xC0 would turn negative when promoted to int and
    // never equal the expected 0xC0.
    EXPECT_EQ(quint8(code[4]), 0x80 | 0x40);
    EXPECT_EQ(code.at(200), 'X');
}

TEST(DeviceInfoChecks, CountedAddressesStayInTheSubnet)
{
    // A start address and a count, judged against gateway and mask. The last address is given for
    // accepted rows only and stays empty for refusals.
    struct Case
    {
        const char* start;
        int count;
        const char* gateway;
        const char* mask;
        int verdict;
        const char* last;
    };
    const Case cases[] = {
        {"192.168.1.9", 2, "192.168.1.1", "255.255.255.0", 79, "192.168.1.10"},
        {"10.0.0.254", 3, "10.0.0.1", "255.255.0.0", 79, "10.0.1.0"},
        {"10.0.0.254", 3, "10.0.0.1", "255.255.255.0", 486, ""},  // would reach .255 and leave
        {"192.168.1.0", 1, "192.168.1.1", "255.255.255.0", 486, ""},  // the network address
        {"192.168.2.5", 1, "192.168.1.1", "255.255.255.0", 486, ""},  // another subnet
        {"192.168.01.5", 1, "192.168.1.1", "255.255.255.0", 486, ""}, // leading zero
        {"192.168.1.5", 1, "192.168.1.1", "255.0.255.0", 486, ""},    // not a mask
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        QStringList addresses;
        EXPECT_EQ(DeviceInfoFrame::CountAddresses(QString::fromLatin1(c.start), c.count, QString::fromLatin1(c.gateway),
                                                  QString::fromLatin1(c.mask), &addresses),
                  c.verdict);
        // Only the last address is compared: it shows both that the count includes the start
        // address and that the carry into the next octet works. Two addresses from .9 end at .10,
        // not .11.
        if (c.verdict == 79)
            EXPECT_EQ(addresses.last(), QString::fromLatin1(c.last));
    }
}

// ---- batches against the simulated devices ------------------------------------------------

class IdentityPages : public pagetest::PageSimSuite<10>
{
protected:
    // Faults and logs are wiped for each device so that a check for "nothing received" counts from
    // the start of its own test. Settings, names and addresses are not put back here, so a test
    // must not assume that a device is as it was at first.
    void SetUp() override
    {
        for (std::size_t i = 0; i < sim->count(); ++i) {
            sim->sim().clearFaults(sim->address(i));
            sim->sim().clearLog(sim->address(i));
        }
    }
    void TearDown() override
    {
        // The presenter is shared by all pages, and some tests install lambdas that capture their
        // local counter by reference. It has to go before a later test could call it with that
        // counter gone.
        DeviceInfoFrame::setConfirmPresenter(nullptr);
        PageSimSuite::TearDown();
    }
};

} // namespace

static void openChecked(DeviceInfoFrame& page, ToolBarFrame& toolBar)
{
    // Supplies this page's own user and password edits to the shared helper, so callers pass only
    // the page and its tool bar.
    pagetest::openChecked(page, toolBar, page.m_pEditUser, page.m_pEditPassword);
}

TEST_F(IdentityPages, ChangeDeviceBatchWritesOnlyTheTickedField)
{
    // Edition 1 with protocol 0, the web road; the override lasts until the end of the test.
    testutil::SettingsOverride road(1, 0);
    const QList<DeviceInfo*> devices = publish({0, 1});
    // Read before any batch, so that the final check can tell an untouched name from one
    // overwritten with the edit's text.
    const std::string oldName = state(1)["name"].asString();
    ToolBarFrame toolBar(nullptr);
    ChangeDevice page;
    page.SetToolBar(&toolBar);
    page.RefreshDeviceList();
    page.m_pEditUserName->setText(QStringLiteral("admin"));
    page.m_pEditPassWord->setText(QStringLiteral("admin123"));
    // The login is filled in but no row is checked, which leaves the missing selection as the only
    // reason for message 51. Messages are read with value(), which gives 0 for a missing entry, so
    // an absent message shows up as a mismatch and not as an access out of range.
    page.m_pBtnChange->click();
    EXPECT_EQ(m_messages.messages.value(0), 51);
    checkAll(page);
    // Rows are now checked but neither field is ticked, so the refusal moves on to 233.
    page.m_pBtnChange->click();
    EXPECT_EQ(m_messages.messages.value(1), 233);
    page.m_pCheckDeviceType->setChecked(true);
    // One byte over the limit of 32.
    page.m_pEditDeviceType->setText(QString(33, 'x'));
    page.m_pBtnChange->click();
    EXPECT_EQ(m_messages.messages.value(2), 490);
    EXPECT_FALSE(page.isBatchRunning());
    // The name ticked but left empty: refused, nothing reaches a device.
    page.m_pCheckDeviceName->setChecked(true);
    page.m_pEditDeviceName->clear();
    // The type is made valid again, so the empty name is all that is left to refuse.
    page.m_pEditDeviceType->setText(QStringLiteral("LOBBY-CAM"));
    for (int i = 0; i < 2; ++i)
        sim->sim().clearLog(sim->address(std::size_t(i)));
    // The logs were emptied just before this click, so the zero counts below belong to it alone.
    page.m_pBtnChange->click();
    EXPECT_EQ(m_messages.messages.value(3), ChangeDevice::EmptyTickedFieldText);
    EXPECT_FALSE(page.isBatchRunning());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(sim->sim().received(sim->address(std::size_t(i))).size(), 0u) << i;
    page.m_pCheckDeviceName->setChecked(false);
    // Only the type is ticked: the name edit's text goes nowhere.
    page.m_pEditDeviceType->setText(QStringLiteral("LOBBY-CAM"));
    page.m_pEditDeviceName->setText(QStringLiteral("ignored"));
    page.m_pBtnChange->click();
    // Asserted, not just expected: without a running batch the wait below would have nothing to
    // wait for.
    ASSERT_TRUE(page.isBatchRunning());
    EXPECT_FALSE(page.m_pBtnChange->isEnabled());
    ASSERT_TRUE(waitForEnd(page, 20000));
    // Delivers what the end of the batch has posted to this thread before the button and the cells
    // are looked at.
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.m_pBtnChange->isEnabled());
    for (int i = 0; i < 2; ++i) {
        // Both devices must have accepted the change, the cell must show the text of that same
        // slot, and the simulated device must hold the new type; each of the three could be wrong
        // alone.
        EXPECT_EQ(devices[i]->familyStatusAt(kChangeDeviceSlot), ChangeDeviceTask::Accepted);
        EXPECT_EQ(statusCell(page, devices[i]), devices[i]->statusText(kChangeDeviceSlot));
        EXPECT_EQ(state(i)["model"].asString(), "LOBBY-CAM");
    }
    EXPECT_EQ(state(1)["name"].asString(), oldName);
}

// Set runs Query's checks first, then answers "not supported" without a session.
TEST_F(IdentityPages, DeveloperSetChecksLikeQueryBeforeAnsweringNotSupported)
{
    testutil::SettingsOverride road(1, 0);
    const QList<DeviceInfo*> devices = publish({2});
    DeveloperPage page;
    page.RefreshDeviceList();
    // The rows follow the order of the checks: selection, then password, then the final answer.
    // The first row carries a good password and the second a checked device, so each fails for one
    // reason only.
    struct Case
    {
        const char* name;
        bool checked;
        const char* password;
        int message;
    };
    const Case cases[] = {
        {"nothing checked", false, "admin123", 51},
        {"empty password", true, "", 221},
        {"checks passed", true, "admin123", DeveloperPage::NotSupportedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_messages.messages.clear();
        // One page serves all rows, so the header's check state and the rows' check states are
        // both reset. Otherwise the selection of an earlier row would carry over into the next.
        page.tableView()->updateHeadCheckStateToDelgate(Qt::Unchecked);
        page.tableView()->updateHeadCheckStateToModel(Qt::Unchecked);
        if (c.checked)
            checkAll(page);
        page.m_pEditUsername->setText(QStringLiteral("admin"));
        page.m_pEditPassword->setText(QString::fromLatin1(c.password));
        page.m_pBtnSet->click();
        // Compared as a whole list: exactly one message per click, so a failed check must not be
        // followed by "not supported" as well.
        EXPECT_EQ(m_messages.messages, QVector<int>{c.message});
        EXPECT_FALSE(page.isBatchRunning());
        EXPECT_FALSE(devices[0]->isBusy());
        EXPECT_TRUE(sim->receivedPaths(sim->address(2)).empty());
    }
}

TEST_F(IdentityPages, DeveloperPageShowsTheSwitchesAndSetStartsNothing)
{
    testutil::SettingsOverride road(1, 0);
    // The two devices get opposite switches, and within each device the two values differ. Swapped
    // columns or swapped rows therefore cannot pass unnoticed.
    sim->sim().patch(sim->address(2), std::string(R"({"settings":{"DeveloperMode":{"telnet_switch":true,"export_disk_switch":false}}})"));
    sim->sim().patch(sim->address(3), std::string(R"({"settings":{"DeveloperMode":{"telnet_switch":false,"export_disk_switch":true}}})"));
    const QList<DeviceInfo*> devices = publish({2, 3});
    ToolBarFrame toolBar(nullptr);
    DeveloperPage page;
    page.SetToolBar(&toolBar);
    page.RefreshDeviceList();
    checkAll(page);
    page.m_pEditUsername->setText(QStringLiteral("admin"));
    page.m_pEditPassword->setText(QStringLiteral("admin123"));
    // Set: at once "not supported", no session, nothing sent.
    page.m_pBtnSet->click();
    // The same login and selection serve the query below, which does run; that rules out bad input
    // as the reason why Set starts nothing.
    EXPECT_EQ(m_messages.messages, QVector<int>{DeveloperPage::NotSupportedText});
    EXPECT_FALSE(page.isBatchRunning());
    EXPECT_FALSE(devices[0]->isBusy());
    EXPECT_TRUE(sim->receivedPaths(sim->address(2)).empty());

    page.m_pBtnQuery->click();
    ASSERT_TRUE(waitForEnd(page, 20000));
    QCoreApplication::processEvents();
    CheckBoxTableModel* m = page.model();
    const char* telnet[] = {"true", "false"};
    const char* exportDisk[] = {"false", "true"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(devices[i]->status.load(), DeveloperModeTask::Queried);
        // The row is looked up by device, so the check does not depend on the order in which the
        // table lists them. Column 6 holds the telnet switch and column 7 the disk export switch.
        const int row = m->rowOf(devices[i]);
        EXPECT_EQ(m->data(m->index(row, 6)).toString(), QString::fromLatin1(telnet[i]));
        EXPECT_EQ(m->data(m->index(row, 7)).toString(), QString::fromLatin1(exportDisk[i]));
    }
    // A language change refills both choices with two items, the second chosen.
    QEvent languageChanged(QEvent::Type(1005));
    QCoreApplication::sendEvent(&page, &languageChanged);
    for (QComboBox* combo : {page.m_pComTelnet, page.m_pComLog}) {
        EXPECT_EQ(combo->count(), 2);
        EXPECT_EQ(combo->currentIndex(), 1);
    }
}

TEST_F(IdentityPages, DeviceInformationBatchesOnTheLibraryRoad)
{
    // Protocol 1 is the library road. One page and the same three devices go through Set, PTZ
    // defaults, factory defaults and Modify in turn, so each step starts from what the one before
    // has left.
    testutil::SettingsOverride road(1, 1);
    const QList<DeviceInfo*> devices = publish({4, 5, 6});
    ToolBarFrame toolBar(nullptr);
    DeviceInfoFrame page;
    page.SetToolBar(&toolBar);
    page.RefreshDeviceList();
    EXPECT_EQ(page.m_pStackWidget->currentIndex(), 0);
    checkAll(page);
    page.m_pEditUser->setText(QStringLiteral("admin"));
    page.m_pEditPassword->setText(QStringLiteral("admin123"));

    // Set: the device name alone.
    for (int i = 0; i < FieldCount; ++i)
        page.m_factoryChecks[i]->setChecked(i == DeviceName);
    page.m_factoryEdits[DeviceName]->setText(QStringLiteral("Lobby"));
    page.m_pBtnSet->click();
    ASSERT_TRUE(waitForEnd(page, 20000));
    for (int i = 0; i < 3; ++i) {
        // On this road 5 is the status of an operation that the device has carried out.
        EXPECT_EQ(devices[i]->status.load(), 5);
        EXPECT_EQ(state(4 + i)["name"].asString(), "Lobby");
        // The block recorded by each device is compared with the page's own, byte for byte as hex
        // text, so the check covers the whole block and not just the name.
        EXPECT_EQ(state(4 + i)["lib"]["factoryBlock"].asString(), page.deviceInfoBlock().toHex().toStdString());
    }

    // PTZ defaults.
    page.m_pBtnPTZDefault->click();
    ASSERT_TRUE(waitForEnd(page, 20000));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(state(4 + i)["settings"]["PTZ"]["defaultsRestored"].asInt(), 1);

    // Factory defaults: Cancel starts nothing; OK starts the batch.
    int asked = 0;
    // Stands in for the dialog: it checks which question is asked, counts it and returns false,
    // the answer for Cancel.
    DeviceInfoFrame::setConfirmPresenter([&](QWidget*, int text) {
        EXPECT_EQ(text, DeviceInfoFrame::ConfirmDefaultsText);
        ++asked;
        return false;
    });
    // Set and PTZ defaults have already talked to these devices, so the logs must be emptied
    // before an empty one can prove that Cancel sent nothing.
    for (int i = 0; i < 3; ++i)
        sim->sim().clearLog(sim->address(std::size_t(4 + i)));
    page.m_pBtnDefault->click();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(page.isBatchRunning());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(sim->receivedPaths(sim->address(std::size_t(4 + i)), "ktnet").empty());
    // Counts the question and answers OK in one expression, since the incremented count is above
    // zero.
    DeviceInfoFrame::setConfirmPresenter([&](QWidget*, int) { return ++asked > 0; });
    page.m_pBtnDefault->click();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(page.isBatchRunning());
    ASSERT_TRUE(waitForEnd(page, 20000));
    // The end of the batch is not taken as the end of the restore, which continues in a pool task;
    // the status is therefore polled with a limit of its own.
    ASSERT_TRUE(testutil::waitFor([&] { return devices[0]->status.load() != 0; }, 10000));
    for (DeviceInfo* d : devices) {
        // The result of the wait is not used: if the time runs out, the status check on the next
        // line reports it.
        testutil::waitFor([d] { return !d->isBusy() && d->status.load() != 0; }, 10000);
        EXPECT_EQ(d->status.load(), 5) << "the restore ran";
    }

    // Modify: consecutive addresses inside the subnet; the web port stays.
    const std::string first = sim->address(4);
    const std::string block = first.substr(0, first.find('.', 4));
    // Kept for comparison, because Modify on the library road changes the address and the media
    // port and must leave the web port alone.
    const int webPorts[] = {devices[0]->webPort(), devices[1]->webPort(), devices[2]->webPort()};
    page.m_pEditStartIP->setText(QString::fromStdString(block + ".255.253"));
    page.m_pEditMediaPort->setText(QString::number(devices[0]->mediaPort()));
    page.m_pEditGateway->setText(QString::fromStdString(block + ".0.1"));
    page.m_pEditNetmask->setText(QStringLiteral("255.255.0.0"));
    page.m_pBtnModify->click();
    EXPECT_EQ(m_messages.messages.value(0), DeviceInfoFrame::LeavesSubnetText) << "253, 254 and the broadcast";
    EXPECT_FALSE(page.isBatchRunning());
    // Three addresses from here run .250.254, .250.255 and .251.0. The last two look like special
    // addresses but are ordinary hosts under a 16-bit mask.
    page.m_pEditStartIP->setText(QString::fromStdString(block + ".250.254"));
    page.m_pBtnModify->click();
    ASSERT_TRUE(waitForEnd(page, 20000));
    const char* moved[] = {".250.254", ".250.255", ".251.0"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(devices[i]->status.load(), 5);
        EXPECT_EQ(devices[i]->ip().toStdString(), block + moved[i]);
        EXPECT_EQ(devices[i]->webPort(), webPorts[i]);
        // Looking the device up by its new address and comparing the MAC proves that each row got
        // its own address, in list order, and that none were exchanged.
        EXPECT_EQ(sim->sim().device(block + moved[i])["mac"].asString(), devices[i]->mac().toStdString());
    }
}

// The network grid's port field: its label, the value a click copies into it
// and the port a Modify changes are the same port on either road.
TEST_F(IdentityPages, DeviceInformationPortFieldIsThePortItsLabelNames)
{
    // With numbered texts a label can be compared by its text number instead of by wording.
    ASSERT_TRUE(testutil::loadNumberedLanguage({}, 640));
    // The web road's change needs the wrapper search's keys (devices moved by
    // an earlier test are not found again, so the count is not asked).
    sim->addWrapperKeys();
    // Ties together the road, the label's text number and which of the two ports the field stands
    // for. Each row has its own device, so one change cannot affect the other.
    struct Case
    {
        const char* name;
        int protocol;
        int device;
        int label;
        bool webPort;
        int changed; // the road's status of a change the device took
    };
    const Case cases[] = {
        {"library road: the media port", 1, 8, 33, false, 5},
        {"web road: the web port", 0, 9, 42, true, 61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::SettingsOverride road(13, c.protocol);
        // The device as the road's own search lists it.
        auto* d = new DeviceInfo;
        // The origin and the empty or filled device id are what distinguish the two kinds of
        // search result: only the web road's record must end up with an id, which is asserted
        // below.
        d->origin = c.webPort ? 1 : 0;
        const SearchDevRsp record = sim->record(std::size_t(c.device));
        d->setSearchResult(&record, std::string(), false);
        DeviceInfoMng::GetInstance()->replaceLanList({d});
        ASSERT_EQ(d->devId().isEmpty(), !c.webPort);
        // Both ports are read from the device before the change, to serve as the expected click
        // value and as the value of the port that must not move.
        const int media = state(c.device)["lib"]["mediaPort"].asInt();
        const int web = state(c.device)["webPort"].asInt();
        // If the two ports were equal, a field showing the wrong one would still pass.
        ASSERT_NE(media, web);
        ToolBarFrame toolBar(nullptr);
        DeviceInfoFrame page;
        openChecked(page, toolBar);
        EXPECT_EQ(page.m_pLabelMediaPort->text(), testutil::numberedText(c.label));
        // The index comes from the sort proxy because the view sits on the proxy and its clicks
        // carry proxy indexes.
        page.onClickTableView(page.model()->sortProxy()->index(0, 2));
        EXPECT_EQ(page.m_pEditMediaPort->text(), QString::number(c.webPort ? web : media));

        // The simulated device really moves to this port, so a free one is asked for instead of a
        // fixed number.
        const int moved = testutil::LibSim::freePort();
        const std::string address = sim->address(std::size_t(c.device));
        const std::string block = address.substr(0, address.find('.', 4));
        // The device's present address is entered again, so the port is the only thing that
        // changes.
        page.m_pEditStartIP->setText(QString::fromStdString(address));
        page.m_pEditMediaPort->setText(QString::number(moved));
        page.m_pEditGateway->setText(QString::fromStdString(block + ".0.1"));
        page.m_pEditNetmask->setText(QStringLiteral("255.255.0.0"));
        page.m_pBtnModify->click();
        ASSERT_TRUE(waitForEnd(page, 20000));
        EXPECT_EQ(d->status.load(), c.changed);
        // Both ports are checked on either road: one must have the new value and the other its old
        // one. On the library road the media port moves and the web port stays.
        EXPECT_EQ(state(c.device)["webPort"].asInt(), c.webPort ? moved : web);
        EXPECT_EQ(state(c.device)["lib"]["mediaPort"].asInt(), c.webPort ? media : moved);
        // The list is emptied before the next row adds its own device, and the device of this row
        // is not used afterwards.
        DeviceInfoMng::GetInstance()->replaceLanList({});
    }
}

// A restore that never reports: the session stays open and nobody hears.
void silentRestore(DeviceInfo*) {}

// Default reports its session finished as soon as it opens, while the restore
// goes on in a pool task: the row ends with the restore's own status, and a
// restore that never ends is ended by the no-progress bound, not left at
// "connected".
TEST_F(IdentityPages, DeviceInformationDefaultEndsWithTheRestoresOwnStatus)
{
    testutil::SettingsOverride road(13, 1);
    // The limit is shared by all pages, so the old value is kept and put back at the end. Three
    // seconds is well inside the 20 seconds that waitForEnd allows, so the page's limit ends the
    // silent restore before the test's own wait gives up.
    const int timeout = OperationPage::deviceTimeoutMs.load();
    OperationPage::deviceTimeoutMs.store(3000);
    DeviceInfoFrame::setConfirmPresenter([](QWidget*, int) { return true; });
    struct Case
    {
        const char* name;
        int device;
        DeviceTaskBody body; // nullptr: the real restore
        int status;
        int restoresSent;
    };
    // The first row must end with the restore's status and exactly one restore command. In the
    // second the replaced body sends nothing, so no command is seen and the page's own no-answer
    // status ends the row.
    const Case cases[] = {
        {"the restore ends", 2, nullptr, 5, 1},
        {"the restore never reports", 3, &silentRestore, OperationPage::NoAnswerStatus, 0},
    };
    // Fetched before anything is installed, so both the first row and the cleanup can put the real
    // restore back.
    const DeviceTaskBody realRestore = DeviceTaskBodies::task(DeviceTask::RestoreFactoryDefaults);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceTaskBodies::install(DeviceTask::RestoreFactoryDefaults, c.body ? c.body : realRestore);
        sim->sim().clearLog(sim->address(std::size_t(c.device)));
        DeviceInfo* d = publish({c.device}).first();
        ToolBarFrame toolBar(nullptr);
        DeviceInfoFrame page;
        openChecked(page, toolBar);
        // The presenter answers OK at once, so the batch must already be running when the click
        // returns.
        page.m_pBtnDefault->click();
        ASSERT_TRUE(page.isBatchRunning());
        ASSERT_TRUE(waitForEnd(page, 20000));
        EXPECT_EQ(d->status.load(), c.status);
        // The cell is compared as well, since a row could still show "connected" although the
        // stored status has moved on.
        EXPECT_EQ(statusCell(page, d), d->statusText(0));
        const std::vector<std::string> sent = sim->receivedPaths(sim->address(std::size_t(c.device)), "ktnet");
        EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string("restore")), c.restoresSent);
        // The silent restore leaves its session open, so the device is still busy after the row
        // has ended. It is logged out before the list lets go of it.
        if (d->isBusy())
            d->logoutDevice(__LINE__);
        DeviceInfoMng::GetInstance()->replaceLanList({});
    }
    DeviceTaskBodies::install(DeviceTask::RestoreFactoryDefaults, realRestore);
    OperationPage::deviceTimeoutMs.store(timeout);
}

// Set, Default and PTZ default exist on the device library's road only: on
// the web road each is refused with a message before anything is sent.
TEST_F(IdentityPages, DeviceInformationLibraryOperationsAreRefusedOnTheWebRoad)
{
    testutil::SettingsOverride road(13, 0);
    publish({7});
    int asked = 0;
    // Would answer OK if asked, so a question put before the refusal is counted and could not hide
    // behind a Cancel.
    DeviceInfoFrame::setConfirmPresenter([&](QWidget*, int) { return ++asked > 0; });
    ToolBarFrame toolBar(nullptr);
    DeviceInfoFrame page;
    openChecked(page, toolBar);
    // A valid name in the only ticked field keeps Set from being refused for its factory fields;
    // the road is left as the only reason.
    page.m_factoryEdits[DeviceName]->setText(QStringLiteral("Lobby"));
    for (int i = 0; i < FieldCount; ++i)
        page.m_factoryChecks[i]->setChecked(i == DeviceName);
    const QList<QPushButton*> buttons = {page.m_pBtnSet, page.m_pBtnDefault, page.m_pBtnPTZDefault};
    for (QPushButton* button : buttons) {
        SCOPED_TRACE(button->objectName().toStdString());
        m_messages.messages.clear();
        button->click();
        EXPECT_EQ(m_messages.messages, QVector<int>{DeviceInfoFrame::NeedsOldProtocolText});
        EXPECT_FALSE(page.isBatchRunning());
        // Counts everything the device has received, logins included, not only library commands.
        EXPECT_EQ(sim->sim().received(sim->address(7)).size(), 0u) << "the device was spoken to";
    }
    EXPECT_EQ(asked, 0) << "no question before a refusal";
}

TEST_F(IdentityPages, SearchFromTheInformationPageNeverFreesADeviceStillInUse)
{
    testutil::SettingsOverride road(1, 1);
    const QList<DeviceInfo*> devices = publish({7});
    ToolBarFrame toolBar(nullptr);
    QSignalSpy searches(&toolBar, &ToolBarFrame::SearchRequest);
    DeviceInfoFrame page;
    page.SetToolBar(&toolBar);
    page.RefreshDeviceList();
    // A task of another page still holds the device.
    const DevicePtr held(devices.first());
    // The click must do three things at once: pass the request on through the tool bar, lock the
    // controls and empty the table.
    page.m_pBtnSearch->click();
    EXPECT_EQ(searches.count(), 1);
    EXPECT_FALSE(page.m_pBtnModify->isEnabled());
    EXPECT_EQ(page.model()->rowCount(), 0);
    // Deferred deletions normally wait for the event loop. Forcing them here means that a device
    // already scheduled for deletion would be gone before the checks below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->isRetired());
    // Reads the object's own data, which goes further than the pointer test: the held device must
    // still be intact and know its address, even though it is retired.
    EXPECT_EQ(held->ip().toStdString(), sim->address(7));
    // The round's end brings the controls back.
    page.RefreshDeviceList();
    EXPECT_TRUE(page.m_pBtnModify->isEnabled());
}

TEST(DeviceInfoForm, Edition22ShowsOnlyNtpAndTheDefaultPasswordChangeLeavesTheEdits)
{
    // Edition 0 stands for the ordinary form, at stack index 0; edition 22 switches to index 1.
    // The factory boxes start ticked in both.
    for (const int edition : {0, 22}) {
        SCOPED_TRACE(edition);
        testutil::SettingsOverride settings(edition, 1);
        DeviceInfoFrame page;
        EXPECT_EQ(page.m_pStackWidget->currentIndex(), edition == 22 ? 1 : 0);
        for (QCheckBox* check : page.m_factoryChecks)
            EXPECT_TRUE(check->isChecked());
        page.m_pEditPassword->setText(QStringLiteral("typed"));
        page.m_pEditPassword_2->setText(QStringLiteral("typed2"));
        // An application event delivered directly, so the edits can be checked straight after it.
        // Both password edits are filled first and tested in both editions, whichever form is
        // showing, because what has been typed must survive the event.
        QEvent changed(QEvent::Type(1028));
        QCoreApplication::sendEvent(&page, &changed);
        EXPECT_EQ(page.m_pEditPassword->text(), QStringLiteral("typed"));
        EXPECT_EQ(page.m_pEditPassword_2->text(), QStringLiteral("typed2"));
    }
}
