// Operations 3 and 19 against the simulated devices: a restore by chosen
// groups on each road with the device's settings read back afterwards, the
// factory reset by kind (a camera and a recorder list different kinds), the
// Range reader's refusals, and the blocks and flags as tables.
#include "support/TsanDefaults.h"
#include "operations/OperationSimFixture.h"

#include "device/DeviceStatus.h"
#include "operations/ResetRange.h"
#include "operations/RestoreTask.h"
#include "table/DeviceTableKind.h"

using namespace optest;
using enginetest::RecordingPage;

namespace {

// Shared by the whole suite: set in SetUpTestSuite and null again after TearDownTestSuite, so the
// helpers below may be called only from Restore tests.
OperationSim* sim = nullptr;

// These names drive both the seeding in changeEverything() and the check in restored(). A setting
// missing here would be neither changed beforehand nor noticed when it comes back.
const char* const kKeys[] = {"channel", "record", "event", "ai", "network", "network_address",
                             "device", "storage", "system", "alarm", "ptz"};

Json::Value parsed(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// The tests share one simulator but work on different devices: 0 for the web restore, 1 and 2 for
// the reset kinds, 3 for the library restore, 4 for the faults and 5 for the upgrade page's
// defaults. A new test needs a free index, or must seed its device itself first.
class Restore : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Six devices, so the valid indexes are 0 to 5; the last test uses 5.
        sim = new OperationSim(6);
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        sim->stop();
        delete sim;
        sim = nullptr;
    }
    // Runs after a failed test too. An ASSERT that leaves a case early can skip its own cleanup,
    // and a reset may have left a device factory-new, so faults, activation and password are put
    // right on every device. The restorable settings stay as they are; changeEverything() seeds
    // those.
    void TearDown() override
    {
        for (std::size_t i = 0; i < sim->count(); ++i) {
            sim->sim().clearFaults(sim->address(i));
            sim->sim().patch(sim->address(i), std::string(R"({"activated":true,"password":"admin123"})"));
        }
    }
    // Every restorable setting of device i changed from its factory value.
    static void changeEverything(std::size_t i, const char* deviceType, const char* model)
    {
        Json::Value patch;
        patch["activated"] = true; // an earlier reset may have left it factory-new
        patch["password"] = kPassword;
        patch["deviceType"] = deviceType;
        patch["model"] = model;
        for (const char* key : kKeys)
            patch["settings"]["Restorable"][key] = std::string("user-") + key;
        // The patch comes first and the log is emptied last, so the requests read back after the
        // run belong to the current case and not to an earlier one on the same device.
        sim->sim().patch(sim->address(i), patch);
        sim->sim().clearLog(sim->address(i));
    }
    static Json::Value restorable(std::size_t i)
    {
        return sim->sim().device(sim->address(i))["settings"]["Restorable"];
    }
    // The keys that are back at their factory value.
    static std::set<std::string> restored(std::size_t i)
    {
        // A key counts only when its value is exactly the factory one: "factory-network" is in the
        // set, the seeded "user-network" is not. Comparing the whole set therefore catches a
        // setting that was wrongly restored as well as one that was missed.
        std::set<std::string> out;
        const Json::Value values = restorable(i);
        for (const char* key : kKeys)
            if (values[key].asString() == std::string("factory-") + key)
                out.insert(key);
        return out;
    }
    // The restore and the factory reset both report in the recovery family's first status slot.
    // The upgrade page's run does not use this helper; its test reads the device's plain status.
    static int recoveryStatus(const DeviceInfo& d)
    {
        return d.familyStatusAt(DeviceStatusTable::familySlotsFor(OperationRecovery).first);
    }
};

} // namespace

