// The stream and OSD pages: their own form rules, and batches from the real
// pages against the simulated devices (the captured set comes only from the
// reference device's successful query; the OSD form only from a read).
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "operations/OperationSimFixture.h"
#include "operations/OsdTask.h"
#include "operations/StreamConfigTask.h"
#include "pages/ImportExportFrame.h"
#include "pages/OSDConfig.h"
#include "pages/PageSimSuite.h"
#include "pages/StreamConfigFrame.h"
#include "shell/LineEdit.h"
#include "shell/ktclientmsgpopup.h"
#include "shell/ToolBarFrame.h"
#include "support/NumberedLanguage.h"
#include "support/SettingsOverride.h"
#include "shell/TableViewSortProxy.h"
#include "table/CheckBoxTableModel.h"
#include "table/DeviceTableKind.h"

#include "support/TsanDefaults.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSlider>

using namespace pagetest;

namespace {

TEST(OsdForm, ChannelNameWeightAndPositionEdits)
{
    const QString ideograph = QString::fromUtf8("\xe4\xb8\x80"); // U+4E00
    EXPECT_EQ(OSDConfig::CutChannelName(ideograph.repeated(11)), ideograph.repeated(10));
    EXPECT_EQ(OSDConfig::CutChannelName(QString(40, 'a')), QString(31, 'a'));
    EXPECT_EQ(OSDConfig::CutChannelName(QStringLiteral("ab") + ideograph.repeated(10)),
              QStringLiteral("ab") + ideograph.repeated(9));

    OSDConfig page;
    struct Case
    {
        QLineEdit* edit;
        QSlider* slider;
        const char* typed;
        const char* shown;
        int value;
    };
    const Case cases[] = {
        {page.m_pEditXvalue, page.m_SldX, "12a", "12", 12},
        {page.m_pEditXvalue, page.m_SldX, "90a", "90", 90},
        {page.m_pEditYValue, page.m_SldY, "900", "551", 551},
        {page.m_pEditYValue, page.m_SldY, "90", "90", 90},
        {page.m_pEditDateXvalue, page.m_SldDateX, "x", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        c.edit->setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(c.edit->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(c.slider->value(), c.value);
    }
    page.m_SldDateY->setValue(300);
    EXPECT_EQ(page.m_pEditdateYValue->text(), QStringLiteral("300"));
}

// The edition look of the choices and group boxes: the names the style sheet
// selects in edition 54, the group boxes' colours, edition 57's date slider.
TEST(PageLooks, ChoiceAndGroupNamesAndColoursByEdition)
{
    struct Case
    {
        int edition;
        bool styleSheetNames;
        QColor groupColour; // invalid: the group boxes keep their own
        const char* dateSliderSheet;
    };
    const Case cases[] = {
        {0, false, QColor(), ""},
        {54, true, QColor(), ""},
        {57, false, QColor(0, 0, 0), "color:#0CA0C7;"},
        {58, false, QColor(222, 31, 38), ""},
        {59, false, QColor(243, 108, 33), ""},
    };
    const QColor plain = QGroupBox().palette().color(QPalette::WindowText);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edition);
        testutil::SettingsOverride edition(c.edition, 0);
        ImportExportFrame importExport;
        StreamConfigFrame stream;
        OSDConfig osd;
        for (QComboBox* combo : {importExport.m_pComEncode, stream.m_pStreamComBox})
            EXPECT_EQ(combo->objectName() == QLatin1String("FilterCombo"), c.styleSheetNames);
        for (QGroupBox* group : {osd.m_pGroupUserInfo, osd.m_pGroupOSDInfo}) {
            EXPECT_EQ(group->objectName() == QLatin1String("GroupInfo"), c.styleSheetNames);
            EXPECT_EQ(group->palette().color(QPalette::WindowText), c.groupColour.isValid() ? c.groupColour : plain);
        }
        EXPECT_EQ(osd.m_SldDateX->styleSheet(), QString::fromLatin1(c.dateSliderSheet));
    }
}

TEST(StreamReference, ReorderPutsTheClickedDeviceAndItsTypeFirst)
{
    // A (type x), B (y), C (x), D (x): D clicked gives D, C, A, B; A clicked gives A, D, C, B.
    const char* types[] = {"x", "y", "x", "x"};
    QList<DeviceInfo*> list;
    for (const char* type : types) {
        SearchDevRsp r{};
        SearchDevRsp::setField(r.devType, QByteArray(type));
        auto* d = new DeviceInfo;
        d->setSearchResult(&r, std::string(), false);
        list.append(d);
    }
    const QList<DeviceInfo*> byD = StreamConfigFrame::ReorderByDeviceType(list, 3);
    EXPECT_EQ(byD, (QList<DeviceInfo*>{list[3], list[2], list[0], list[1]}));
    const QList<DeviceInfo*> byA = StreamConfigFrame::ReorderByDeviceType(list, 0);
    EXPECT_EQ(byA, (QList<DeviceInfo*>{list[0], list[3], list[2], list[1]}));
    EXPECT_EQ(StreamConfigFrame::ReorderByDeviceType(list, 9), list); // a row past the list changes nothing
    for (DeviceInfo* d : list)
        DeviceInfo::retire(d);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class PicturePages : public PageSimSuite<3>
{
protected:
    // Gives device i's main stream these settings.
    static void mainStream(int i, const char* resolution, int fps, const char* codec)
    {
        Json::Value stream;
        stream["resolution"] = resolution;
        stream["fps"] = fps;
        stream["video_encode_type"] = codec;
        stream["bitrate_mode"] = "Predefined";
        stream["bitrate"] = 2048;
        stream["custom_bitrate"] = 2048;
        stream["i_frame_interval"] = 50;
        Json::Value patch;
        patch["settings"]["Stream"]["MainStream"] = stream;
        sim->sim().patch(sim->address(std::size_t(i)), patch);
    }
    // A query of device i's main stream goes unanswered (the connection drops).
    static void failQueries(int i, bool fail)
    {
        if (!fail) {
            sim->sim().clearFaults(sim->address(std::size_t(i)));
            return;
        }
        Json::Value faults;
        faults["path"] = "/API/StreamConfig/MainStream/Get";
        faults["drop"] = true;
        sim->sim().setFaults(sim->address(std::size_t(i)), faults);
    }
    static void openStreamPage(StreamConfigFrame& page, ToolBarFrame& toolBar)
    {
        openChecked(page, toolBar, page.m_pEditUserName, page.m_pEditPassword);
    }
    // The texts of a row's resolution, frame rate, codec and bitrate cells.
    static QStringList streamCells(StreamConfigFrame& page, DeviceInfo* device)
    {
        CheckBoxTableModel* m = page.model();
        QStringList cells;
        for (int title : {ColumnTitle::StreamResolution, ColumnTitle::StreamFrameRate, ColumnTitle::StreamCodec,
                          ColumnTitle::StreamBitrate})
            cells << m->data(m->index(m->rowOf(device), m->columnTitles().indexOf(title))).toString();
        return cells;
    }
    static void clickRow(StreamConfigFrame& page, DeviceInfo* device)
    {
        CheckBoxTableModel* m = page.model();
        page.onClickTableView(m->sortProxy()->mapFromSource(m->index(m->rowOf(device), 3)));
    }
    // The stream page with the published list, every row checked, signed in,
    // after a query of the checked devices.
    static bool queried(StreamConfigFrame& page)
    {
        page.RefreshDeviceList();
        checkAll(page);
        page.m_pEditUserName->setText(QStringLiteral("admin"));
        page.m_pEditPassword->setText(QStringLiteral("admin123"));
        page.m_pBtnQuery->click();
        return waitForEnd(page, 20000);
    }
};

} // namespace

TEST_F(PicturePages, StreamSetCopiesTheReferenceDevicesQueriedSet)
{
    testutil::SettingsOverride web(0, 0);
    sim->sim().patch(sim->address(0), std::string(R"({"settings":{"Stream":{"MainStream":{"resolution":"1280*720",
        "fps":12,"video_encode_type":"H264","bitrate_mode":"UserDefined","bitrate":1000,"custom_bitrate":1500,
        "i_frame_interval":24}}}})"));
    sim->sim().patch(sim->address(1), std::string(R"({"settings":{"Stream":{}}})"));
    const QList<DeviceInfo*> devices = publish({0, 1});
    ToolBarFrame toolBar(nullptr);
    StreamConfigFrame page;
    page.SetToolBar(&toolBar);
    page.RefreshDeviceList();
    checkAll(page);
    page.m_pEditUserName->setText(QStringLiteral("admin"));
    page.m_pEditPassword->setText(QStringLiteral("admin123"));
    // Nothing captured yet: Set refuses and starts nothing.
    page.m_pBtnSet->click();
    EXPECT_EQ(m_messages.messages, QVector<int>{StreamConfigFrame::NothingCapturedText});
    EXPECT_FALSE(page.isBatchRunning());

    page.m_pBtnQuery->click();
    ASSERT_TRUE(page.isBatchRunning());
    EXPECT_FALSE(page.m_pBtnSetTime->isEnabled());
    ASSERT_TRUE(waitForEnd(page, 20000));
    const DeviceInfo* reference = page.model()->visibleDevices().first();
    EXPECT_EQ(page.referenceId(), reference->id());
    const CapturedStream set = page.captured();
    EXPECT_EQ(set.streamIndex, 0);
    EXPECT_EQ(set.frameRate, reference->streamFrameRateText.get());
    EXPECT_FALSE(set.frameRate.isEmpty());

    // Captured for the main stream: Set of the sub stream refuses.
    page.m_pStreamComBox->setCurrentIndex(1);
    page.m_pBtnSet->click();
    EXPECT_EQ(m_messages.messages.size(), 2);
    EXPECT_EQ(m_messages.messages.last(), StreamConfigFrame::NothingCapturedText);

    page.m_pStreamComBox->setCurrentIndex(0);
    page.m_pBtnSet->click();
    ASSERT_TRUE(waitForEnd(page, 20000));
    const int fps = set.frameRate.toInt();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(devices[i]->status.load(), StreamConfigTask::Written);
        EXPECT_EQ(state(i)["settings"]["Stream"]["MainStream"]["fps"].asInt(), fps);
        EXPECT_EQ(state(i)["settings"]["Stream"]["MainStream"]["resolution"].asString(),
                  set.resolution.toStdString());
    }

    // The clock: every device takes the PC's time.
    page.m_pBtnSetTime->click();
    ASSERT_TRUE(waitForEnd(page, 20000));
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(state(i)["settings"]["DateTime"]["time_zone"].isString());
}

