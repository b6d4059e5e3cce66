// The video-format page against the simulated devices with a scaled clock:
// its refusals (nothing reaches a device), a mixed batch on the web road
// (an active and a factory-new device that switch, one that never comes back
// from the restart after the setting, one lost after the reset, one that
// comes back unchanged, one with a wrong password, one whose login is
// locked, one that refuses the standard, one that never answers it), each
// device's final status and its
// state read back from the simulator; records the page discarded are no
// longer referenced by their devices, and a page that goes mid-run leaves
// nothing behind for a late report to reach.
#include "app/VdAppSetting.h"
#include "device/DeviceEvents.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "device/DeviceStatus.h"
#include "operations/OperationSimFixture.h"
#include "pages/PageTestKit.h"
#include "pages/VideoFormatFrame.h"
#include "platform/devicelibs/KtSDKWrapper.h"
#include "shell/LineEdit.h"
#include "shell/ToolBarFrame.h"
#include "support/SettingsOverride.h"
#include "upgrade/VideoFormatDeviceInfo.h"

#include "support/TsanDefaults.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace pagetest;

namespace {

optest::OperationSim* sim = nullptr;
constexpr int kCount = 9;
constexpr int kSpare = kCount; // a device of its own for the page that goes mid-run
constexpr const char* kFirstPassword = "2026abcd";

enum class Kind { Active, FactoryNew, NeverBack, LostAfterReset, Unchanged, WrongPassword, Locked, SetRefused, SetUnanswered };

struct Case
{
    const char* name;
    Kind kind;
    int status;          // the family status at the end
    bool succeeded;      // the record's outcome
    bool formatTaken;    // the device holds the new standard
    bool factoryNew;     // the device is not activated afterwards
};

const Case kCases[kCount] = {
    {"active", Kind::Active, 87, true, true, true},
    {"factory-new", Kind::FactoryNew, 87, true, true, true},
    {"never back after the setting", Kind::NeverBack, 86, false, true, false},
    {"lost after the reset", Kind::LostAfterReset, 86, false, true, true},
    {"comes back unchanged", Kind::Unchanged, 86, false, false, false},
    {"wrong password", Kind::WrongPassword, 3, false, false, false},
    {"login locked", Kind::Locked, 1, false, false, false},
    {"standard refused", Kind::SetRefused, 88, false, false, false},
    // Phase 0 has a limit too: the request is still waiting when it passes.
    {"standard never answered", Kind::SetUnanswered, 86, false, false, false},
};

class VideoFormatPage : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sim = new optest::OperationSim(kCount + 1);
        ASSERT_TRUE(sim->start());
        // The scaled clock: a phase second is 35 ms (phase 1: 10.5 s, phase 2:
        // 4.2 s, phase 3: 6.3 s, room for two search rounds of 3 s).
        VideoFormatFrame::msPerSecond.store(35);
        VideoFormatFrame::searchIntervalMs.store(3300);
        kt_set_session_watch_ms(100);
    }
    static void TearDownTestSuite()
    {
        VideoFormatFrame::msPerSecond.store(1000);
        VideoFormatFrame::searchIntervalMs.store(5000);
        kt_set_session_watch_ms(2000);
        sim->stop();
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        m_savedFirst = VdAppSetting::GetInstance()->firstLoginPassword;
        VdAppSetting::GetInstance()->firstLoginPassword = QString::fromLatin1(kFirstPassword);
        for (int i = 0; i <= kCount; ++i) {
            const std::string ip = sim->address(std::size_t(i));
            sim->sim().clearFaults(ip);
            ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"activated":true,"password":"admin123",)"
                                                         R"("settings":{"Customfactory":{}},)"
                                                         R"("lib":{"rebootMs":300,"videoFormatFault":""}})")));
            sim->sim().clearLog(ip);
        }
    }
    void TearDown() override
    {
        VdAppSetting::GetInstance()->firstLoginPassword = m_savedFirst;
        for (DeviceInfo* d : DeviceInfoMng::GetInstance()->lanList())
            testutil::waitFor([d] { return !d->isBusy(); }, 3000);
        DeviceInfoMng::GetInstance()->replaceLanList({});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static QList<DeviceInfo*> publish(const QVector<int>& indexes, const QSet<int>& factoryNew = {})
    {
        QList<DeviceInfo*> devices;
        for (int i : indexes) {
            DeviceInfo* d = sim->device(std::size_t(i)).release();
            SearchDevRsp r = sim->record(std::size_t(i));
            r.notActivated = factoryNew.contains(i) ? 1 : 0;
            d->setSearchResult(&r, std::string(), false);
            devices.append(d);
        }
        DeviceInfoMng::GetInstance()->replaceLanList(devices);
        return devices;
    }
    static void prepare(int i, Kind kind)
    {
        const std::string ip = sim->address(std::size_t(i));
        switch (kind) {
        case Kind::FactoryNew:
            ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"activated":false,"password":""})")));
            break;
        case Kind::NeverBack:
            ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"lib":{"videoFormatFault":"neverBack"}})")));
            break;
        case Kind::LostAfterReset:
            ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"lib":{"videoFormatFault":"lostAfterReset"}})")));
            break;
        case Kind::Unchanged:
            ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"lib":{"videoFormatFault":"unchanged"}})")));
            break;
        case Kind::WrongPassword:
            ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"password":"another-one"})")));
            break;
        case Kind::Locked:
            ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"faults":{"result":"locked","path":"/API/Web/Login"}})")));
            break;
        case Kind::SetRefused:
            ASSERT_TRUE(sim->sim().patch(
                ip, std::string(R"({"faults":{"result":"failed","path":"/API/Maintenance/Customfactory/Set"}})")));
            break;
        case Kind::SetUnanswered:
            ASSERT_TRUE(sim->sim().patch(
                ip, std::string(R"({"faults":{"delayMs":60000,"path":"/API/Maintenance/Customfactory/Set"}})")));
            break;
        case Kind::Active:
            break;
        }
    }
    static bool received(int i, const std::string& path)
    {
        for (const Json::Value& r : sim->sim().received(sim->address(std::size_t(i))))
            if (r["path"].asString() == path)
                return true;
        return false;
    }
    std::size_t requestsOf(int i) const { return sim->sim().received(sim->address(std::size_t(i))).size(); }

    QString m_savedFirst;
    MessageRecorder m_messages;
};

} // namespace

