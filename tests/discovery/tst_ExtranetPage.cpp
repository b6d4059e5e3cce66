// The extranet search page against the simulated devices on both roads: a
// range finds every device it holds and nothing else, an empty range ends at
// the road's time-out, refused ranges send nothing, a device that answers
// late within the time-out is listed, and a result that does not parse is
// dropped without ending the search.
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"
#include "discovery/ExtranetRange.h"
#include "discovery/ExtranetsearchFrame.h"
#include "discovery/LanSearchRound.h"
#include "platform/desktop/DeviceWebPage.h"
#include "platform/devicelibs/KtNet.h"
#include "shell/ToolBarFrame.h"
#include "support/LibSim.h"
#include "support/SettingsOverride.h"
#include "support/TestWait.h"
#include "shell/TableViewSortProxy.h"
#include "table/CheckBoxTableModel.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

#include <memory>

namespace {

// Parameter of the ExtranetRoads cases. The number goes into SettingsOverride as the protocol, and
// the name becomes the suffix of the test's name.
struct RoadCase
{
    const char* name;
    int protocol; // 0 wrapper range search, 1 point-to-point search
};

// One simulator with six devices (index 0 to 5) serves a whole suite, while each test gets its own
// page. What a test changes in the simulator therefore outlives that test and has to be put back
// in SetUp.
class ExtranetPage : public ::testing::Test
{
protected:
    // The simulator has to run before the library is initialised. A failed start returns at the
    // assertion, so KtNetInit is not reached.
    static void SetUpTestSuite()
    {
        sim = new testutil::LibSim(6);
        ASSERT_TRUE(sim->start());
        KtNetInit();
        KtNetSetEncryption(1);
    }
    // The device manager is a singleton and outlives the suite, so its extranet list is emptied
    // before the library is released. The null pointer leaves the fixture ready for the next
    // suite, which makes a simulator of its own.
    static void TearDownTestSuite()
    {
        DeviceInfoMng::GetInstance()->replaceExtranetList({});
        KtNetRelease();
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        // An earlier case's tool bar marked the application as closing.
        VdAppSetting::GetInstance()->SetAppClosing(false);
        // The late-answer test patches delays into the shared simulator. Without this reset its
        // devices 2 and 3 would answer late in whichever test runs next.
        for (std::size_t i = 0; i < sim->count(); ++i)
            sim->sim().patch(sim->address(i), std::string(R"({"lib":{"searchDelayMs":0}})"));
        m_page = std::make_unique<ExtranetsearchFrame>();
        m_page->SetToolBar(&m_toolBar);
        // The presenter is static and catches the text number of a refusal, so a test can compare
        // it. It captures this fixture, which is why TearDown must take it back.
        ExtranetsearchFrame::setMessagePresenter([this](int text, const QString&) { m_refusals.append(text); });
    }
    void TearDown() override
    {
        // Taken back first, as the callback points into this fixture, which is about to go.
        ExtranetsearchFrame::setMessagePresenter(nullptr);
        m_page.reset();
    }

    // Searches start..end from the page's button; false when it did not end in time.
    bool search(const std::string& start, const std::string& end, int ms = 8000)
    {
        m_page->m_pEditStaIP->setText(QString::fromStdString(start));
        m_page->m_pEditEndIP->setText(QString::fromStdString(end));
        // The counter is read before the click, so a search that ends very quickly is still seen
        // as a new one. Waiting for isSearching() to turn false could not tell "already over" from
        // "never started".
        const int before = m_page->finishedSearches();
        m_page->m_pBtnQuery->click();
        return testutil::waitFor([&] { return m_page->finishedSearches() > before; }, ms);
    }
    // Keeps the order of the page's list, so a caller that compares the whole result checks the
    // sorting as well.
    QStringList listedIps() const
    {
        QStringList ips;
        for (DeviceInfo* d : m_page->deviceList())
            ips.append(d->ip());
        return ips;
    }
    // The tail holds the last two parts of the address: with address block 5, "200.1" gives
    // 127.5.200.1.
    std::string block(const char* tail) const
    {
        return "127." + std::to_string(sim->addressBlock()) + "." + tail;
    }

    static testutil::LibSim* sim;
    // Declared before m_page and so destroyed after it, since the page is handed its address.
    ToolBarFrame m_toolBar{nullptr};
    std::unique_ptr<ExtranetsearchFrame> m_page;
    // Text numbers in the order they were presented. RefusedRangesSendNothing empties it for each
    // row of its table.
    QVector<int> m_refusals;
};

testutil::LibSim* ExtranetPage::sim = nullptr;

class ExtranetRoads : public ExtranetPage, public ::testing::WithParamInterface<RoadCase>
{
};

} // namespace

