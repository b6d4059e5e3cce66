// The operation page skeleton through its first two pages, the reboot page
// and the change-password page: the start checks, the batch road against the
// simulated devices' sessions (task bodies installed by the test), stale
// reports, a search round during a batch, the filters, the edition-34 list
// filter, the link click and the settings events.
#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "device/WorkerPool.h"
#include "operations/DeviceTaskBodies.h"
#include "pages/ChangePassword.h"
#include "pages/RebootDevice.h"
#include "pages/UpgradeFrame.h"
#include "pages/VideoFormatFrame.h"
#include "operations/RebootTask.h"
#include "platform/desktop/DeviceWebPage.h"
#include "platform/devicelibs/KtNet.h"
#include "shell/LineEdit.h"
#include "shell/TableViewSortProxy.h"
#include "shell/ToolBarFrame.h"
#include "support/LibSim.h"
#include "support/SettingsOverride.h"
#include "support/StdSemaphore.h"
#include "support/TestWait.h"
#include "pages/PageTestKit.h"
#include "table/CheckBoxTableModel.h"
#include "table/DeviceTableKind.h"
#include "table/view/CheckBoxTableView.h"

#include "support/TsanDefaults.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

using namespace pagetest;

namespace {

// Default login for the forms. The start checks swap single values of it for ones that must be
// refused.
constexpr const char* kUser = "admin";
constexpr const char* kPassword = "admin123";
// Status slots of the two operations. A device keeps one status per slot, so each test reads the
// slot of the page it drives.
constexpr int kRebootSlot = 8;
constexpr int kPasswordSlot = 2;

// What the installed reboot body does for a device, by address.
enum class Behaviour { Accept, Fail, NeverAnswer, WaitForGate };
// Guards the map below: the test thread fills it while task bodies read it on worker threads.
std::mutex behaviourMutex;
// Keyed by address instead of by object, so an entry still applies when a new search round
// replaces the DeviceInfo of that address.
std::map<QString, Behaviour>& behaviours()
{
    static std::map<QString, Behaviour> map;
    return map;
}
// Holds back bodies set to WaitForGate. Each one takes a single permit, so a test has to release
// as many as it has waiting devices.
testutil::StdSemaphore gate;

// A device without an entry accepts, so tests name only the devices that should behave
// differently. The lock is dropped on return, before a body can block on the gate.
Behaviour behaviourOf(DeviceInfo* device)
{
    std::lock_guard<std::mutex> lock(behaviourMutex);
    const auto it = behaviours().find(device->ip());
    return it == behaviours().end() ? Behaviour::Accept : it->second;
}

// A task body that keeps the conventions: status, the pages, the logout.
void fakeBody(DeviceInfo* device, int accepted, int failed)
{
    // Both answering paths keep one order: write the status, tell the pages, log out. The page
    // judges a report by the status it finds in the device, so the status has to be there first.
    switch (behaviourOf(device)) {
    case Behaviour::NeverAnswer:
        return; // the session stays open and nobody hears of it
    // Goes on like Accept once a permit arrives; until then the worker thread is blocked with the
    // session open.
    case Behaviour::WaitForGate:
        gate.acquire();
        break;
    case Behaviour::Fail:
        device->setStatus(failed);
        // The finished flag is false, so it is the status, one outside the page's progress
        // statuses, that ends the device.
        device->notifyPages(false);
        device->logoutDevice(__LINE__);
        return;
    case Behaviour::Accept:
        break;
    }
    device->setStatus(accepted);
    device->notifyPages(false);
    device->logoutDevice(__LINE__);
}
void fakeReboot(DeviceInfo* device) { fakeBody(device, RebootTask::Accepted, RebootTask::Refused); }
void fakePassword(DeviceInfo* device) { fakeBody(device, 5, 6); }

// Records what the desktop was asked to open.
class UrlRecorder final : public QObject
{
    Q_OBJECT
public:
    // Filled by the slot below, which QDesktopServices calls by its name, "open". That lookup is
    // why the class needs Q_OBJECT and the moc include at the end.
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

class OperationPages : public ::testing::Test
{
protected:
    // One simulator and one search serve all the tests. The simulator must be running before the
    // search, and a device missing from the records would make the indexes given to publish()
    // invalid, so the suite stops here if the counts differ.
    static void SetUpTestSuite()
    {
        sim = new testutil::LibSim(6);
        ASSERT_TRUE(sim->start());
        KtNetInit();
        KtNetSetEncryption(1);
        records = testutil::searchKtNetRecords();
        ASSERT_EQ(records.size(), sim->count());
    }
    // Releases the library before the simulator it talked to is deleted.
    static void TearDownTestSuite()
    {
        KtNetRelease();
        delete sim;
        sim = nullptr;
    }