TEST_F(VideoFormatPage, RefusalsTouchNoDevice)
{
    struct Refusal
    {
        const char* name;
        int protocol;
        bool check;
        bool factoryNew;
        QString firstPassword;
        int message;
        bool cutPassword = false; // a pasted password cut to the field's limit
    };
    const Refusal cases[] = {
        {"device-library protocol, nothing checked", 1, false, false, QString::fromLatin1(kFirstPassword), 260},
        {"nothing checked", 0, false, false, QString::fromLatin1(kFirstPassword), 51},
        {"factory-new without a first password", 0, true, true, QString(), 338},
        {"factory-new with a first password of another form", 0, true, true, QStringLiteral("abcd2026"), 338},
        {"password cut since it was shown", 0, true, false, QString::fromLatin1(kFirstPassword),
         LineEdit::UnseenTrimText, true},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::SettingsOverride road(0, c.protocol);
        VdAppSetting::GetInstance()->firstLoginPassword = c.firstPassword;
        publish({0, 1}, c.factoryNew ? QSet<int>{1} : QSet<int>{});
        ToolBarFrame toolBar(nullptr);
        VideoFormatFrame page;
        page.SetToolBar(&toolBar);
        page.RefreshDeviceList();
        if (c.check)
            checkAll(page);
        if (c.cutPassword) {
            page.m_pEditPassword->clear();
            QApplication::clipboard()->setText(QString(40, QLatin1Char('p')));
            page.m_pEditPassword->paste();
        }
        m_messages.messages.clear();
        const std::size_t before = requestsOf(0) + requestsOf(1);
        page.m_pBtnSet->click();
        EXPECT_EQ(m_messages.messages, QVector<int>{c.message});
        EXPECT_FALSE(page.isSwitching());
        EXPECT_TRUE(page.m_pBtnSet->isEnabled());
        QTest::qWait(100);
        EXPECT_EQ(requestsOf(0) + requestsOf(1), before);
    }
}

