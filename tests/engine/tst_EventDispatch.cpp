// The event tables of DeviceInfo::customEvent as cases: event and code in;
// status, Close, Notify flag, next operation and the step that ran out.
#include "support/TsanDefaults.h"
#include "engine/EngineTestKit.h"
#include "support/TestWait.h"
#include "support/SettingsOverride.h"

#include "device/DeviceEvents.h"
#include "device/DeviceStatus.h"
#include "device/EventTables.h"

#include "platform/devicelibs/KtSDKWrapper.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

using namespace enginetest;

namespace {

std::array<std::atomic<int>, std::size_t(DeviceTask::Count)> taskRuns;
std::array<std::atomic<int>, std::size_t(DeviceStep::Count)> stepRuns;

template <int N>
void recordTask(DeviceInfo*)
{
    taskRuns[N].fetch_add(1);
}
template <int N>
void recordStep(DeviceInfo*)
{
    stepRuns[N].fetch_add(1);
}

template <int... N>
void installTasks(std::integer_sequence<int, N...>)
{
    (DeviceTaskBodies::install(DeviceTask(N), &recordTask<N>), ...);
}
template <int... N>
void installSteps(std::integer_sequence<int, N...>)
{
    (DeviceTaskBodies::install(DeviceStep(N), &recordStep<N>), ...);
}

// Swallows the session events that a re-login posts, so a case sees them
// without the handler acting on them.
class ConnectCatcher final : public QObject
{
public:
    QVector<int> codes;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != DeviceEventType::Connect)
            return false;
        codes.push_back(static_cast<QConnectEvent*>(event)->code);
        return true;
    }
};

constexpr int None = -1;

struct DispatchCase
{
    const char* name;
    int eventType;
    int code;
    int progress;
    int operation;
    int retryBefore;
    int pageKind;       // page registered on the device
    int expectStatus;
    int familySlot;     // 0: not checked
    int expectFamily;
    bool expectClose;
    int expectNotify;   // None: the page is not called; 0/1 the finished flag
    int expectOperation;
    int expectTask;     // DeviceTask or None
    int expectStep;     // DeviceStep or None
    bool expectRelogin;
};

