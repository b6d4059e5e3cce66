// The automatic upgrade page against the simulated devices: its refusals
// (nothing reaches a device), and a run on the web road with a factory-new
// device, an active one and one with a wrong password, during which a search
// round hands the page a new list; the run ends with every row final.
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "app/VdAppSetting.h"
#include "operations/AutoUpgradeTask.h"
#include "operations/OperationSimFixture.h"
#include "pages/AutoUpgrade.h"
#include "pages/PageTestKit.h"
#include "shell/LineEdit.h"
#include "shell/ToolBarFrame.h"
#include "support/SettingsOverride.h"
#include "upgrade/UpgradeTestKit.h"

#include "support/TsanDefaults.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace pagetest;

namespace {

// Shared by all tests of the suite, so SetUp must bring each device back to a known state.
optest::OperationSim* sim = nullptr;
// The run uses devices 0 to 2; device 3 is kept back to join with the later list.
constexpr int kCount = 4;

class AutoUpgradePage : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sim = new optest::OperationSim(kCount);
        ASSERT_TRUE(sim->start());
        ASSERT_TRUE(sim->addWrapperKeys());
        // These waits are shared by the whole process. They are shortened so that a run ends
        // within the test's time, yet the reboot wait of 2500 ms stays well above the 300 ms a
        // simulated reboot is set to take.
        DeviceInfo::rediscoveryTimeoutMs.store(100);
        DeviceInfo::rebootWaitMs.store(2500);
        DeviceInfo::wrapperRediscoveryRounds.store(6);
        AutoUpgradeTask::rediscoveryRoundMs.store(500);
    }
    static void TearDownTestSuite()
    {
        // Put back as fixed numbers, not as values saved earlier, so later suites in the same
        // process run with exactly these.
        DeviceInfo::rediscoveryTimeoutMs.store(10000);
        DeviceInfo::rebootWaitMs.store(60000);
        DeviceInfo::wrapperRediscoveryRounds.store(60);
        AutoUpgradeTask::rediscoveryRoundMs.store(3000);
        sim->stop();
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_package = m_dir.filePath(QStringLiteral("fw.sw"));
        // The package is built for the model that device 0 reports.
        const QByteArray model =
            QByteArray::fromStdString(sim->sim().device(sim->address(0))["model"].asString());
        for (int i = 0; i < kCount; ++i) {
            sim->sim().clearFaults(sim->address(std::size_t(i)));
            // Version 1.0.0 differs from the package's 3.0.0, so an upgrade can be seen. The
            // channel value "user" is a marker that shows whether the settings were reset.
            sim->sim().patch(sim->address(std::size_t(i)),
                             std::string(R"({"activated":true,"password":"admin123","firmwareVersion":"1.0.0",)"
                                         R"("lib":{"rebootMs":300},"settings":{"Restorable":{"channel":"user"}}})"));
            // Cleared last, so that requestsOf counts only what the test itself causes.
            sim->sim().clearLog(sim->address(std::size_t(i)));
        }
        // Every simulated device here is of the same model.
        ASSERT_TRUE(upgradetest::writeFile(m_package, upgradetest::packageBytes("3.0.0", 8192, model)));
    }
    void TearDown() override
    {
        // Devices must be idle before the list lets go of them, since work may still be using
        // them.
        for (DeviceInfo* d : DeviceInfoMng::GetInstance()->lanList())
            testutil::waitFor([d] { return !d->isBusy(); }, 3000);
        DeviceInfoMng::GetInstance()->replaceLanList({});
        // Deferred deletions wait for an event loop, and none runs between tests, so they are
        // carried out here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The LAN list of the simulated devices, as the wrapper's search leaves it.
    static QList<DeviceInfo*> publish(const QVector<int>& indexes, int factoryNew = -1)
    {
        // The default factoryNew of -1 matches no index, so every record then says activated.
        QList<DeviceInfo*> devices;
        for (int i : indexes) {
            // release() gives up the handle's ownership, and the raw pointer goes into the LAN
            // list.
            DeviceInfo* d = sim->device(std::size_t(i)).release();
            SearchDevRsp r = sim->record(std::size_t(i));
            r.notActivated = i == factoryNew ? 1 : 0;
            d->origin = 1;
            d->setSearchResult(&r, std::string(), false);
            devices.append(d);
        }
        DeviceInfoMng::GetInstance()->replaceLanList(devices);
        return devices;
    }
    std::size_t requestsOf(int i) const { return sim->sim().received(sim->address(std::size_t(i))).size(); }

    QTemporaryDir m_dir;
    QString m_package;
    // Catches the pages' messages as text numbers for the whole test, so no modal box blocks it.
    MessageRecorder m_messages;
};

} // namespace

