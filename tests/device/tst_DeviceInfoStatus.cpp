// Status writes by operation family, forwarding to the upgrade manager and
// the video-format record, status texts and the other table texts.
#include "device/DeviceEvents.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "device/DeviceStatus.h"
#include "device/EventTables.h"
#include "support/NumberedLanguage.h"
#include "support/SettingsOverride.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QStringList>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

using testutil::numberedText;

// Sends status codes through a device and checks where they arrive: in the current status, in the
// family slots of the running operation and at the upgrade and video-format listeners. Operation
// and listeners must be set before setStatus, which uses them during the call. setStatusFields
// only stores, and the two forward members then pass the stored code on as a separate step. Most
// texts are checked by number against a test language loaded for the suite, so the wording does
// not matter. Later tests cover texts from the search record, page notification, upgrade events,
// debug output and the shipped English texts.
struct DeviceDeleter
{
    void operator()(DeviceInfo* d) const { delete d; }
};
using DeviceHolder = std::unique_ptr<DeviceInfo, DeviceDeleter>;

class DeviceStatusTest : public ::testing::Test
{
protected:
    // Runs once for this suite and once more for each suite of a derived fixture. Texts 314 and
    // 323 get wording with a placeholder because the countdown test needs something to fill in.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(testutil::loadNumberedLanguage({{314, QStringLiteral("restart in %1 s")},
                                                    {323, QStringLiteral("%1 s left")}},
                                                   800));
    }
    // The fixture is rebuilt for each test, so statuses and listeners set by one test cannot reach
    // the next.
    DeviceHolder device{new DeviceInfo};
};

// Family slots each operation writes (slot numbers 1..14).
const std::map<int, std::set<int>>& expectedFamilies()
{
    // An operation that is missing here writes no family slot, and the lookup below turns it into
    // an empty set. Operation 22 is the one that writes two slots, 9 and 1.
    static const std::map<int, std::set<int>> table = {
        {0, {10}}, {1, {12}}, {5, {5}}, {6, {5}}, {8, {10}}, {9, {10}}, {13, {2}},
        {14, {11}}, {15, {11}}, {16, {11}}, {17, {7}}, {18, {7}}, {19, {9}}, {20, {6}},
        {21, {8}}, {22, {9, 1}}, {23, {1}}, {26, {13}}, {27, {13}}, {29, {13}},
        {31, {14}}, {32, {14}}, {33, {14}},
    };
    return table;
}

TEST_F(DeviceStatusTest, EveryOperationWritesCurrentStatusAndOnlyItsFamilies)
{
    // The range runs past both ends of the table: -1, 34 and 35 belong to no family and may change
    // only the current status.
    for (int op = -1; op <= 35; ++op) {
        // A new device for each operation keeps slots written in an earlier round from hiding a
        // missing or stray write.
        DeviceHolder d(new DeviceInfo);
        d->operation = op;
        d->setStatus(5);
        EXPECT_EQ(d->status.load(), 5) << "operation " << op;
        const auto it = expectedFamilies().find(op);
        const std::set<int> expected = it == expectedFamilies().end() ? std::set<int>() : it->second;
        // All 14 slots are read, not just the expected ones. A slot outside the set must still
        // hold -1, the unset value.
        for (int slot = 1; slot <= 14; ++slot)
            EXPECT_EQ(d->familyStatusAt(slot), expected.count(slot) ? 5 : -1)
                << "operation " << op << " slot " << slot;
    }
}

TEST_F(DeviceStatusTest, FreshDeviceShowsNothingAnywhere)
{
    EXPECT_EQ(device->status.load(), -1);
    // -1 and 15 lie just outside the family slots. The number query answers -1 there, and the text
    // query falls back to the current status, which has no text yet.
    for (int slot = -1; slot <= 15; ++slot) {
        EXPECT_EQ(device->familyStatusAt(slot), -1) << slot;
        EXPECT_TRUE(device->statusText(slot).isEmpty()) << slot;
    }
    for (int kind = 0; kind < DeviceInfo::PageSlotCount; ++kind) {
        EXPECT_EQ(device->pageSlot(kind).checkState, 0) << kind;
        EXPECT_EQ(device->pageSlot(kind).page.load(), nullptr) << kind;
    }
    EXPECT_EQ(device->httpsCheck, 0);
    EXPECT_EQ(device->uploadPercent.load(), -1);
    EXPECT_EQ(device->autoUpgradePercent.load(), -1);
    // The video-format text is not empty on a new device: it starts as language text 317.
    EXPECT_EQ(device->videoFormatText.get(), numberedText(317));
    EXPECT_FALSE(device->isBusy());
}

