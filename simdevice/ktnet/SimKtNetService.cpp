
/*
 * Plays the devices' end of a binary network protocol: search and network-change datagrams, and
 * framed TCP sessions. A datagram is told by its size and answered per device; a TCP connection is
 * accepted, handed to one shard and served on that shard's loop from then on. There onConnection
 * cuts the bytes into frames, handle treats each under the device's mutex, reply appends to the
 * connection's out buffer, and flush moves that to the socket, through a queue when latency is
 * set. Work that runs later or on another loop finds its connection again by fd and serial,
 * because the entry may be gone by then. Requests need a login first, except the one that sets a
 * device's first password.
 */
#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <vector>
#include <map>

#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/NetWire.h"
#include "platform/devicelibs/WrapperSeal.h"
#include "simdevice/SimService.h"
#include "simdevice/accounts/SimAccountRules.h"
#include "simdevice/config/SimConfigBackup.h"
#include "simdevice/identity/SimIdentity.h"
#include "simdevice/ktnet/SimFloodSender.h"
#include "simdevice/ktnet/SimLibRoad.h"
#include "simdevice/ktnet/SimRoadService.h"
#include "simdevice/reset/SimRestorable.h"

namespace sim {

using namespace netwire;

namespace {

constexpr int kSpreadMs = 200;          // devices answer a probe within this time
// Counted per device, not per connection, so reconnecting does not start the count again; a right
// login does.
constexpr int kMaxLoginFailures = 5;
constexpr int kLockMs = 30000;
// 256 MiB. The size announced at upgrade begin is held against it, before a byte of the package is
// stored.
constexpr std::size_t kMaxPackage = 256u * 1024u * 1024u;

// Needed ahead of Connection, which points back at the Shard that holds it by value.
struct Shard;

// One TCP session, from accept() to drop(). Its output passes through up to three buffers:
// handlers write to out, flush moves that to held when latency is set, and what is due goes to
// wire, from which the socket is fed. Without latency out goes straight to wire.
struct Connection {
    Shard* shard = nullptr;   // the loop that serves it
    std::size_t device = 0;
    // What takeFrame has not taken yet; the start of a frame waits here for the read that
    // completes it.
    std::string in;
    std::string out;
    // 16 random bytes sent in the hello. The login proof and the session key are both computed
    // from it, so a proof made for one connection does not fit another.
    std::string nonce;
    bool loggedIn = false;
    // flush drops the connection once wire and held are both empty, so a last reply or notice
    // still goes out.
    bool closeAfterWrite = false;
    std::uint64_t serial = 0;                    // tells a reused fd apart
    std::deque<std::pair<std::int64_t, std::string>> held;   // (due ms, bytes): the added latency
    std::string wire;                             // due: being written
    std::string package;
    // As announced at upgrade begin: more data than this ends the upgrade, and the end request
    // needs exactly this much.
    std::uint32_t packageSize = 0;
    bool upgrading = false;
    // Set only after the login reply is framed, so that reply still travels in plain.
    bool encrypted = false;
    std::string key;
    // Number of the next reply to seal; received below is the same for requests to open. Each
    // moves by one per payload, so sealing must happen in the order the replies are appended.
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    int fd = -1;
    std::int64_t upgradeStartMs = 0;   // the package's ingest bound counts from here
    bool watchingWritable = false;     // a send did not take everything: EPOLLOUT is watched
};

// Edge-triggered, so a connection's watch is set once: no epoll change for
// each answer held and sent. Writable edges are watched only once a send
// fell short (seldom: the answers are small).
constexpr std::uint32_t kConnectionEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;

// One event-loop thread's share of the sessions: those accepted on its
// listener. A shard's map is touched by its own loop only; ending a device's
// other sessions asks every shard's loop.
struct Shard {
    // Set for every shard before the road starts, and not changed afterwards.
    SimEventLoop* loop = nullptr;
    // By fd. A std::map keeps references to its other entries valid when one is erased; forceOff
    // relies on this when it drops sessions while handle() still works on its own Connection.
    std::map<int, Connection> connections;
};

// The object's bytes as they lie in memory, zeros included; an explicit size is needed because a
// string built from the pointer alone would end at the first zero.
std::string bytesOf(const void* data, std::size_t size)
{
    return std::string(static_cast<const char*>(data), size);
}

// Wire fields need not end in a NUL. "admin" in a 64-byte field gives 5 characters; 64 bytes
// without a NUL give all 64, and nothing past the field is read.
std::string textOf(const char* field, std::size_t width)
{
    return std::string(field, strnlen(field, width));
}

// The device's account list as it delivers it: the administrator first, then
// the extra accounts; passwords are never read back.
std::vector<std::string> accountRecords(const SimDeviceState& d)
{
    std::vector<std::string> list;
    // Runs up to and including extraAccounts because index 0 is the administrator: with 2 extra
    // accounts the list is d.user, "user1", "user2".
    for (int i = 0; i <= d.lib.extraAccounts; ++i) {
        // Zeroed, so the password fields are delivered empty and the unused tail of each name is
        // NUL. userWriteRefusal compares whole records byte for byte, so the same account must
        // give the same bytes each time.
        UserAccountRecord r{};
        const std::string name = i == 0 ? d.user : "user" + std::to_string(i);
        r.enabled = 1;
        r.level = std::uint8_t(i == 0 ? 0 : 1);
        // As the tool writes them back: the name cut at its field's width.
        std::memcpy(r.shortName, name.data(), std::min(name.size(), sizeof r.shortName));
        // A name as long as the field leaves no terminator; readers go through textOf, which stops
        // at the width.
        std::memcpy(r.name, name.data(), std::min(name.size(), sizeof r.name));
        list.push_back(bytesOf(&r, sizeof r));
    }
    return list;
}

// A library request in the device's received log (service "ktnet"); never a password.
void recordLibRequest(SimDeviceState& d, const std::string& what, const Json::Value& detail, int result,
                      const std::string& note = std::string())
{
    // Callers already hold the device's mutex, taken in handle(), so it is not taken here.
    SimReceived rec;
    rec.service = "ktnet";
    rec.path = what;
    Json::StreamWriterBuilder builder;
    // Empty indentation makes jsoncpp write the detail on a single line.
    builder["indentation"] = "";
    rec.body = Json::writeString(builder, detail);
    rec.bodySize = rec.body.size();
    rec.httpStatus = 0;
    rec.result = std::to_string(result);
    rec.note = note;
    d.record(std::move(rec));
}

// What a user-list write changes; empty when the device takes it.
std::string userWriteRefusal(const SimDeviceState& d, const std::string& data, std::uint32_t count, std::string* password)
{
    // Builds the list afresh, just as a query would deliver it, and holds the written one against
    // it. The caller has already checked that data is exactly count records long, so the offsets
    // below stay inside it.
    const std::vector<std::string> current = accountRecords(d);
    if (count != current.size())
        return "not every account was sent back";
    // Starts at 1: record 0, the administrator's, is the only one that may differ.
    for (std::size_t i = 1; i < current.size(); ++i) {
        if (data.compare(i * sizeof(UserAccountRecord), sizeof(UserAccountRecord), current[i]) != 0)
            return "another account was changed";
    }
    // Copied out rather than cast, since bytes inside a string have no guaranteed alignment for
    // the record.
    UserAccountRecord r;
    std::memcpy(&r, data.data(), sizeof r);
    // An unmodified record is accepted and *password stays empty, so the caller must look at
    // modified too before it stores a password.
    if (!r.modified)
        return std::string();
    // Each layout carries the account's user name beside the password.
    const std::string name =
        d.lib.longAccountLayout ? textOf(r.name, sizeof r.name) : textOf(r.shortName, sizeof r.shortName);
    // The device's name is cut to the same width as the delivered field; otherwise a name longer
    // than the field could never match its own record.
    if (name != d.user.substr(0, d.lib.longAccountLayout ? sizeof r.name : sizeof r.shortName))
        return "the record names another user";
    *password = d.lib.longAccountLayout ? textOf(r.password, sizeof r.password)
                                        : textOf(r.shortPassword, sizeof r.shortPassword);
    // The rule check sees the device's full user name, not the cut one from the record.
    const std::string broken = accountRuleBroken(d.settings["AccountRules"], d.user, *password);
    return broken;
}

struct Impl {
    SimLibRoad road{"ktnet", 9010};
    // Sessions are spread over the road's worker loops: on one loop every
    // device's hello, login and answer waited behind all the others'.
    std::vector<Shard> shards;
    int latencyMs = 0;                  // held before every frame the device sends
    SimFloodSender floods;              // a flooding device's made-up answers
    std::atomic<std::uint64_t> nextSerial{1};   // accepts come on several threads

