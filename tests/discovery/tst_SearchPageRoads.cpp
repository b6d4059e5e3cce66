// The search page end to end against the simulated devices on each search
// road: every device is listed, and a network change made through the
// modify-network panel shows in the next round.
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "device/DeviceStatus.h"
#include "device/EventTables.h"
#include "table/TableColumnSets.h"
#include "discovery/SearchFrame.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "shell/LineEdit.h"
#include "shell/ToolBarFrame.h"
#include "support/LibSim.h"
#include "support/NumberedLanguage.h"
#include "support/SettingsOverride.h"
#include "support/TestWait.h"
#include "table/CheckBoxTableModel.h"
#include "table/view/CheckBoxTableView.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QSet>
#include <QTest>

#include <memory>

namespace {

enum class Road { MultiSearch, KtNet, Onvif };

const char* roadName(Road road)
{
    switch (road) {
    case Road::MultiSearch: return "MultiSearch";
    case Road::KtNet: return "KtNet";
    case Road::Onvif: return "Onvif";
    }
    return "";
}

class SearchPageRoads : public ::testing::TestWithParam<Road>
{
protected:
    static void SetUpTestSuite()
    {
        sim = new testutil::LibSim(12); // sets DEVICE_SEARCH_HOSTS to its loopback group
        ASSERT_TRUE(sim->start());
        ASSERT_TRUE(testutil::startSearchLibraries());
        ASSERT_TRUE(testutil::loadNumberedLanguage({}, 800)); // cells name their text numbers
    }
    static void TearDownTestSuite()
    {
        DeviceInfoMng::GetInstance()->replaceLanList({});
        KtOnvifRelease();
        KtNetRelease();
        delete sim;
        sim = nullptr;
    }

    void SetUp() override
    {
        m_settings = std::make_unique<testutil::SettingsOverride>(0, GetParam() == Road::MultiSearch ? 0 : 1);
        m_toolBar = std::make_unique<ToolBarFrame>(nullptr);
        QComboBox* combo = m_toolBar->m_pComboProtocol;
        while (combo->count() < 2)
            combo->addItem(QString::number(combo->count()));
        combo->setVisible(GetParam() == Road::Onvif);
        combo->setCurrentIndex(GetParam() == Road::Onvif ? 1 : 0);
        m_page = std::make_unique<SearchFrame>();
        m_page->SetToolBar(m_toolBar.get());
        if (GetParam() == Road::Onvif)
            m_page->ChangeSearchProtocol(1); // starts a round
        else
            m_page->StartSearch();
        m_page->m_pEditUserName->setText("admin");
        m_page->m_pEditPassword->setText("admin123");
    }
    void TearDown() override
    {
        m_page.reset();
        m_toolBar.reset();
        // The tool bar marks the application as closing when it goes.
        VdAppSetting::GetInstance()->SetAppClosing(false);
        m_settings.reset();
    }

    // Waits for the round that is running to reach the table.
    bool waitRound(int before)
    {
        return testutil::waitFor([&] { return m_page->finishedRounds() > before; }, 15000);
    }

    QModelIndex rowOf(const QString& ip, int column = 2) const
    {
        QAbstractItemModel* proxy = m_page->currentView()->model();
        for (int row = 0; row < proxy->rowCount(); ++row) {
            DeviceInfo* d = m_page->currentModel()->deviceAt(proxy->index(row, 0));
            if (d && d->ip() == ip)
                return proxy->index(row, column);
        }
        return {};
    }

    static testutil::LibSim* sim;
    std::unique_ptr<testutil::SettingsOverride> m_settings;
    std::unique_ptr<ToolBarFrame> m_toolBar;
    std::unique_ptr<SearchFrame> m_page;
};

testutil::LibSim* SearchPageRoads::sim = nullptr;

} // namespace