const DispatchCase kCases[] = {
    // name, type, code, progress, op, retry, page, status, family slot, family, close, notify, op after, task, step, relogin
    // Connected, device-library steps on a worker: no session here, so the
    // write fails (the other connected rows: ConnectedDispatch below).
    {"op2 connected", 1000, 101, 0, 2, 0, 2, 6, 0, 0, true, 1, 2, None, None, false},
    {"op4 connected", 1000, 101, 0, 4, 0, 2, 6, 0, 0, true, 1, 4, None, None, false},
    {"op9 connected", 1000, 101, 0, 9, 0, 0, 25, 10, 25, true, 1, 9, None, None, false},
    {"104 on op26 first", 1000, 104, 0, 26, 0, 14, 15, 13, 15, true, None, 26, None, None, true},
    {"104 on op26 third", 1000, 104, 0, 26, 2, 14, 15, 13, 15, true, None, 26, None, None, true},
    {"104 on op26 fourth", 1000, 104, 0, 26, 3, 14, 3, 13, 3, true, 1, 26, None, None, false},
    {"3 on op29", 1000, 3, 0, 29, 0, 14, 42, 13, 42, true, None, 29, None, None, true},
    {"3 on op32 keeps session", 1000, 3, 0, 32, 0, 15, 1, 14, 1, false, None, 32, None, None, false},
    {"113 on op21", 1000, 113, 0, 21, 0, 11, 28, 8, 28, true, 1, 21, None, None, false},
    {"125 on op13", 1000, 125, 0, 13, 0, 4, 26, 2, 26, true, 1, 13, None, None, false},
    {"103 on op13", 1000, 103, 0, 13, 0, 4, 2, 2, 2, true, 1, 13, None, None, false},
    {"112 on op21", 1000, 112, 0, 21, 0, 11, 3, 8, 3, true, 1, 21, None, None, false},
    {"refused start on op21", 1000, 109, 0, 21, 0, 11, 1, 8, 1, true, 1, 21, None, None, false},
    {"1001 progress 45", 1001, 394, 45, 1, 0, 1, 12, 12, 12, false, 0, 1, None, None, false},
    {"1001 waits", 1001, 20002, 0, 1, 0, 1, 4, 12, 4, false, 0, 1, None, None, false},
    // A chain that ends leaves no operation: later reports of it are dropped.
    {"1001 done", 1001, 391, 0, 1, 0, 1, 8, 12, 8, true, 1, 1, None, None, false},
    {"1001 refused", 1001, 395, 0, 1, 0, 1, 13, 12, 13, true, 1, 1, None, None, false},
    {"1001 unknown", 1001, 12345, 0, 1, 0, 1, 9, 12, 9, true, 1, 1, None, None, false},
    {"1024 progress", 1024, 394, 30, 26, 0, 14, 82, 13, 82, false, 0, 26, None, None, false},
    {"1024 done", 1024, 391, 0, 26, 0, 14, 8, 13, 8, true, 0, 27, None, int(DeviceStep::CloseAutoUpgradeSession), false},
    {"1024 failed resets", 1024, 390, 0, 26, 2, 14, 7, 13, 7, true, 0, 29, None, int(DeviceStep::CloseAutoUpgradeSession), true},
    {"1024 refused ends", 1024, 396, 0, 26, 0, 14, 14, 13, 14, true, 1, -1, None, int(DeviceStep::CloseAutoUpgradeSession), false},
    {"1025 next round", 1025, 11020, 0, 27, 0, 14, 78, 13, 78, false, 0, 27, None, int(DeviceStep::StartAutoUpgradeSearch), false},
    {"1025 watchdog", 1025, 11014, 0, 27, 0, 14, 76, 13, 76, false, 0, 27, None, int(DeviceStep::StartAutoUpgradeSearch), false},
    {"1025 found", 1025, 11018, 0, 27, 0, 14, 75, 13, 75, false, 0, 29, None, None, true},
    {"1025 gives up", 1025, 11019, 0, 27, 0, 14, 77, 13, 77, false, 1, -1, None, None, false},
    {"1022 need auth", 1022, 11009, 0, 20, 0, 10, 70, 6, 70, false, 0, 20, None, None, false},
    {"1022 success", 1022, 11000, 0, 20, 0, 10, 61, 6, 61, true, 1, 20, None, None, false},
    {"1022 unknown", 1022, 99999, 0, 20, 0, 10, 69, 6, 69, true, 1, 20, None, None, false},
    {"1027 rule not met", 1027, 11004, 0, 30, 0, 14, 65, 0, 0, true, 1, 30, None, None, false},
    {"1027 already activated", 1027, 11006, 0, 30, 0, 14, 67, 0, 0, false, None, 26, None, None, true},
    {"1023 need auth again", 1023, 11012, 0, 0, 0, 0, 73, 10, 73, false, 1, 0, None, None, false},
    {"1023 ipc word on update", 1023, 11013, 0, 0, 0, 2, 69, 10, 69, false, 1, 0, None, None, false},
    {"1030 first step", 1030, 1031, 0, 31, 0, 15, 85, 14, 85, false, None, 31, None, int(DeviceStep::VideoFormatFirstLogin), false},
    // A final event ends the flow: its late replies find no operation.
    {"1030 salt failed", 1030, 1034, 0, 32, 0, 15, 86, 14, 86, true, None, -1, None, None, false},
    {"1030 login", 1030, 1032, 0, 32, 0, 15, -1, 0, 0, false, None, 32, None, None, true},
    {"1030 countdown", 1030, 1037, 0, 33, 0, 15, 89, 14, 89, false, None, 33, None, None, false},
};

// Event 1000 code 101, every operation's row as the handler must carry it
// out: what runs (pool task with its priority, or an inline step), the status
// written straight to the status fields, Close, the finished flag of Notify,
// and whether the step waits on a device library and so runs on a worker.
struct ConnectedRow
{
    int operation;
    EventTables::ConnectStep step;
    DeviceTask task;
    DeviceStep inlineStep;
    int priority;
    int directStatus;
    bool close;
    bool notify;
    bool onWorker;
};

void PrintTo(const ConnectedRow& row, std::ostream* os)
{
    *os << "operation " << row.operation;
}