TEST_F(VideoFormatPage, MixedBatchEndsEveryDeviceWithItsState)
{
    testutil::SettingsOverride road(0, 0);
    QVector<int> all;
    for (int i = 0; i < kCount; ++i) {
        prepare(i, kCases[i].kind);
        all.append(i);
    }
    const QList<DeviceInfo*> devices = publish(all, {1});
    ToolBarFrame toolBar(nullptr);
    VideoFormatFrame page;
    page.SetToolBar(&toolBar);
    page.RefreshDeviceList();
    checkAll(page);
    page.m_pEditUserName->setText(QStringLiteral("admin"));
    page.m_pEditPassword->setText(QStringLiteral("admin123"));
    page.m_VideoFormatComboBox->setCurrentIndex(1); // PAL, whatever the item's text
    QSignalSpy ended(&page, &VideoFormatFrame::switchEnded);
    QElapsedTimer clock;
    clock.start();
    page.m_pBtnSet->click();
    EXPECT_TRUE(m_messages.messages.isEmpty());
    EXPECT_TRUE(page.isSwitching());
    EXPECT_FALSE(page.m_pBtnSet->isEnabled());
    ASSERT_EQ(page.records().size(), kCount);
    QList<QPointer<VideoFormatDeviceInfo>> records;
    for (VideoFormatDeviceInfo* r : page.records())
        records.append(r);

    // Every device ends (phase 0 included) and the page comes back.
    ASSERT_TRUE(testutil::waitFor([&] { return ended.count() == 1; }, 40000)) << "the run did not end";
    EXPECT_TRUE(page.m_pBtnSet->isEnabled());
    EXPECT_FALSE(page.isSwitching());
    EXPECT_TRUE(page.records().isEmpty());
    // The discarded records: no device refers to one, and they go.
    for (DeviceInfo* d : devices)
        EXPECT_EQ(d->videoFormatRecord.load(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const auto& r : records)
        EXPECT_TRUE(r.isNull());

    for (int i = 0; i < kCount; ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.name);
        DeviceInfo* d = devices.at(i);
        EXPECT_EQ(d->familyStatusAt(DeviceStatusTable::SlotVideoFormat), c.status);
        EXPECT_TRUE(testutil::waitFor([d] { return !d->isBusy(); }, 3000));
        const Json::Value state = sim->sim().device(sim->address(std::size_t(i)));
        EXPECT_EQ(state["settings"]["Customfactory"]["video_format"].asString() == "PAL", c.formatTaken);
        EXPECT_EQ(!state["activated"].asBool(), c.factoryNew);
        EXPECT_EQ(received(i, "/API/FirstLogin/Password/Set"), c.kind == Kind::FactoryNew);
        EXPECT_EQ(received(i, "/API/Maintenance/Reset/Set"),
                  c.kind == Kind::Active || c.kind == Kind::FactoryNew || c.kind == Kind::LostAfterReset
                      || c.kind == Kind::Unchanged);
        if (c.succeeded) // the row shows the record found again: the device is factory-new
            EXPECT_FALSE(d->isActivated());
    }
    // The factory-new device logged in with the default user and the configured first password.
    EXPECT_EQ(devices.at(1)->password.reveal(), QString::fromLatin1(kFirstPassword));
    EXPECT_LT(clock.elapsed(), 35000);

    // A late report of an ended flow changes nothing, and nothing more reaches a device.
    std::vector<std::size_t> before;
    for (int i = 0; i < kCount; ++i)
        before.push_back(requestsOf(i));
    const int statusBefore = devices.at(0)->familyStatusAt(DeviceStatusTable::SlotVideoFormat);
    postDeviceEvent(devices.at(0), new QVideoFormatEvent(DeviceEventType::VideoFormat, 1034));
    QTest::qWait(400);
    EXPECT_EQ(devices.at(0)->familyStatusAt(DeviceStatusTable::SlotVideoFormat), statusBefore);
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(requestsOf(i), before[std::size_t(i)]) << kCases[i].name;
}

TEST_F(VideoFormatPage, APageThatGoesMidRunLeavesNoRecordBehind)
{
    testutil::SettingsOverride road(0, 0);
    prepare(kSpare, Kind::NeverBack);
    const QList<DeviceInfo*> devices = publish({kSpare});
    DeviceInfo* d = devices.first();
    QElapsedTimer clock;
    {
        ToolBarFrame toolBar(nullptr);
        VideoFormatFrame page;
        page.SetToolBar(&toolBar);
        page.RefreshDeviceList();
        checkAll(page);
        page.m_pEditPassword->setText(QStringLiteral("admin123"));
        page.m_pBtnSet->click();
        ASSERT_EQ(page.records().size(), 1);
        // Waiting for the restart that never ends (phase 1).
        ASSERT_TRUE(testutil::waitFor([&] { return !page.records().isEmpty() && page.records().first()->phase == 1; },
                                      10000));
        EXPECT_NE(d->videoFormatRecord.load(), nullptr);
        clock.start();
    }
    // The destructor waited for its searcher, within its deadline.
    EXPECT_LT(clock.elapsed(), VideoFormatFrame::SearcherStopMs);
    EXPECT_EQ(d->videoFormatRecord.load(), nullptr);
    EXPECT_EQ(d->pageSlot(VideoFormatTable).page.load(), nullptr);
    // The page ended the device's flow as it went (status 86, logged out);
    // that failure status reached no record.
    EXPECT_TRUE(testutil::waitFor([d] { return d->familyStatusAt(DeviceStatusTable::SlotVideoFormat) == 86; }, 3000));
    EXPECT_TRUE(testutil::waitFor([d] { return !d->isBusy(); }, 3000));
    EXPECT_EQ(d->operation.load(), OperationNone);
}