    // Devices are addressed by their registry index everywhere here; Connection::device is the
    // same index.
    SimDeviceState& dev(std::size_t i) { return road.registry().at(i); }

    // Runs later on the road's loop, so probe and sender address are captured by value. The
    // device's state is read when the delay is over: one that is not awake by then stays silent.
    void answerProbe(std::size_t device, const DatagramHead& probe, const sockaddr_in& from, int delayMs)
    {
        road.loop().after(delayMs, [this, device, probe, from] {
            SimDeviceState& d = dev(device);
            SearchAnswer answer{};
            int flood = 0;
            {
                std::lock_guard<std::mutex> lock(d.mutex);
                if (!libAwake(d))
                    return;
                // Kind 0 on either side matches everything; a device is silent only when both
                // sides name a kind and the kinds differ.
                if (probe.deviceKind != 0 && d.lib.deviceKind != 0 && probe.deviceKind != d.lib.deviceKind)
                    return;
                answer.record = searchRecord(d);
                flood = d.lib.searchFlood;
            }
            // The probe's nonce goes back in the answer, which ties it to that search.
            answer.head = makeHead(kAnswer, probe.nonce);
            // The device's true answer goes out before any made-up one.
            road.sendFrom(device, bytesOf(&answer, sizeof answer), from);
            // The lambda owns a copy of the answer and is mutable because each call overwrites the
            // MAC in it: the flood's answers differ in their MAC alone. It runs on the flood
            // thread and touches no device state.
            floods.start(flood, [this, device, answer, from](int n) mutable {
                SearchDevRsp::setField(answer.record.mac, QByteArray::fromStdString(floodMac(n)));
                road.sendFrom(device, bytesOf(&answer, sizeof answer), from);
            });
        });
    }