using S = EventTables::ConnectStep;
using T = DeviceTask;
using I = DeviceStep;
constexpr T NoTask = T::Count;
constexpr I NoStep = I::Count;

const ConnectedRow kConnectedRows[] = {
    // op, step, task, inline step, priority, direct status, close, notify, on a worker
    {0, S::ModifyDevice, NoTask, NoStep, 0, -1, true, true, true},
    {1, S::StartUpgrade, NoTask, I::StartUpgrade, 0, -1, false, false, false},
    {2, S::DeviceInfoWrite, NoTask, NoStep, 0, -1, true, true, true},
    {3, S::PoolTask, T::RestoreFactoryDefaults, NoStep, 1, -1, false, true, false},
    {4, S::PtzDefaults, NoTask, NoStep, 0, -1, true, true, true},
    {5, S::InlineStep, NoTask, I::StartExport, 0, -1, true, false, true}, // reads on a worker, saves on the GUI thread
    {6, S::PoolTask, T::StartImport, NoStep, 1, -1, false, true, false},
    {7, S::InlineStep, NoTask, I::EnableNtp, 0, -1, true, true, true},
    {8, S::InlineStep, NoTask, I::ModifyOnvifNetwork, 0, -1, true, true, true},
    {9, S::OnvifQuery, NoTask, NoStep, 0, -1, true, true, true},
    {10, S::InlineStep, NoTask, I::QueryVersion, 0, -1, true, true, true},
    {11, S::Nothing, NoTask, NoStep, 0, -1, true, true, false},
    {12, S::Nothing, NoTask, NoStep, 0, -1, true, true, false},
    {13, S::PoolTask, T::ChangePassword, NoStep, 1, -1, false, false, false},
    {14, S::PoolTask, T::QueryStream, NoStep, 1, -1, false, false, false},
    {15, S::PoolTask, T::SetStream, NoStep, 0, -1, false, false, false},
    {16, S::PoolTask, T::SetTime, NoStep, 0, -1, false, false, false},
    {17, S::PoolTask, T::SetOsd, NoStep, 0, -1, false, false, false},
    {18, S::PoolTask, T::QueryOsd, NoStep, 0, -1, false, false, false},
    {19, S::RecoveryTask, NoTask, NoStep, 0, -1, false, false, false},
    {20, S::PoolTask, T::Activate, NoStep, 0, -1, false, false, false},
    {21, S::PoolTask, T::Reboot, NoStep, 0, 38, false, false, false},
    {22, S::PoolTask, T::RebootRecovery, NoStep, 0, 38, false, false, false},
    {23, S::PoolTask, T::ChangeNameType, NoStep, 0, 42, false, false, false},
    {24, S::PoolTask, T::QueryDeveloper, NoStep, 0, 47, false, false, false},
    {25, S::PoolTask, T::SetDeveloper, NoStep, 0, 51, false, false, false},
    {26, S::PoolTask, T::StartAutoUpgrade, NoStep, 0, 15, false, false, false},
    {27, S::Nothing, NoTask, NoStep, 0, -1, true, true, false},
    {28, S::Nothing, NoTask, NoStep, 0, -1, true, true, false},
    {29, S::PoolTask, T::ResetAutoUpgrade, NoStep, 0, 42, false, false, false},
    {30, S::PoolTask, T::ActivateAutoUpgrade, NoStep, 0, -1, false, false, false},
    {31, S::VideoFormatSet, NoTask, NoStep, 0, -1, false, false, false},
    {32, S::VideoFormatResetSalt, NoTask, NoStep, 0, -1, false, false, false},
    {33, S::Nothing, NoTask, NoStep, 0, -1, false, false, false},
    // any other operation
    {34, S::Nothing, NoTask, NoStep, 0, -1, true, true, false},
    {-1, S::Nothing, NoTask, NoStep, 0, -1, true, true, false},
};

QEvent* makeEvent(const DispatchCase& c)
{
    const auto type = QEvent::Type(c.eventType);
    switch (c.eventType) {
    case 1000: return new QConnectEvent(type, c.code);
    case 1001:
    case 1024:
    case 1025: return new QUpgradeEvent(type, c.code, c.progress);
    case 1030: return new QVideoFormatEvent(type, c.code);
    default: return new QMultiEvent(type, c.code);
    }
}