// Each case is checked from two sides: the members of the request the device received, and the
// settings it really put back.
TEST_F(Restore, WebCategoriesPutTheChosenSettingsBack)
{
    // The second argument picks the road: 0 is the web interface, 1 the library, as the protocol
    // column of the factory reset table shows. It must be in place before the work runs.
    testutil::SettingsOverride web(0, 0);
    struct Case
    {
        const char* name;
        const char* type;
        const char* model;
        std::array<bool, 9> groups; // ai, alarm, channel, device, network, record, system, event, except-network
        bool ptz;
        // Must be in alphabetical order, because getMemberNames() returns the names sorted.
        std::vector<std::string> sent; // members of "data" besides the proof
        std::set<std::string> restored;
    };
    // The sent list follows what the device type offers, not what was chosen: the first camera
    // gets nine members although three groups are ticked. The recorder has neither "ai" nor
    // "device"; its device choice, index 3, arrives as "storage". With network on and
    // except-network off, "network_address" comes back too.
    const Case cases[] = {
        {"camera: channel and network except its address", "IPC", "SIM-IPC-2M",
         {false, false, true, false, true, false, false, false, true}, false,
         {"ai", "alarm", "channel", "device", "event", "except_network_param", "network", "record", "system"},
         {"channel", "network"}},
        {"camera with PTZ: device and ptz, network untouched", "IPC", "SIM-PTZ-2M",
         {false, false, false, true, false, false, false, false, false}, true,
         {"ai", "alarm", "channel", "device", "event", "except_network_param", "network", "ptz", "record", "system"},
         {"device", "ptz"}},
        {"recorder: device choice goes as storage, whole network", "NVR", "SIM-NVR-8",
         {false, true, false, true, true, true, false, false, false}, false,
         {"alarm", "channel", "event", "except_network_param", "network", "record", "storage", "system"},
         {"alarm", "storage", "network", "network_address", "record"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        changeEverything(0, c.type, c.model);
        DeviceHandle d = sim->device(0);
        const auto& g = c.groups;
        d->setHttpRestoreGroups(g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8]);
        // PTZ is not among the nine groups of the setter, so it is chosen separately. "ptz" is
        // sent only for the PTZ model in this table.
        d->restorePtz = c.ptz;
        RecordingPage page;
        ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doRestoreDeviceWork, RecoveryTable, page));
        EXPECT_EQ(recoveryStatus(*d), RestoreTask::Done);
        const Json::Value sent = sim->lastReceived(sim->address(0), "/API/Maintenance/Reset/Set");
        ASSERT_FALSE(sent.isNull());
        Json::Value data = parsed(sent["body"].asString())["data"];
        // The proof only has to be present; its value is not compared. It is removed so that the
        // remaining names can be matched against the table.
        EXPECT_TRUE(data.isMember("base_secondary_authentication"));
        data.removeMember("base_secondary_authentication");
        EXPECT_EQ(data.getMemberNames(), c.sent);
        EXPECT_EQ(restored(0), c.restored);
    }
}

TEST_F(Restore, LibraryGroupsPutTheChosenSettingsBack)
{
    testutil::SettingsOverride library(0, 1);
    struct Case
    {
        const char* name;
        std::array<bool, 11> groups; // display, record, advanced, intelligent, network, device, system,
                                     // except-network, pairing, alarm, all-network
        int networkMode;
        std::set<std::string> restored;
    };
    // Expected modes: 0 leaves the network alone, 1 restores all of it, 2 spares the address. In
    // the second row both except-network (index 7) and all-network (index 10) are set and the
    // result is 1. In the last row network is ticked without either of them, so the mode is 0 and
    // only "record" comes back.
    const Case cases[] = {
        {"display and network except its address", {true, false, false, false, true, false, false, true, true, false, false},
         2, {"channel", "network"}},
        {"all-network wins over except", {false, false, false, false, true, false, false, true, false, false, true},
         1, {"network", "network_address"}},
        {"network without a choice keeps it", {false, true, false, false, true, false, false, false, false, false, false},
         0, {"record"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        changeEverything(3, "IPC", "SIM-IPC-2M");
        DeviceHandle d = sim->device(3);
        const auto& g = c.groups;
        d->setSdkRestoreGroups(g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10]);
        RecordingPage page;
        ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doRestoreDeviceWork, RecoveryTable, page));
        EXPECT_EQ(recoveryStatus(*d), RestoreTask::Done);
        // Stays null if no restore request arrived, and a null value reads as 0. The row that
        // expects mode 0 then depends on the restored() check to notice the missing request.
        Json::Value block;
        for (const Json::Value& r : sim->sim().received(sim->address(3)))
            if (r["path"].asString() == "restore")
                block = parsed(r["body"].asString());
        EXPECT_EQ(block["networkMode"].asInt(), c.networkMode) << block.toStyledString();
        EXPECT_EQ(block["pairing"].asInt(), int(g[8]));
        EXPECT_EQ(restored(3), c.restored);
    }
}