TEST_P(ExtranetRoads, RangeFindsItsDevicesOnlyAndSortsThem)
{
    // Edition 0 is used because there the protocol setting alone picks the road. Editions 42 and
    // 43 take the wrapper road even with protocol 1.
    testutil::SettingsOverride road(0, GetParam().protocol);
    // A copy, so the comparison after the search is against the list as it was and not against
    // itself.
    const QList<DeviceInfo*> lanBefore = DeviceInfoMng::GetInstance()->lanList();
    // Devices 1 to 4 inside the range, 0 and 5 outside it.
    ASSERT_TRUE(search(sim->address(1), sim->address(4)));
    EXPECT_TRUE(m_refusals.isEmpty());
    QStringList expected;
    for (std::size_t i = 1; i <= 4; ++i)
        expected.append(QString::fromStdString(sim->address(i)));
    // One comparison of ordered lists covers a missing device, one from outside the range and a
    // wrong order.
    EXPECT_EQ(listedIps(), expected);
    for (DeviceInfo* d : m_page->deviceList())
        EXPECT_EQ(d->origin, GetParam().protocol == 0 ? 1 : 0);
    EXPECT_EQ(m_page->model()->rowCount(), 4);
    EXPECT_EQ(DeviceInfoMng::GetInstance()->extranetList().size(), 4);
    EXPECT_EQ(DeviceInfoMng::GetInstance()->lanList(), lanBefore) << "the extranet list stays on its page";
    EXPECT_TRUE(m_page->m_pBtnQuery->isEnabled());
    EXPECT_FALSE(m_page->isSearching());
}

TEST_P(ExtranetRoads, EmptyRangeEndsAtTheRoadsTimeOut)
{
    testutil::SettingsOverride road(0, GetParam().protocol);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(search(block("200.1"), block("200.40")));
    EXPECT_TRUE(m_page->deviceList().isEmpty());
    // The 1500 ms are slack on top of the road's own time-out, for starting the search and handing
    // over its end.
    EXPECT_LT(clock.elapsed(), ExtranetRange::protocolTimeoutMs(GetParam().protocol == 0) + 1500);
}

TEST_P(ExtranetRoads, ADeviceThatAnswersLateWithinTheTimeOutIsListed)
{
    testutil::SettingsOverride road(0, GetParam().protocol);
    const int timeout = ExtranetRange::protocolTimeoutMs(GetParam().protocol == 0);
    // The raw string is closed around the number: with a time-out of 4000 the patch reads
    // {"lib":{"searchDelayMs":2000}}. Half the time-out leaves room on both sides, so the answer
    // is clearly late and still clearly in time.
    sim->sim().patch(sim->address(2), std::string(R"({"lib":{"searchDelayMs":)") + std::to_string(timeout / 2) + "}}");
    // Device 3 answers after the search has ended: not listed, and the search still ends.
    sim->sim().patch(sim->address(3), std::string(R"({"lib":{"searchDelayMs":)") + std::to_string(timeout + 1500) + "}}");
    ASSERT_TRUE(search(sim->address(0), sim->address(5)));
    const QStringList ips = listedIps();
    EXPECT_TRUE(ips.contains(QString::fromStdString(sim->address(2)))) << ips.join(' ').toStdString();
    EXPECT_FALSE(ips.contains(QString::fromStdString(sim->address(3))));
    // Six devices lie in the range and only device 3 is missing, so a late answer costs no other
    // device its place.
    EXPECT_EQ(ips.size(), 5);
}