TEST_F(AutoUpgradePage, RefusalsTouchNoDevice)
{
    // Each case spoils something the upgrade needs; message is the number of the one text the page
    // must show.
    struct Case
    {
        const char* name;
        int protocol;
        bool file;
        bool check;
        bool password;
        bool withoutId;
        int message;
    };
    // The first case lacks both file and checked rows and expects 50, the missing file's message,
    // which fixes the order of those two checks.
    const Case cases[] = {
        {"no file, nothing checked", 0, false, false, true, false, 50},
        {"nothing checked", 0, true, false, true, false, 51},
        {"no password", 0, true, true, false, false, 221},
        {"device-library protocol", 1, true, true, true, false, 260},
        {"a device without its id", 0, true, true, true, true, 283},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::SettingsOverride road(0, c.protocol);
        // Published anew for each case, with fresh records, so an id removed in one case cannot
        // affect another.
        QList<DeviceInfo*> devices = publish({0, 1});
        if (c.withoutId)
            devices[1]->record.update([](SearchDevRsp& r) { SearchDevRsp::setField(r.devId, QByteArray()); });
        // Declared before the page so that it is destroyed after it, as the page is handed its
        // address.
        ToolBarFrame toolBar(nullptr);
        AutoUpgrade page;
        page.SetToolBar(&toolBar);
        page.RefreshDeviceList();
        if (c.check)
            checkAll(page);
        // The bad case names a file that does not exist rather than leaving the edit empty.
        page.m_pEditFilePath->setText(c.file ? m_package : m_dir.filePath(QStringLiteral("missing.sw")));
        page.m_pEditUserName->setText(QStringLiteral("admin"));
        page.m_pEditPassword->setText(c.password ? QStringLiteral("admin123") : QString());
        m_messages.messages.clear();
        const std::size_t before = requestsOf(0) + requestsOf(1);
        page.m_pBtnUpgrade->click();
        EXPECT_EQ(m_messages.messages, QVector<int>{c.message});
        EXPECT_FALSE(page.isBatchRunning());
        EXPECT_TRUE(page.m_pBtnUpgrade->isEnabled());
        // Gives a job started by mistake time to reach a device; comparing at once could miss its
        // requests.
        QTest::qWait(100);
        EXPECT_EQ(requestsOf(0) + requestsOf(1), before);
    }
}

TEST_F(AutoUpgradePage, RunEndsEveryDeviceWhileASearchRoundReplacesTheList)
{
    testutil::SettingsOverride road(0, 0);
    // The first password the chain gives a factory-new device is the setting's.
    const QString saved = VdAppSetting::GetInstance()->activationPassword;
    VdAppSetting::GetInstance()->activationPassword = QStringLiteral("Chain2026pw");
    QList<DeviceInfo*> devices = publish({0, 1, 2}, /*factoryNew=*/1);
    // The record published above says factory-new, and the simulated device must agree: not
    // activated and without a password.
    sim->sim().patch(sim->address(1), std::string(R"({"activated":false,"password":""})"));
    // The page will send admin123, so device 2 refuses it and must end the run without an upgrade.
    sim->sim().patch(sim->address(2), std::string(R"({"password":"another-one"})"));
    ToolBarFrame toolBar(nullptr);
    AutoUpgrade page;
    page.SetToolBar(&toolBar);
    page.RefreshDeviceList();
    checkAll(page);
    page.m_pEditFilePath->setText(m_package);
    page.m_pEditUserName->setText(QStringLiteral("admin"));
    page.m_pEditPassword->setText(QStringLiteral("admin123"));
    page.m_pBtnUpgrade->click();
    ASSERT_TRUE(page.isBatchRunning());
    EXPECT_FALSE(page.m_pBtnUpgrade->isEnabled());
    EXPECT_FALSE(page.m_pEditFilePath->isEnabled());

    // A search round ends during the chain and hands the page its list.
    QTest::qWait(300);
    // Makes new objects for devices 0 to 2, while the run and the devices list still hold the old
    // ones. Those must stay alive until the run ends, as they are read below.
    publish({0, 1, 2, 3});
    page.RefreshDeviceList();

    ASSERT_TRUE(waitForEnd(page, 30000));
    EXPECT_TRUE(page.m_pBtnUpgrade->isEnabled());
    // The index serves both lists, because devices was published in the order 0, 1, 2.
    for (int i : {0, 1}) {
        const Json::Value state = sim->sim().device(sim->address(std::size_t(i)));
        EXPECT_EQ(state["firmwareVersion"].asString(), "3.0.0") << i;
        // The marker from SetUp is gone, so the run has reset the settings as well as changed the
        // firmware.
        EXPECT_NE(state["settings"]["Restorable"]["channel"].asString(), "user") << i;
        // Found again: the device shows the firmware it reported.
        EXPECT_EQ(devices[i]->softwareVersionText().toStdString(), "3.0.0") << i;
    }
    EXPECT_TRUE(sim->sim().device(sim->address(1))["activated"].asBool());
    EXPECT_EQ(sim->sim().device(sim->address(1))["password"].asString(), "Chain2026pw");
    VdAppSetting::GetInstance()->activationPassword = saved;
    const Json::Value refused = sim->sim().device(sim->address(2));
    EXPECT_EQ(refused["firmwareVersion"].asString(), "1.0.0");
    // Device 3 joined with the new list and was never part of the run.
    EXPECT_EQ(requestsOf(3), 0u);
    // Checks the objects of the first list, which the run worked on, including the refused device
    // 2.
    for (DeviceInfo* d : devices)
        EXPECT_FALSE(d->isBusy());
}
