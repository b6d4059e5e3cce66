// The LAN search round without widgets: the plan, the intake with its
// de-duplication, the end markers of this round only, the watchdog and the
// order of the finished list.
#include "device/DeviceInfo.h"
#include "discovery/DeviceIpOrder.h"
#include "discovery/LanSearchRound.h"
#include "discovery/SearchPlan.h"
#include "platform/devicelibs/KtNet.h"
#include "support/TestWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Receives event 1002 the way the search page does.
class RoundReceiver final : public QObject
{
public:
    // Filled in by Fixture once the round exists. The receiver has to be built first, because the
    // round takes its address.
    LanSearchRound* round = nullptr;
    int ends = 0;
    QList<DeviceInfo*> devices;

protected:
    // An event that takeFinished() does not accept leaves the count and the list alone, so ends
    // counts accepted ends of rounds and not just events that arrived. The list is replaced rather
    // than appended to.
    void customEvent(QEvent* event) override
    {
        QList<DeviceInfo*> list;
        if (round->takeFinished(event, &list)) {
            ++ends;
            devices = list;
        }
    }
};

struct Fixture
{
    // The order of the two members matters: the receiver is built before the round that points to
    // it and destroyed after it, so the round never holds the address of a dead receiver.
    RoundReceiver receiver;
    LanSearchRound round{&receiver};
    Fixture() { receiver.round = &round; }
    ~Fixture()
    {
        // takeFinished() hands the devices over to the receiver, so the test has to retire them.
        for (DeviceInfo* d : receiver.devices)
            DeviceInfo::retire(d);
    }
};

// A native search result with web port 80, while multiJson() reports 81. The port of a listed
// device therefore shows which of two results for the same device supplied it.
SearchDevRsp record(const char* ip, const char* mac)
{
    SearchDevRsp r = SearchDevRsp::zeroed();
    SearchDevRsp::setField(r.ip, ip);
    SearchDevRsp::setField(r.mac, mac);
    r.webPort = 80;
    return r;
}