// Task bodies and steps that only count their runs.
class RecordedBodies
{
protected:
    RecordedBodies()
    {
        for (auto& r : taskRuns)
            r.store(0);
        for (auto& r : stepRuns)
            r.store(0);
        installTasks(std::make_integer_sequence<int, int(DeviceTask::Count)>());
        installSteps(std::make_integer_sequence<int, int(DeviceStep::Count)>());
    }

    TaskBodiesReset m_reset;
    // Web road with no user: a re-login posts 103 without any network.
    testutil::SettingsOverride m_settings{0, 0};
};

class EventDispatch : public ::testing::TestWithParam<DispatchCase>, protected RecordedBodies
{
};

TEST_P(EventDispatch, CaseTable)
{
    const DispatchCase& c = GetParam();
    auto* device = new DeviceInfo;
    setRecord(*device, "127.0.0.9", 80, 9000, "aa:bb:cc:00:00:01");
    device->user = QString();
    device->operation.store(c.operation);
    device->retryCount.store(c.retryBefore);
    device->activateJob.store(0);
    device->status.store(-1);
    RecordingPage page;
    RecordingPage otherPage; // registered on a page the event does not concern
    device->registerPage(c.pageKind, &page);
    if (c.pageKind != 5)
        device->registerPage(5, &otherPage);
    int closes = 0;
    QObject::connect(device, &DeviceInfo::logout, [&closes] { ++closes; });

    QEvent* event = makeEvent(c);
    QCoreApplication::sendEvent(device, event);
    delete event;
    // Device-library steps run on a worker, which then closes and notifies.
    testutil::waitFor([&] {
        return (c.expectNotify == None || page.count() > 0)
            && (c.expectStep == None || stepRuns[std::size_t(c.expectStep)].load() == 1);
    }, 3000);

    ConnectCatcher catcher;
    device->installEventFilter(&catcher);
    QCoreApplication::sendPostedEvents(device, DeviceEventType::Connect);

    EXPECT_EQ(device->status.load(), c.expectStatus);
    if (c.familySlot) {
        EXPECT_EQ(device->familyStatusAt(c.familySlot), c.expectFamily);
    }
    EXPECT_EQ(closes > 0, c.expectClose);
    if (c.expectNotify == None) {
        EXPECT_EQ(page.lastFinished() == -1 || c.pageKind == 15, true) << "page was called";
    } else {
        ASSERT_GT(page.count(), 0);
        EXPECT_EQ(page.lastFinished(), c.expectNotify);
    }
    EXPECT_EQ(device->operation.load(), c.expectOperation);
    if (c.expectTask != None) {
        EXPECT_TRUE(testutil::waitFor([&] { return taskRuns[std::size_t(c.expectTask)].load() == 1; }, 3000));
    }
    for (int t = 0; t < int(DeviceTask::Count); ++t) {
        if (t != c.expectTask) {
            EXPECT_EQ(taskRuns[std::size_t(t)].load(), 0) << "task " << t;
        }
    }
    for (int s = 0; s < int(DeviceStep::Count); ++s) {
        EXPECT_EQ(stepRuns[std::size_t(s)].load(), s == c.expectStep ? 1 : 0) << "step " << s;
    }
    EXPECT_EQ(!catcher.codes.isEmpty(), c.expectRelogin);
    if (c.expectRelogin) {
        EXPECT_EQ(catcher.codes.first(), 103); // the wrapper road's input check
    }

    device->removeEventFilter(&catcher);
    DeviceInfo::retire(device);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::string caseName(const ::testing::TestParamInfo<DispatchCase>& info)
{
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Tables, EventDispatch, ::testing::ValuesIn(kCases), caseName);

// Code 101 on every operation whose step needs no device: the handler does
// what the operation's row says.
class ConnectedDispatch : public ::testing::TestWithParam<ConnectedRow>, protected RecordedBodies
{
};

TEST_P(ConnectedDispatch, HandlerCarriesOutTheRow)
{
    const ConnectedRow& row = GetParam();
    auto* device = new DeviceInfo;
    setRecord(*device, "127.0.0.9", 80, 9000, "aa:bb:cc:00:00:05");
    device->operation.store(row.operation);
    device->recoveryMode = 0;
    device->status.store(-1);
    RecordingPage page;
    device->registerPage(0, &page);
    int closes = 0;
    QObject::connect(device, &DeviceInfo::logout, [&closes] { ++closes; });
    const int task = row.step == S::RecoveryTask ? int(T::RestoreDefaults) : int(row.task);
    const int step = row.step == S::VideoFormatSet ? int(I::SendSetVideoFormat) : int(row.inlineStep);

    QConnectEvent event(DeviceEventType::Connect, 101);
    QCoreApplication::sendEvent(device, &event);
    EXPECT_TRUE(testutil::waitFor([&] {
        return page.count() > 0 && (task == int(NoTask) || taskRuns[std::size_t(task)].load() == 1)
            && (step == int(NoStep) || stepRuns[std::size_t(step)].load() == 1);
    }, 3000));

    const int status = row.directStatus >= 0 ? row.directStatus : 0;
    EXPECT_EQ(device->status.load(), status);
    const DeviceStatusTable::FamilySlots families = DeviceStatusTable::familySlotsFor(row.operation);
    for (int slot : {families.first, families.second}) {
        if (slot) {
            EXPECT_EQ(device->familyStatusAt(slot), status) << "family slot " << slot;
        }
    }
    EXPECT_EQ(closes > 0, row.close);
    EXPECT_EQ(page.count(), 1);
    EXPECT_EQ(page.lastFinished(), int(row.notify));
    for (int t = 0; t < int(DeviceTask::Count); ++t)
        EXPECT_EQ(taskRuns[std::size_t(t)].load(), t == task ? 1 : 0) << "task " << t;
    for (int s = 0; s < int(DeviceStep::Count); ++s)
        EXPECT_EQ(stepRuns[std::size_t(s)].load(), s == step ? 1 : 0) << "step " << s;

    DeviceInfo::retire(device);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Rows whose step talks to a device (network change, device-information and
// PTZ writes, ONVIF read, video-format salt) are cases of EventDispatch.
std::vector<ConnectedRow> rowsWithoutDevice()
{
    std::vector<ConnectedRow> rows;
    for (const ConnectedRow& row : kConnectedRows) {
        if (row.step != S::ModifyDevice && row.step != S::DeviceInfoWrite && row.step != S::PtzDefaults
            && row.step != S::OnvifQuery && row.step != S::VideoFormatResetSalt)
            rows.push_back(row);
    }
    return rows;
}

std::string operationName(const ::testing::TestParamInfo<ConnectedRow>& info)
{
    return info.param.operation < 0 ? std::string("other") : "op" + std::to_string(info.param.operation);
}

INSTANTIATE_TEST_SUITE_P(Rows, ConnectedDispatch, ::testing::ValuesIn(rowsWithoutDevice()), operationName);

// The update job reaches only the search and device-information pages.
TEST(EventDispatchPages, UpdateResultTellsOnlySearchAndInformationPages)
{
    auto* device = new DeviceInfo;
    setRecord(*device, "127.0.0.9", 80, 9000, "aa:bb:cc:00:00:02");
    device->operation.store(0);
    RecordingPage search, information, developer;
    device->registerPage(0, &search);
    device->registerPage(2, &information);
    device->registerPage(13, &developer);
    QMultiEvent event(DeviceEventType::MultiUpdate, 11000);
    QCoreApplication::sendEvent(device, &event);
    EXPECT_EQ(device->status.load(), 61);
    EXPECT_EQ(search.lastFinished(), 1);
    EXPECT_EQ(information.lastFinished(), 1);
    EXPECT_EQ(developer.count(), 0);
    DeviceInfo::retire(device);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A wrapper job that reported is stopped on a worker: the stop waits for a
// callback of the job in flight, and the GUI thread never waits on the
// network. The job's callback is held inside its body while the result is
// handled; the handler must return while it is still held.
TEST(EventDispatchPages, FinishedWrapperJobIsStoppedOffTheGuiThread)
{
    struct JobCase
    {
        const char* name;
        int eventType;
        int operation;
        std::atomic<std::int32_t> DeviceInfo::*job;
        KtJobHandle (*start)(const char*, KtJsonCallback, void*);
    };
    const JobCase cases[] = {
        {"activation", DeviceEventType::MultiActivate, 20, &DeviceInfo::activateJob, &kt_start_multi_activate},
        {"network update", DeviceEventType::MultiUpdate, 0, &DeviceInfo::updateJob, &kt_start_multi_update},
    };
    // A key that is no X25519 key: the library answers "check error" at once,
    // without the network, on its own thread.
    const char* request =
        R"({"data":{"device":[{"id":"SIMHELD","key":"bad","password":"pw","username":"admin","info":{}}]},"delay":0,"timeout":100})";
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.name);
        struct Held
        {
            std::mutex mutex;
            std::condition_variable changed;
            bool entered = false;
            bool released = false;
        } held;
        auto callback = [](const char*, void* user) {
            auto* h = static_cast<Held*>(user);
            std::unique_lock<std::mutex> lock(h->mutex);
            if (h->entered)
                return;
            h->entered = true;
            h->changed.notify_all();
            h->changed.wait_for(lock, std::chrono::seconds(5), [h] { return h->released; });
        };
        const KtJobHandle handle = c.start(request, callback, &held);
        ASSERT_NE(handle, 0u);
        {
            std::unique_lock<std::mutex> lock(held.mutex);
            ASSERT_TRUE(held.changed.wait_for(lock, std::chrono::seconds(5), [&] { return held.entered; }));
        }
        // Lets a handler that stops on the GUI thread come back, late.
        std::thread releaser([&held] {
            std::unique_lock<std::mutex> lock(held.mutex);
            held.changed.wait_for(lock, std::chrono::milliseconds(1500), [&held] { return held.released; });
            held.released = true;
            held.changed.notify_all();
        });

        auto* device = new DeviceInfo;
        setRecord(*device, "127.0.0.9", 80, 9000, "aa:bb:cc:00:00:05");
        device->operation.store(c.operation);
        (device->*c.job).store(std::int32_t(handle));
        QMultiEvent event(QEvent::Type(c.eventType), EventTables::JobSuccessCode);
        QCoreApplication::sendEvent(device, &event);
        bool releasedWhileHandled;
        {
            std::lock_guard<std::mutex> lock(held.mutex);
            releasedWhileHandled = held.released;
            held.released = true;
            held.changed.notify_all();
        }
        EXPECT_FALSE(releasedWhileHandled) << "the GUI thread waited for the job's callback";
        EXPECT_EQ((device->*c.job).load(), 0);
        EXPECT_EQ(device->status.load(), 61);
        releaser.join();
        // The worker's stop has returned before the held state goes.
        EXPECT_TRUE(testutil::waitForPoolIdle());
        DeviceInfo::retire(device);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A batch's results stop their jobs together, but every one of them: a job
// left running would still report "no response" at its time-out.
TEST(EventDispatchPages, EveryFinishedWrapperJobOfABatchIsStopped)
{
    static std::atomic<int> callbacks{0};
    callbacks = 0;
    auto count = [](const char* json, void*) {
        if (json)
            ++callbacks;
    };
    // Nothing answers on this address: each job waits for its 600 ms time-out.
    const QByteArray previousHosts = qgetenv("DEVICE_SEARCH_HOSTS");
    qputenv("DEVICE_SEARCH_HOSTS", "127.0.0.93");
    const char* request = R"({"data":{"device":[{"id":"SIMQUIET","key":"%1","password":"New-Pass-2026"}]},"delay":0,"timeout":600})";
    const std::string key = "AyC1lpIiyX5JHP/VBD8M5EeFo0tuyEu56D8pOA/6jRI=";   // an X25519 public key
    const std::string text = QString::fromLatin1(request).arg(QString::fromStdString(key)).toStdString();
    std::vector<DeviceInfo*> devices;
    for (int i = 0; i < 20; ++i) {
        const KtJobHandle handle = kt_start_multi_activate(text.c_str(), count, nullptr);
        ASSERT_NE(handle, 0u);
        auto* device = new DeviceInfo;
        const std::string mac = "aa:bb:cc:00:01:" + std::to_string(10 + i);
        setRecord(*device, "127.0.0.9", 80, 9000, mac.c_str());
        device->operation.store(20);
        device->activateJob.store(std::int32_t(handle));
        devices.push_back(device);
    }
    qputenv("DEVICE_SEARCH_HOSTS", previousHosts);
    for (DeviceInfo* device : devices) {
        QMultiEvent event(DeviceEventType::MultiActivate, EventTables::JobSuccessCode);
        QCoreApplication::sendEvent(device, &event);
        EXPECT_EQ(device->activateJob.load(), 0);
    }
    EXPECT_TRUE(testutil::waitForPoolIdle());
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(callbacks.load(), 0);
    for (DeviceInfo* device : devices)
        DeviceInfo::retire(device);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A failed session reaches every registered page, in slot order, and the
// video-format row.
TEST(EventDispatchPages, FailedSessionReachesEveryRegisteredPage)
{
    TaskBodiesReset reset;
    auto* device = new DeviceInfo;
    setRecord(*device, "127.0.0.9", 80, 9000, "aa:bb:cc:00:00:03");
    device->operation.store(25);
    RecordingPage search, developer, video;
    device->registerPage(0, &search);
    device->registerPage(13, &developer);
    device->registerPage(15, &video);
    QConnectEvent event(DeviceEventType::Connect, 107);
    QCoreApplication::sendEvent(device, &event);
    EXPECT_EQ(device->status.load(), 1);
    EXPECT_EQ(search.lastFinished(), 1);
    EXPECT_EQ(developer.lastFinished(), 1);
    EXPECT_EQ(video.rowUpdates(), 1);
    DeviceInfo::retire(device);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// An event type outside the tables changes nothing.
TEST(EventDispatchPages, UnknownEventTypeChangesNothing)
{
    auto* device = new DeviceInfo;
    device->operation.store(13);
    RecordingPage page;
    device->registerPage(4, &page);
    QConnectEvent event(QEvent::Type(1026), 101);
    QCoreApplication::sendEvent(device, &event);
    EXPECT_EQ(device->status.load(), -1);
    EXPECT_EQ(page.count(), 0);
    DeviceInfo::retire(device);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A task body that this build lacks still ends the operation.
TEST(EventDispatchPages, MissingTaskBodyEndsTheOperation)
{
    TaskBodiesReset reset;
    DeviceTaskBodies::install(DeviceTask::Reboot, nullptr);
    auto* device = new DeviceInfo;
    setRecord(*device, "127.0.0.9", 80, 9000, "aa:bb:cc:00:00:04");
    device->operation.store(21);
    device->setBusy(true);
    RecordingPage page;
    device->registerPage(11, &page);
    QConnectEvent event(DeviceEventType::Connect, 101);
    QCoreApplication::sendEvent(device, &event);
    EXPECT_TRUE(testutil::waitFor([&] { return page.heardFinished(); }, 3000));
    EXPECT_EQ(device->status.load(), 6);
    EXPECT_FALSE(device->isBusy());
    DeviceInfo::retire(device);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(EventTablesData, ConnectedRowOfEveryOperation)
{
    for (const ConnectedRow& want : kConnectedRows) {
        SCOPED_TRACE(testing::Message() << "operation " << want.operation);
        const EventTables::ConnectRow& row = EventTables::connectRow(want.operation);
        EXPECT_EQ(int(row.step), int(want.step));
        EXPECT_EQ(int(row.task), int(want.task));
        EXPECT_EQ(int(row.inlineStep), int(want.inlineStep));
        EXPECT_EQ(int(row.priority), want.priority);
        EXPECT_EQ(row.directStatus, want.directStatus);
        EXPECT_EQ(row.close, want.close);
        EXPECT_EQ(row.notify, want.notify);
        EXPECT_EQ(row.onWorker, want.onWorker);
    }
}

// The rows of the other tables: the retry budget and the "any other" rows.
TEST(EventTablesData, DefaultRows)
{
    EXPECT_EQ(EventTables::connectFailureRow(2).status, 1);
    EXPECT_EQ(EventTables::retryRow(13).action, EventTables::RetryAction::CloseNotify);
    EXPECT_EQ(EventTables::activationStatus(11012), 69);
    EXPECT_EQ(EventTables::updateStatus(11012), 73);
    EXPECT_EQ(EventTables::updateStatus(11013), 69);
    EXPECT_EQ(EventTables::videoFormatRow(4242).close, true);
}

} // namespace