TEST_F(DeviceStatusTest, SessionRefusedOnPasswordChangeShowsInItsTableAndTheCurrentOne)
{
    device->operation = OperationReboot;
    device->setStatus(38);
    // The reboot result is already stored when the operation changes, so the second status
    // replaces the current one, while the reboot slot keeps 38 and its text 225.
    device->operation = OperationChangePassword;
    device->setStatus(3);
    EXPECT_EQ(device->statusText(DeviceStatusTable::SlotChangePassword), numberedText(18));
    EXPECT_EQ(device->statusText(DeviceStatusTable::SlotCurrent), numberedText(18));
    EXPECT_EQ(device->statusText(DeviceStatusTable::SlotReboot), numberedText(225));
    // None of these numbers is a family slot, so the text comes from the current status 3, which
    // is text 18.
    for (int slot : {0, 15, -1})
        EXPECT_EQ(device->statusText(slot), numberedText(18)) << slot;
}

TEST_F(DeviceStatusTest, RecoveryRebootShowsInRecoveryAndChangeDeviceTables)
{
    device->operation = OperationRecoveryReboot;
    device->setStatus(38);
    EXPECT_EQ(device->statusText(DeviceStatusTable::SlotRecovery), numberedText(225));
    EXPECT_EQ(device->statusText(DeviceStatusTable::SlotChangeDevice), numberedText(225));
    // This writes the named slot directly, whatever operation is set, so the recovery text moves
    // on to that of status 4.
    device->setFamilyStatus(DeviceStatusTable::SlotRecovery, 4);
    EXPECT_EQ(device->statusText(DeviceStatusTable::SlotRecovery), numberedText(19));
}

struct TextCase
{
    int status;
    int textNumber; // -1: empty text
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second Test base
// beside the one from DeviceStatusTest.
class StatusTexts : public DeviceStatusTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(StatusTexts, MapsStatusToItsLanguageText)
{
    const TextCase c = GetParam();
    // The status is written directly and not through setStatus, so no family slot or listener
    // takes part.
    device->status = c.status;
    EXPECT_EQ(device->statusText(0), c.textNumber < 0 ? QString() : numberedText(c.textNumber))
        << "status " << c.status;
}

// The mapping is no fixed offset: 15 gives text 30, but 16 gives 313 and 17 gives 24. Several
// statuses share a text, as 75, 76 and 78 share 292. Gaps such as 79 and 101, and numbers far
// outside such as 1000, give an empty text. Statuses 12, 18, 89 and 91 put a number into their
// text and are tested separately.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusTexts,
    ::testing::Values(TextCase{-1, -1}, TextCase{0, 15}, TextCase{1, 16}, TextCase{11, 26},
                      TextCase{13, 28}, TextCase{15, 30}, TextCase{16, 313}, TextCase{17, 24},
                      TextCase{19, 315}, TextCase{20, 120}, TextCase{23, 123}, TextCase{24, 139},
                      TextCase{26, 161}, TextCase{28, 185}, TextCase{34, 205}, TextCase{35, 76},
                      TextCase{36, 224}, TextCase{37, 75}, TextCase{39, 229}, TextCase{41, 231},
                      TextCase{42, 232}, TextCase{43, 236}, TextCase{44, 247}, TextCase{45, 246},
                      TextCase{46, 139}, TextCase{48, 78}, TextCase{50, 77}, TextCase{51, 245},
                      TextCase{52, 249}, TextCase{60, 257}, TextCase{61, 262}, TextCase{73, 274},
                      TextCase{74, 279}, TextCase{75, 292}, TextCase{76, 292}, TextCase{77, 293},
                      TextCase{78, 292}, TextCase{79, -1}, TextCase{81, -1}, TextCase{82, 291},
                      TextCase{83, 303}, TextCase{84, 306}, TextCase{85, 324}, TextCase{86, 320},
                      TextCase{88, 322}, TextCase{90, 320}, TextCase{92, 324}, TextCase{93, 427},
                      TextCase{94, 570}, TextCase{95, 571}, TextCase{96, 665}, TextCase{97, 666},
                      TextCase{98, 667}, TextCase{99, 668}, TextCase{100, 671}, TextCase{101, -1},
                      TextCase{1000, -1}));