// The texts go into the JSON unescaped, so neither may contain a quote or a backslash.
std::string multiJson(const char* ip, const char* mac)
{
    return std::string(R"({"wired ip":")") + ip + R"(","mac":")" + mac + R"(","web port":81,"activated":true})";
}

// The callbacks get their round as a number packed into the user pointer. It is never an address,
// so it must not be dereferenced, and round 0 would be the null pointer.
void* user(quint64 round)
{
    return reinterpret_cast<void*>(static_cast<quintptr>(round));
}

// Several passes, so that an event posted while another is being handled is delivered too. This
// does not wait for time to pass; tests that depend on a timer or on real time-outs use waitFor()
// instead.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// In each row the number of end markers equals the number of searches switched on, because every
// search ends with one marker. Edition 42 with protocol 0 runs the multi-search and the plain one,
// so it waits for two. A plan with fewer markers would end the round while a search is still
// answering, and one with more would leave it to the watchdog.
TEST(SearchRound, PlanByEditionProtocolAndView)
{
    struct Case
    {
        int edition, protocol;
        bool onvif;
        bool multi, plain, net, onvifSearch;
        // The ONVIF rows expect the ONVIF search alone, whatever the edition: edition 34 drops
        // from two markers to one.
        int markers;
    } cases[] = {
        {0, 0, false, true, false, false, false, 1},  {0, 1, false, false, false, true, false, 1},
        {0, 0, true, false, false, false, true, 1},   {34, 1, false, true, false, true, false, 2},
        {34, 0, false, true, false, true, false, 2},  {11, 1, false, true, false, true, false, 2},
        {34, 1, true, false, false, false, true, 1},  {42, 0, false, true, true, false, false, 2},
        {42, 1, false, false, false, true, false, 1}, {42, 0, true, false, false, false, true, 1},
        {22, 1, false, true, false, false, false, 1}, {47, 1, false, true, false, false, false, 1},
        {20, 1, false, false, false, true, false, 1}, {20, 0, false, true, false, false, false, 1},
    };
    for (const Case& c : cases) {
        const SearchPlan p = SearchPlan::forRound(c.edition, c.protocol, c.onvif);
        SCOPED_TRACE(testing::Message() << "edition " << c.edition << " protocol " << c.protocol << " onvif " << c.onvif);
        EXPECT_EQ(p.multiSearch, c.multi);
        EXPECT_EQ(p.plainMultiSearch, c.plain);
        EXPECT_EQ(p.netSearch, c.net);
        EXPECT_EQ(p.onvifSearch, c.onvifSearch);
        EXPECT_EQ(p.endMarkers, c.markers);
    }
}

// When the native result comes first, the later multi-search result for the same device updates
// the entry instead of adding a second one. The device ends with origin 2 and with port 81 from
// the JSON, not 80 from the record.
TEST(SearchRound, Edition34NativeFirstBecomesProtocol2)
{
    Fixture f;
    // The arguments are the edition, the ONVIF view, the number of end markers to wait for and the
    // watchdog's time in milliseconds. With 0 as the time, the round is expected to stay open
    // until its markers arrive.
    const quint64 r = f.round.begin(34, false, 2, 0);
    const SearchDevRsp native = record("192.168.1.5", "aa:bb:cc:dd:ee:01");
    LanSearchRound::netSearchCallback(&native, user(r));
    // Same device from the multi-search, MAC in capitals.
    LanSearchRound::multiSearchCallback(multiJson("192.168.1.5", "AA:BB:CC:DD:EE:01").c_str(), user(r));
    // A null result is the end marker of a search. Both searches have to send theirs before the
    // round ends.
    LanSearchRound::netSearchCallback(nullptr, user(r));
    LanSearchRound::multiSearchCallback(nullptr, user(r));
    settle();
    ASSERT_EQ(f.receiver.ends, 1);
    ASSERT_EQ(f.receiver.devices.size(), 1);
    EXPECT_EQ(f.receiver.devices.at(0)->origin, 2);
    EXPECT_EQ(f.receiver.devices.at(0)->webPort(), 81);
}

// The reverse order of arrival: the entry made by the multi-search stays at origin 1, and the
// native result that follows neither adds a device nor changes the origin.
TEST(SearchRound, Edition34MultiFirstKeepsProtocol1)
{
    Fixture f;
    const quint64 r = f.round.begin(34, false, 2, 0);
    LanSearchRound::multiSearchCallback(multiJson("192.168.1.5", "aa:bb:cc:dd:ee:01").c_str(), user(r));
    const SearchDevRsp native = record("192.168.1.5", "AA:BB:CC:DD:EE:01");
    LanSearchRound::netSearchCallback(&native, user(r));
    LanSearchRound::netSearchCallback(nullptr, user(r));
    settle();
    EXPECT_EQ(f.receiver.ends, 0) << "edition 34 waits for its second marker";
    LanSearchRound::multiSearchCallback(nullptr, user(r));
    settle();
    ASSERT_EQ(f.receiver.ends, 1);
    ASSERT_EQ(f.receiver.devices.size(), 1);
    EXPECT_EQ(f.receiver.devices.at(0)->origin, 1);
}

// Two results are the same device when both the address and the MAC match, with the case of the
// MAC ignored. Of the three results here the second repeats the first, and the third has the same
// MAC at another address, so two devices remain. Running it with the capitals first and then last
// shows that the earlier spelling is kept, not a preferred one.
TEST(SearchRound, DuplicatesDroppedInEitherOrderSameMacOtherIpKept)
{
    for (bool upperFirst : {true, false}) {
        Fixture f;
        const quint64 r = f.round.begin(42, false, 2, 0);
        const char* a = upperFirst ? "AA:00:00:00:00:01" : "aa:00:00:00:00:01";
        const char* b = upperFirst ? "aa:00:00:00:00:01" : "AA:00:00:00:00:01";
        LanSearchRound::multiSearchCallback(multiJson("10.0.0.2", a).c_str(), user(r));
        LanSearchRound::multiSearchCallback(multiJson("10.0.0.2", b).c_str(), user(r));
        LanSearchRound::multiSearchCallback(multiJson("10.0.0.3", b).c_str(), user(r));
        LanSearchRound::multiSearchCallback(nullptr, user(r));
        // Both searches of edition 42 report through the multi-search callback, so the two markers
        // look alike and are simply counted.
        LanSearchRound::multiSearchCallback(nullptr, user(r));
        settle();
        ASSERT_EQ(f.receiver.ends, 1);
        ASSERT_EQ(f.receiver.devices.size(), 2);
        EXPECT_EQ(f.receiver.devices.at(0)->ip(), "10.0.0.2");
        EXPECT_EQ(f.receiver.devices.at(0)->mac(), QString::fromLatin1(a)) << "the first arrival stays";
        EXPECT_EQ(f.receiver.devices.at(1)->ip(), "10.0.0.3");
    }
}

TEST(SearchRound, FinishedListIsSortedByAddress)
{
    Fixture f;
    const quint64 r = f.round.begin(0, false, 1, 0);
    // The address doubles as the MAC, so no two of the six results count as the same device, not
    // even the one with an empty address.
    for (const char* ip : {"192.168.1.10", "", "192.168.1.9", "10.1.1.1", "192.168.01.2", "abc"}) {
        const SearchDevRsp rec = record(ip, ip);
        LanSearchRound::netSearchCallback(&rec, user(r));
    }
    LanSearchRound::netSearchCallback(nullptr, user(r));
    settle();
    ASSERT_EQ(f.receiver.ends, 1);
    QStringList order;
    for (DeviceInfo* d : f.receiver.devices)
        order << d->ip();
    // Texts that are not strict dotted quads first, in locale order.
    const QStringList expected = {"", "192.168.01.2", "abc", "10.1.1.1", "192.168.1.9", "192.168.1.10"};
    EXPECT_EQ(order, expected);
}

// The round number in the user pointer is what tells late callbacks of a replaced round from those
// of the running one.
TEST(SearchRound, StaleMarkerDoesNotEndTheNextRound)
{
    Fixture f;
    const quint64 first = f.round.begin(42, false, 2, 0);
    LanSearchRound::multiSearchCallback(nullptr, user(first)); // first of two
    // Starting again drops the marker already counted. If it carried over, the old round's second
    // marker below would make two and end the new round before its own searches have answered.
    const quint64 second = f.round.begin(42, false, 2, 0);
    const SearchDevRsp stale = record("10.9.9.9", "stale");
    // A late device is tested as well as a late marker, since both pass through the same callbacks
    // with the old number.
    LanSearchRound::netSearchCallback(&stale, user(first));
    LanSearchRound::multiSearchCallback(nullptr, user(first)); // the old round's second marker
    settle();
    EXPECT_EQ(f.receiver.ends, 0);
    EXPECT_TRUE(f.round.isRunning());
    LanSearchRound::multiSearchCallback(multiJson("10.0.0.2", "m1").c_str(), user(second));
    LanSearchRound::multiSearchCallback(nullptr, user(second));
    LanSearchRound::multiSearchCallback(nullptr, user(second));
    settle();
    ASSERT_EQ(f.receiver.ends, 1);
    ASSERT_EQ(f.receiver.devices.size(), 1) << "the old round's result is not listed";
    EXPECT_EQ(f.receiver.devices.at(0)->ip(), "10.0.0.2");
}

// One text is cut short and the other has characters after a complete object. The round waits for
// a single marker, so if either text were taken for one, isRunning() would already be false at the
// check.
TEST(SearchRound, MalformedResultIsDroppedNotAnEndMarker)
{
    Fixture f;
    const quint64 r = f.round.begin(0, false, 1, 0);
    LanSearchRound::multiSearchCallback("{", user(r));
    LanSearchRound::multiSearchCallback(R"({"wired ip":"10.0.0.2","mac":"m"} x)", user(r));
    settle();
    EXPECT_TRUE(f.round.isRunning());
    LanSearchRound::multiSearchCallback(multiJson("10.0.0.2", "m").c_str(), user(r));
    LanSearchRound::multiSearchCallback(nullptr, user(r));
    settle();
    ASSERT_EQ(f.receiver.ends, 1);
    EXPECT_EQ(f.receiver.devices.size(), 1);
}

// One of the two markers arrives, so only the 150 ms watchdog can end this round. The device taken
// before that is still delivered: running out of time does not discard the results.
TEST(SearchRound, WatchdogEndsARoundWhoseMarkersNeverCome)
{
    Fixture f;
    const quint64 r = f.round.begin(34, false, 2, 150);
    const SearchDevRsp rec = record("10.0.0.7", "m7");
    LanSearchRound::netSearchCallback(&rec, user(r));
    LanSearchRound::netSearchCallback(nullptr, user(r)); // the other marker never comes
    ASSERT_TRUE(testutil::waitFor([&] { return f.receiver.ends == 1; }, 3000));
    EXPECT_EQ(f.receiver.devices.size(), 1);
    // A late marker after the watchdog changes nothing.
    LanSearchRound::multiSearchCallback(nullptr, user(r));
    settle();
    EXPECT_EQ(f.receiver.ends, 1);
}

// No round exists here, so a null user has to be turned away before anything is looked up, for the
// native callback as well as for the multi-search one.
TEST(SearchRound, NullUserDoesNothing)
{
    const SearchDevRsp rec = record("10.0.0.7", "m7");
    EXPECT_EQ(LanSearchRound::netSearchCallback(&rec, nullptr), 0);
    LanSearchRound::multiSearchCallback("{}", nullptr);
}

// Two threads report the same thousand devices at once, one with the MACs in capitals. A check for
// duplicates that is not atomic with the insertion would let some devices in twice and make the
// count exceed 1000.
TEST(SearchRound, ParallelIntakeOfOneThousandDevicesListsEachOnce)
{
    Fixture f;
    const quint64 r = f.round.begin(34, false, 2, 0);
    auto feed = [&](bool multi) {
        for (int i = 0; i < 1000; ++i) {
            const QByteArray ip = QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250 + 1).toLatin1();
            const QByteArray mac = QStringLiteral("00:00:00:00:%1").arg(i, 4, 16, QLatin1Char('0')).toLatin1();
            if (multi) {
                LanSearchRound::multiSearchCallback(multiJson(ip.constData(), mac.toUpper().constData()).c_str(), user(r));
            } else {
                const SearchDevRsp rec = record(ip.constData(), mac.constData());
                LanSearchRound::netSearchCallback(&rec, user(r));
            }
        }
        // The marker follows the last result of its own thread, as with a real search. The other
        // thread may still be feeding, and the round has to stay open for it.
        if (multi)
            LanSearchRound::multiSearchCallback(nullptr, user(r));
        else
            LanSearchRound::netSearchCallback(nullptr, user(r));
    };
    // The lambda refers to the fixture and the round number on this stack, so both threads must be
    // joined before the test can leave.
    std::thread a(feed, true), b(feed, false);
    a.join();
    b.join();
    ASSERT_TRUE(testutil::waitFor([&] { return f.receiver.ends == 1; }, 3000));
    ASSERT_EQ(f.receiver.devices.size(), 1000);
    for (DeviceInfo* d : f.receiver.devices)
        EXPECT_NE(d->origin, 0) << "the multi-search result replaced or kept its place";
    // The comparison is strict, so this also proves that no address is listed twice.
    for (int i = 1; i < f.receiver.devices.size(); ++i)
        EXPECT_TRUE(deviceIpLess(f.receiver.devices.at(i - 1), f.receiver.devices.at(i)));
}

