// The reboot and change-password pages end to end: the real page objects,
// the real task bodies and the simulated devices, on both roads. Some
// devices succeed, some refuse, one never answers; a late report of an
// earlier batch never ends the next one; the new password never reaches
// any output.
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "device/EventTables.h"
#include "app/LanguageTable.h"
#include "operations/PasswordChangeTask.h"
#include "operations/RebootTask.h"
#include "operations/OperationSimFixture.h"
#include "pages/ChangePassword.h"
#include "pages/PageSimSuite.h"
#include "pages/PageTestKit.h"
#include "pages/RebootDevice.h"
#include "shell/LineEdit.h"
#include "shell/ToolBarFrame.h"
#include "support/SettingsOverride.h"
#include "table/DeviceTableKind.h"

#include "support/TsanDefaults.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>

#include <functional>
#include <memory>

#include <mutex>

using namespace pagetest;

namespace {

constexpr int kRebootSlot = 8;
constexpr int kPasswordSlot = 2;

Json::Value parsed(const char* text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// Every message of the Qt debug output while it lives.
std::mutex outputMutex;
QStringList capturedOutput;
void captureOutput(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    capturedOutput.append(text);
}

void signIn(RebootDevice& page)
{
    page.m_pEditUser->setText(QStringLiteral("admin"));
    page.m_pEditPwd->setText(QStringLiteral("admin123"));
}

// Reboots every listed device from the page as the user does; false when the
// batch did not end in time.
bool rebootAll(RebootDevice& page, ToolBarFrame& toolBar)
{
    page.SetToolBar(&toolBar);
    page.RefreshDeviceList();
    checkAll(page);
    signIn(page);
    page.m_pBtnReboot->click();
    return waitForEnd(page, 20000);
}

class PagesEndToEnd : public pagetest::PageSimSuite<6>
{
protected:
    void SetUp() override
    {
        m_timeout = OperationPage::deviceTimeoutMs.load();
        m_sessionTimeout = DeviceInfo::sessionStartTimeoutMs.load();
        for (std::size_t i = 0; i < sim->count(); ++i) {
            sim->sim().clearFaults(sim->address(i));
            sim->sim().patch(sim->address(i), std::string(R"({"activated":true,"password":"admin123","lib":{"fault":{},"rebootMs":100}})"));
            sim->sim().clearLog(sim->address(i));
        }
        QLoggingCategory::setFilterRules(QStringLiteral("kt.*=true"));
    }
    void TearDown() override
    {
        QLoggingCategory::setFilterRules(QString());
        OperationPage::deviceTimeoutMs.store(m_timeout);
        DeviceInfo::sessionStartTimeoutMs.store(m_sessionTimeout);
        PageSimSuite::TearDown();
    }

    static int reboots(int index)
    {
        return sim->sim().device(sim->address(std::size_t(index)))["lib"]["rebootCount"].asInt();
    }

    int m_timeout = 0;
    int m_sessionTimeout = 0;
};


} // namespace

TEST_F(PagesEndToEnd, RebootBatchOnTheLibraryRoadWithASilentDevice)
{
    testutil::SettingsOverride road(0, 1);
    DeviceInfo::sessionStartTimeoutMs.store(1500);
    QTcpServer silent; // accepts the session and never says a word
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<DeviceInfo*> devices = publish({0, 1, 2, 3});
    devices[3]->record.update([&](SearchDevRsp& r) {
        SearchDevRsp::setField(r.ip, QByteArrayLiteral("127.0.0.1"));
        r.mediaPort = silent.serverPort();
    });
    Json::Value refuse;
    refuse["lib"]["fault"] = parsed(R"({"command":303,"result":0})");
    sim->sim().patch(sim->address(2), refuse);
    const int before[] = {reboots(0), reboots(1), reboots(2)};

    ToolBarFrame toolBar(nullptr);
    RebootDevice page;
    ASSERT_TRUE(rebootAll(page, toolBar));
    EXPECT_TRUE(page.m_pBtnReboot->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_EQ(devices[0]->familyStatusAt(kRebootSlot), RebootTask::Accepted);
    EXPECT_EQ(devices[1]->familyStatusAt(kRebootSlot), RebootTask::Accepted);
    EXPECT_EQ(devices[2]->familyStatusAt(kRebootSlot), RebootTask::Refused);
    const int silentStatus = devices[3]->familyStatusAt(kRebootSlot);
    EXPECT_TRUE(silentStatus == 1 || silentStatus == 2 || silentStatus == 3) << silentStatus;
    EXPECT_EQ(reboots(0) - before[0], 1);
    EXPECT_EQ(reboots(1) - before[1], 1);
    EXPECT_EQ(reboots(2) - before[2], 0);
    for (DeviceInfo* d : devices)
        EXPECT_EQ(statusCell(page, d), d->statusText(kRebootSlot));
}

// A factory-new device has no password: a batch that needs a login ends it at
// once with "not activated", on both roads, without a word to the device;
// the activated device next to it is rebooted as usual.
TEST_F(PagesEndToEnd, RebootBatchEndsNotActivatedDevicesWithoutALogin)
{
    struct RoadCase
    {
        const char* name;
        int protocol;
        int active;
        int factoryNew;
    };
    // Devices the later tests do not reboot right after.
    const RoadCase cases[] = {{"web", 0, 5, 4}, {"library", 1, 3, 2}};
    for (const RoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::SettingsOverride road(0, c.protocol);
        sim->sim().patch(sim->address(std::size_t(c.factoryNew)), std::string(R"({"activated":false,"password":""})"));
        QList<DeviceInfo*> devices = publish({c.active, c.factoryNew});
        devices[1]->record.update([](SearchDevRsp& r) { r.notActivated = 1; });
        sim->sim().clearLog(sim->address(std::size_t(c.factoryNew)));
        const int before = reboots(c.active);

        ToolBarFrame toolBar(nullptr);
        RebootDevice page;
        ASSERT_TRUE(rebootAll(page, toolBar));
        QCoreApplication::processEvents();
        EXPECT_EQ(devices[0]->familyStatusAt(kRebootSlot), RebootTask::Accepted);
        EXPECT_EQ(reboots(c.active) - before, 1);
        EXPECT_EQ(devices[1]->familyStatusAt(kRebootSlot), EventTables::NotActivatedStatus);
        EXPECT_EQ(statusCell(page, devices[1]), LanguageTable::text(427));
        EXPECT_FALSE(devices[1]->isBusy());
        EXPECT_EQ(sim->sim().received(sim->address(std::size_t(c.factoryNew))).size(), 0u)
            << "the device was spoken to";
        DeviceInfoMng::GetInstance()->replaceLanList({});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A device reset to factory defaults after the search still has a record
// that says activated, so the batch logs in: the device's refusal of the web
// login ends it as not activated too, never as a wrong password.
TEST_F(PagesEndToEnd, WebBatchEndsADeviceResetSinceTheSearchAsNotActivated)
{
    struct PageCase
    {
        const char* name;
        int slot;
        const char* operationPath; // what the batch would send after the login
        std::function<std::unique_ptr<OperationPage>(ToolBarFrame&)> start;
    };
    const PageCase cases[] = {
        {"reboot", kRebootSlot, "/API/Maintenance/DeviceReboot/Set",
         [](ToolBarFrame& toolBar) {
             auto page = std::make_unique<RebootDevice>();
             openChecked(*page, toolBar, page->m_pEditUser, page->m_pEditPwd);
             page->m_pBtnReboot->click();
             return std::unique_ptr<OperationPage>(std::move(page));
         }},
        {"change password", kPasswordSlot, "/API/SystemConfig/User/Set",
         [](ToolBarFrame& toolBar) {
             auto page = std::make_unique<ChangePassword>();
             openChecked(*page, toolBar, page->m_pEditUserName, page->m_pEditPassword);
             page->m_pEditNewPWD->setText(QStringLiteral("Zq7secretW"));
             page->m_pEditConfirmPWD->setText(QStringLiteral("Zq7secretW"));
             page->m_pBtnModify->click();
             return std::unique_ptr<OperationPage>(std::move(page));
         }},
    };
    testutil::SettingsOverride road(0, 0);
    const std::size_t reset = 4;
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        QList<DeviceInfo*> devices = publish({int(reset)});
        ASSERT_TRUE(devices[0]->isActivated()) << "the record predates the reset";
        sim->sim().patch(sim->address(reset), std::string(R"({"activated":false,"password":""})"));
        sim->sim().clearLog(sim->address(reset));

        ToolBarFrame toolBar(nullptr);
        const std::unique_ptr<OperationPage> page = c.start(toolBar);
        ASSERT_TRUE(waitForEnd(*page, 20000));
        QCoreApplication::processEvents();
        EXPECT_EQ(devices[0]->familyStatusAt(c.slot), EventTables::NotActivatedStatus);
        EXPECT_EQ(statusCell(*page, devices[0]), LanguageTable::text(427));
        EXPECT_FALSE(devices[0]->isBusy());
        const auto paths = sim->receivedPaths(sim->address(reset));
        EXPECT_NE(std::find(paths.begin(), paths.end(), "/API/Web/Login"), paths.end()) << "a login was tried";
        EXPECT_EQ(std::find(paths.begin(), paths.end(), c.operationPath), paths.end());
        EXPECT_FALSE(state(int(reset))["activated"].asBool());
        DeviceInfoMng::GetInstance()->replaceLanList({});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(PagesEndToEnd, PasswordBatchOnTheWebRoadKeepsTheNewPasswordOutOfEveryOutput)
{
    testutil::SettingsOverride road(0, 0);
    const QList<DeviceInfo*> devices = publish({0, 1});
    sim->sim().setFaults(sim->address(1), parsed(R"({"path":"/API/SystemConfig/User/Set","result":"failed"})"));
    ToolBarFrame toolBar(nullptr);
    ChangePassword page;
    page.SetToolBar(&toolBar);
    page.RefreshDeviceList();
    checkAll(page);
    page.m_pEditUserName->setText(QStringLiteral("admin"));
    page.m_pEditPassword->setText(QStringLiteral("admin123"));
    const QString secret = QStringLiteral("Zq7secretW");
    page.m_pEditNewPWD->setText(secret);
    page.m_pEditConfirmPWD->setText(secret);
    {
        std::lock_guard<std::mutex> lock(outputMutex);
        capturedOutput.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(&captureOutput);
    page.m_pBtnModify->click();
    const bool ended = waitForEnd(page, 20000);
    qInstallMessageHandler(previous);
    ASSERT_TRUE(ended);
    EXPECT_EQ(devices[0]->familyStatusAt(kPasswordSlot), PasswordChangeTask::Changed);
    EXPECT_EQ(devices[1]->familyStatusAt(kPasswordSlot), PasswordChangeTask::Failed);
    EXPECT_EQ(sim->sim().device(sim->address(0))["password"].asString(), secret.toStdString());
    EXPECT_EQ(sim->sim().device(sim->address(1))["password"].asString(), "admin123");
    for (DeviceInfo* d : devices)
        EXPECT_FALSE(statusCell(page, d).contains(secret));
    std::lock_guard<std::mutex> lock(outputMutex);
    EXPECT_FALSE(capturedOutput.isEmpty()) << "the debug categories were on";
    for (const QString& line : capturedOutput)
        EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

TEST_F(PagesEndToEnd, LateReportOfAnEarlierBatchNeverEndsTheNextOne)
{
    testutil::SettingsOverride road(0, 0);
    OperationPage::deviceTimeoutMs.store(600);
    const QList<DeviceInfo*> devices = publish({4});
    DeviceInfo* d = devices.first();
    // The first reboot is answered late, after the first batch gave up on it.
    sim->sim().setFaults(sim->address(4),
                         parsed(R"({"path":"/API/Maintenance/DeviceReboot/Set","delayMs":2500,"remaining":1})"));
    const int before = reboots(4);
    ToolBarFrame toolBar(nullptr);
    RebootDevice page;
    page.SetToolBar(&toolBar);
    page.RefreshDeviceList();
    checkAll(page);
    signIn(page);
    page.OnClickReboot();
    ASSERT_TRUE(waitForEnd(page, 5000));
    EXPECT_EQ(d->familyStatusAt(kRebootSlot), OperationPage::NoAnswerStatus);
    ASSERT_TRUE(d->isBusy()) << "the first batch's task is still waiting for its answer";

    // The second batch starts the device once the first session has ended;
    // the first task's report on the way is not the second batch's end.
    OperationPage::deviceTimeoutMs.store(20000);
    QElapsedTimer clock;
    clock.start();
    page.OnClickReboot();
    ASSERT_TRUE(page.isBatchRunning());
    ASSERT_TRUE(testutil::waitFor([&] { return reboots(4) - before >= 1; }, 5000));
    ASSERT_TRUE(waitForEnd(page, 20000));
    EXPECT_EQ(reboots(4) - before, 2) << "the second batch really rebooted the device";
    EXPECT_EQ(d->familyStatusAt(kRebootSlot), RebootTask::Accepted);
    EXPECT_FALSE(d->isBusy());
}

// Check all, then a tool-bar filter that shows one row: the batch reboots
// that device only; the hidden checked rows are neither started nor marked.
TEST_F(PagesEndToEnd, RebootBatchLeavesCheckedRowsTheFilterHides)
{
    testutil::SettingsOverride road(0, 1);
    // Devices no test rebooted just before.
    const int index[] = {2, 3, 5};
    const QList<DeviceInfo*> devices = publish({index[0], index[1], index[2]});
    int before[3];
    for (int i = 0; i < 3; ++i)
        before[i] = reboots(index[i]);
    ToolBarFrame toolBar(nullptr);
    RebootDevice page;
    page.SetToolBar(&toolBar);
    page.RefreshDeviceList();
    checkAll(page);
    page.SetFilterColumn(1);
    page.SetFilterText(QRegularExpression::escape(devices[1]->ip()) + QLatin1Char('$'));
    ASSERT_EQ(page.model()->visibleDevices(), QList<DeviceInfo*>{devices[1]});
    signIn(page);
    page.m_pBtnReboot->click();
    ASSERT_TRUE(waitForEnd(page, 20000));
    EXPECT_EQ(page.runList(), QList<DeviceInfo*>{devices[1]});
    EXPECT_EQ(devices[1]->familyStatusAt(kRebootSlot), RebootTask::Accepted);
    EXPECT_EQ(reboots(index[1]) - before[1], 1);
    for (int i : {0, 2}) {
        EXPECT_EQ(reboots(index[i]) - before[i], 0) << "hidden device " << i << " was rebooted";
        EXPECT_NE(devices[i]->familyStatusAt(kRebootSlot), RebootTask::Accepted) << i;
        EXPECT_EQ(devices[i]->pageSlot(RebootTable).checkState, 2) << "the hidden row keeps its tick";
    }
}