TEST_F(DeviceStatusTest, UploadStatusAppendsThePercent)
{
    device->status = 12;
    device->uploadPercent = 7;
    // The percent follows text 27 as bare digits, without padding or a percent sign.
    EXPECT_EQ(device->statusText(0), numberedText(27) + QStringLiteral("7"));
}

TEST_F(DeviceStatusTest, CountdownStatusesFillInTheSeconds)
{
    // One countdown value serves three statuses: 18 puts it into text 314, while 89 and 91 share
    // text 323.
    device->countdownSeconds = 300;
    device->status = 18;
    EXPECT_EQ(device->statusText(0), QStringLiteral("restart in 300 s"));
    for (int status : {89, 91}) {
        device->status = status;
        EXPECT_EQ(device->statusText(0), QStringLiteral("300 s left")) << status;
    }
}

// Records what the device forwards.
class RecordingUpgradeManager final : public DeviceUpgradeListener
{
public:
    void onDeviceUploadFinished(DeviceInfo* d) override { calls.push_back({d, -1}); }
    void onDeviceUpgradeFailed(DeviceInfo* d, int reason) override { calls.push_back({d, reason}); }
    std::vector<std::pair<DeviceInfo*, int>> calls; // reason -1: upload finished
};

// Keeps each reason in a list instead of a flag, so a test can tell one call from two.
class RecordingFailRecord final : public DeviceFailRecord
{
public:
    void fail(int reason) override { reasons.push_back(reason); }
    std::vector<int> reasons;
};

// reason is compared only when called is true, so the 0 in the other rows carries no meaning.
struct UpgradeCase
{
    int code;
    bool called;
    int reason; // -1: onDeviceUploadFinished
};

class UpgradeForwarding : public DeviceStatusTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(UpgradeForwarding, PassesUploadOutcomesToTheManager)
{
    const UpgradeCase c = GetParam();
    RecordingUpgradeManager manager;
    device->operation = OperationManualUpgrade;
    // The manager has to be attached before setStatus, because the forwarding happens inside that
    // call.
    device->upgradeManager = &manager;
    device->setStatus(c.code);
    // ASSERT ends the test when the number of calls is wrong, before calls[0] could be read from
    // an empty vector.
    ASSERT_EQ(manager.calls.size(), c.called ? 1u : 0u) << "code " << c.code;
    if (c.called) {
        EXPECT_EQ(manager.calls[0].first, device.get());
        EXPECT_EQ(manager.calls[0].second, c.reason);
    }
    // The slot takes the code whether or not the manager was told, including the reset value -1.
    EXPECT_EQ(device->familyStatusAt(DeviceStatusTable::SlotUpgrade), c.code);
}

// Code 8 is the finished upload. The failure codes are translated and not simply passed on: 1
// becomes reason 7, 2 becomes 14 and 13 becomes 12, while 9, 10 and 11 keep their number. Code 12
// is the upload progress status, not an outcome, so it calls nothing.
INSTANTIATE_TEST_SUITE_P(Table, UpgradeForwarding,
                         ::testing::Values(UpgradeCase{8, true, -1}, UpgradeCase{1, true, 7},
                                           UpgradeCase{2, true, 14}, UpgradeCase{3, true, 15},
                                           UpgradeCase{7, true, 8}, UpgradeCase{9, true, 9},
                                           UpgradeCase{10, true, 10}, UpgradeCase{11, true, 11},
                                           UpgradeCase{13, true, 12}, UpgradeCase{12, false, 0},
                                           UpgradeCase{4, false, 0}, UpgradeCase{16, false, 0},
                                           UpgradeCase{-1, false, 0}));