// A starter that returns 0 has not started its search, and no callback will ever follow. The round
// has to count the missing marker itself, or the user would wait for the watchdog. Edition 42
// needs this twice, once for each of its searches.
TEST(SearchRound, SearchThatCannotStartCountsAsItsEndMarker)
{
    // The starters are shared by all rounds, so the real ones are put back at the end for the
    // tests that follow.
    const LanSearchRound::Starters saved = LanSearchRound::starters;
    LanSearchRound::starters.multiSearch = [](const char*, void (*)(const char*, void*), void*) -> std::uint32_t {
        return 0;
    };
    LanSearchRound::starters.onvifSearch = [](const NetSearchBlock*) -> std::uint32_t { return 0; };
    for (const auto& c : {std::make_pair(0, false), std::make_pair(42, false), std::make_pair(0, true)}) {
        Fixture f;
        f.round.start(c.first, 0, c.second);
        // Ends on the next event-loop pass, long before any time-out.
        ASSERT_TRUE(testutil::waitFor([&] { return f.receiver.ends == 1; }, 300)) << c.first << " " << c.second;
        EXPECT_TRUE(f.receiver.devices.isEmpty());
        f.round.stopSearches();
    }
    LanSearchRound::starters = saved;
}

namespace {

// Searches that take nearly their whole time-out: each answers at once and
// once more lastAnswer ms after the time-out (negative: before), then sends
// its end marker at marker ms. Time-outs: the multi-search request's 3000 ms,
// the ONVIF search's 2 s set at start-up.
struct LateFeeds
{
    using Clock = std::chrono::steady_clock;
    // Guards the thread list, the device counter and the marker times. A worker releases it before
    // it delivers, so no callback of the round runs with it held.
    std::mutex mutex;
    std::vector<std::thread> threads;
    // Two searches of one round share a key, so the later marker overwrites the earlier one. That
    // later one is the marker that should end the round.
    std::map<void*, Clock::time_point> lastMarker; // by round
    // Read when a search starts and turned into fixed times there, so set both offsets before
    // start(). Changing them afterwards does not affect workers already running.
    int lastAnswer = 0;
    int marker = 0;
    int nextDevice = 1;