    // Looks for the device whose MAC the request names. Only that one answers, also when it
    // refuses; when none matches or the match is not awake, nothing is sent. A negative onlyDevice
    // means all devices are looked at.
    void networkChange(const SetNetworkRequest& request, const sockaddr_in& from, int onlyDevice)
    {
        for (std::size_t i = 0; i < road.registry().size(); ++i) {
            if (onlyDevice >= 0 && std::size_t(onlyDevice) != i)
                continue;
            SimDeviceState& d = dev(i);
            SetNetworkAnswer answer{};
            {
                std::lock_guard<std::mutex> lock(d.mutex);
                if (!libAwake(d) || textOf(request.record.mac, sizeof request.record.mac) != d.mac)
                    continue;
                std::uint8_t expected[32];
                // The request carries a proof made with the password, not the password itself; the
                // device computes its own from the same request and compares the two.
                networkChangeProof(request, d.password, expected);
                const std::string user = textOf(request.record.user, sizeof request.record.user);
                auto dotted = [](const std::uint8_t a[4]) {
                    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "."
                        + std::to_string(a[3]);
                };
                std::uint32_t address = 0;
                // Without a usable new address the request can still succeed: the device stays
                // where it is and takes the other settings.
                const bool addressGiven = parseAddress(dotted(request.record.newIp), &address);
                // A device not activated, a wrong user and a wrong proof all get the same result,
                // so the answer does not tell them apart. The comparison takes equally long
                // wherever the first difference lies.
                if (!d.activated || user != d.user || !constantTimeEqual(expected, request.proof, 32)) {
                    answer.result = 104;
                } else if (addressGiven && !road.registry().canServe(address)) {
                    // A device refuses an address it cannot be reached at; nothing changes.
                    answer.result = kNetStatusRefused;
                } else {
                    if (addressGiven)
                        road.registry().moveDevice(d, address);
                    d.lib.netmask = dotted(request.record.netmask);
                    d.lib.gateway = dotted(request.record.gateway);
                    d.lib.dns1 = dotted(request.record.dns1);
                    d.lib.dns2 = dotted(request.record.dns2);
                    // A port outside 1 to 65535 is passed over and the old one stays; the rest of
                    // the change still applies.
                    if (request.record.mediaPort > 0 && request.record.mediaPort < 65536)
                        d.lib.mediaPort = request.record.mediaPort;
                    if (request.record.webPort > 0 && request.record.webPort < 65536)
                        d.setWebPort(request.record.webPort);
                    // Only two modes are stored: 0 stays 0, and any other value becomes 2, so a
                    // request with 1 is kept as 2.
                    d.lib.netMode = request.record.netMode == 0 ? 0 : 2;
                    answer.result = 1;
                }
                // Filled in for refusals as well, so the sender can tell which device answered.
                std::memcpy(answer.mac, request.record.mac, sizeof answer.mac);
            }
            answer.head = makeHead(kSetNetworkAnswer, request.head.nonce);
            // From the group socket: the device's own socket still has the old address.
            road.sendFromGroup(i, bytesOf(&answer, sizeof answer), from);
            // One MAC, one device: the search ends with the first match.
            return;
        }
    }

    void onDatagram(const char* data, std::size_t size, const sockaddr_in& from, int onlyDevice)
    {
        // The size alone picks the kind of datagram and checkHead then confirms it. Anything else
        // is dropped without an answer.
        if (size == sizeof(DatagramHead)) {
            DatagramHead head;
            std::memcpy(&head, data, sizeof head);
            if (!checkHead(head, kProbe))
                return;
            // The callback holds head and from by reference, so it relies on being called before
            // fanOut returns; answerProbe makes its own copies for the timer.
            road.fanOut(onlyDevice, kSpreadMs,
                        [&](std::size_t device, int delayMs) { answerProbe(device, head, from, delayMs); });
        } else if (size == sizeof(SetNetworkRequest)) {
            SetNetworkRequest request;
            std::memcpy(&request, data, sizeof request);
            if (checkHead(request.head, kSetNetwork))
                networkChange(request, from, onlyDevice);
        }
    }

    // ---- TCP sessions -------------------------------------------------------

    void accept(std::size_t device, int fd)
    {
        SimDeviceState& d = dev(device);
        Connection c;
        c.device = device;
        c.nonce.assign(16, '\0');
        // Fresh for each connection; see Connection::nonce.
        RAND_bytes(reinterpret_cast<unsigned char*>(&c.nonce[0]), 16);
        std::string hello = c.nonce;
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            // Hello payload: the 16 nonce bytes, one byte that is 1 when activated and 0 when not,
            // then the device's public key. It is read under the mutex because sessions on other
            // threads may be activating the device.
            hello += char(d.activated ? 1 : 0);
            hello += d.x25519Public;   // the first password is sealed to it
        }
        // Only queued here; serve() sends it once the connection is in its shard's map.
        c.out = makeFrame(kHello, 0, hello);
        c.fd = fd;
        // Taken from one counter for all shards, so a serial names a single connection even after
        // its fd number is used again.
        c.serial = nextSerial++;
        // Served on the worker loop that accepted it (the kernel spreads the
        // connections over the workers' listeners): a hand-off to another
        // thread cost a wake and a copy per accept, and delayed the hello.
        if (Shard* here = shardOf(road.currentWorker())) {
            serve(*here, fd, std::move(c));
            return;
        }
        // Accepted by the road's own loop: watch() belongs to the shard's thread.
        Shard* shard = &shards[device % shards.size()];
        // The device index picks the shard: with 4 shards, device 10 would go to shard 2. The
        // lambda is mutable so that it can move its copy of the connection into serve().
        shard->loop->after(0, [this, shard, fd, c]() mutable { serve(*shard, fd, std::move(c)); });
    }

    // A null loop matches no shard, so accept() then takes the hand-off path.
    Shard* shardOf(SimEventLoop* loop)
    {
        for (Shard& shard : shards)
            if (loop && shard.loop == loop)
                return &shard;
        return nullptr;
    }

    // On the shard's loop: the device's hello goes out (after the latency).
    void serve(Shard& shard, int fd, Connection&& accepted)
    {
        // Set before flush, which reaches the loop through this pointer for its timer, its epoll
        // change and the drop.
        accepted.shard = &shard;
        Connection& c = shard.connections[fd] = std::move(accepted);
        // Watched before the flush below, which may already need to modify or end this watch. The
        // callback keeps a reference to the shard, so the shards vector must not grow once
        // connections are served.
        shard.loop->watch(fd, kConnectionEvents,
                          [this, &shard, fd](std::uint32_t events) { onConnection(shard, fd, events); });
        flush(fd, c);
    }

    // Destroys the Connection, so every reference to it is dead afterwards. That is why callers
    // return at once, and why forceOff looks its connections up again.
    void drop(Shard& shard, int fd)
    {
        shard.connections.erase(fd);
        shard.loop->unwatch(fd);
    }