TEST_P(SearchPageRoads, FindsEverySimulatedDeviceAndShowsANetworkChangeInTheNextRound)
{
    ASSERT_TRUE(waitRound(0));
    EXPECT_TRUE(m_toolBar->m_pBtnSearch == nullptr || m_toolBar->m_pComboProtocol->isEnabled());
    QSet<QString> listed;
    for (DeviceInfo* d : DeviceInfoMng::GetInstance()->lanList())
        listed.insert(d->ip());
    QSet<QString> expected;
    for (std::size_t i = 0; i < sim->count(); ++i)
        expected.insert(QString::fromStdString(sim->address(i)));
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(m_page->currentModel()->rowCount(), int(sim->count()));

    // Change device 3 through the panel: DHCP keeps its addresses, the port changes.
    const std::size_t target = 3 + std::size_t(GetParam());
    const QString ip = QString::fromStdString(sim->address(target));
    const QModelIndex row = rowOf(ip);
    ASSERT_TRUE(row.isValid());
    m_page->onClickTableView(row);
    ASSERT_EQ(m_page->GetCurrentDevice()->ip(), ip);
    m_page->m_pComNetMode->setCurrentIndex(0);
    const bool onvif = GetParam() == Road::Onvif;
    const int newPort = onvif ? 8090 : 9100 + int(GetParam());
    QLineEdit* portEdit = onvif ? m_page->m_pEditWebPort : m_page->m_pEditPort;
    portEdit->clear();
    QTest::keyClicks(portEdit, QString::number(newPort)); // typed: only a typed port is sent
    m_page->OnBtnModifyClicked();
    EXPECT_FALSE(m_page->m_pBtnModify->isEnabled()) << "controls wait for the batch";
    ASSERT_TRUE(testutil::waitFor([&] { return m_page->m_pBtnModify->isEnabled(); }, 20000));

    if (onvif) {
        // The ONVIF query reads the new port back into the record.
        DeviceInfo* device = m_page->GetCurrentDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->familyStatusAt(DeviceStatusTable::SlotSearch), 5);
        m_page->on_m_pBtnQuery_clicked();
        ASSERT_TRUE(testutil::waitFor([&] { return m_page->m_pBtnModify->isEnabled(); }, 20000));
        EXPECT_EQ(device->familyStatusAt(DeviceStatusTable::SlotSearch), 24);
        EXPECT_EQ(device->webPort(), newPort);
    }

    const int rounds = m_page->finishedRounds();
    m_page->StartSearch();
    ASSERT_TRUE(waitRound(rounds));
    const QModelIndex again = rowOf(ip);
    ASSERT_TRUE(again.isValid()) << "device keeps its address";
    DeviceInfo* found = m_page->currentModel()->deviceAt(again);
    if (onvif) {
        EXPECT_EQ(found->webPort(), newPort);
    } else {
        EXPECT_EQ(found->mediaPort(), newPort);
        EXPECT_EQ(found->netMode(), int(NetModeDhcp));
    }
}

// A wrong password is told as such on every road: the device's refusal
// reaches the row as "wrong user name or password", not as a time-out.
TEST_P(SearchPageRoads, AWrongPasswordIsShownAsSuch)
{
    ASSERT_TRUE(waitRound(0));
    const QString ip = QString::fromStdString(sim->address(8 + std::size_t(GetParam())));
    const QModelIndex row = rowOf(ip);
    ASSERT_TRUE(row.isValid());
    m_page->onClickTableView(row);
    m_page->m_pComNetMode->setCurrentIndex(0);
    m_page->m_pEditPassword->setText("not-the-password");
    QElapsedTimer clock;
    clock.start();
    m_page->OnBtnModifyClicked();
    ASSERT_TRUE(testutil::waitFor([&] { return m_page->m_pBtnModify->isEnabled(); }, 20000));
    DeviceInfo* device = m_page->GetCurrentDevice();
    ASSERT_NE(device, nullptr);
    const int status = device->familyStatusAt(DeviceStatusTable::SlotSearch);
    // The two statuses of refused credentials: the library roads' and the wrapper job's.
    EXPECT_TRUE(status == 3 || status == 70) << "status " << status;
    EXPECT_EQ(DeviceStatusTable::textNumberFor(DeviceStatus(status)) == 18
                  || DeviceStatusTable::textNumberFor(DeviceStatus(status)) == 271,
              true);
    EXPECT_LT(clock.elapsed(), 3000) << "the device answered: no waiting for a time-out";
}

