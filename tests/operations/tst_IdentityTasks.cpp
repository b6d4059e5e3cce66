// Operations 23 (device name and type), 24/25 (developer mode) and 2 (the
// factory block) against the simulated devices: what each device keeps
// afterwards, the digest challenge on the web road, the texts that do not fit
// (refused before anything is sent), and each refusal's status.
#include "support/TsanDefaults.h"
#include "operations/OperationSimFixture.h"

#include "device/DeviceStatus.h"
#include "operations/ChangeDeviceTask.h"
#include "operations/DeveloperModeTask.h"
#include "pages/FactoryFieldRules.h"
#include "table/DeviceTableKind.h"

#include <QByteArray>

using namespace optest;
using enginetest::RecordingPage;

namespace {

// Drives device operations against twelve simulated devices and checks each one three ways: the
// status left on the handle, the state the device keeps, and the requests in its log. One
// simulation serves the whole suite, so names, settings and logs outlive a test; tests pick fixed
// device numbers, clear the log before judging traffic and patch the settings they depend on. A
// scoped settings override picks the web or library road and must be in place before the operation
// runs.
OperationSim* sim = nullptr;

class IdentityTasks : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sim = new OperationSim(12);
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        sim->stop();
        delete sim;
        sim = nullptr;
    }
    void TearDown() override
    {
        // Runs after each test, also when an ASSERT returned before the test's own clearFaults, so
        // a fault left behind cannot spoil the next test on that device. Names, settings and logs
        // stay as they are.
        for (std::size_t i = 0; i < sim->count(); ++i) {
            sim->sim().clearFaults(sim->address(i));
            sim->sim().patch(sim->address(i), std::string(R"({"lib":{"fault":{}}})"));
        }
    }

    // Runs operation 2 on device i with an empty block (no field) and the
    // given key id and board id texts; the device's status afterwards.
    int writeKeyAndBoard(std::size_t i, const char* key, const char* board)
    {
        // The first two bytes are the block's size, low byte first: 0x08 + 0x04 * 256 = 1032. The
        // rest stays zero, so what the tests see change comes from the key and board id texts,
        // which travel beside the block and not in it.
        QByteArray block(1032, '\0');
        block[0] = char(0x08);
        block[1] = char(0x04); // size 1032, no field
        DeviceHandle d = sim->device(i);
        d->setDeviceInfoBlock(block.constData());
        d->setFactoryExtraTexts(QString::fromUtf8(key), QString::fromUtf8(board));
        RecordingPage page;
        EXPECT_TRUE(OperationSim::run(d.get(), DeviceInfo::doSetDeviceInfoWork, DeviceInfoTable, page));
        return d->status.load();
    }

    // Runs operation 23 on device i with the given 8-bit texts.
    int changeDevice(std::size_t i, const QByteArray& name, const QByteArray& type)
    {
        DeviceHandle d = sim->device(i);
        // An empty text means that this part is not to be changed; callers use that to write only
        // the name or only the type.
        d->newDeviceName = name;
        d->newDeviceType = type;
        RecordingPage page;
        EXPECT_TRUE(OperationSim::run(d.get(), DeviceInfo::doChangeDeviceWork, ChangeDeviceTable, page));
        // Holds for refused and too long texts as well: the operation finishes with 0 whatever the
        // device said, and only the returned status tells the outcomes apart.
        EXPECT_EQ(page.lastFinished(), 0);
        return d->status.load();
    }

    // The entries of one path, in log order, which callers rely on when they read the first,
    // second or last one. The path must match in full, and everything logged since the last
    // clearLog counts.
    std::vector<Json::Value> received(const std::string& ip, const std::string& path)
    {
        std::vector<Json::Value> out;
        for (const Json::Value& r : sim->sim().received(ip))
            if (r["path"].asString() == path)
                out.push_back(r);
        return out;
    }
};

Json::Value parsed(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// One way to reach a device: edition and protocol go into the settings override, and web says
// which log the test has to look in.
struct RoadCase
{
    const char* name;
    int edition;
    int protocol;
    bool web;
};
// Edition 0 takes the web road for this operation whatever the protocol;
// edition 43 opens a web session on every protocol, so it takes the web road too.
const RoadCase kRoads[] = {
    {"web, protocol 0", 1, 0, true},
    {"web, edition 0 on protocol 1", 0, 1, true},
    {"web, edition 43 on protocol 1", 43, 1, true},
    {"library, edition 1 on protocol 1", 1, 1, false},
};

} // namespace