TEST_F(DeviceStatusTest, UploadResultWithoutManagerChangesOnlyTheTwoFields)
{
    RecordingFailRecord record;
    // No manager is attached, so setStatus has to cope with a null one. The record is attached to
    // show that an upgrade code does not reach it.
    device->videoFormatRecord = &record;
    device->operation = OperationManualUpgrade;
    device->setStatus(8);
    EXPECT_EQ(device->status.load(), 8);
    EXPECT_EQ(device->familyStatusAt(DeviceStatusTable::SlotUpgrade), 8);
    EXPECT_TRUE(record.reasons.empty());
}

TEST_F(DeviceStatusTest, VideoFormatFailuresMarkTheRecordOnce)
{
    struct Case { int op; int code; bool fails; };
    // Only operations 31 to 33 can mark the record: code 86 fails under 32 but does nothing under
    // 21. Within those operations 0 and 87 are not failures. The record gets reason 0, whatever
    // code was reported.
    const Case cases[] = {
        {32, 86, true}, {31, 3, true}, {33, 88, true}, {33, 0, false},
        {32, 87, false}, {21, 86, false}, {1, 3, false},
    };
    for (const Case& c : cases) {
        RecordingFailRecord record;
        RecordingUpgradeManager manager;
        DeviceHolder d(new DeviceInfo);
        d->videoFormatRecord = &record;
        d->operation = c.op;
        d->setStatus(c.code);
        // Comparing the whole list means that a second call for the same status fails the test
        // too.
        EXPECT_EQ(record.reasons, c.fails ? std::vector<int>{0} : std::vector<int>{})
            << "op " << c.op << " code " << c.code;
    }
}

TEST_F(DeviceStatusTest, ForwardingMembersReadTheirFamilySlot)
{
    RecordingUpgradeManager manager;
    RecordingFailRecord record;
    device->upgradeManager = &manager;
    device->videoFormatRecord = &record;
    device->operation = OperationManualUpgrade;
    // This is the storing half of setStatus, so the manager must hear nothing until the forward
    // member is called.
    device->setStatusFields(8);
    EXPECT_TRUE(manager.calls.empty());
    // The call takes no code: it reads the 8 that was stored in the upgrade family slot.
    device->forwardUpgradeStatus();
    ASSERT_EQ(manager.calls.size(), 1u);
    EXPECT_EQ(manager.calls[0].second, -1);

    device->operation = OperationVideoFormatReset;
    device->setStatusFields(88);
    device->forwardVideoFormatStatus();
    EXPECT_EQ(record.reasons, std::vector<int>{0});
    // The slot now holds -1, so forwarding it must leave the record with its single earlier entry.
    device->setStatusFields(-1); // the reset forwards nothing
    device->forwardVideoFormatStatus();
    EXPECT_EQ(record.reasons.size(), 1u);
}

TEST_F(DeviceStatusTest, ResetOfTheLanListClearsBothFamiliesOfOperation22)
{
    // Raw pointers are used here, unlike in the other tests, because both devices are handed to
    // the manager's list and the test does not delete them itself.
    DeviceInfo* a = new DeviceInfo;
    DeviceInfo* b = new DeviceInfo;
    a->operation = OperationRecoveryReboot;
    a->setStatus(38);
    // This slot does not belong to the recovery reboot, so its 35 must survive the reset.
    a->setFamilyStatus(DeviceStatusTable::SlotReboot, 35);
    b->operation = 99; // outside the operations: only the current status
    b->setStatus(5);
    b->setFamilyStatus(DeviceStatusTable::SlotSearch, 5);
    DeviceInfoMng* mng = DeviceInfoMng::GetInstance();
    // GetInstance gives one manager for the whole program. The list is emptied before and after,
    // so that devices from one test do not turn up in another.
    mng->replaceLanList({});
    mng->setLanList({a, b});
    mng->resetAllOperationStatus();
    EXPECT_EQ(a->status.load(), -1);
    EXPECT_EQ(a->familyStatusAt(DeviceStatusTable::SlotRecovery), -1);
    EXPECT_EQ(a->familyStatusAt(DeviceStatusTable::SlotChangeDevice), -1);
    EXPECT_EQ(a->familyStatusAt(DeviceStatusTable::SlotReboot), 35);
    EXPECT_EQ(b->status.load(), -1);
    EXPECT_EQ(b->familyStatusAt(DeviceStatusTable::SlotSearch), 5);
    mng->replaceLanList({});
}