    void onConnection(Shard& shard, int fd, std::uint32_t events)
    {
        auto it = shard.connections.find(fd);
        // An event may still arrive for a connection that was dropped earlier; it is ignored.
        if (it == shard.connections.end())
            return;
        Connection& c = it->second;
        // Hang-up and error events go through recv as well: its 0 or error return is what leads to
        // the drop.
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            char buffer[65536];
            // With an edge-triggered watch, bytes left unread raise no new event, so a full buffer
            // is always followed by another read.
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                // On a close or a hard error the connection goes at once, with whatever is left in
                // its buffers.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    drop(shard, fd);
                    return;
                }
                if (n < 0)
                    break;
                c.in.append(buffer, std::size_t(n));
                // A short read emptied the socket: later bytes raise a new
                // edge, so no second call just to hear "nothing more" (the
                // peer's close, when it came with this edge, is read on).
                if (std::size_t(n) < sizeof buffer && !(events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
                    break;
            }
            FrameHead head{};
            std::string payload;
            bool malformed = false;
            // One read may hold several frames. They are handled in order, their replies collect
            // in out, and a single flush below sends them together.
            while (takeFrame(c.in, &head, &payload, &malformed)) {
                handle(c, head, payload);
                // The payload may carry a login proof or a password. For an empty one &payload[0]
                // points at the terminator and the length is 0, so nothing is written.
                OPENSSL_cleanse(&payload[0], payload.size());
            }
            // After a malformed frame the next frame's start is unknown, so the session ends,
            // along with replies still unsent from this round.
            if (malformed) {
                drop(shard, fd);
                return;
            }
        }
        // Also reached on a bare writable event, where it continues with what an earlier send left
        // in wire. It may drop c, so nothing may use c after it.
        flush(fd, c);
    }