    // Puts each test on the same ground: edition 0 with protocol 1, the fake bodies installed and
    // no behaviour left over from the test before.
    void SetUp() override
    {
        m_settings = std::make_unique<testutil::SettingsOverride>(0, 1);
        // The bound is static and shared by all operation pages, so a test that shortens it would
        // affect the later ones without this copy.
        m_timeout = OperationPage::deviceTimeoutMs.load();
        DeviceTaskBodies::install(DeviceTask::Reboot, &fakeReboot);
        DeviceTaskBodies::install(DeviceTask::ChangePassword, &fakePassword);
        std::lock_guard<std::mutex> lock(behaviourMutex);
        behaviours().clear();
    }
    // Undoes what SetUp and the test changed. Sessions are closed before the list is emptied,
    // since afterwards the devices can no longer be reached through it.
    void TearDown() override
    {
        OperationPage::deviceTimeoutMs.store(m_timeout);
        DeviceTaskBodies::install(DeviceTask::Reboot, nullptr);
        DeviceTaskBodies::install(DeviceTask::ChangePassword, nullptr);
        for (DeviceInfo* d : DeviceInfoMng::GetInstance()->lanList()) {
            // A device set to NeverAnswer is still busy here, because its body returned without a
            // logout.
            if (d->isBusy())
                d->logoutDevice(__LINE__);
        }
        // An empty list retires the test's devices, and the next line carries out the deferred
        // deletions so they don't run into the next test.
        DeviceInfoMng::GetInstance()->replaceLanList({});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A LAN list of the simulator's devices (by index); -1 is a device at an
    // address where nothing listens.
    static QList<DeviceInfo*> publish(const QVector<int>& indexes)
    {
        QList<DeviceInfo*> devices;
        for (int i : indexes) {
            auto* d = new DeviceInfo;
            // Works on a copy of the record. An index of -1 starts from the first record as a
            // template and then gets its own address, MAC and ports.
            SearchDevRsp r = i >= 0 ? records.at(std::size_t(i)) : records.front();
            if (i < 0) {
                SearchDevRsp::setField(r.ip, QByteArrayLiteral("127.0.0.1"));
                SearchDevRsp::setField(r.mac, QByteArrayLiteral("00:00:00:00:00:99"));
                // A free port has no listener, so connecting to it fails. Two -1 entries share the
                // address and MAC but are still two devices in the list.
                r.mediaPort = testutil::LibSim::freePort();
                r.webPort = 0;
            }
            d->setSearchResult(&r, std::string(), false);
            devices.append(d);
        }
        // Replacing the list retires the devices of the previous call. Pointers from an earlier
        // publish() therefore go stale, unless a batch still holds those devices.
        DeviceInfoMng::GetInstance()->replaceLanList(devices);
        return devices;
    }

    static testutil::LibSim* sim;
    static std::vector<SearchDevRsp> records;
    std::unique_ptr<testutil::SettingsOverride> m_settings;
    pagetest::MessageRecorder m_recorder;
    // A reference into the recorder. It must stay declared after m_recorder, since members are
    // initialised in the order of their declaration.
    QVector<int>& m_messages = m_recorder.messages;
    int m_timeout = 0;
};

testutil::LibSim* OperationPages::sim = nullptr;
std::vector<SearchDevRsp> OperationPages::records;

// Call it before the batch starts: the body looks the behaviour up when it runs, and a later
// change might come too late.
void setBehaviour(DeviceInfo* device, Behaviour b)
{
    std::lock_guard<std::mutex> lock(behaviourMutex);
    behaviours()[device->ip()] = b;
}

// Fills the form only. The page reads the edits when its button is pressed, so this has to come
// before the click.
void credentials(RebootDevice& page, const char* user = kUser, const char* password = kPassword)
{
    page.m_pEditUser->setText(QString::fromLatin1(user));
    page.m_pEditPwd->setText(QString::fromLatin1(password));
}

// Takes the confirmation separately from the new password so that a test can make the two differ.
void credentials(ChangePassword& page, const char* user, const char* password, const char* newPassword,
                 const char* confirmation)
{
    page.m_pEditUserName->setText(QString::fromLatin1(user));
    page.m_pEditPassword->setText(QString::fromLatin1(password));
    page.m_pEditNewPWD->setText(QString::fromLatin1(newPassword));
    page.m_pEditConfirmPWD->setText(QString::fromLatin1(confirmation));
}

// A page built on the skeleton the way later pages are: a form, its
// controls, its traits and a few hooks.
class ProbePage final : public OperationPage
{
public:
    // The view and the button are created before initPage, because ActionControls hands out the
    // button pointer and would give null without it.
    explicit ProbePage(OperationPageTraits traits) : OperationPage(std::move(traits), nullptr)
    {
        view = new CheckBoxTableView(this);
        button = new QPushButton(this);
        initPage(view);
    }
    // Starts a batch with any starter function. This form has no user or password edit, so the
    // request switches the credential check off.
    void start(DeviceStarter starter, int operation)
    {
        BatchRequest request;
        request.operation = operation;
        request.starter = starter;
        request.needsCredentials = false;
        StartBatch(request);
    }