// A set read on one road is not written on the other: a passing notice (the
// toast, text 192 for 6 s), not a message box; nothing starts.
TEST_F(PicturePages, StreamSetReadOnTheOtherRoadShowsANotice)
{
    ASSERT_TRUE(testutil::loadNumberedLanguage({}, 520));
    struct Case
    {
        const char* name;
        int queryProtocol;
        int setProtocol;
    };
    const Case cases[] = {{"read on the web road, set on the library road", 0, 1},
                          {"read on the library road, set on the web road", 1, 0}};
    ktclientmsgpopup* toast = ktclientmsgpopup::GetInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::SettingsOverride query(0, c.queryProtocol);
        const QList<DeviceInfo*> devices = publish({0});
        StreamConfigFrame page;
        ASSERT_TRUE(queried(page));
        ASSERT_FALSE(page.captured().frameRate.isEmpty());
        toast->closeNow();
        m_messages.messages.clear();
        testutil::SettingsOverride set(0, c.setProtocol);
        page.m_pBtnSet->click();
        EXPECT_TRUE(m_messages.messages.isEmpty()) << m_messages.messages.value(0);
        EXPECT_TRUE(toast->isVisible());
        EXPECT_EQ(toast->text(), testutil::numberedText(StreamConfigFrame::NothingCapturedText));
        EXPECT_EQ(toast->seconds(), 6);
        EXPECT_FALSE(page.isBatchRunning());
        EXPECT_NE(devices[0]->status.load(), StreamConfigTask::Written);
        toast->closeNow();
    }
}