TEST_F(IdentityTasks, NameAndTypeAreReadBackOnEveryRoad)
{
    std::size_t n = 0;
    // Each road gets its own device, 0 to 3, and a name ending in that number, so a result left by
    // one road cannot pass for the result of the next.
    for (const RoadCase& road : kRoads) {
        SCOPED_TRACE(road.name);
        testutil::SettingsOverride settings(road.edition, road.protocol);
        const std::string ip = sim->address(n);
        sim->sim().clearLog(ip);
        // The two escaped bytes are one letter in UTF-8, so the check also covers text outside
        // ASCII. For device 0 the name is 9 bytes long, well within the 35 a device keeps.
        const std::string name = std::string("Hall \xc3\xa9 ") + std::to_string(n);
        EXPECT_EQ(changeDevice(n, QByteArray::fromStdString(name), "CAM-X"), ChangeDeviceTask::Accepted);
        Json::Value state = sim->sim().device(ip);
        EXPECT_EQ(state["name"].asString(), name);
        EXPECT_EQ(state["model"].asString(), "CAM-X");
        if (road.web) {
            // The first request meets the digest challenge, the second answers it.
            const auto sent = received(ip, "/API/Maintenance/Customfactory/Set");
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[0]["httpStatus"].asInt(), 401);
            EXPECT_EQ(sent[1]["httpStatus"].asInt(), 200);
            // Members in byte order of their keys; the name as the device reads it.
            const Json::Value body = parsed(sent[1]["body"].asString());
            EXPECT_EQ(body["data"]["device_name"].asString(), name);
            // rfind with position 0 matches only at the very start, so 0 means "begins with". The
            // raw text is compared because a parsed value would no longer show the order of the
            // members.
            EXPECT_EQ(sent[1]["body"].asString().rfind(R"({"data":{"device_name":)", 0), 0u);
            EXPECT_NE(sent[1]["body"].asString().find(R"("device_type":"CAM-X"},"version":"1.0"})"), std::string::npos);
            EXPECT_TRUE(sim->lastReceived(ip, "/API/Maintenance/TransKey/Get").isNull()) << "no key exchange";
        } else {
            EXPECT_TRUE(contains(sim->receivedPaths(ip, "ktnet"), "factory-info"));
        }
        // Only the type: the name stays.
        EXPECT_EQ(changeDevice(n, QByteArray(), "CAM-Y"), ChangeDeviceTask::Accepted);
        state = sim->sim().device(ip);
        EXPECT_EQ(state["name"].asString(), name);
        EXPECT_EQ(state["model"].asString(), "CAM-Y");
        ++n;
    }
}

TEST_F(IdentityTasks, WrongDigestPasswordIsRefused)
{
    testutil::SettingsOverride settings(1, 0);
    const std::string ip = sim->address(3);
    sim->sim().clearLog(ip);
    // The digest needs no web session: the task body alone, with a wrong password.
    DeviceHandle wrong = sim->device(3, QStringLiteral("not-the-password"));
    wrong->newDeviceName = "Other";
    ChangeDeviceTask::changeDeviceNameType(wrong.get());
    EXPECT_EQ(wrong->status.load(), ChangeDeviceTask::Refused);
    // Compared with the refused name and not with a fixed one: device 3 is also renamed by the
    // road test, so its current name depends on which tests ran before.
    EXPECT_NE(sim->sim().device(ip)["name"].asString(), "Other");
    const Json::Value last = sim->lastReceived(ip, "/API/Maintenance/Customfactory/Set");
    // The note ties the refusal to the digest check; the status alone would be the same for a
    // write the device turned down for its content.
    EXPECT_EQ(last["note"].asString(), "digest refused");
}