TEST_F(Restore, FactoryResetByKindOnEachRoad)
{
    struct Case
    {
        const char* name;
        int protocol;
        const char* type;
        int kind;
        int status;
        const char* sentKind; // null: no reset request
        // Whether the device ends up no longer activated.
        bool factoryNew;
        // Whether the settings return to factory values, which is independent of activation: "to
        // inactive" resets the activation but keeps the settings, "restore defaults" does the
        // reverse.
        bool settingsBack;
    };
    // The same kind 2 goes out as "factory_defaults" to the camera and "factory_defaults_all" to
    // the recorder. The refused recorder row still sends its request, and the device stays
    // unchanged; the library row fails without sending one.
    const Case cases[] = {
        {"camera to inactive", 0, "IPC", 0, RestoreTask::Done, "restore_to_inactive", true, false},
        {"camera restore defaults keeps the password", 0, "IPC", 1, RestoreTask::Done, "restore_defaults", false, true},
        {"camera factory defaults", 0, "IPC", 2, RestoreTask::Done, "factory_defaults", true, true},
        {"recorder factory defaults: its own name", 0, "NVR", 2, RestoreTask::Done, "factory_defaults_all", true, true},
        {"recorder lists no inactive kind: refused", 0, "NVR", 0, RestoreTask::Failed, "restore_to_inactive", false, false},
        {"library road sends nothing", 1, "IPC", 2, RestoreTask::Failed, nullptr, false, false},
    };
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::SettingsOverride settings(0, c.protocol);
        // Alternates between devices 1 and 2, so the six cases use 1, 2, 1, 2, 1, 2. Each device
        // is reused, which works because changeEverything() activates it again and changes its
        // type.
        const std::size_t i = 1 + (n++ % 2);
        changeEverything(i, c.type, c.type[0] == 'N' ? "SIM-NVR-8" : "SIM-IPC-2M");
        DeviceHandle d = sim->device(i);
        d->setFactoryResetKind(c.kind);
        RecordingPage page;
        ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doFactoryResetWork, RecoveryTable, page));
        EXPECT_EQ(recoveryStatus(*d), c.status);
        const Json::Value sent = sim->lastReceived(sim->address(i), "/API/Maintenance/Reset/Set");
        // Both sides must agree: a null expectation means that no reset request may have reached
        // the device.
        EXPECT_EQ(sent.isNull(), c.sentKind == nullptr);
        if (c.sentKind)
            EXPECT_EQ(parsed(sent["body"].asString())["data"]["factory_type"].asString(), c.sentKind);
        const Json::Value state = sim->sim().device(sim->address(i));
        EXPECT_EQ(!state["activated"].asBool(), c.factoryNew);
        // "channel" stands in for all settings here; the other keys are not looked at.
        EXPECT_EQ(restored(i).count("channel") == 1, c.settingsBack);
    }
}