    // Returns at once and leaves the answers to a worker, as a starter must. With a time-out of
    // 3000 and offsets of -40 and -10, the answers come at 0 and 2960 ms and the marker at 2990
    // ms. The worker keeps its own copy of deliver, because it outlives this call.
    void feed(void* user, int timeoutMs, const std::function<void(const SearchDevRsp*)>& deliver)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const Clock::time_point start = Clock::now();
        const int first = nextDevice;
        nextDevice += 2;
        const int answerAt = timeoutMs + lastAnswer, markerAt = timeoutMs + marker;
        threads.emplace_back([this, user, start, first, answerAt, markerAt, deliver] {
            for (int i = 0; i < 2; ++i) {
                // Waiting for points in time counted from the start keeps the cost of the first
                // delivery from delaying the second.
                std::this_thread::sleep_until(start + std::chrono::milliseconds(i ? answerAt : 0));
                const std::string ip = "10.2." + std::to_string(first + i) + ".1";
                const SearchDevRsp r = record(ip.c_str(), ip.c_str());
                deliver(&r);
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(markerAt));
            {
                // Noted before the marker is delivered. Noted afterwards, the round could already
                // have ended by then, and a correct end would look as if it had come too early.
                std::lock_guard<std::mutex> lock(mutex);
                lastMarker[user] = Clock::now();
            }
            deliver(nullptr);
        });
    }
    void join()
    {
        for (std::thread& t : threads)
            t.join();
        threads.clear();
    }
};
LateFeeds lateFeeds;