INSTANTIATE_TEST_SUITE_P(Roads, ExtranetRoads, ::testing::Values(RoadCase{"Wrapper", 0}, RoadCase{"PointToPoint", 1}),
                         [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

// Without a browser the address click says so and names the address (text 335).
TEST_F(ExtranetPage, AddressClickWithoutABrowserNamesTheAddress)
{
    testutil::SettingsOverride road(0, 1);
    // Start and end may be equal; the range then holds one address and the table one row.
    ASSERT_TRUE(search(sim->address(1), sim->address(1)));
    ASSERT_EQ(m_page->model()->rowCount(), 1);
    // An opener that returns false stands for a system without a browser.
    DeviceWebPage::SetUrlOpener([](const QUrl&) { return false; });
    // Column 1 is the address column. The index comes from the sort proxy, as a click in the view
    // would deliver it.
    m_page->onClickTableView(m_page->model()->sortProxy()->index(0, 1));
    const bool shown = testutil::waitFor([&] { return m_refusals.contains(335); }, 5000);
    // The opener is static and would otherwise stay in force for later tests.
    DeviceWebPage::SetUrlOpener(nullptr);
    EXPECT_TRUE(shown);
}

TEST_F(ExtranetPage, RefusedRangesSendNothing)
{
    testutil::SettingsOverride road(0, 1);
    struct Case
    {
        const char* start;
        const char* end;
        int text;
    };
    const Case cases[] = {
        {"", "", ExtranetRange::NotAddressesText},
        {"10.0.0.1", "", ExtranetRange::NotAddressesText},
        {"10.0.0", "10.0.0.9", ExtranetRange::NotAddressesText},
        {"10.0.0.1.5", "10.0.0.9", ExtranetRange::NotAddressesText},
        {"010.0.0.1", "10.0.0.9", ExtranetRange::NotAddressesText},
        {"10.0.0.256", "10.0.0.9", ExtranetRange::NotAddressesText},
        {"10.0.0.1x", "10.0.0.9", ExtranetRange::NotAddressesText},
        {"host.example", "10.0.0.9", ExtranetRange::NotAddressesText},
        {"127.000.000.001", "127.0.0.9", ExtranetRange::NotAddressesText}, // would be cut in the block
        {"10.0.0.9", "10.0.0.1", ExtranetRange::StartAfterEndText},
        {"10.0.0.0", "10.1.0.0", ExtranetRange::TooManyText},
        {"0.0.0.0", "255.255.255.255", ExtranetRange::TooManyText},
    };
    for (const Case& c : cases) {
        m_refusals.clear();
        m_page->m_pEditStaIP->setText(QString::fromLatin1(c.start));
        m_page->m_pEditEndIP->setText(QString::fromLatin1(c.end));
        m_page->m_pBtnQuery->click();
        // Compared as a whole list: exactly one message per click, already there when click()
        // returns.
        EXPECT_EQ(m_refusals, QVector<int>{c.text}) << c.start << " - " << c.end;
        EXPECT_FALSE(m_page->isSearching()) << c.start;
        EXPECT_TRUE(m_page->m_pBtnQuery->isEnabled());
    }
    // The bound itself is accepted.
    EXPECT_TRUE(ExtranetRange::check(QStringLiteral("10.0.0.0"), QStringLiteral("10.0.255.255")).accepted());
    // Both ends belong to the range, so equal ends count as 1 and not 0.
    EXPECT_EQ(ExtranetRange::check(QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.5")).count, 1u);
}

TEST(ExtranetRequests, RoadAndRequestByEditionAndProtocol)
{
    struct Case
    {
        int edition;
        int protocol;
        bool wrapper;
        const char* oem;
    };
    // Edition 0 follows the protocol, while 42 and 43 take the wrapper road although the protocol
    // is 1. Editions 43 and 44 share one oem type.
    const Case cases[] = {
        {0, 1, false, "default"}, {0, 0, true, "default"}, {42, 1, true, "TWK"},
        {43, 1, true, "AVL"},     {44, 0, true, "AVL"},    {53, 0, true, "MRV"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtranetRange::useWrapperRoad(c.edition, c.protocol), c.wrapper) << c.edition;
        Json::Value request;
        ASSERT_TRUE(Json::Reader().parse(
            ExtranetRange::wrapperRequest(c.edition, QStringLiteral("1.2.3.4"), QStringLiteral("1.2.3.9")), request));
        EXPECT_EQ(request["oem type"].asString(), c.oem);
        EXPECT_EQ(request["start ip"].asString(), "1.2.3.4");
        EXPECT_EQ(request["stop ip"].asString(), "1.2.3.9");
    }
    NetP2PSearchBlock block;
    // The block is filled as given, without the range check: the start lies after the end here.
    // The start is also the longest address text, 15 characters and the terminator, and must
    // arrive uncut.
    ExtranetRange::fillPointToPointBlock(&block, QStringLiteral("255.255.255.255"), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(block.deviceKind, 7);
    EXPECT_STREQ(block.startIp, "255.255.255.255");
    EXPECT_STREQ(block.endIp, "10.0.0.1");
}

TEST(ExtranetIntake, AResultThatDoesNotParseIsDroppedNotTheEnd)
{
    // A plain TEST has no fixture to undo the closing mark that a tool bar in an earlier case may
    // have left.
    VdAppSetting::GetInstance()->SetAppClosing(false);
    QObject target;
    LanSearchRound round(&target);
    const quint64 number = round.begin(0, false, 1, 10000);
    // The static callback gets no pointer to the round, only its number packed into the user
    // pointer.
    void* user = LanSearchRound::userOf(number);
    LanSearchRound::extranetSearchCallback("{not json", user);
    // Valid JSON but not an object, so it has to be dropped as well as the text that does not
    // parse.
    LanSearchRound::extranetSearchCallback("[1,2]", user);
    EXPECT_TRUE(round.isRunning());
    LanSearchRound::extranetSearchCallback(R"({"ip":"10.0.0.7","mac addr":"00:11:22:33:44:55"})", user);
    EXPECT_EQ(round.pendingCount(), 1);
    EXPECT_TRUE(round.isRunning());
    // A null result is the library's sign for the end of the search, which is why a result that
    // cannot be read must not be treated like one.
    LanSearchRound::extranetSearchCallback(nullptr, user);
    EXPECT_FALSE(round.isRunning());
    // Delivers what is still queued for the target while both it and the round exist.
    QCoreApplication::sendPostedEvents(&target);
}