TEST_F(IdentityTasks, TextsThatDoNotFitAreRefused)
{
    struct Case
    {
        const char* name;
        QByteArray deviceName;
        QByteArray deviceType;
        int status;
        bool sent; // the write reached the device
    };
    // Two limits are told apart. A type of 33 or a name of 865 bytes is stopped here as TooLong; a
    // type of 32 or a name of 36 bytes is sent and the device itself refuses it. A name of 35
    // bytes is the longest shown to be accepted.
    const Case cases[] = {
        {"type of 32 bytes fits the field; the device's own field is shorter", QByteArray(), QByteArray(32, 't'),
         ChangeDeviceTask::Refused, true},
        {"type of 33 bytes", QByteArray(), QByteArray(33, 't'), ChangeDeviceTask::TooLong, false},
        {"name of 865 bytes", QByteArray(865, 'n'), QByteArray(), ChangeDeviceTask::TooLong, false},
        {"name longer than the device keeps", QByteArray(36, 'n'), QByteArray(), ChangeDeviceTask::Refused, true},
        {"name the device keeps exactly", QByteArray(35, 'n'), QByteArray(), ChangeDeviceTask::Accepted, true},
    };
    for (const bool web : {true, false}) {
        testutil::SettingsOverride settings(1, web ? 0 : 1);
        // The roads use different devices, so the 35-byte name accepted on the first road is not
        // already present when the second one runs.
        const std::size_t index = web ? 4 : 11;
        const std::string ip = sim->address(index);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (web ? " (web)" : " (library)"));
            sim->sim().clearLog(ip);
            const std::string before = sim->sim().device(ip)["name"].asString();
            EXPECT_EQ(changeDevice(index, c.deviceName, c.deviceType), c.status);
            // Asks only whether a write was logged, not whether it succeeded. On the web road even
            // the first request, the one answered with the digest challenge, counts as reached.
            const bool reached = web ? !received(ip, "/API/Maintenance/Customfactory/Set").empty()
                                     : contains(sim->receivedPaths(ip, "ktnet"), "factory-info");
            EXPECT_EQ(reached, c.sent);
            if (c.status != ChangeDeviceTask::Accepted)
                EXPECT_EQ(sim->sim().device(ip)["name"].asString(), before);
        }
    }
}

TEST_F(IdentityTasks, WebRepliesAreJudgedByTheirResult)
{
    testutil::SettingsOverride settings(1, 0);
    struct Case
    {
        const char* fault;
        int status;
    };
    const Case cases[] = {
        {R"({"path":"/API/Maintenance/Customfactory/Set","result":"fail"})", ChangeDeviceTask::Refused},
        {R"({"path":"/API/Maintenance/Customfactory/Set","badJson":true})", ChangeDeviceTask::BadReply},
    };
    const std::string ip = sim->address(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        sim->sim().setFaults(ip, parsed(c.fault));
        EXPECT_EQ(changeDevice(6, "Name", QByteArray()), c.status);
        sim->sim().clearFaults(ip);
    }
    // Neither text: the device is still contacted and the body carries no data.
    sim->sim().clearLog(ip);
    EXPECT_EQ(changeDevice(6, QByteArray(), QByteArray()), ChangeDeviceTask::Accepted);
    const auto sent = received(ip, "/API/Maintenance/Customfactory/Set");
    // Guards back() below, which is undefined on an empty vector. The last entry is the one to
    // read, since an earlier one may be the request that met the challenge.
    ASSERT_FALSE(sent.empty());
    // The exact text shows that the data member is left out altogether, not sent as an empty
    // object.
    EXPECT_EQ(sent.back()["body"].asString(), R"({"version":"1.0"})");
}

TEST_F(IdentityTasks, DeveloperQueryReadsTheSwitchesOnTheWebRoad)
{
    testutil::SettingsOverride settings(1, 0);
    const std::string ip = sim->address(7);
    sim->sim().clearLog(ip);
    sim->sim().patch(ip, std::string(R"({"settings":{"DeveloperMode":{"telnet_switch":true,"export_disk_switch":false}}})"));
    // The same handle serves every query in this test, because the body of a query depends on the
    // telnet text the previous one stored in it.
    DeviceHandle d = sim->device(7);
    RecordingPage page;
    ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doQueryDeveloperWork, DeveloperTable, page));
    EXPECT_EQ(d->status.load(), DeveloperModeTask::Queried);
    EXPECT_EQ(d->telnetSwitch.get(), QStringLiteral("true"));
    EXPECT_EQ(d->exportDiskSwitch.get(), QStringLiteral("false"));
    // After telnet "true" the next query carries an empty data text.
    sim->sim().patch(ip, std::string(R"({"settings":{"DeveloperMode":{"telnet_switch":false,"export_disk_switch":true}}})"));
    d->setStatusFields(-1);
    ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doQueryDeveloperWork, DeveloperTable, page));
    EXPECT_EQ(d->telnetSwitch.get(), QStringLiteral("false"));
    EXPECT_EQ(d->exportDiskSwitch.get(), QStringLiteral("true"));
    const auto sent = received(ip, "/API/Maintenance/DeveloperMode/Get");
    // Two queries leave exactly two entries: this path takes one request per query, without the
    // extra challenge round of the name and type write.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["body"].asString(), R"({"version":"1.0"})");
    EXPECT_EQ(sent[1]["body"].asString(), R"({"data":"","version":"1.0"})");

    // Refused or unreadable: the texts stay.
    struct Case
    {
        const char* fault;
        int status;
    };
    for (const Case& c : {Case{R"({"result":"fail"})", DeveloperModeTask::Refused},
                          Case{R"({"badJson":true})", DeveloperModeTask::BadReply}}) {
        SCOPED_TRACE(c.fault);
        Json::Value fault = parsed(c.fault);
        fault["path"] = "/API/Maintenance/DeveloperMode/Get";
        sim->sim().setFaults(ip, fault);
        // Replaces the status of the previous run, so the value checked below must come from this
        // one.
        d->setStatusFields(-1);
        ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doQueryDeveloperWork, DeveloperTable, page));
        EXPECT_EQ(d->status.load(), c.status);
        // "false" is what the last good query stored; a failed reply must not clear or replace it.
        EXPECT_EQ(d->telnetSwitch.get(), QStringLiteral("false"));
        sim->sim().clearFaults(ip);
    }
}