// The multi-search reports text, so the record is turned into JSON here. That text lives just for
// the duration of the callback.
std::uint32_t lateMultiSearch(const char*, void (*callback)(const char*, void*), void* user)
{
    lateFeeds.feed(user, 3000, [callback, user](const SearchDevRsp* r) {
        if (r) {
            const std::string ip = SearchDevRsp::fieldBytes(r->ip).toStdString();
            callback(multiJson(ip.c_str(), ip.c_str()).c_str(), user);
        } else {
            callback(nullptr, user);
        }
    });
    return 0x7ff00001; // a handle no job of the library has
}

std::uint32_t lateOnvifSearch(const NetSearchBlock* block)
{
    // Copied, because the worker uses the callback and the user after this function has returned
    // and the caller's block may be gone.
    const NetSearchBlock b = *block;
    lateFeeds.feed(b.user, 2000, [b](const SearchDevRsp* r) { b.callback(r, b.user); });
    return 0x7ff00002;
}

// Notes when the end of its round was handled, so that the test can compare this with the time of
// the last marker.
class TimedReceiver final : public QObject
{
public:
    LanSearchRound round{this};
    int ends = 0;
    int devices = 0;
    LateFeeds::Clock::time_point endedAt;

    ~TimedReceiver() override
    {
        // The searches are stopped before the devices are retired and the members go.
        round.stopSearches();
        for (DeviceInfo* d : m_list)
            DeviceInfo::retire(d);
    }

protected:
    void customEvent(QEvent* event) override
    {
        if (round.takeFinished(event, &m_list)) {
            ++ends;
            devices = m_list.size();
            endedAt = LateFeeds::Clock::now();
        }
    }

private:
    QList<DeviceInfo*> m_list;
};

} // namespace