TEST_F(PicturePages, StreamQueryThatFailsCapturesNothing)
{
    testutil::SettingsOverride library(0, 1);
    publish({2});
    sim->sim().patch(sim->address(2), std::string(R"({"lib":{"fault":{"command":570,"result":0}}})"));
    ToolBarFrame toolBar(nullptr);
    StreamConfigFrame page;
    page.SetToolBar(&toolBar);
    ASSERT_TRUE(queried(page));
    EXPECT_EQ(page.captured().streamIndex, -1);
    page.m_pBtnSet->click();
    EXPECT_EQ(m_messages.messages, QVector<int>{StreamConfigFrame::NothingCapturedText});
    sim->sim().patch(sim->address(2), std::string(R"({"lib":{"fault":{}}})"));
}

// A click on a row that holds a successful query makes its values the ones
// Set writes, at once; a click on a row without them captures nothing.
TEST_F(PicturePages, StreamRowClickTakesThatRowsValues)
{
    testutil::SettingsOverride web(0, 0);
    mainStream(0, "1920*1080", 25, "H265");
    mainStream(1, "1920*1080", 25, "H265");
    mainStream(2, "1280*720", 15, "H264");
    failQueries(1, true);
    const QList<DeviceInfo*> devices = publish({0, 1, 2});
    ToolBarFrame toolBar(nullptr);
    StreamConfigFrame page;
    openStreamPage(page, toolBar);
    page.m_pBtnQuery->click();
    ASSERT_TRUE(waitForEnd(page, 20000));
    ASSERT_EQ(page.captured().resolution, QStringLiteral("1920*1080")) << "the first device is the reference";
    failQueries(1, false);

    struct Case
    {
        const char* name;
        int clicked;
        const char* resolution; // nullptr: nothing captured
        int fps;
    };
    const Case cases[] = {
        {"a row that holds a query", 2, "1280*720", 15},
        {"a row whose query failed", 1, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_messages.messages.clear();
        clickRow(page, devices[c.clicked]);
        EXPECT_EQ(page.referenceId(), devices[c.clicked]->id());
        const CapturedStream set = page.captured();
        page.m_pBtnSet->click();
        if (!c.resolution) {
            EXPECT_EQ(set.streamIndex, -1);
            EXPECT_EQ(m_messages.messages, QVector<int>{StreamConfigFrame::NothingCapturedText});
            EXPECT_FALSE(page.isBatchRunning());
            continue;
        }
        EXPECT_EQ(set.resolution, QString::fromLatin1(c.resolution));
        EXPECT_EQ(set.frameRate, QString::number(c.fps));
        ASSERT_TRUE(page.isBatchRunning());
        ASSERT_TRUE(waitForEnd(page, 20000));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(devices[i]->status.load(), StreamConfigTask::Written) << i;
            EXPECT_EQ(state(i)["settings"]["Stream"]["MainStream"]["resolution"].asString(), c.resolution) << i;
            EXPECT_EQ(state(i)["settings"]["Stream"]["MainStream"]["fps"].asInt(), c.fps) << i;
        }
        // The row now holds what was written; the device whose query had
        // failed is queried again, so its row holds values no more.
        failQueries(1, true);
        page.m_pBtnQuery->click();
        ASSERT_TRUE(waitForEnd(page, 20000));
        failQueries(1, false);
    }
}