TEST_F(IdentityTasks, DeveloperSwitchTexts)
{
    struct Case
    {
        const char* member;
        bool ok;
        const char* text;
    };
    const Case cases[] = {
        {"true", true, "true"}, {"false", true, "false"}, {R"("on")", true, "on"},
        {"1", true, "1"},       {"null", true, ""},       {"[1]", false, ""},
        {R"({"a":1})", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        // The starting text makes the null case meaningful: null is accepted and has to empty the
        // text, so "before" must not survive.
        QString text = QStringLiteral("before");
        // The member is wrapped in an array and taken out again as element 0, so bare values such
        // as true or null are parsed inside a proper document.
        EXPECT_EQ(DeveloperModeTask::switchText(parsed(std::string("[") + c.member + "]")[0], &text), c.ok);
        if (c.ok)
            EXPECT_EQ(text, QString::fromLatin1(c.text));
    }
}

TEST_F(IdentityTasks, DeveloperQueryAndSetWithoutARequestEndAsNotSupported)
{
    const std::string ip = sim->address(8);
    {
        // The inner block ends this override before the web one below is made.
        testutil::SettingsOverride settings(1, 1); // library road: no query exists there
        sim->sim().clearLog(ip);
        DeviceHandle d = sim->device(8);
        RecordingPage page;
        ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doQueryDeveloperWork, DeveloperTable, page));
        EXPECT_EQ(d->status.load(), DeveloperModeTask::NotSupported);
        EXPECT_EQ(DeviceStatusTable::textNumberFor(DeveloperModeTask::NotSupported), 248);
    }
    testutil::SettingsOverride settings(1, 0);
    DeviceHandle d = sim->device(8);
    RecordingPage page;
    ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doSetDeveloperWork, DeveloperTable, page));
    EXPECT_EQ(d->status.load(), DeveloperModeTask::NotSupported);
    // The log was last cleared in the block above, so this covers both runs: neither the query nor
    // the set operation asked the device for its switches.
    EXPECT_TRUE(received(ip, "/API/Maintenance/DeveloperMode/Get").empty());
}

TEST_F(IdentityTasks, FactoryBlockAndKeyAreWrittenAndReadBackByteForByte)
{
    testutil::SettingsOverride settings(1, 1);
    using namespace FactoryFieldRules;
    Fields f;
    // The position decides the field: each text is stored under its index, and KeyId and BoardId
    // pick theirs by the same numbering. Changing the order here would send the texts to other
    // fields.
    const QString texts[FieldCount] = {"0x1A2b", "BOARD-07", "VD-DM-A", "Product \xc3\xa9", "TYPE-9",
                                       "Lobby", "-5", "Custom"};
    for (int i = 0; i < FieldCount; ++i) {
        f.text[i] = texts[i];
        f.ticked[i] = true;
    }
    ASSERT_EQ(check(f, 0).text, 79);
    const QByteArray block = buildBlock(f);
    const std::string ip = sim->address(9);
    DeviceHandle d = sim->device(9);
    d->setDeviceInfoBlock(block.constData());
    // Key and board id are handed over apart from the block and reach the device in a key block of
    // their own, checked at the end of this test.
    d->setFactoryExtraTexts(f.text[KeyId], f.text[BoardId]);
    RecordingPage page;
    ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doSetDeviceInfoWork, DeviceInfoTable, page));
    EXPECT_EQ(d->status.load(), 5);
    const Json::Value state = sim->sim().device(ip);
    EXPECT_EQ(state["lib"]["factoryBlock"].asString(), block.toHex().toStdString());
    const Json::Value& factory = state["settings"]["Factory"];
    EXPECT_EQ(factory["mainBoardName"].asString(), "VD-DM-A");
    EXPECT_EQ(factory["productType"].asString(), "Product \xc3\xa9");
    EXPECT_EQ(factory["customType"].asString(), "Custom");
    EXPECT_EQ(factory["functionCode"].asInt64(), -5);
    // Given as "0x1A2b" but read back in lower case: the key travels as a number, so the user's
    // spelling is not kept.
    EXPECT_EQ(factory["keyId"].asString(), "0x1a2b");
    EXPECT_EQ(factory["boardId"].asString(), "BOARD-07");
    EXPECT_EQ(state["name"].asString(), "Lobby");
    EXPECT_EQ(state["model"].asString(), "TYPE-9");
    // The key block: size 32, key, board id, 0xff at 24.
    const QByteArray key = QByteArray::fromHex(QByteArray::fromStdString(state["lib"]["factoryKeyBlock"].asString()));
    // Must stop the test on failure, since the lines below index up to byte 24.
    ASSERT_EQ(key.size(), 32);
    EXPECT_EQ(quint8(key[0]), 32);
    // The key is stored low byte first from byte 4, so 0x1a2b becomes 0x2b, 0x1a. The board id
    // starts at byte 8, which leaves it 16 bytes before the 0xff.
    EXPECT_EQ(quint8(key[4]), 0x2b);
    EXPECT_EQ(quint8(key[5]), 0x1a);
    EXPECT_EQ(key.mid(8, 8), QByteArray("BOARD-07"));
    EXPECT_EQ(quint8(key[24]), 0xff);
}