    CheckBoxTableView* view = nullptr;
    QPushButton* button = nullptr;
    int tableClicks = 0;
    std::atomic<int> reports{0};

protected:
    void RetranslateForm() override {}
    // These controls are disabled while a batch runs and come back when it ends.
    QList<QWidget*> ActionControls() const override { return {button}; }
    // Maps column 7 to 2 and leaves the rest alone, so a test can tell whether the page asked this
    // hook.
    int FilterColumnFor(int column) const override { return column == 7 ? 2 : column; }
    bool PageTableClick(const QModelIndex& index) override
    {
        ++tableClicks;
        return index.column() >= 2;
    }
    void DeviceReported(DeviceInfo*, bool) override { reports.fetch_add(1); }
};

// Settles the device at once, with no session and no report, as the
// activation starter does for a device that already has a password.
void settleAtOnce(DeviceInfo* device)
{
    // The operation comes first because setStatusFields takes no slot: the test expects the 30 in
    // the reboot slot, which only the operation can point to.
    device->operation.store(OperationReboot);
    device->setStatusFields(30);
}

} // namespace

// Shows that a page needs no more than its traits and a few hooks, and that a batch also ends when
// its devices settle without any report.
TEST_F(OperationPages, APageOnTheSkeletonGetsItsHooksAndItsBatchEnds)
{
    OperationPageTraits traits;
    traits.kind = RebootTable;
    traits.pageEvent = 1008;
    // With no report coming in, it is this timer that finds the devices settled, so a short
    // interval keeps the test quick.
    traits.timerMs = 50;
    traits.filterColumns = OperationPageTraits::FilterColumns::Plain;
    traits.listFilterEditions.clear();
    // The starter writes 30, which isn't listed here, so the device counts as final on the next
    // look.
    traits.progressStatuses = {-1, 0, 4, 38};
    // Declared before the page, and so destroyed after it: the page keeps working with the tool
    // bar it is given.
    ToolBarFrame toolBar(nullptr);
    ProbePage page(traits);
    page.SetToolBar(&toolBar);
    const QList<DeviceInfo*> devices = publish({0, 1});
    page.RefreshDeviceList();
    checkAll(page);

    QElapsedTimer clock;
    clock.start();
    page.start(&settleAtOnce, OperationReboot);
    EXPECT_FALSE(page.button->isEnabled());
    ASSERT_TRUE(waitForEnd(page, 3000)) << "a device that settles without a report still ends";
    // Well below the 3000 ms allowed for the wait: the end must come from the timer's look at the
    // status and not from a long time-out.
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(page.button->isEnabled());
    for (DeviceInfo* d : devices)
        EXPECT_EQ(d->familyStatusAt(kRebootSlot), 30);

    // The hook hears of a report even when no batch is running. A count of exactly 1 also shows
    // that the starter itself sent none.
    page.OnDeviceTaskDone(devices[0], false);
    EXPECT_EQ(page.reports.load(), 1);
    // Column 7 goes through FilterColumnFor and arrives at the proxy as 2.
    page.SetFilterColumn(7);
    EXPECT_EQ(page.model()->sortProxy()->filterKeyColumn(), 2);
    page.SetFilterColumn(3);
    // Asking for the same column a second time must keep it and not switch it off.
    page.SetFilterColumn(3);
    EXPECT_EQ(page.model()->sortProxy()->filterKeyColumn(), 3);
    page.onClickTableView(page.model()->sortProxy()->index(0, 2));
    EXPECT_EQ(page.tableClicks, 1);
}

// ---- start checks --------------------------------------------------------------------

TEST_F(OperationPages, StartChecksRefuseInOrderAndStartNothing)
{
    struct Case
    {
        const char* user;
        const char* password;
        const char* newPassword;
        const char* confirmation;
        bool checked;
        int message; // 0: the batch starts
    };
    // The second row has both an empty user and passwords that differ. It expects 221 and not 226,
    // which fixes the order of the two checks.
    const Case cases[] = {
        {kUser, kPassword, "abc", "abc", false, 51},
        {"", kPassword, "abc", "abd", true, 221}, // the credential check comes first
        {kUser, "", "abc", "abc", true, 221},
        {kUser, kPassword, "Secret1", "secret1", true, 226}, // letter case counts
        {kUser, kPassword, "", "", true, ChangePassword::EmptyNewPasswordText},
        {kUser, kPassword, "Secret1", "Secret1", true, 0},
    };
    ToolBarFrame toolBar(nullptr);
    ChangePassword page;
    page.SetToolBar(&toolBar);
    for (const Case& c : cases) {
        // Fresh devices for each case, so the statuses start at -1 again and the ticks of the case
        // before are gone. Nothing listens at their address, which is enough because only the last
        // case starts.
        publish({-1, -1});
        page.RefreshDeviceList();
        if (c.checked)
            checkAll(page);
        credentials(page, c.user, c.password, c.newPassword, c.confirmation);
        // The page is reused for all cases, so messages of the case before must go before the
        // press.
        m_messages.clear();
        page.OnClickModify();
        if (c.message != 0) {
            EXPECT_EQ(m_messages, QVector<int>{c.message}) << c.newPassword;
            EXPECT_FALSE(page.isBatchRunning());
            EXPECT_TRUE(page.m_pBtnModify->isEnabled());
            // A refused start still fills the work list with the ticked devices, so its size alone
            // does not tell whether a batch is running.
            EXPECT_EQ(page.workList().size(), c.checked ? 2 : 0) << "lists hold the checked devices";
            for (DeviceInfo* d : DeviceInfoMng::GetInstance()->lanList())
                EXPECT_EQ(d->familyStatusAt(kPasswordSlot), -1) << "no status written";
            continue;
        }
        EXPECT_TRUE(m_messages.isEmpty());
        EXPECT_FALSE(page.m_pBtnModify->isEnabled());
        // The sessions can't be opened, so the batch ends with failures. That is fine here, since
        // only the password handed to the devices matters.
        ASSERT_TRUE(waitForEnd(page));
        EXPECT_TRUE(page.m_pBtnModify->isEnabled());
        // The new password went to the device object only.
        for (DeviceInfo* d : page.runList())
            EXPECT_EQ(d->newPassword.reveal(), QStringLiteral("Secret1"));
    }
}

// A pasted password cut to its field's limit: the batch is told once and
// starts on the next press, with what the field holds.
TEST_F(OperationPages, AFieldCutSinceItWasShownInFullStopsTheBatchOnce)
{
    ToolBarFrame toolBar(nullptr);
    ChangePassword page;
    page.SetToolBar(&toolBar);
    publish({-1, -1});
    page.RefreshDeviceList();
    checkAll(page);
    // Has to come before the paste: setText on the two password edits would overwrite the pasted
    // text.
    credentials(page, kUser, kPassword, "", "");
    QString pasted;
    // Adds 8 characters at a time and stops at 304, far above the limit of the field.
    while (pasted.size() < 300)
        pasted += QStringLiteral("Secret1!");
    QApplication::clipboard()->setText(pasted);
    page.m_pEditNewPWD->paste();
    page.m_pEditConfirmPWD->paste();
    // The field keeps 16 characters, two rounds of the pattern. Both edits are cut alike, so the
    // confirmation still matches and the mismatch check can't hide the trim message.
    ASSERT_EQ(page.m_pEditNewPWD->text().size(), 16);

    m_messages.clear();
    page.OnClickModify();
    EXPECT_EQ(m_messages, QVector<int>{LineEdit::UnseenTrimText});
    EXPECT_FALSE(page.isBatchRunning());
    for (DeviceInfo* d : DeviceInfoMng::GetInstance()->lanList())
        EXPECT_EQ(d->familyStatusAt(kPasswordSlot), -1) << "nothing started";

    m_messages.clear();
    // Nothing in the form was changed between the presses: the first message by itself clears the
    // way.
    page.OnClickModify();
    EXPECT_TRUE(m_messages.isEmpty()) << "told once: the next press goes on";
    ASSERT_TRUE(page.isBatchRunning());
    ASSERT_TRUE(waitForEnd(page));
    // The device must get the cut text that the field holds, not the longer text from the
    // clipboard.
    for (DeviceInfo* d : page.runList())
        EXPECT_EQ(d->newPassword.reveal(), pasted.left(16).toLatin1());
}

// ---- the batch road -------------------------------------------------------------------

TEST_F(OperationPages, MixedBatchEveryDeviceEndsAndTheControlsComeBack)
{
    // Only the silent device needs this bound. 3000 ms keeps the wait short while leaving the
    // others time to answer.
    OperationPage::deviceTimeoutMs.store(3000);
    ToolBarFrame toolBar(nullptr);
    RebootDevice page;
    page.SetToolBar(&toolBar);
    const QList<DeviceInfo*> devices = publish({0, 1, 2, 3, -1});
    setBehaviour(devices[2], Behaviour::Fail);
    setBehaviour(devices[3], Behaviour::NeverAnswer);
    page.RefreshDeviceList();
    checkAll(page);
    credentials(page);
    // Connected before the click so that an early end can't be missed; a count above 1 would show
    // a batch that ended twice.
    QSignalSpy ended(&page, &OperationPage::batchEnded);
    page.m_pBtnReboot->click();
    EXPECT_FALSE(page.m_pBtnReboot->isEnabled());
    EXPECT_FALSE(toolBar.isEnabled() && page.m_pBtnReboot->isEnabled());
    // Read directly after the click, before events are processed, so the rows must already show
    // the starting text while no result has reached the table.
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(statusCell(page, devices[row]), LanguageTable::text(19)) << row;

    ASSERT_TRUE(waitForEnd(page, 20000));
    EXPECT_EQ(ended.count(), 1);
    EXPECT_TRUE(page.m_pBtnReboot->isEnabled());
    // Lets the queued row updates reach the table before its cells are compared below.
    QCoreApplication::processEvents();
    EXPECT_EQ(devices[0]->familyStatusAt(kRebootSlot), RebootTask::Accepted);
    EXPECT_EQ(devices[1]->familyStatusAt(kRebootSlot), RebootTask::Accepted);
    EXPECT_EQ(devices[2]->familyStatusAt(kRebootSlot), RebootTask::Refused);
    // The silent device never wrote a final status of its own; the page writes this one when the
    // bound runs out.
    EXPECT_EQ(devices[3]->familyStatusAt(kRebootSlot), OperationPage::NoAnswerStatus) << "bounded";
    // Which of the three failures is stored depends on how the connection breaks off, so the test
    // accepts each of them.
    const int unreachable = devices[4]->familyStatusAt(kRebootSlot);
    EXPECT_TRUE(unreachable == 1 || unreachable == 2 || unreachable == 3) << unreachable;
    EXPECT_EQ(page.workList().size(), 0);
    // The run list still names all five after the end, while the work list is empty.
    EXPECT_EQ(page.runList().size(), 5);
    EXPECT_EQ(statusCell(page, devices[3]), devices[3]->statusText(kRebootSlot)) << "row refreshed";
}

// A login that is refused immediately must still count as the end of the device; otherwise the
// button would stay disabled until the time-out.
TEST_F(OperationPages, SessionStartRefusedAtOnceEndsTheBatch)
{
    // Overrides the fixture's protocol 1 with 0 for this test. Being declared first it is
    // destroyed last, so the page lives entirely under the changed setting.
    testutil::SettingsOverride webRoad(0, 0); // the wrapper login refuses a device without a web port
    ToolBarFrame toolBar(nullptr);
    RebootDevice page;
    page.SetToolBar(&toolBar);
    // An index of -1 publishes the device with web port 0, the condition for the refusal.
    publish({-1});
    page.RefreshDeviceList();
    checkAll(page);
    credentials(page);
    page.OnClickReboot();
    ASSERT_TRUE(waitForEnd(page, 5000));
    ASSERT_EQ(page.runList().size(), 1);
    const int status = page.runList().first()->familyStatusAt(kRebootSlot);
    EXPECT_TRUE(status == 1 || status == 2) << status;
    EXPECT_TRUE(page.m_pBtnReboot->isEnabled());
}

// Runs one batch to its end, keeps the starter of a second one in the queue, and then sends
// reports that belong to neither its start nor its operation. None may end the second batch or
// shorten its work list.
TEST_F(OperationPages, StaleReportsNeverEndOrShortenABatch)
{
    ToolBarFrame toolBar(nullptr);
    RebootDevice page;
    page.SetToolBar(&toolBar);
    const QList<DeviceInfo*> devices = publish({0});
    DeviceInfo* d = devices.first();
    page.RefreshDeviceList();
    checkAll(page);
    credentials(page);
    page.OnClickReboot();
    ASSERT_TRUE(waitForEnd(page));

    // Hold every worker so the next batch's starter stays queued.
    WorkerPool* pool = WorkerPool::GetInstance();
    // Two semaphores for the handshake: each worker signals on holding that it is occupied, then
    // blocks on hold until the test lets it go.
    testutil::StdSemaphore hold;
    testutil::StdSemaphore holding;
    struct Hold
    {
        testutil::StdSemaphore* hold;
        testutil::StdSemaphore* holding;
    } h{&hold, &holding};
    // One blocking task per thread. Fewer would leave a worker free to run the starter, and the
    // reports below would then count for the new batch.
    for (int i = 0; i < pool->threadCount(); ++i) {
        // The pool gets a plain function and a pointer, so the lambda captures nothing and
        // receives both semaphores through the struct.
        pool->addTask(
            [](void* p) {
                auto* hh = static_cast<Hold*>(p);
                hh->holding->release();
                hh->hold->acquire();
            },
            &h, 1);
    }
    // Getting as many permits as there are threads proves that every worker is blocked before the
    // next press.
    ASSERT_TRUE(holding.tryAcquire(pool->threadCount(), 5000));
    page.OnClickReboot();
    ASSERT_TRUE(page.isBatchRunning());
    // A late final report of the first batch, and a report of another
    // page's operation on the same device.
    d->setFamilyStatus(kRebootSlot, RebootTask::Accepted);
    // The device still carries the reboot operation and a final status from the first batch. The
    // only thing that marks this report as stale is that the new starter hasn't run.
    page.OnDeviceTaskDone(d, true);
    d->operation.store(OperationChangePassword);
    page.OnDeviceTaskDone(d, true);
    // Puts the operation back, so that the end check below isn't helped by an operation that
    // differs.
    d->operation.store(OperationReboot);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.workList().size(), 1);
    // Runs the end check directly instead of waiting for the timer. The old final status in the
    // device must not pass for the result of this batch.
    page.CheckWorkDeviceList();
    EXPECT_TRUE(page.isBatchRunning());
    EXPECT_FALSE(page.m_pBtnReboot->isEnabled());