// Answers and end markers that come close to the searches' time-out are all
// taken, and the round ends by its markers, not by its watchdog.
TEST(SearchRound, LateAnswersAndMarkersBeatTheWatchdog)
{
    const LanSearchRound::Starters saved = LanSearchRound::starters;
    LanSearchRound::starters = {&lateMultiSearch, &lateOnvifSearch};
    // Each search answers twice, so a round expects twice its number of searches: four devices for
    // edition 42 and two for the others.
    struct Plan
    {
        int edition, protocol;
        bool onvif;
        int searches;
    } plans[] = {{0, 0, false, 1}, {42, 0, false, 2}, {0, 0, true, 1}};
    // last answer, end marker; ms after the time-out. A library sends its
    // marker once its time-out has passed, a little later on a busy machine.
    const std::pair<int, int> timings[] = {{-40, -10}, {-10, 400}};
    // Held by pointer, because each round keeps the address of its receiver and the vector may
    // move its elements as it grows.
    std::vector<std::unique_ptr<TimedReceiver>> rounds;
    std::vector<int> expected;
    for (const auto& timing : timings) {
        for (const Plan& p : plans) {
            lateFeeds.lastAnswer = timing.first;
            lateFeeds.marker = timing.second;
            rounds.push_back(std::make_unique<TimedReceiver>());
            // The six rounds run side by side, so the test takes about as long as the slowest one,
            // 3000 + 400 ms, and not the sum of them.
            rounds.back()->round.start(p.edition, p.protocol, p.onvif);
            expected.push_back(2 * p.searches);
        }
    }
    testutil::waitFor([&] {
        for (const auto& r : rounds)
            if (r->ends == 0)
                return false;
        return true;
    }, 8000);
    // The workers write lastMarker, so it is read only after they have finished. The settling
    // afterwards delivers what is still queued, which would also reveal a second end.
    lateFeeds.join();
    settle();
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "round " << i);
        TimedReceiver& r = *rounds[i];
        EXPECT_EQ(r.ends, 1);
        EXPECT_EQ(r.devices, expected[i]);
        // The marker times of all six rounds share one map, so this relies on round numbers being
        // unique across LanSearchRound objects.
        const auto marker = lateFeeds.lastMarker.find(user(r.round.currentRound()));
        ASSERT_NE(marker, lateFeeds.lastMarker.end());
        // Negative when the round ended before its last marker was sent, which means that the
        // watchdog cut it off.
        const auto afterMarker = std::chrono::duration_cast<std::chrono::milliseconds>(r.endedAt - marker->second);
        EXPECT_GE(afterMarker.count(), 0) << "ms after the last marker: the watchdog ended the round";
    }
    rounds.clear();
    LanSearchRound::starters = saved;
}