// Stream cells show what the device holds: empty before any query and on a
// failed query (no bitrate "0"); a time sync leaves them as they were, and a
// failed write shows again what the row held.
TEST_F(PicturePages, StreamCellsShowOnlyWhatTheDeviceHolds)
{
    testutil::SettingsOverride web(0, 0);
    mainStream(0, "1280*720", 20, "H264");
    failQueries(1, true);
    const QList<DeviceInfo*> devices = publish({0, 1});
    ToolBarFrame toolBar(nullptr);
    StreamConfigFrame page;
    openStreamPage(page, toolBar);
    const QStringList empty{QString(), QString(), QString(), QString()};
    for (DeviceInfo* d : devices)
        EXPECT_EQ(streamCells(page, d), empty) << "never read";

    page.m_pBtnQuery->click();
    ASSERT_TRUE(waitForEnd(page, 20000));
    failQueries(1, false);
    QCoreApplication::processEvents();
    struct Row
    {
        const char* name;
        int device;
        QStringList cells;
    };
    const Row rows[] = {
        {"read", 0, {"1280*720", "20", "H264", "2048"}},
        {"failed", 1, empty},
    };
    for (const Row& r : rows)
        EXPECT_EQ(streamCells(page, devices[r.device]), r.cells) << r.name;

    for (const Row& r : rows)
        sim->sim().clearLog(sim->address(std::size_t(r.device)));
    page.m_pBtnSetTime->click();
    ASSERT_TRUE(waitForEnd(page, 20000));
    QCoreApplication::processEvents();
    for (const Row& r : rows) {
        EXPECT_TRUE(optest::contains(sim->receivedPaths(sim->address(std::size_t(r.device))),
                                     "/API/SystemConfig/DateTime/Set"))
            << r.name;
        EXPECT_EQ(streamCells(page, devices[r.device]), r.cells) << r.name << " after the time sync";
    }

    // Set of the read row's values: the device whose write fails shows again
    // what it held (nothing), not the values that were to be written.
    Json::Value faults;
    faults["path"] = "/API/StreamConfig/MainStream/Set";
    faults["drop"] = true;
    sim->sim().setFaults(sim->address(1), faults);
    page.m_pBtnSet->click();
    ASSERT_TRUE(waitForEnd(page, 20000));
    sim->sim().clearFaults(sim->address(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(devices[0]->status.load(), StreamConfigTask::Written);
    EXPECT_EQ(devices[1]->status.load(), StreamConfigTask::WriteFailed);
    for (const Row& r : rows)
        EXPECT_EQ(streamCells(page, devices[r.device]), r.cells) << r.name << " after the write";
}

TEST_F(PicturePages, OsdSetThenQueryFillsTheFormFromTheRead)
{
    testutil::SettingsOverride library(0, 1);
    const QList<DeviceInfo*> devices = publish({0, 1});
    ToolBarFrame toolBar(nullptr);
    OSDConfig page;
    page.SetToolBar(&toolBar);
    page.RefreshDeviceList();
    checkAll(page);
    page.m_pEditUserName->setText(QStringLiteral("admin"));
    page.m_pEditPassword->setText(QString());
    page.m_pBtnSet->click();
    EXPECT_EQ(m_messages.messages, QVector<int>{221});
    page.m_pEditPassword->setText(QStringLiteral("admin123"));
    page.m_pEditChnName->setText(QStringLiteral("Porch"));
    page.m_pEditXvalue->setText(QStringLiteral("120"));
    page.m_pEditYValue->setText(QStringLiteral("300"));
    page.m_pEditDateXvalue->setText(QStringLiteral("40"));
    page.m_pEditdateYValue->setText(QStringLiteral("50"));
    page.m_pBtnSet->click();
    ASSERT_TRUE(waitForEnd(page, 20000));
    QCoreApplication::processEvents();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(devices[i]->status.load(), OsdTask::Written);
        EXPECT_EQ(state(i)["lib"]["picture"]["osd"]["name"].asString(), "Porch");
        EXPECT_EQ(state(i)["lib"]["picture"]["osd"]["nameY"].asInt(), 300);
    }
    // A write does not fill the form: only a read does.
    page.m_pEditChnName->setText(QString());
    page.m_SldX->setValue(0);
    page.m_SldDateY->setValue(0);
    page.m_pBtnQuery->click();
    ASSERT_TRUE(waitForEnd(page, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(page.m_pEditChnName->text(), QStringLiteral("Porch"));
    EXPECT_EQ(page.m_SldX->value(), 120);
    EXPECT_EQ(page.m_pEditYValue->text(), QStringLiteral("300"));
    EXPECT_EQ(page.m_SldDateY->value(), 50);
}

// The web road converts between the page's scale and the device's finer one:
// a position read and written back unchanged reaches the device unchanged,
// whatever the name's length; a moved axis is converted, the others kept.
TEST_F(PicturePages, OsdQueryThenUnchangedSetLeavesTheDeviceAsItWas)
{
    testutil::SettingsOverride web(0, 0);
    struct Case
    {
        const char* name;
        int nameX, nameY, dateX, dateY;
    };
    const Case cases[] = {
        {"CH1", 10, 10, 400, 10},
        {"Front door", 1000, 500, 1500, 1000},
        {"A", 1, 1057, 1650, 3},
        {"Loading bay north", 333, 777, 1234, 999},
    };
    const QList<DeviceInfo*> devices = publish({2});
    ToolBarFrame toolBar(nullptr);
    OSDConfig page;
    openChecked(page, toolBar, page.m_pEditUserName, page.m_pEditPassword);
    const auto osd = [] { return state(2)["settings"]["OSD"]; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value patch;
        patch["settings"]["OSDRange"]["x_max"] = 1920;
        patch["settings"]["OSDRange"]["y_max"] = 1080;
        Json::Value& o = patch["settings"]["OSD"];
        o["name"]["text"] = c.name;
        o["name"]["pos"]["x"] = c.nameX;
        o["name"]["pos"]["y"] = c.nameY;
        o["datetime"]["pos"]["x"] = c.dateX;
        o["datetime"]["pos"]["y"] = c.dateY;
        sim->sim().patch(sim->address(2), patch);
        page.m_pBtnQuery->click();
        ASSERT_TRUE(waitForEnd(page, 20000));
        QCoreApplication::processEvents();
        ASSERT_EQ(page.m_pEditChnName->text(), QString::fromLatin1(c.name));
        page.m_pBtnSet->click();
        ASSERT_TRUE(waitForEnd(page, 20000));
        ASSERT_EQ(devices[0]->status.load(), OsdTask::Written);
        const Json::Value after = osd();
        EXPECT_EQ(after["name"]["pos"]["x"].asInt(), c.nameX);
        EXPECT_EQ(after["name"]["pos"]["y"].asInt(), c.nameY);
        EXPECT_EQ(after["datetime"]["pos"]["x"].asInt(), c.dateX);
        EXPECT_EQ(after["datetime"]["pos"]["y"].asInt(), c.dateY);
        // A second unchanged Set, without a read between, keeps them too.
        page.m_pBtnSet->click();
        ASSERT_TRUE(waitForEnd(page, 20000));
        EXPECT_EQ(osd()["name"]["pos"], after["name"]["pos"]);
        EXPECT_EQ(osd()["datetime"]["pos"], after["datetime"]["pos"]);
    }
    // One axis moved: it is converted, the others reach the device as they were.
    const Json::Value before = osd();
    page.m_SldX->setValue(page.m_SldX->value() + 40);
    page.m_pBtnSet->click();
    ASSERT_TRUE(waitForEnd(page, 20000));
    const Json::Value moved = osd();
    EXPECT_GT(moved["name"]["pos"]["x"].asInt(), before["name"]["pos"]["x"].asInt());
    EXPECT_EQ(moved["name"]["pos"]["y"], before["name"]["pos"]["y"]);
    EXPECT_EQ(moved["datetime"]["pos"], before["datetime"]["pos"]);
}

// Set without a channel name is refused before the login, on either road:
// nothing reaches the device and the name column keeps what it showed.
TEST_F(PicturePages, OsdSetWithoutAChannelNameIsRefusedBeforeTheLogin)
{
    for (const int protocol : {0, 1}) {
        SCOPED_TRACE(protocol);
        testutil::SettingsOverride road(0, protocol);
        const QList<DeviceInfo*> devices = publish({2});
        devices[0]->osdChannelName = QStringLiteral("Gate");
        ToolBarFrame toolBar(nullptr);
        OSDConfig page;
        openChecked(page, toolBar, page.m_pEditUserName, page.m_pEditPassword);
        sim->sim().clearLog(sim->address(2));
        m_messages.messages.clear();
        page.m_pEditChnName->clear();
        page.m_pBtnSet->click();
        EXPECT_EQ(m_messages.messages, QVector<int>{OSDConfig::EmptyNameText});
        EXPECT_FALSE(page.isBatchRunning());
        EXPECT_EQ(sim->sim().received(sim->address(2)).size(), 0u) << "the device was spoken to";
        EXPECT_EQ(devices[0]->osdChannelName.get(), QStringLiteral("Gate"));
    }
}