    // Frees all the workers, after which the queued starter runs and the second batch ends by its
    // own report.
    hold.release(pool->threadCount());
    ASSERT_TRUE(waitForEnd(page));
    EXPECT_EQ(d->familyStatusAt(kRebootSlot), RebootTask::Accepted);
}

// The batch has to keep its devices alive by itself, because a search round replaces the list and
// retires the old objects while their sessions are still open.
TEST_F(OperationPages, SearchRoundDuringABatchFreesNoDeviceOfTheBatch)
{
    ToolBarFrame toolBar(nullptr);
    RebootDevice page;
    page.SetToolBar(&toolBar);
    const QList<DeviceInfo*> devices = publish({0, 1});
    for (DeviceInfo* d : devices)
        setBehaviour(d, Behaviour::WaitForGate);
    // Ids are kept instead of pointers: if the round did free a device, the lookup by id would
    // come back empty and not touch freed memory.
    QList<quint64> ids;
    for (DeviceInfo* d : devices)
        ids.append(d->id());
    page.RefreshDeviceList();
    checkAll(page);
    credentials(page);
    page.OnClickReboot();
    // Status 38 means the session is open and the reboot is on its way, so both devices are in the
    // middle of their work when the list is replaced.
    ASSERT_TRUE(testutil::waitFor([&] { return devices[0]->familyStatusAt(kRebootSlot) == 38
                                               && devices[1]->familyStatusAt(kRebootSlot) == 38; }));

    // A new round retires the listed devices and lists new objects.
    publish({0, 1, 2});
    page.RefreshDeviceList();
    // Carries out pending deletions now. Without this a device wrongly given up could still look
    // alive in the check below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (quint64 id : ids)
        EXPECT_TRUE(DeviceInfo::fromId(id)) << "a batch device outlives the round";
    // The table follows the new round with its three devices, although the running batch still
    // works on the two old ones.
    EXPECT_EQ(page.model()->rowCount(), 3);

    // One permit for each of the two waiting bodies; with fewer the batch would wait for its
    // bound.
    gate.release(2);
    ASSERT_TRUE(waitForEnd(page));
    for (quint64 id : ids)
        EXPECT_EQ(DeviceInfo::fromId(id)->familyStatusAt(kRebootSlot), RebootTask::Accepted);
}

// ---- filters, list, link, settings events ------------------------------------------------

TEST_F(OperationPages, FilterColumnAsGivenAndRegularExpressionText)
{
    // The main window hands the final column of this page's table in the
    // edition (ToolBarEditions::filterColumn, tested over every table kind):
    // the page takes it as it is in every edition.
    struct Case
    {
        // The requests are sent in order to a new page, and filterKeyColumn is what the proxy
        // should hold after the last one. A repeated request such as 3, 3 must leave 3.
        int edition;
        QVector<int> requests;
        int filterKeyColumn;
    };
    const Case cases[] = {
        {0, {0}, 0},     // a fresh page asked for column 0 does nothing
        {0, {3, 3}, 3},
        {34, {3}, 3},
        {53, {1}, 1},
        {43, {2}, 2},
        {44, {4}, 4},
        {20, {2}, 2},
        {42, {5}, 5},
        {57, {2}, 2},
    };
    for (const Case& c : cases) {
        testutil::SettingsOverride edition(c.edition, 1);
        RebootDevice page;
        // Remembered because a request for column 0 on a new page must leave the proxy as it was,
        // whatever its starting column is.
        const int before = page.model()->sortProxy()->filterKeyColumn();
        for (int column : c.requests)
            page.SetFilterColumn(column);
        if (c.requests == QVector<int>{0})
            EXPECT_EQ(page.model()->sortProxy()->filterKeyColumn(), before) << c.edition;
        else
            EXPECT_EQ(page.model()->sortProxy()->filterKeyColumn(), c.filterKeyColumn) << c.edition;
    }

    RebootDevice page;
    publish({0, 1, 2});
    page.RefreshDeviceList();
    page.SetFilterColumn(1);
    // The address itself serves as the pattern and must single out one of the three devices.
    page.SetFilterText(QString::fromLatin1(records[0].ip));
    EXPECT_EQ(page.model()->visibleDevices().size(), 1);
    // In an address that begins with 127, the dot stands for the 2, so the pattern matches it. The
    // escaped form further down needs a real dot between 1 and 7 and finds nothing.
    page.SetFilterText(QStringLiteral("1.7"));
    EXPECT_EQ(page.model()->visibleDevices().size(), 3) << "a dot matches any character";
    page.SetFilterText(QStringLiteral("1\\.7"));
    EXPECT_EQ(page.model()->visibleDevices().size(), 0);
    page.SetFilterColumn(5);
    page.SetFilterText(QString());
    EXPECT_EQ(page.model()->visibleDevices().size(), 3);
}

// Takes the filter rule by itself first, then the pages and editions that apply it, and last the
// ticks after a refresh.
TEST_F(OperationPages, Edition34ListFilterAndUncheckedAfterRefresh)
{
    struct Case
    {
        int protocol;
        int origin;
        bool listed;
    };
    // A device is hidden when its origin equals the protocol in use: origin 1 under protocol 1,
    // origin 0 under protocol 0. Origin 2 is listed under both.
    const Case cases[] = {{1, 0, true}, {1, 1, false}, {1, 2, true}, {0, 0, false}, {0, 1, true}, {0, 2, true}};
    for (const Case& c : cases)
        EXPECT_EQ(OperationPage::listedInEdition34(c.origin, c.protocol), c.listed) << c.protocol << c.origin;

    // Which pages filter in which editions: the upgrade and video-format
    // pages also in edition 11.
    struct PageCase
    {
        const char* name;
        // A factory instead of a finished page, so that each page is built while the edition under
        // test is in force.
        std::function<std::unique_ptr<OperationPage>()> make;
        QVector<int> filtered;
    };
    const PageCase pages[] = {
        {"reboot", [] { return std::unique_ptr<OperationPage>(new RebootDevice); }, {34}},
        {"password", [] { return std::unique_ptr<OperationPage>(new ChangePassword); }, {34}},
        {"upgrade", [] { return std::unique_ptr<OperationPage>(new UpgradeFrame); }, {34, 11}},
        {"video format", [] { return std::unique_ptr<OperationPage>(new VideoFormatFrame); }, {34, 11}},
    };
    const QList<DeviceInfo*> devices = publish({0, 1, 2});
    // One device of each origin, so a filtering page hides exactly one of the three under either
    // protocol.
    devices[0]->origin = 0;
    devices[1]->origin = 1;
    devices[2]->origin = 2;
    for (const PageCase& pc : pages) {
        for (int ed : {34, 11, 0}) {
            const bool filters = pc.filtered.contains(ed);
            // Sets the protocol back to 1 for each round as well, since the round before left it
            // at 0.
            testutil::SettingsOverride edition(ed, 1);
            std::unique_ptr<OperationPage> page = pc.make();
            page->RefreshDeviceList();
            EXPECT_EQ(page->model()->rowCount(), filters ? 2 : 3) << pc.name << " edition " << ed;
            // Under protocol 1 the hidden row is the device of origin 1; a page that doesn't
            // filter keeps it.
            EXPECT_EQ(page->model()->rowOf(devices[1]) == -1, filters) << pc.name << " edition " << ed;
            // A filtering edition re-reads the list on a settings change (event 1017).
            VdAppSetting::GetInstance()->protocol = 0;
            // Qt takes ownership of a posted event, hence the new without a delete. After the
            // switch to protocol 0 a filtering page hides devices[0] and shows devices[1] again.
            QCoreApplication::postEvent(page.get(), new QEvent(QEvent::Type(1017)));
            QCoreApplication::processEvents();
            EXPECT_EQ(page->model()->rowOf(devices[0]) == -1, filters) << pc.name << " edition " << ed;
            EXPECT_NE(page->model()->rowOf(devices[1]), -1) << pc.name << " edition " << ed;
        }
    }

    ChangePassword password;
    // The password page starts every new list unchecked; ticks live in the devices.
    testutil::SettingsOverride plain(0, 1);
    password.RefreshDeviceList();
    checkAll(password);
    // The second refresh reads the same devices, whose ticks were just set, so the page must clear
    // them itself.
    password.RefreshDeviceList();
    QList<DeviceInfo*> checked;
    password.model()->getCheckedDevices(checked);
    EXPECT_TRUE(checked.isEmpty());
}

// Clicks the columns on both sides of the address first, so an opening they cause would be
// recorded as well.
TEST_F(OperationPages, LinkColumnOpensTheDeviceWebPage)
{
    UrlRecorder recorder;
    // Both schemes are caught, since the device page may be opened by either; no real browser is
    // started.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    RebootDevice page;
    publish({0});
    page.RefreshDeviceList();
    CheckBoxTableModel* m = page.model();
    QSortFilterProxyModel* proxy = m->sortProxy();
    for (int column : {0, 2})
        page.onClickTableView(proxy->index(0, column));
    page.onClickTableView(proxy->index(0, 1));
    // The page is opened some time after the click, not during it, so the test waits for the first
    // address.
    ASSERT_TRUE(testutil::waitFor([&] { return !recorder.urls.isEmpty(); }, 5000));
    // Gives a second, unwanted opening time to arrive before the count is taken.
    QTest::qWait(100);
    ASSERT_EQ(recorder.urls.size(), 1) << "only the address column opens the page";
    const QUrl url = recorder.urls.first();
    EXPECT_EQ(url.host(), QString::fromLatin1(records[0].ip));
    // An address without an explicit port counts as the default of its scheme, 443 or 80, so it
    // compares correctly with the port in the record.
    EXPECT_EQ(url.port(url.scheme() == QLatin1String("https") ? 443 : 80), records[0].webPort);
    // The handlers point to the local recorder and must be removed before it is destroyed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// Without a browser the page says so and names the address (text 335).
TEST_F(OperationPages, LinkColumnWithoutABrowserNamesTheAddress)
{
    // An opener that returns false plays the part of a system that has no browser.
    DeviceWebPage::SetUrlOpener([](const QUrl&) { return false; });
    RebootDevice page;
    publish({0});
    page.RefreshDeviceList();
    page.onClickTableView(page.model()->sortProxy()->index(0, 1));
    // The result is kept in a variable so that the opener, which is shared by all pages, is put
    // back before anything is checked.
    const bool shown = testutil::waitFor([&] { return m_recorder.messages.contains(335); }, 5000);
    DeviceWebPage::SetUrlOpener(nullptr);
    EXPECT_TRUE(shown);
}

// Checks the button and label texts, the default password that is taken over when the settings
// change, and the label colour of one edition.
TEST_F(OperationPages, SettingsEventsAndTexts)
{
    VdAppSetting* settings = VdAppSetting::GetInstance();
    const QString oldPassword = settings->defaultPassword;
    RebootDevice reboot;
    ChangePassword password;
    EXPECT_EQ(reboot.m_pBtnReboot->text(), LanguageTable::text(61));
    EXPECT_EQ(password.m_pLabelNewPWD->text(), LanguageTable::text(73));
    EXPECT_EQ(reboot.m_pEditPwd->text(), oldPassword);
    // Entries typed by the user, to show that the settings event replaces only the login password.
    password.m_pEditUserName->setText(QStringLiteral("someone"));
    password.m_pEditNewPWD->setText(QStringLiteral("new1"));
    settings->defaultPassword = QStringLiteral("changed1");
    // The event goes to each page separately, as the test posts to a receiver and nothing passes
    // it on.
    for (QObject* page : {static_cast<QObject*>(&reboot), static_cast<QObject*>(&password)})
        QCoreApplication::postEvent(page, new QEvent(QEvent::Type(1028)));
    QCoreApplication::processEvents();
    // Put back only after the events were handled, because the pages read the setting at that
    // moment. Later tests then find the old value.
    settings->defaultPassword = oldPassword;
    EXPECT_EQ(reboot.m_pEditPwd->text(), QStringLiteral("changed1"));
    EXPECT_EQ(password.m_pEditPassword->text(), QStringLiteral("changed1"));
    EXPECT_EQ(password.m_pEditUserName->text(), QStringLiteral("someone")) << "only the password edit";
    EXPECT_EQ(password.m_pEditNewPWD->text(), QStringLiteral("new1"));
    // Edition colours of the labels.
    testutil::SettingsOverride edition(58, 1);
    // Built after the override, so that its labels are set up under edition 58.
    RebootDevice red;
    EXPECT_EQ(red.m_pLabelUser->palette().color(QPalette::WindowText), QColor(222, 31, 38));
}

#include "tst_OperationPages.moc"