TEST_F(DeviceStatusTest, NetModeTexts)
{
    // Modes 0 to 4 have texts of their own. Anything else, here 5, -1 and 99, gets text 55.
    const std::pair<int, int> cases[] = {{0, 56}, {1, 57}, {2, 58}, {3, 187}, {4, 186}, {5, 55}, {-1, 55}, {99, 55}};
    for (const auto& c : cases) {
        device->record.update([&](SearchDevRsp& r) { r.netMode = c.first; });
        EXPECT_EQ(device->netModeText(), numberedText(c.second)) << c.first;
    }
}

TEST_F(DeviceStatusTest, BuildDateText)
{
    struct Case { int year; int month; int day; const char* text; };
    // Month and day are shown without a leading zero. Each limit is tried on both sides: month 12
    // and day 31 are shown, while 0, 13 and 32 give an empty text, as does year 0.
    const Case cases[] = {
        {2021, 3, 5, "2021-3-5"}, {2021, 12, 31, "2021-12-31"}, {2021, 13, 5, ""},
        {2021, 0, 5, ""}, {2021, 3, 0, ""}, {2021, 3, 32, ""}, {0, 3, 5, ""},
    };
    for (const Case& c : cases) {
        device->record.update([&](SearchDevRsp& r) {
            r.devDateYear = std::uint16_t(c.year);
            r.devDateMonth = std::uint8_t(c.month);
            r.devDateDay = std::uint8_t(c.day);
        });
        EXPECT_EQ(device->devDateText(), QString::fromLatin1(c.text)) << c.year << "/" << c.month << "/" << c.day;
    }
}

TEST_F(DeviceStatusTest, VersionMatchText)
{
    struct Case { const char* have; const char* want; int text; };
    // With either version empty there is nothing to compare, so no text is shown. The comparison
    // heeds case: V1.2.3a against V1.2.3A is a mismatch, text 146, and equal texts give 145.
    const Case cases[] = {
        {"", "V1", -1}, {"V1", "", -1}, {"V1.2.3", "V1.2.3", 145}, {"V1.2.3a", "V1.2.3A", 146},
    };
    for (const Case& c : cases) {
        device->deviceVersion = QString::fromLatin1(c.have);
        device->expectedVersion = QString::fromLatin1(c.want);
        EXPECT_EQ(device->versionMatchText(), c.text < 0 ? QString() : numberedText(c.text))
            << c.have << " / " << c.want;
    }
}

TEST_F(DeviceStatusTest, P2pIdMustStartWithAnAsciiLetterOrDigit)
{
    struct Case { QByteArray field; QString shown; };
    // The first byte decides for the whole id, so a leading hyphen hides ABC123 instead of being
    // trimmed. In the last row the accented letter starts with byte c3 in UTF-8, which is not
    // ASCII, so it is refused although it is a letter.
    const Case cases[] = {
        {"-ABC123", QString()}, {"7ABC123", QStringLiteral("7ABC123")},
        {"xY9", QStringLiteral("xY9")}, {"", QString()}, {"\xc3\xa9x", QString()},
    };
    for (const Case& c : cases) {
        device->record.update([&](SearchDevRsp& r) { SearchDevRsp::setField(r.p2pId, c.field); });
        EXPECT_EQ(device->p2pId(), c.shown) << c.field.constData();
    }
}

TEST_F(DeviceStatusTest, ChannelCountByEdition)
{
    struct Case { int edition; int channels; int sys; int analog; int count; };
    // A sysChannelNum above 0 and below channelNum wins: 16 and 4 give 4, but 16 with 0 or 20
    // stays 16. Under editions 43 and 44 an analogNum of 8 gives 8, where edition 0 ignores it and
    // answers 4. An analogNum of 0 leaves the first rule in force.
    const Case cases[] = {
        {0, 16, 4, 0, 4},  {0, 16, 0, 0, 16}, {0, 16, 16, 0, 16}, {0, 16, 20, 0, 16},
        {0, 16, 4, 8, 4},  {43, 16, 4, 8, 8}, {44, 1, 0, 8, 8},   {43, 16, 4, 0, 4},
    };
    for (const Case& c : cases) {
        // The device was made before this override, so the edition must be read when channelCount
        // is called and not kept from construction.
        testutil::SettingsOverride settings(c.edition, 1);
        device->record.update([&](SearchDevRsp& r) {
            r.channelNum = c.channels;
            r.sysChannelNum = c.sys;
            r.analogNum = c.analog;
        });
        EXPECT_EQ(device->channelCount(), c.count)
            << "edition " << c.edition << " " << c.channels << "/" << c.sys << "/" << c.analog;
    }
}