// A factory-new device: the activation column says what the road's search
// record says (an ONVIF answer says nothing), and a network change on a road
// that knows it is not activated tells so, as the batch pages do, without
// sending anything.
TEST_P(SearchPageRoads, AFactoryNewDeviceIsShownAndToldAsNotActivated)
{
    const std::string address = sim->address(11);
    ASSERT_TRUE(sim->sim().patch(address, std::string(R"({"activated":false})")));
    struct Restore
    {
        testutil::LibSim* lib;
        std::string ip;
        ~Restore() { lib->sim().patch(ip, std::string(R"({"activated":true})")); }
    } restore{sim, address};
    ASSERT_TRUE(waitRound(0));
    const int rounds = m_page->finishedRounds();
    m_page->StartSearch(); // the patch may have come after the first round's answer
    ASSERT_TRUE(waitRound(rounds));

    const QString ip = QString::fromStdString(address);
    const int column = TableColumnSets::columnOfTitle(0, 0, ColumnTitle::Activation);
    ASSERT_GE(column, 0);
    const QModelIndex cell = rowOf(ip, column);
    ASSERT_TRUE(cell.isValid());
    const bool onvif = GetParam() == Road::Onvif;
    EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), onvif ? QString() : testutil::numberedText(429));
    if (onvif)
        return; // the ONVIF road learns of it only from the device's refusal

    m_page->onClickTableView(rowOf(ip));
    ASSERT_EQ(m_page->GetCurrentDevice()->ip(), ip);
    m_page->m_pComNetMode->setCurrentIndex(0);
    ASSERT_TRUE(sim->sim().clearLog(address));
    m_page->OnBtnModifyClicked();
    ASSERT_TRUE(testutil::waitFor([&] { return m_page->m_pBtnModify->isEnabled(); }, 20000));
    DeviceInfo* device = m_page->GetCurrentDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->familyStatusAt(DeviceStatusTable::SlotSearch), EventTables::NotActivatedStatus);
    EXPECT_EQ(device->statusText(DeviceStatusTable::SlotSearch), testutil::numberedText(427));
    EXPECT_EQ(sim->sim().received(address).size(), 0u) << "nothing goes to a device without a password";
}

// A password from the settings window, which no page field filters: it goes
// to the device as every login sends it, or, where the road's field cannot
// hold it whole, it is refused before anything is sent (never cut).
TEST_P(SearchPageRoads, APasswordGoesAsTheLoginSendsItOrIsRefused)
{
    struct Case
    {
        const char* name;
        QString password;
        int status[3]; // by road: multi-search (61: the job's success), KtNet, ONVIF
    };
    const Case cases[] = {
        {"outside ASCII", QString::fromUtf8("P\xC3\xA4sswort1!"), {61, 5, 5}},
        {"longer than the KtNet field", QString(70, QLatin1Char('a')) + QStringLiteral("1"),
         {61, EventTables::PasswordNotCarriedStatus, 5}},
    };
    ASSERT_TRUE(waitRound(0));
    const std::string address = sim->address(10);
    const QString ip = QString::fromStdString(address);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value patch;
        patch["password"] = c.password.toStdString();
        ASSERT_TRUE(sim->sim().patch(address, patch));
        const QModelIndex row = rowOf(ip);
        ASSERT_TRUE(row.isValid());
        m_page->onClickTableView(row);
        m_page->m_pComNetMode->setCurrentIndex(0);
        m_page->m_pEditPassword->setText(c.password); // as the settings' default fills it
        ASSERT_TRUE(sim->sim().clearLog(address));
        m_page->OnBtnModifyClicked();
        ASSERT_TRUE(testutil::waitFor([&] { return m_page->m_pBtnModify->isEnabled(); }, 20000));
        DeviceInfo* device = m_page->GetCurrentDevice();
        ASSERT_NE(device, nullptr);
        const int expected = c.status[int(GetParam())];
        EXPECT_EQ(device->familyStatusAt(DeviceStatusTable::SlotSearch), expected);
        if (expected == EventTables::PasswordNotCarriedStatus)
            EXPECT_EQ(sim->sim().received(address).size(), 0u) << "nothing sent";
    }
    sim->sim().patch(address, std::string(R"({"password":"admin123"})"));
}

TEST_P(SearchPageRoads, DeviceInUseSurvivesTheNextRound)
{
    ASSERT_TRUE(waitRound(0));
    ASSERT_FALSE(DeviceInfoMng::GetInstance()->lanList().isEmpty());
    // A batch on another page holds a device of this round.
    DevicePtr held(DeviceInfoMng::GetInstance()->lanList().first());
    ASSERT_TRUE(held);
    const quint64 id = held->id();
    const int rounds = m_page->finishedRounds();
    m_page->StartSearch();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(DeviceInfo::fromId(id)) << "retired but still alive";
    EXPECT_FALSE(held->ip().isEmpty());
    ASSERT_TRUE(waitRound(rounds));
    held.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(DeviceInfo::fromId(id)) << "gone once released";
}

INSTANTIATE_TEST_SUITE_P(EachRoad, SearchPageRoads,
                         ::testing::Values(Road::MultiSearch, Road::KtNet, Road::Onvif),
                         [](const ::testing::TestParamInfo<Road>& info) { return roadName(info.param); });