    // Sends what the device has written, after the added latency.
    void flush(int fd, Connection& c)
    {
        if (!c.out.empty()) {
            if (latencyMs > 0) {
                // With 50 ms latency, bytes written at 1000 are due at 1050. Each batch gets its
                // own timer.
                c.held.emplace_back(steadyMs() + latencyMs, std::move(c.out));
                c.out.clear();
                Shard* shard = c.shard;
                shard->loop->after(latencyMs, [this, shard, fd, serial = c.serial] {
                    auto it = shard->connections.find(fd);
                    // The kernel may have given the fd to a new connection meanwhile; the serial
                    // keeps old bytes and timers away from it.
                    if (it == shard->connections.end() || it->second.serial != serial)
                        return;
                    Connection& held = it->second;
                    const std::int64_t now = steadyMs();
                    // The latency is the same for every batch, so due times only rise and looking
                    // at the front is enough. One timer may take several batches that are due.
                    while (!held.held.empty() && held.held.front().first <= now) {
                        held.wire += held.held.front().second;
                        held.held.pop_front();
                    }
                    flush(fd, held);
                });
            } else {
                c.wire += c.out;
                c.out.clear();
            }
        }
        while (!c.wire.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE, which by default would end the whole simulator.
            const ssize_t n = ::send(fd, c.wire.data(), c.wire.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            c.wire.erase(0, std::size_t(n));
        }
        // Waits for held too: with latency set, a final reply still sits there when wire is empty,
        // and closing now would lose it.
        if (c.wire.empty() && c.held.empty() && c.closeAfterWrite) {
            drop(*c.shard, fd);
            return;
        }
        if (!c.wire.empty() && !c.watchingWritable) {
            // The rest goes on the next writable edge.
            c.watchingWritable = true;
            // Done at most once per connection and not taken back: being edge-triggered, the watch
            // does not fire over and over while the socket stays writable.
            c.shard->loop->modify(fd, kConnectionEvents | EPOLLOUT);
        }
    }

    // The device ends every other session it holds (reboot, password change):
    // each gets the forced-logout notice, then the close. Its sessions may be
    // on any shard: each other shard is told on its own loop.
    void forceOthersOff(const Connection& c)
    {
        // Called with the device's mutex held. The sessions on this shard are flushed right here,
        // which works because flush takes no device mutex. For the other loops device and serial
        // are copied, as c may be gone when they run.
        for (Shard& shard : shards) {
            if (&shard == c.shard) {
                forceOff(shard, c.device, c.serial);
                continue;
            }
            Shard* at = &shard;
            shard.loop->after(0, [this, at, device = c.device, except = c.serial] { forceOff(*at, device, except); });
        }
    }

    // On the shard's loop.
    void forceOff(Shard& shard, std::size_t device, std::uint64_t exceptSerial)
    {
        // Pairs of fd and serial, not pointers, since the flushes below may erase entries.
        std::vector<std::pair<int, std::uint64_t>> told;
        for (auto& entry : shard.connections) {
            Connection& other = entry.second;
            // Connections that have not logged in are left alone, as is the one that caused this.
            if (other.serial == exceptSerial || other.device != device || !other.loggedIn)
                continue;
            // Goes in plain even on an encrypted session; only replies are sealed.
            other.out += makeFrame(kNotice, kNetMessageForcedLogout, std::string());
            other.closeAfterWrite = true;
            told.emplace_back(entry.first, other.serial);
        }
        // Flushed after the walk: a flush may drop its connection.
        for (const auto& [fd, serial] : told) {
            auto it = shard.connections.find(fd);
            if (it != shard.connections.end() && it->second.serial == serial)
                flush(fd, it->second);
        }
    }

    // Appends a reply and sends nothing. onConnection flushes after the frames it handled; code
    // that replies from a timer has to flush itself.
    void reply(Connection& c, std::uint32_t op, std::int32_t result, const std::string& data = std::string())
    {
        // The result leads the payload as its 4 bytes in memory order; data follows directly.
        std::string payload(reinterpret_cast<const char*>(&result), 4);
        payload += data;
        // Direction 1 is device to client, 0 client to device. Result and data are sealed
        // together, and the op goes into the seal as well as into the frame head.
        if (c.encrypted)
            payload = sealPayload(c.key, 1, c.sent++, kReply, op, payload);
        c.out += makeFrame(kReply, op, payload);
    }

    void handle(Connection& c, const FrameHead& head, const std::string& payload)
    {
        SimDeviceState& d = dev(c.device);
        // Held for the whole request, so the handlers below work on the device freely. They must
        // not lock it again: std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(d.mutex);
        // A device that is not awake gives no reply; the connection just closes.
        if (!libAwake(d)) {
            c.closeAfterWrite = true;
            return;
        }
        if (head.type == kLogin) {
            handleLogin(c, d, payload);
            return;
        }
        if (head.type != kRequest) {
            c.closeAfterWrite = true;
            return;
        }
        // Comes before the login check because a device without a password cannot be logged in to.
        if (head.op == kOpFirstPassword) {
            handleFirstPassword(c, d, payload);
            return;
        }
        if (!c.loggedIn) {
            c.closeAfterWrite = true;
            return;
        }
        if (c.encrypted) {
            std::string plain;
            // The count moves with every request, the first opening with 0 and the second with 1,
            // so both ends must count alike. A payload that does not open ends the session.
            if (!openPayload(c.key, 0, c.received++, kRequest, head.op, payload, &plain)) {
                c.closeAfterWrite = true;   // not from the logged-in client
                return;
            }
            handleRequest(c, d, head.op, plain);
            OPENSSL_cleanse(&plain[0], plain.size());
            return;
        }
        handleRequest(c, d, head.op, payload);
    }

    void handleLogin(Connection& c, SimDeviceState& d, const std::string& payload)
    {
        std::int32_t status = kNetStatusConnected;
        // 64 bytes of user name and 32 of proof make 96; a 97th byte, when it is 1, asks for an
        // encrypted session.
        const bool sizeOk = payload.size() == 96 || payload.size() == 97;
        const std::string user = sizeOk ? textOf(payload.data(), 64) : std::string();
        if (!sizeOk) {
            // A payload of the wrong size is not counted as a failed login.
            status = kNetStatusProtocol;
        } else if (d.lib.lockedUntilMs > steadyMs()) {
            // Tested before the proof, so even the right password is turned away until the lock
            // runs out, and attempts made meanwhile do not prolong it.
            status = kNetStatusLocked;
        } else if (!d.activated) {
            status = kNetStatusNotActivated;
        } else {
            const std::string expected = loginProof(c.nonce, d.user, d.password);
            // A wrong user name and a wrong proof share one status and one failure count.
            if (user != d.user || !constantTimeEqual(expected.data(), payload.data() + 64, 32)) {
                status = kNetStatusBadPassword;
                // With four failures counted, the next one locks the device for 30 seconds. The
                // count returns to 0 then, so after the lock five more failures are needed for
                // another.
                if (++d.lib.loginFailures >= kMaxLoginFailures) {
                    d.lib.lockedUntilMs = steadyMs() + kLockMs;
                    d.lib.loginFailures = 0;
                }
            } else {
                d.lib.loginFailures = 0;
            }
        }
        c.loggedIn = status == kNetStatusConnected;
        // Framed directly rather than through reply(): the status must reach the client in plain,
        // before the session key is in use.
        c.out += makeFrame(kLoginReply, 0, std::string(reinterpret_cast<const char*>(&status), 4));
        if (c.loggedIn && payload.size() == 97 && payload[96] == 1) {
            c.encrypted = true;
            // Both ends can derive the key from the nonce and the credentials, so it never crosses
            // the wire.
            c.key = sessionKey(c.nonce, d.user, d.password);
        }
        if (!c.loggedIn)
            c.closeAfterWrite = true;
    }

    // Activates a device with a password sealed to its public key. The checks run in order, so an
    // already activated device refuses whatever the password's length, and only 8 to 63 bytes are
    // accepted.
    void handleFirstPassword(Connection& c, SimDeviceState& d, const std::string& sealed)
    {
        std::int32_t code = kNetStatusConnected;
        std::string password;
        if (!devicelibs::unsealOnDevice(sealed, d.x25519Private, d.x25519Public, &password))
            code = kNetStatusProtocol;
        else if (d.activated)
            code = kNetStatusRefused;
        else if (password.size() < 8 || password.size() > 63)
            code = kNetStatusBadInput;
        else {
            d.password = password;
            d.activated = true;
        }
        OPENSSL_cleanse(&password[0], password.size());
        reply(c, kOpFirstPassword, code);
        // Closes on success too: the client has to connect again and log in with the new password.
        c.closeAfterWrite = true;
    }

    // The library-side fault of a request, when one applies: true when it answered.
    bool applyLibFault(Connection& c, SimDeviceState& d, std::uint32_t op, const std::string& payload)
    {
        const auto& f = d.lib.fault;
        // Logout is exempt from faults. A fault with op 0 applies to every other request.
        if (!f.any() || op == kOpLogout || (f.op != 0 && f.op != op))
            return false;
        std::size_t pos = 0;
        std::uint32_t command = 0;
        // The requests whose payload starts with a command number. A fault tied to a command
        // passes over all others, such as an export, and over payloads too short to hold one.
        const bool named = op == kOpQueryParam || op == kOpQueryParamEx || op == kOpSetParam || op == kOpSetParamEx
            || op == kOpRemoteTest;
        if (f.command != 0 && (!named || !getU32(payload, &pos, &command) || command != f.command))
            return false;
        Json::Value detail(Json::objectValue);
        detail["op"] = op;
        // Stays 0 when the fault names no command, because the payload is not read then.
        detail["command"] = command;
        recordLibRequest(d, "fault", detail, f.result, "fault applied");
        // Takes precedence over the other two fault kinds: the connection closes with no reply.
        if (f.drop) {
            c.closeAfterWrite = true;
            return true;
        }
        // Reports success with an empty list: header size, a header whose count is 0, record size,
        // and a record count of 0.
        if (f.noRecords && op == kOpQueryParam) {
            std::string data;
            UserAccountHeader h{};
            h.size = sizeof h;
            putU32(data, sizeof h);
            data += bytesOf(&h, sizeof h);
            putU32(data, sizeof(UserAccountRecord));
            putU32(data, 0);
            reply(c, op, 1, data);
            return true;
        }
        // A negative result means none is set. With noRecords alone, an op other than
        // kOpQueryParam therefore falls through to its normal handling.
        if (f.result >= 0) {
            reply(c, op, f.result);
            return true;
        }
        return false;
    }

    // Each case either returns after dealing with its reply itself or breaks to the common result
    // 0 at the end. A case that changes something must therefore return.
    void handleRequest(Connection& c, SimDeviceState& d, std::uint32_t op, const std::string& payload)
    {
        if (applyLibFault(c, d, op, payload))
            return;
        // Shared read position: each getU32 takes the next word from here, so the order of the
        // reads is the layout of the payload.
        std::size_t pos = 0;
        std::uint32_t command = 0;
        switch (op) {
        case kOpGetDevInfo: {
            NetDeviceInfoBlock b{};
            b.size = sizeof b;
            // One byte less than the field on a zeroed block, so a long name is cut and still ends
            // in a NUL.
            std::memcpy(b.deviceName, d.name.data(), std::min(d.name.size(), sizeof b.deviceName - 1));
            std::memcpy(b.deviceType, d.model.data(), std::min(d.model.size(), sizeof b.deviceType - 1));
            std::memcpy(b.software, d.firmwareVersion.data(), std::min(d.firmwareVersion.size(), sizeof b.software - 1));
            std::memcpy(b.mac, d.mac.data(), std::min(d.mac.size(), sizeof b.mac - 1));
            std::memcpy(b.serialNumber, d.serial.data(), std::min(d.serial.size(), sizeof b.serialNumber - 1));
            b.channelNum = std::uint32_t(d.channelCount);
            b.accountFlags = d.lib.longAccountLayout ? kNetAccountLongLayout : 0;
            // The capabilities are a bit field of 32-bit words: number 37, say, would be bit 5 of
            // word 1.
            b.capability[kNetCapabilityUpgradeType7 / 32] |= 1u << (kNetCapabilityUpgradeType7 % 32);
            reply(c, op, 1, bytesOf(&b, sizeof b));
            return;
        }
        case kOpQueryParam: {
            if (!getU32(payload, &pos, &command))
                break;
            std::string data;
            // Accounts are built from the device's state on each query, so a password or name
            // change needs no second copy kept in step in lib.records.
            if (command == kCmdUsers) {
                const std::vector<std::string> accounts = accountRecords(d);
                UserAccountHeader h{};
                h.size = sizeof h;
                h.count = std::uint32_t(accounts.size());
                h.maxUsers = 16;
                // Reply layout: header size, header, record size, record count, records. Other
                // record lists use the same layout with a header size of 0.
                putU32(data, sizeof h);
                data += bytesOf(&h, sizeof h);
                putU32(data, sizeof(UserAccountRecord));
                putU32(data, std::uint32_t(accounts.size()));
                for (const auto& r : accounts)
                    data += r;
                Json::Value detail(Json::objectValue);
                detail["command"] = command;
                detail["records"] = Json::UInt(accounts.size());
                recordLibRequest(d, "query-records", detail, 1);
                reply(c, op, 1, data);
                return;
            }
            auto it = d.lib.records.find(command);
            if (it == d.lib.records.end())
                break;
            putU32(data, 0);
            putU32(data, recordSizeOf(command));
            putU32(data, std::uint32_t(it->second.size()));
            for (const auto& r : it->second)
                data += r;
            reply(c, op, 1, data);
            return;
        }
        case kOpQueryParamEx: {
            std::uint32_t sub = 0, size = 0;
            // sub is read here only to get to size, the room the caller has for the block.
            if (!getU32(payload, &pos, &command) || !getU32(payload, &pos, &sub) || !getU32(payload, &pos, &size))
                break;
            if (command == kCmdVersion && size >= sizeof(VersionParamBlock)) {
                Json::Value detail(Json::objectValue);
                detail["command"] = command;
                detail["size"] = size;
                recordLibRequest(d, "query-block", detail, 1);
                VersionParamBlock v{};
                v.size = sizeof v;
                std::memcpy(v.software, d.firmwareVersion.data(), std::min(d.firmwareVersion.size(), sizeof v.software - 1));
                reply(c, op, 1, bytesOf(&v, sizeof v));
                return;
            }
            auto it = d.lib.blocks.find(command);
            // A block that does not fit is refused, not cut: 100 stored bytes asked for with a
            // size of 64 give result 0.
            if (it == d.lib.blocks.end() || size < it->second.size())
                break;
            reply(c, op, 1, it->second);
            return;
        }
        case kOpSetParam: {
            std::uint32_t recordSize = 0, count = 0;
            if (!getU32(payload, &pos, &command) || !getU32(payload, &pos, &recordSize) || !getU32(payload, &pos, &count))
                break;
            const std::string data = payload.substr(pos);
            if (recordSize == 0) {
                // A block: `count` holds its size.
                if (data.size() != count)
                    break;
                if (command == kCmdRestore && count == sizeof(RestoreParamBlock)) {
                    RestoreParamBlock b;
                    std::memcpy(&b, data.data(), sizeof b);
                    Json::Value detail(Json::objectValue);
                    const std::pair<const char*, std::uint8_t> groups[] = {
                        {"display", b.display}, {"record", b.record}, {"networkMode", b.networkMode},
                        {"alarm", b.alarm}, {"device", b.device}, {"system", b.system},
                        {"advanced", b.advanced}, {"intelligent", b.intelligent}, {"pairing", b.pairing}};
                    for (const auto& g : groups)
                        detail[g.first] = int(g.second);
                    recordLibRequest(d, "restore", detail, 1);
                    // The groups map onto the settings the web road restores.
                    const std::pair<std::uint8_t, const char*> restores[] = {
                        {b.display, "channel"}, {b.record, "record"}, {b.alarm, "alarm"}, {b.device, "device"},
                        {b.system, "system"}, {b.advanced, "event"}, {b.intelligent, "ai"},
                        {std::uint8_t(b.networkMode != 0), "network"}, {std::uint8_t(b.networkMode == 1), "network_address"}};
                    // Network mode 1 restores both "network" and "network_address", 2 or more only
                    // "network", and 0 neither.
                    for (const auto& r : restores) {
                        if (r.first)
                            restoreSetting(d, r.second);
                    }
                    // The device's time outlives a restore: it is saved before the library state
                    // is rebuilt and put back afterwards. Clearing initialised has to come before
                    // ensureLibState for the rebuild to happen.
                    const std::string keepTime = d.lib.blocks[kCmdTime];
                    d.lib.initialised = false;
                    d.lib.records.clear();
                    ensureLibState(d);
                    d.lib.blocks[kCmdTime] = keepTime;
                    reply(c, op, 1);
                    return;
                }
                auto it = d.lib.blocks.find(command);
                // A block is replaced only by one of equal size, so a stored block keeps its
                // length.
                if (it == d.lib.blocks.end() || it->second.size() != data.size())
                    break;
                it->second = data;
                reply(c, op, 1);
                return;
            }
            // The product is taken in 64 bits: 65536 records of 65536 bytes would wrap to 0 in 32
            // bits and match empty data. Since count is at least 1 here, the first record can be
            // copied below.
            if (recordSize != recordSizeOf(command) || std::uint64_t(recordSize) * count != data.size() || count == 0)
                break;
            if (command == kCmdUsers) {
                std::string password;
                const std::string refusal = userWriteRefusal(d, data, count, &password);
                UserAccountRecord first;
                std::memcpy(&first, data.data(), sizeof first);
                Json::Value detail(Json::objectValue);
                detail["command"] = command;
                detail["records"] = count;
                detail["modified"] = first.modified != 0;
                detail["layout"] = d.lib.longAccountLayout ? "long" : "short";
                // The log gets the length only, never the password itself.
                detail["passwordLength"] = Json::UInt(password.size());
                detail["name"] = d.lib.longAccountLayout ? textOf(first.name, sizeof first.name)
                                                         : textOf(first.shortName, sizeof first.shortName);
                recordLibRequest(d, "set-records", detail, refusal.empty() ? 1 : 0, refusal);
                // A write with no change in it succeeds too, but leaves the password and the other
                // sessions alone.
                if (refusal.empty() && first.modified) {
                    d.password = password;
                    ++d.passwordChanges;
                    forceOthersOff(c);
                }
                OPENSSL_cleanse(&password[0], password.size());
                reply(c, op, refusal.empty() ? 1 : 0);
                return;
            }
            auto it = d.lib.records.find(command);
            // Records can be changed but not added or removed: the count has to match what is
            // stored.
            if (it == d.lib.records.end() || it->second.size() != count)
                break;
            if (command == kCmdMainStream || command == kCmdSubStream || command == kCmdMobileStream) {
                // Stream records only within the device type's limits.
                const int maxFps = d.deviceType == "IPC" ? 30 : 25;
                std::string refusal;
                // Stops at the first bad record; all are checked before any is stored, so a
                // refused write leaves every stream as it was.
                for (std::uint32_t i = 0; i < count && refusal.empty(); ++i) {
                    StreamRecord r;
                    std::memcpy(&r, data.data() + std::size_t(i) * recordSize, sizeof r);
                    // Read straight from the record's bytes at its own offset.
                    const std::uint8_t codec = std::uint8_t(data[std::size_t(i) * recordSize + kStreamCodecOffset]);
                    if (r.frameRate < 1 || r.frameRate > maxFps)
                        refusal = "frame rate out of range";
                    else if (r.resolution > 7)
                        refusal = "unknown resolution";
                    else if (codec > 4 || (codec == 2 && d.deviceType != "IPC"))
                        refusal = "codec not supported";
                }
                Json::Value detail(Json::objectValue);
                detail["command"] = command;
                detail["records"] = count;
                recordLibRequest(d, "set-records", detail, refusal.empty() ? 1 : 0, refusal);
                if (!refusal.empty()) {
                    reply(c, op, 0);
                    return;
                }
            }
            for (std::uint32_t i = 0; i < count; ++i)
                it->second[i] = data.substr(std::size_t(i) * recordSize, recordSize);
            reply(c, op, 1);
            return;
        }
        case kOpSetParamEx: {
            std::uint32_t sub = 0, size = 0;
            // The reads come first, so pos is 12 when the remaining length is compared with size.
            if (!getU32(payload, &pos, &command) || !getU32(payload, &pos, &sub) || !getU32(payload, &pos, &size)
                || payload.size() - pos != size)
                break;
            if (command == kCmdFactoryInfo && (sub == 700 || sub == 582)) {
                const std::string block = payload.substr(pos);
                const std::string refusal = sub == 700 ? writeFactoryBlock(d, block) : writeFactoryKey(d, block);
                Json::Value detail(Json::objectValue);
                detail["command"] = command;
                detail["sub"] = sub;
                detail["size"] = size;
                recordLibRequest(d, "factory-info", detail, refusal.empty() ? 1 : 0, refusal);
                reply(c, op, refusal.empty() ? 1 : 0);
                return;
            }
            break;
        }
        case kOpRemoteTest: {
            // A payload too short for a command counts as no reboot and is logged with command 0.
            const bool reboot = getU32(payload, &pos, &command) && command == kCmdRemoteReboot;
            Json::Value detail(Json::objectValue);
            detail["command"] = command;
            recordLibRequest(d, "remote-test", detail, reboot ? 1 : 0);
            if (!reboot)
                break;
            ++d.lib.rebootCount;
            // The reply is queued before the reboot starts; flush sends it without asking whether
            // the device is awake, and the close waits for it.
            reply(c, op, 1);
            startReboot(d, std::string());
            forceOthersOff(c);
            c.closeAfterWrite = true;
            return;
        }
        case kOpPtz: {
            // Command 100 with an all-zero argument puts the PTZ settings back to their defaults.
            const bool sized = payload.size() == 4 + sizeof(NetPtzBlock) && getU32(payload, &pos, &command);
            // The search for a nonzero byte starts at 4, behind the command. Any other command of
            // the right length also gets result 1, but changes nothing except the log.
            const bool defaults = sized && command == 100
                && payload.find_first_not_of('\0', 4) == std::string::npos;
            Json::Value detail(Json::objectValue);
            detail["command"] = command;
            recordLibRequest(d, "ptz", detail, sized ? 1 : 0);
            // The first time the member does not exist; jsoncpp reads it as null, which asInt
            // turns into 0, so the count starts at 1.
            if (defaults)
                d.settings["PTZ"]["defaultsRestored"] = d.settings["PTZ"]["defaultsRestored"].asInt() + 1;
            reply(c, op, sized ? 1 : 0);
            return;
        }
        case kOpExport:
            reply(c, op, 1, makeConfigBackup(d));
            return;
        case kOpImport: {
            std::uint32_t size = 0, length = 0;
            // The file starts 40 bytes in, after a fixed head that opens with these two words: a
            // length of 100 needs a payload of 140 bytes. An empty file is refused.
            if (!getU32(payload, &pos, &size) || !getU32(payload, &pos, &length) || payload.size() != 40 + std::size_t(length)
                || length == 0)
                break;
            const std::string refused = applyConfigBackup(d, payload.substr(40), kMaxConfigBackup);
            Json::Value detail(Json::objectValue);
            detail["length"] = length;
            if (!refused.empty())
                detail["refused"] = refused;
            recordLibRequest(d, "import", detail, refused.empty() ? 1 : 0);
            reply(c, op, refused.empty() ? 1 : 0);
            return;
        }
        case kOpUpgradeBegin: {
            std::uint32_t type = 0, size = 0;
            if (!getU32(payload, &pos, &type) || !getU32(payload, &pos, &size))
                break;
            Json::Value detail;
            detail["fileType"] = type;
            detail["size"] = size;
            // At most 64 bytes of what follows the two words; fewer are taken as they are.
            detail["fileName"] = payload.substr(pos, 64);
            const bool takes = size >= 1024 && size <= kMaxPackage;
            recordLibRequest(d, "upgrade-begin", detail, takes ? 1 : 392);
            if (!takes) {
                reply(c, op, 392);   // not a package this device takes
                return;
            }
            // A second begin on the same connection starts over and discards what was collected.
            c.upgrading = true;
            c.package.clear();
            c.packageSize = size;
            c.upgradeStartMs = steadyMs();
            reply(c, op, 1);
            return;
        }
        case kOpUpgradeData:
            if (!c.upgrading)
                break;
            // One byte too many ends the upgrade; further data then gets result 0 until a new
            // begin.
            if (c.package.size() + payload.size() > c.packageSize) {
                c.upgrading = false;
                reply(c, op, 395);
                return;
            }
            c.package += payload;
            // Told to stall: half-way the device stops answering.
            if (d.lib.upgradeFault == "stall" && c.package.size() * 2 >= c.packageSize)
                return;
            // The device takes bytes no faster than its flash allows: the
            // answer to a chunk that came early waits (the library sends the
            // next chunk only after it).
            if (d.lib.upgradeIngestBytesPerSec > 0) {
                // Counted from the start, not from the last chunk: at 1,000,000 bytes per second,
                // 500,000 bytes are due 500 ms after begin, so a chunk that completes them at 200
                // ms is answered 300 ms later.
                const std::int64_t due =
                    c.upgradeStartMs + std::int64_t(c.package.size()) * 1000 / d.lib.upgradeIngestBytesPerSec;
                const std::int64_t wait = due - steadyMs();
                if (wait > 0) {
                    const int fd = c.fd;
                    const std::uint64_t serial = c.serial;
                    Shard* shard = c.shard;
                    // Runs without the device's mutex, which is enough because reply and flush
                    // touch only the connection. The reply is sealed now, not when the chunk came,
                    // so its number follows the order of sending.
                    shard->loop->after(int(wait), [this, shard, fd, serial, op] {
                        auto it = shard->connections.find(fd);
                        if (it == shard->connections.end() || it->second.serial != serial)
                            return; // gone meanwhile
                        reply(it->second, op, 1);
                        flush(fd, it->second);
                    });
                    return;
                }
            }
            reply(c, op, 1);
            return;
        case kOpUpgradeEnd: {
            // An early end leaves the upgrade open: the missing bytes can still be sent, followed
            // by another end.
            if (!c.upgrading || c.package.size() != c.packageSize) {
                reply(c, op, 390);
                return;
            }
            c.upgrading = false;
            std::string version;
            // Anything but 0 is the refusal and goes to the client as it is; version is used only
            // when the package is taken.
            const int refusal = judgePackage(d, c.package, &version);
            c.package.clear();
            if (refusal != 0) {
                reply(c, op, refusal);
                return;
            }
            // Queued ahead of the reboot, so the client learns the outcome before its connection
            // closes.
            reply(c, op, 391);
            rebootIntoPackage(d, version);
            forceOthersOff(c);
            c.closeAfterWrite = true;
            return;
        }
        case kOpLogout:
            // No reply to a logout: the connection closes as soon as earlier output is gone.
            c.closeAfterWrite = true;
            return;
        default:
            break;
        }
        // The common refusal: unknown op, short payload, or a command this device does not hold.
        reply(c, op, 0);
    }
};

} // namespace

// Plug-in of the simulator; nothing includes it, so it lives here.
class SimKtNetService final : public SimRoadService<Impl> {
public:
    std::string name() const override { return "ktnet"; }
    bool start(SimContext& context, std::string* error) override
    {
        Impl& m = impl_;
        // Latency and shards are set before startRoad, since connections may be accepted as soon
        // as the road runs.
        m.latencyMs = context.options.latencyMs;
        // Sized once: connections, watches and timers keep the addresses of the shards, which a
        // later resize could move.
        m.shards.resize(SimLibRoad::kWorkers);
        for (Shard& shard : m.shards)
            shard.loop = &m.road.worker();   // each call hands out the next loop
        if (!startRoad(
                context, [](const SimDeviceState& d) { return d.lib.mediaPort; },
                [&m](std::size_t device, int fd) { m.accept(device, fd); }, error))
            return false;
        // Writes the same field that the port callback above reads, so both agree on the device's
        // TCP port.
        m.road.setSharedTcpPort([](SimDeviceState& d, int port) { d.lib.mediaPort = port; });
        return true;
    }
};

} // namespace sim

using sim::SimKtNetService;
KT_SIM_SERVICE(30, SimKtNetService)