TEST_F(DeviceStatusTest, ActivationFlagAndRecordTexts)
{
    device->record.update([](SearchDevRsp& r) {
        // The record stores the flag in the negative sense, so isActivated has to invert it: 1
        // means not activated.
        r.notActivated = 1;
        SearchDevRsp::setField(r.serialNumber, "SN-1");
        SearchDevRsp::setField(r.devType, "NVR8");
        SearchDevRsp::setField(r.software, "V5.1");
        SearchDevRsp::setField(r.manufacture, "ACME");
    });
    EXPECT_FALSE(device->isActivated());
    EXPECT_EQ(device->serialNumberText(), QStringLiteral("SN-1"));
    EXPECT_EQ(device->devTypeText(), QStringLiteral("NVR8"));
    EXPECT_EQ(device->softwareVersionText(), QStringLiteral("V5.1"));
    EXPECT_EQ(device->manufactureText(), QStringLiteral("ACME"));
    device->record.update([](SearchDevRsp& r) { r.notActivated = 0; });
    EXPECT_TRUE(device->isActivated());
}

// Records the order in which pages are told.
class OrderPage final : public DeviceTaskListener
{
public:
    // The list is shared by all pages and not owned by them, so it must outlive each page.
    OrderPage(int kind, std::vector<std::pair<int, bool>>* calls) : m_kind(kind), m_calls(calls) {}
    void OnDeviceTaskDone(DeviceInfo*, bool finished) override { m_calls->push_back({m_kind, finished}); }

private:
    int m_kind;
    std::vector<std::pair<int, bool>>* m_calls;
};

TEST_F(DeviceStatusTest, RegisteredPagesAreToldInNotifyOrderAndOnlyOnce)
{
    std::vector<std::pair<int, bool>> calls;
    std::vector<std::unique_ptr<OrderPage>> pages;
    for (int kind = 0; kind < DeviceInfo::PageSlotCount; ++kind) {
        // The vector owns the pages while the device gets raw pointers, so the pages must stay
        // alive for both notifications below.
        pages.push_back(std::make_unique<OrderPage>(kind, &calls));
        EXPECT_TRUE(device->registerPage(kind, pages.back().get()));
    }
    // A slot keeps its first page; the same page registering again is fine.
    OrderPage other(99, &calls);
    EXPECT_FALSE(device->registerPage(4, &other));
    EXPECT_TRUE(device->registerPage(4, pages[4].get()));

    device->notifyPages(false);
    // Collecting the kinds as they are called lets one vector comparison check the order, a
    // missing page and a page told twice.
    std::vector<int> order;
    for (const auto& call : calls) {
        order.push_back(call.first);
        EXPECT_FALSE(call.second);
    }
    // Search, upgrade, import/export, password, Excel, device information,
    // extranet, stream, OSD, recovery, initial, reboot, change device,
    // developer, auto upgrade; the video-format slot is not a task-done call.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4, 5, 2, 6, 7, 8, 9, 10, 11, 12, 13, 14}));

    calls.clear();
    // A slot with a null page is skipped, so 15 calls become 14. The other pages are told again,
    // which shows that the first notification did not unregister them.
    device->pageSlot(3).page = nullptr;
    device->notifyPages(true);
    EXPECT_EQ(calls.size(), 14u);
    EXPECT_TRUE(calls.front().second);
}

