// Opens and closes a session on every one of many simulated devices through
// the worker pool (30 workers), on the KtNet road and on the wrapper road,
// with 20 ms added to every device answer. Prints the wall time against the
// ideal (round trips x latency / 30) and the longest stall of the GUI event
// loop during the batch. Usage: bench_session_roads [device count] [latency ms]
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/DeviceTaskListener.h"
#include "device/WorkerPool.h"
#include "platform/devicelibs/KtNet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTimer>

#include <json/json.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A TCP relay that holds every byte the device sends for a fixed time before
// passing it on: the KtNet road's stand-in for a device that answers late.
class LatencyRelay final
{
public:
    explicit LatencyRelay(int delayMs) : m_delay(std::chrono::milliseconds(delayMs)) {}
    ~LatencyRelay()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        for (auto& [fd, listener] : m_listeners)
            ::close(fd);
        for (auto& [fd, conn] : m_conns)
            ::close(fd);
        if (m_epoll >= 0)
            ::close(m_epoll);
    }

    // A loopback port that relays to ip:port; 0 on failure.
    int add(const std::string& ip, int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0)
            return 0;
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        sockaddr_in up{};
        up.sin_family = AF_INET;
        up.sin_port = htons(quint16(port));
        ::inet_pton(AF_INET, ip.c_str(), &up.sin_addr);
        m_listeners[fd] = up;
        return ntohs(a.sin_port);
    }

    bool start()
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0)
            return false;
        for (auto& [fd, up] : m_listeners)
            watch(fd);
        m_thread = std::thread([this] { run(); });
        return true;
    }

private:
    struct Conn
    {
        int peer = -1;
        bool fromDevice = false; // reads from the device side are held back
    };
    struct Due
    {
        Clock::time_point at;
        int fd;
        std::string data; // empty: close
        bool operator>(const Due& o) const { return at > o.at; }
    };

    void watch(int fd)
    {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
    }
    void closeConn(int fd)
    {
        auto it = m_conns.find(fd);
        if (it == m_conns.end())
            return;
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        m_conns.erase(it);
    }
    static void sendAll(int fd, const std::string& data)
    {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += std::size_t(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            } else {
                return;
            }
        }
    }

    void run()
    {
        std::priority_queue<Due, std::vector<Due>, std::greater<Due>> dues;
        epoll_event events[256];
        while (!m_stop.load()) {
            int timeout = 50;
            if (!dues.empty()) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(dues.top().at - Clock::now());
                timeout = int(std::max<long long>(0, std::min<long long>(50, wait.count())));
            }
            const int n = ::epoll_wait(m_epoll, events, 256, timeout);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                const auto listener = m_listeners.find(fd);
                if (listener != m_listeners.end()) {
                    for (;;) {
                        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                        if (client < 0)
                            break;
                        const int device = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                        const sockaddr_in up = listener->second;
                        if (::connect(device, reinterpret_cast<const sockaddr*>(&up), sizeof up) != 0) {
                            ::close(client);
                            ::close(device);
                            continue;
                        }
                        const int one = 1;
                        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        ::setsockopt(device, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        ::fcntl(client, F_SETFL, O_NONBLOCK);
                        ::fcntl(device, F_SETFL, O_NONBLOCK);
                        m_conns[client] = Conn{device, false};
                        m_conns[device] = Conn{client, true};
                        watch(client);
                        watch(device);
                    }
                    continue;
                }
                const auto it = m_conns.find(fd);
                if (it == m_conns.end())
                    continue;
                const Conn conn = it->second;
                char buffer[16384];
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    if (conn.fromDevice)
                        dues.push({Clock::now() + m_delay, conn.peer, std::string(buffer, std::size_t(got))});
                    else
                        sendAll(conn.peer, std::string(buffer, std::size_t(got)));
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    closeConn(fd);
                    if (conn.fromDevice)
                        dues.push({Clock::now() + m_delay, conn.peer, std::string()});
                    else
                        closeConn(conn.peer);
                }
            }
            while (!dues.empty() && dues.top().at <= Clock::now()) {
                const Due due = dues.top();
                dues.pop();
                if (!m_conns.count(due.fd))
                    continue;
                if (due.data.empty())
                    closeConn(due.fd);
                else
                    sendAll(due.fd, due.data);
            }
        }
    }

    const std::chrono::milliseconds m_delay;
    int m_epoll = -1;
    std::map<int, sockaddr_in> m_listeners;
    std::map<int, Conn> m_conns;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Times every event the GUI thread delivers: the longest one and its type.