// The key block goes out only with a key the user gave ("0x" alone is key 0):
// a board id alone would overwrite the device's key with 0.
TEST_F(IdentityTasks, KeyBlockIsSentOnlyWithAKey)
{
    testutil::SettingsOverride settings(1, 1);
    struct Case
    {
        const char* key;
        const char* board;
        // Also decides the expected number of key blocks: "0x77" here means none is sent. A row
        // that writes 0x77 as its own key would therefore be counted wrongly.
        const char* keyAfter; // the device's key id afterwards
        const char* boardAfter;
    };
    const char* kKept = "0x77";
    // With a key, the board id is written even when empty: "0x2A" with no board turns KEPT into an
    // empty text. Without a key both old values stay, whether or not a board id was given.
    const Case cases[] = {
        {"0x1f", "B-1", "0x1f", "B-1"},
        {"0x2A", "", "0x2a", ""},
        {"0x", "", "0x0", ""},
        {"", "BOARD", kKept, "KEPT"},
        {"", "", kKept, "KEPT"},
    };
    const std::string ip = sim->address(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "|" + c.board);
        // All rows share device 10, so the known key and board id are put back before each one;
        // otherwise a row would see what the previous row wrote.
        sim->sim().patch(ip, std::string(R"({"settings":{"Factory":{"keyId":"0x77","boardId":"KEPT"}}})"));
        sim->sim().clearLog(ip);
        EXPECT_EQ(writeKeyAndBoard(10, c.key, c.board), 5);
        int keyBlocks = 0;
        // The path alone does not identify a key block; sub 582 in the body does, and other
        // factory-info requests add 0.
        for (const Json::Value& r : received(ip, "factory-info"))
            keyBlocks += parsed(r["body"].asString())["sub"].asInt() == 582 ? 1 : 0;
        EXPECT_EQ(keyBlocks, std::string(c.keyAfter) == kKept ? 0 : 1);
        const Json::Value factory = sim->sim().device(ip)["settings"]["Factory"];
        EXPECT_EQ(factory["keyId"].asString(), c.keyAfter);
        EXPECT_EQ(factory["boardId"].asString(), c.boardAfter);
    }
}

TEST_F(IdentityTasks, KeyAndBoardIdsThatDoNotFitAreRefusedBeforeAnythingIsSent)
{
    testutil::SettingsOverride settings(1, 1);
    struct Case
    {
        const char* key;
        const char* board;
    };
    // Nine hex digits need more than the 32 bits that eight fill. The last board id is only 5
    // bytes long, so it fails for its letters and not for its length.
    const Case cases[] = {
        {"0x123456789", ""},        // more than 32 bits
        {"12", ""},                 // no prefix
        {"", "SEVENTEEN-LETTERS"},  // 17 bytes
        {"", "B\xc3\xb6rd"},        // not ASCII
    };
    const std::string ip = sim->address(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "|" + c.board);
        sim->sim().clearLog(ip);
        // One status stands for all of these, the missing prefix and the non-ASCII letter
        // included, not just for texts that are too long.
        EXPECT_EQ(writeKeyAndBoard(10, c.key, c.board), ChangeDeviceTask::TooLong);
        // The block itself is the same one the previous test writes with success, so a bad key or
        // board id must hold back the whole operation, not just the key block.
        EXPECT_FALSE(contains(sim->receivedPaths(ip, "ktnet"), "factory-info"));
    }
}