TEST(UpgradeEvent, ProgressRecordIsReadOnlyForCode402)
{
    unsigned char record[12] = {};
    const std::int32_t extra = 123456;
    // The event reads a 32-bit number at offset 4, a signed code at byte 8 and the progress at
    // byte 9. memcpy is used because a byte array need not be aligned for an int.
    std::memcpy(record + 4, &extra, sizeof extra);
    // The byte holds 253. Read as signed it is -3 again, read as unsigned it would stay 253.
    record[8] = static_cast<unsigned char>(-3); // signed code
    record[9] = 45;
    // The cast picks the constructor that takes a record. Number 402 only says that there is one
    // to read: the event's code then comes from the record and is -3.
    const QUpgradeEvent fromRecord(DeviceEventType::Upgrade, 402, static_cast<const void*>(record));
    EXPECT_EQ(fromRecord.code, -3);
    EXPECT_EQ(fromRecord.progress, 45);
    EXPECT_EQ(fromRecord.extra, 123456);
    EXPECT_EQ(fromRecord.type(), DeviceEventType::Upgrade);

    // Without a record 402 itself stays as the code, and progress and extra keep their defaults, 0
    // and -1.
    const QUpgradeEvent nullRecord(DeviceEventType::Upgrade, 402, static_cast<const void*>(nullptr));
    EXPECT_EQ(nullRecord.code, 402);
    EXPECT_EQ(nullRecord.progress, 0);
    EXPECT_EQ(nullRecord.extra, -1);

    const QUpgradeEvent number(DeviceEventType::AutoUpgrade, 394, 45);
    EXPECT_EQ(number.code, 394);
    EXPECT_EQ(number.progress, 45);
    EXPECT_EQ(number.extra, -1);

    const QUpgradeEvent plain(DeviceEventType::AutoRediscovery, 11014);
    EXPECT_EQ(plain.progress, 0);
    EXPECT_EQ(plain.extra, -1);
}

// A Qt message handler is a plain function and cannot carry state, so the log is global. Qt may
// call the handler from any thread, hence the mutex.
QMutex g_logMutex;
QStringList g_log;
void captureMessages(QtMsgType, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&g_logMutex);
    g_log << text;
}

TEST_F(DeviceStatusTest, DebugOutputNeverCarriesCredentials)
{
    // Each credential set below is this text or begins with it, so one search for its first part
    // finds a leak of any of them.
    const QString secret = QStringLiteral("S3cr3t-Pw");
    device->record.update([](SearchDevRsp& r) { SearchDevRsp::setField(r.mac, "AA:BB:CC:00:11:22"); });
    device->setLoginAndStreamParams("admin", secret, secret + "new", secret + "2nd", "", "", "", 0,
                                    0, 0, 0, 0, 0);
    device->cookie = secret.toUtf8();
    device->setInitPassword(secret, false);
    {
        QMutexLocker lock(&g_logMutex);
        g_log.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(captureMessages);
    // The temporary QDebug hands over its text at the end of this statement, so the handler has
    // run before the old one is put back. The mutex must not be held here, as the handler locks it
    // itself.
    qDebug() << device.get() << device->password << device->newPassword << device->cookie
             << device->initPassword;
    qInstallMessageHandler(previous);
    QMutexLocker lock(&g_logMutex);
    const QString out = g_log.join('\n');
    // This proves that the capture worked. With an empty log the check for the secret would pass
    // without testing anything.
    EXPECT_TRUE(out.contains(QStringLiteral("AA:BB:CC:00:11:22"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("S3cr3t"))) << out.toStdString();
}

} // namespace

// The update job (the network change) reports through the same codes and
// statuses as activation: the shipped English texts must be true for both,
// and a refused password reads the same as on the device-library road.
TEST(JobStatusTexts, ShippedTextsAreTrueForTheNetworkChange)
{
    QStringList english;
    ASSERT_TRUE(LanguageTable::parseFile(QStringLiteral(KT_SOURCE_DIR "/Resource/program/Language/ENU.xml"), english));
    // value returns an empty string for an index outside the list, so a status without a text
    // number fails the check for empty text below instead of crashing.
    auto textOf = [&](int status) { return english.value(DeviceStatusTable::textNumberFor(status)); };
    for (int code = 11000; code <= 11012; ++code) {
        const QString text = textOf(EventTables::updateStatus(code));
        EXPECT_FALSE(text.isEmpty()) << code;
        // The first letter is left out so that the word matches in either case.
        EXPECT_FALSE(text.contains(QStringLiteral("ctivation"))) << code << ": " << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("timed out"))) << code << ": " << text.toStdString();
    }
    EXPECT_EQ(textOf(EventTables::updateStatus(EventTables::JobNeedAuthCode)), textOf(3))
        << "wrong user name or password on both roads";
    EXPECT_EQ(textOf(EventTables::updateStatus(EventTables::JobNoResponseCode)), textOf(69));
}