class TimingApplication final : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        QElapsedTimer t;
        t.start();
        const int type = int(event->type());
        const bool result = QCoreApplication::notify(receiver, event);
        const qint64 ns = t.nsecsElapsed();
        if (ns > longestNs) {
            longestNs = ns;
            longestType = type;
        }
        return result;
    }
    qint64 longestNs = 0;
    int longestType = 0;
};

class CountingPage final : public DeviceTaskListener
{
public:
    void OnDeviceTaskDone(DeviceInfo*, bool finished) override
    {
        if (finished)
            m_finished.fetch_add(1);
    }
    int finished() const { return m_finished.load(); }

private:
    std::atomic<int> m_finished{0};
};

struct RoadResult
{
    double wallMs = 0;
    double stallMs = 0;
    int opened = 0;
    int finished = 0;
};

RoadResult runRoad(const std::vector<SearchDevRsp>& records, int protocol)
{
    VdAppSetting* settings = VdAppSetting::GetInstance();
    settings->edition = 0;
    settings->protocol = protocol;
    settings->searchPageCurrent = false;

    CountingPage page;
    std::vector<DeviceInfo*> devices;
    for (const SearchDevRsp& r : records) {
        auto* d = new DeviceInfo;
        d->setSearchResult(&r, std::string(), false);
        d->user = QStringLiteral("admin");
        d->password = QStringLiteral("admin123");
        d->registerPage(1, &page);
        devices.push_back(d);
    }

    // The GUI loop's longest gap between two ticks of a 1 ms timer.
    QElapsedTimer tick;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer heartbeat;
    heartbeat.setInterval(1);
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = tick.nsecsElapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });

    WorkerPool* pool = WorkerPool::GetInstance();
    QElapsedTimer wall;
    wall.start();
    tick.start();
    heartbeat.start();
    for (DeviceInfo* d : devices)
        DeviceInfo::addTask(DeviceInfo::doMatchVersionWork, d, 0);
    const int count = int(devices.size());
    auto allDone = [&] {
        if (page.finished() < count)
            return false;
        for (DeviceInfo* d : devices)
            if (d->isBusy())
                return false;
        return pool->queuedTaskCount() == 0 && pool->idleWorkerCount() == pool->threadCount();
    };
    while (!allDone() && wall.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    RoadResult result;
    result.wallMs = double(wall.nsecsElapsed()) / 1e6;
    heartbeat.stop();
    result.stallMs = double(std::max<qint64>(0, longestGap - 1000000)) / 1e6;
    result.finished = page.finished();
    for (DeviceInfo* d : devices) {
        if (d->status.load() == 0)
            ++result.opened;
        DeviceInfo::retire(d);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}

void report(const char* road, const RoadResult& r, int count, int roundTrips, int latencyMs)
{
    const double ideal = double(count) * roundTrips * latencyMs / 30.0;
    std::printf("%-8s devices %d, sessions opened %d, finished %d; wall %.0f ms, ideal %.0f ms "
                "(%d round trips x %d ms / 30): ratio %.2fx (target <= 1.5x); longest GUI stall %.1f ms (target <= 50 ms)\n",
                road, count, r.opened, r.finished, r.wallMs, ideal, roundTrips, latencyMs, r.wallMs / ideal, r.stallMs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir appData;
    qputenv("APPDATA", appData.path().toUtf8());
    TimingApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int latency = argc > 2 ? std::max(0, std::atoi(argv[2])) : 20;
    const int block = 20 + int(::getpid() % 200);
    const QString dir = qEnvironmentVariable("KT_BINARY_DIR", QStringLiteral(KT_BINARY_DIR));
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(dir + "/simdevice/simdevice",
              {"--count", QString::number(count), "--latency-ms", QString::number(latency), "--first-address",
               QStringLiteral("127.%1.1.2").arg(block)});
    QByteArray ready;
    const auto startWait = Clock::now();
    while (!ready.contains("SIMDEVICE READY") && Clock::now() - startWait < std::chrono::seconds(120)) {
        sim.waitForReadyRead(1000);
        ready += sim.readAllStandardOutput();
    }
    const int at = ready.indexOf("control=");
    if (!ready.contains("SIMDEVICE READY") || at < 0) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    const int controlPort = ready.mid(at + 8).split(' ').first().trimmed().toInt();
    const std::string group = "127." + std::to_string(block) + ".0.1";
    ::setenv("DEVICE_SEARCH_HOSTS", group.c_str(), 1); // loopback only

    // The devices, from the simulator's control channel.
    QTcpSocket control;
    control.connectToHost(QStringLiteral("127.0.0.1"), quint16(controlPort));
    QByteArray answer;
    if (control.waitForConnected(5000)) {
        control.write("GET /devices HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        while (control.state() == QAbstractSocket::ConnectedState && control.waitForReadyRead(60000))
            answer += control.readAll();
        answer += control.readAll();
    }
    const int bodyAt = answer.indexOf("\r\n\r\n");
    Json::Value list;
    if (bodyAt < 0 || !Json::Reader().parse(answer.mid(bodyAt + 4).toStdString(), list)) {
        std::fprintf(stderr, "no device list\n");
        return 1;
    }
    const Json::Value& array = list.isArray() ? list : list["devices"];
    std::vector<SearchDevRsp> web;
    std::vector<SearchDevRsp> relayed;
    LatencyRelay relay(latency);
    for (const Json::Value& d : array) {
        SearchDevRsp r = SearchDevRsp::zeroed();
        SearchDevRsp::setField(r.ip, QByteArray::fromStdString(d["ip"].asString()));
        SearchDevRsp::setField(r.mac, QByteArray::fromStdString(d["mac"].asString()));
        r.webPort = d["webPort"].asInt();
        r.mediaPort = d["lib"]["mediaPort"].asInt();
        web.push_back(r);
        // The KtNet session goes through the relay that delays the device's answers.
        SearchDevRsp viaRelay = r;
        SearchDevRsp::setField(viaRelay.ip, QByteArrayLiteral("127.0.0.1"));
        viaRelay.mediaPort = relay.add(d["ip"].asString(), r.mediaPort);
        relayed.push_back(viaRelay);
    }
    if (int(web.size()) != count || !relay.start()) {
        std::fprintf(stderr, "device list incomplete: %zu\n", web.size());
        return 1;
    }
    std::printf("simulator: %d devices, %d ms added to every answer\n", count, latency);
    KtNetInit();
    KtNetSetEncryption(1);
    WorkerPool::GetInstance();

    // KtNet: connect and hello, then login and its reply; the logout is one-way.
    report("KtNet", runRoad(relayed, 1), count, 2, latency);
    // Wrapper: the salt request and the web login, then the web logout.
    report("wrapper", runRoad(web, 0), count, 3, latency);
    std::printf("longest single event: %.1f ms (type %d)\n", app.longestNs / 1e6, app.longestType);

    KtNetRelease();
    WorkerPool::GetInstance()->shutdown();
    sim.terminate();
    sim.waitForFinished(10000);
    return 0;
}