TEST_F(Restore, UnusableRangeEndsBeforeAnyKeyExchange)
{
    testutil::SettingsOverride web(0, 0);
    struct Case
    {
        const char* name;
        const char* fault;
        bool factoryReset;
        int status;
    };
    // The first two rows break the Range reply, and the status tells which reader gave up:
    // categories for a restore, reset kinds for a factory reset. The last two rows have a usable
    // Range and fail later, at the key exchange and at the reset request itself.
    const Case cases[] = {
        {"restore, Range not JSON", R"({"path":"/API/Maintenance/Reset/Range","badJson":true})", false, RestoreTask::NoCategory},
        {"reset, Range not JSON", R"({"path":"/API/Maintenance/Reset/Range","badJson":true})", true, RestoreTask::NoResetKinds},
        {"restore, key exchange refused", R"({"path":"/API/Maintenance/TransKey/Get","drop":true})", false, RestoreTask::KeyExchangeFailed},
        {"reset refused by the device", R"({"path":"/API/Maintenance/Reset/Set","result":"failed"})", true, RestoreTask::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        changeEverything(4, "IPC", "SIM-IPC-2M");
        sim->sim().setFaults(sim->address(4), parsed(c.fault));
        DeviceHandle d = sim->device(4);
        if (c.factoryReset)
            d->setFactoryResetKind(2);
        else
            d->setHttpRestoreGroups(true, true, true, true, true, true, true, true, false);
        RecordingPage page;
        ASSERT_TRUE(OperationSim::run(d.get(), c.factoryReset ? DeviceInfo::doFactoryResetWork
                                                              : DeviceInfo::doRestoreDeviceWork,
                                      RecoveryTable, page));
        EXPECT_EQ(recoveryStatus(*d), c.status);
        const auto paths = sim->receivedPaths(sim->address(4));
        // Only the Range failures must stop before the key exchange; the other two rows are
        // expected to reach it.
        if (c.status == RestoreTask::NoCategory || c.status == RestoreTask::NoResetKinds)
            EXPECT_FALSE(contains(paths, "/API/Maintenance/TransKey/Get"));
        // Holds for every row: whatever step fails, the device keeps its changed settings.
        EXPECT_TRUE(restored(4).empty());
        sim->sim().clearFaults(sim->address(4));
    }
}

TEST_F(Restore, FactoryDefaultsOfTheUpgradePageRestoreEightGroups)
{
    testutil::SettingsOverride library(0, 1);
    changeEverything(5, "IPC", "SIM-IPC-2M");
    DeviceHandle d = sim->device(5);
    RecordingPage page;
    ASSERT_TRUE(OperationSim::run(d.get(), DeviceInfo::doRestoreDefaultsWork, UpgradeTable, page));
    // This run reports in the device's own status, not in the recovery slot that recoveryStatus()
    // reads.
    EXPECT_EQ(d->status.load(), RestoreTask::Done);
    Json::Value block;
    for (const Json::Value& r : sim->sim().received(sim->address(5)))
        if (r["path"].asString() == "restore")
            block = parsed(r["body"].asString());
    // A networkMode of 1 is the whole network, address included.
    for (const char* group : {"display", "record", "networkMode", "alarm", "device", "system", "advanced", "intelligent"})
        EXPECT_EQ(block[group].asInt(), 1) << group;
    EXPECT_EQ(block["pairing"].asInt(), 0);
    // Eight groups give nine keys, because the network group brings back both "network" and
    // "network_address". "storage" and "ptz" keep their user values.
    EXPECT_EQ(restored(5), (std::set<std::string>{"channel", "record", "event", "ai", "network", "network_address",
                                                   "device", "system", "alarm"}));
}

// Plain table checks of the reader and the flag builder, without the fixture or a simulated
// device.
TEST(ResetRangeReader, KindNamesAndOfferedCategories)
{
    struct KindCase
    {
        int kind;
        QList<QByteArray> listed;
        const char* sent;
    };
    // A listed name can replace the kind's own one, as in the first row. Where nothing suitable is
    // listed, the kind's standard name is sent anyway, so an empty list still gives a request. The
    // unknown kind 7 is treated like kind 0, even though the device lists "factory_defaults".
    const KindCase kinds[] = {
        {1, {"restore_defaults", "x_restore_all_defaults"}, "x_restore_all_defaults"},
        {2, {"restore_defaults"}, "factory_defaults"},
        {0, {"restore_to_inactive"}, "restore_to_inactive"},
        {0, {}, "restore_to_inactive"},
        {2, {"Factory"}, "factory_defaults"}, // case-sensitive
        {7, {"factory_defaults"}, "restore_to_inactive"},
    };
    for (const KindCase& k : kinds)
        EXPECT_EQ(ResetRange::factoryTypeFor(k.kind, k.listed), QByteArray(k.sent)) << k.kind;

    // A category counts as offered when its member is present and not null: the empty object for
    // "channel" is enough, "ptz" is null and "device" is absent. In the items array, the number 1
    // is skipped without failing the read.
    const Json::Value reply = parsed(R"({"data":{"channel":{},"storage":true,"ptz":null,"factory_type":{"items":["a",1,"b"]}}})");
    const auto offered = ResetRange::categoriesOf(reply);
    EXPECT_TRUE(offered[ResetRange::Channel]);
    EXPECT_TRUE(offered[ResetRange::Storage]);
    EXPECT_FALSE(offered[ResetRange::Ptz]);
    EXPECT_FALSE(offered[ResetRange::Device]);
    QList<QByteArray> types;
    EXPECT_TRUE(ResetRange::factoryTypesOf(reply, &types));
    EXPECT_EQ(types, (QList<QByteArray>{"a", "b"}));
    // Items that are not an array make the read fail, unlike an array with a wrong entry in it.
    EXPECT_FALSE(ResetRange::factoryTypesOf(parsed(R"({"data":{"factory_type":{"items":"a"}}})"), &types));

    // Network false: except_network_param goes out true whatever was chosen.
    std::array<bool, 12> onlyChannelStorageExcept{};
    onlyChannelStorageExcept[ResetRange::Channel] = onlyChannelStorageExcept[ResetRange::Storage] = true;
    onlyChannelStorageExcept[ResetRange::ExceptNetworkParam] = true;
    // The groups are in the order of the web restore, so channel and device are chosen here.
    // Device comes out as "storage" because that is the category offered, and categories that are
    // not offered get no member at all.
    const Json::Value flags = RestoreTask::restoreFlags({false, false, true, true, false, false, false, false, false},
                                                        true, onlyChannelStorageExcept);
    EXPECT_EQ(flags.getMemberNames(), (std::vector<std::string>{"channel", "except_network_param", "storage"}));
    EXPECT_TRUE(flags["storage"].asBool());
    EXPECT_TRUE(flags["except_network_param"].asBool());
}
