
/*
 * Answers the wrapper library's JSON datagrams for the simulated devices: search, activation and
 * update. onDatagram() parses on a worker thread; activations stay there, while the rest goes to
 * the road's loop and handleRequest(). For a job, answerJob() finds the devices by id and drops
 * repeats, then answerEntry() applies the entry, records it and schedules the reply. Device state
 * is shared between these threads and is guarded by each device's mutex.
 */
#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/devicelibs/WrapperSeal.h"
#include "platform/devicelibs/WrapperWire.h"
#include "simdevice/SimService.h"
#include "simdevice/ktnet/SimFloodSender.h"
#include "simdevice/ktnet/SimLibRoad.h"
#include "simdevice/ktnet/SimRoadService.h"

namespace sim {
namespace {

constexpr int kPort = 9011;

bool weakPassword(const std::string& password)
{
    // Matched as a whole and with case: "password" is in the list, "Password" is not.
    static const std::set<std::string> dictionary = {"12345678", "123456789", "password", "88888888", "11111111",
                                                     "admin123", "abcd1234", "qwerty123"};
    return dictionary.count(password) > 0;
}

// Password rules of the simulated devices: 8 to 32 characters, two classes.
bool meetsRules(const std::string& password)
{
    // The length is counted in bytes, so a character outside ASCII counts more than once in UTF-8.
    if (password.size() < 8 || password.size() > 32)
        return false;
    int classes = 0;
    bool lower = false, upper = false, digit = false, other = false;
    // unsigned char matters: the character tests are undefined for negative values, which a plain
    // char can have.
    for (unsigned char c : password) {
        lower |= std::islower(c) != 0;
        upper |= std::isupper(c) != 0;
        digit |= std::isdigit(c) != 0;
        other |= !std::isalnum(c);
    }
    // "abcdefg1" has lower case and digits, two classes, and passes; "abcdefgh" has one and fails.
    // Anything that is neither letter nor digit, a blank included, counts as the fourth class.
    classes = int(lower) + int(upper) + int(digit) + int(other);
    return classes >= 2;
}

// Turns a missing member or one of another type into an empty string, where asString() could throw
// on an object or array.
std::string text(const Json::Value& v)
{
    return v.isString() ? v.asString() : std::string();
}

struct Impl {
    SimLibRoad road{"wrapper", kPort};
    int latencyMs = 0; // --latency-ms: added to every job answer
    SimFloodSender floods; // a flooding device's made-up answers

    void answerSearch(std::size_t device, const Json::Value& request, const sockaddr_in& from, int delayMs)
    {
        // The request and sender are copied into the task, which runs after the caller's data may
        // be gone. Whether the device is awake is checked when the delay is over, so one that went
        // to sleep meanwhile stays silent.
        road.loop().after(delayMs, [this, device, request, from] {
            SimDeviceState& d = road.registry().at(device);
            Json::Value reply(Json::objectValue);
            int flood = 0;
            {
                std::lock_guard<std::mutex> lock(d.mutex);
                if (!libAwake(d))
                    return;
                const Json::Value& makers = request["manufactures"];
                // The maker list filters just when "must understand" is true and the list is not
                // empty. A device whose maker is not listed then gives no answer at all; in other
                // cases the list is ignored.
                if (request["must understand"].isBool() && request["must understand"].asBool() && makers.isArray()
                    && !makers.empty()) {
                    bool listed = false;
                    for (const auto& m : makers)
                        listed |= m.isString() && m.asString() == d.makerCode;
                    if (!listed)
                        return;
                }
                reply["device"] = multiSearchResult(d);
                // Copied under the lock, because the sending below runs without it.
                flood = d.lib.searchFlood;
            }
            reply["ver"] = wrapperwire::kVersion;
            reply["op"] = "search reply";
            reply["seq"] = request["seq"];
            road.sendFrom(device, wrapperwire::compact(reply), from);
            // The task has its own copy of the reply and changes nothing but the MAC from one
            // answer to the next, so each looks like another device.
            floods.start(flood, [this, device, reply, from](int n) mutable {
                reply["device"]["mac"] = floodMac(n);
                road.sendFrom(device, wrapperwire::compact(reply), from);
            });
        });
    }

    // One job entry for device d (mutex held); the "result" word.
    std::string activate(SimDeviceState& d, const Json::Value& entry)
    {
        // Checked before unsealing: an activated device keeps its password, whatever the entry
        // holds.
        if (d.activated)
            return "device is activated";
        std::string password;
        if (!devicelibs::unsealOnDevice(text(entry["password"]), d.x25519Private, d.x25519Public, &password))
            return "key error";
        std::string result;
        // The dictionary comes first, as the two checks overlap: "12345678" also breaks the class
        // rule but is reported as weak.
        if (weakPassword(password))
            result = "weak password dictionary";
        else if (!meetsRules(password))
            result = "rule not met";
        else {
            // Password and flag change together under the device mutex, so no thread that locks it
            // sees an activated device without its new password.
            d.password = password;
            d.activated = true;
            result = "success";
        }
        OPENSSL_cleanse(&password[0], password.size());
        return result;
    }

    std::string update(SimDeviceState& d, const Json::Value& entry)
    {
        std::string password;
        if (!devicelibs::unsealOnDevice(text(entry["password"]), d.x25519Private, d.x25519Public, &password))
            return "key error";
        // A device without a password refuses every update, even if the names match.
        const bool authorised = d.activated && text(entry["username"]) == d.user && password == d.password;
        OPENSSL_cleanse(&password[0], password.size());
        if (!authorised)
            return "need auth";
        const Json::Value& info = entry["info"];
        if (!info.isObject())
            return "update failed";
        // The new address is judged before anything is changed. The fields after it are optional:
        // one that is missing or invalid is skipped, and the result is still "success".
        uint32_t address = 0;
        const std::string ip = text(info["wired ip"]);
        // An address it cannot be reached at is refused, and nothing changes.
        if (!ip.empty() && (!parseAddress(ip, &address) || !road.registry().canServe(address)))
            return "update failed";
        if (!ip.empty())
            road.registry().moveDevice(d, address);
        // Takes a field over just when it parses as an address; the parsed number is not needed,
        // since the text itself is stored.
        auto take = [&](const char* key, std::string& field) {
            uint32_t unused = 0;
            const std::string value = text(info[key]);
            if (!value.empty() && parseAddress(value, &unused))
                field = value;
        };
        take("wired mask", d.lib.netmask);
        take("wired gateway", d.lib.gateway);
        take("wired dns1", d.lib.dns1);
        take("wired dns2", d.lib.dns2);
        // Ports from 1 to 65535 are accepted; a port sent as a string is not an integer here and
        // is skipped.
        if (info["media port"].isInt() && info["media port"].asInt() > 0 && info["media port"].asInt() < 65536)
            d.lib.mediaPort = info["media port"].asInt();
        if (info["web port"].isInt() && info["web port"].asInt() > 0 && info["web port"].asInt() < 65536)
            d.setWebPort(info["web port"].asInt());
        // "dhcp" gives mode 0 and any other string mode 2; without a string the mode stays.
        if (info["dhcp"].isString())
            d.lib.netMode = info["dhcp"].asString() == "dhcp" ? 0 : 2;
        return "success";
    }

    // Devices by job id ("dev id" follows the MAC, which never changes); built
    // once, on first use from any thread, so a job entry is not matched against
    // every device.
    std::unordered_map<std::string, std::vector<std::size_t>> idIndex;
    std::once_flag idIndexBuilt;
    // The first call locks every device in turn to build the index, so the caller must hold no
    // device mutex. Later calls just read the index and need no lock. An unknown id gives an empty
    // list, and devices that share an id are all returned.
    std::vector<std::size_t> deviceById(const std::string& id)
    {
        std::call_once(idIndexBuilt, [this] {
            for (std::size_t i = 0; i < road.registry().size(); ++i) {
                SimDeviceState& d = road.registry().at(i);
                std::lock_guard<std::mutex> lock(d.mutex);
                idIndex[devId(d)].push_back(i);
            }
        });
        const auto it = idIndex.find(id);
        return it == idIndex.end() ? std::vector<std::size_t>() : it->second;
    }

    // `loop`: the thread this runs on (the road's loop for an update, which may
    // move sockets; a worker for an activation).
    void answerJob(SimEventLoop& loop, const Json::Value& request, const sockaddr_in& from, int onlyDevice)
    {
        const std::string op = request["op"].asString();
        const Json::Value& entries = request["device"];
        // Without a list of entries or an unsigned "seq" there is nothing to match an answer to,
        // so the request is dropped.
        if (!entries.isArray() || !request["seq"].isUInt())
            return;
        const std::uint32_t seq = request["seq"].asUInt();
        for (const auto& entry : entries) {
            if (!entry.isObject())
                continue;
            const std::string id = text(entry["id"]);
            const auto found = deviceById(id);
            for (std::size_t i : found) {
                // A negative onlyDevice means that every device with this id is meant.
                if (onlyDevice >= 0 && std::size_t(onlyDevice) != i)
                    continue;
                SimDeviceState& d = road.registry().at(i);
                {
                    std::lock_guard<std::mutex> lock(d.mutex);
                    // Test and update happen under one lock, so two workers holding the same
                    // datagram cannot both go on. A device remembers one number, shared by both
                    // kinds of job: a second entry for it in the same request is skipped too.
                    if (!libAwake(d) || d.lib.lastJobSeq == seq)
                        continue;
                    d.lib.lastJobSeq = seq;   // a repeated request is answered once
                }
                // The lock is released by now, because answerEntry() takes the same mutex again.
                answerEntry(loop, i, op, entry, seq, id, from);
            }
        }
    }

    void answerEntry(SimEventLoop& loop, std::size_t i, const std::string& op, const Json::Value& entry, std::uint32_t seq,
                     const std::string& id, const sockaddr_in& from)
    {
        SimDeviceState& d = road.registry().at(i);
        Json::Value reply(Json::objectValue);
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            // Callers pass no operation but "activate" and "update", so the other branch needs no
            // test.
            reply["result"] = op == "activate" ? activate(d, entry) : update(d, entry);
            // The entry as it travelled (passwords sealed), for the tests.
            SimReceived r;
            r.service = "wrapper";
            r.path = op;
            r.body = wrapperwire::compact(entry);
            r.bodySize = r.body.size();
            r.result = reply["result"].asString();
            d.record(std::move(r));
        }
        reply["ver"] = wrapperwire::kVersion;
        reply["op"] = op + " reply";
        reply["seq"] = seq;
        reply["dev id"] = id;
        // The group socket: an update may have moved the device's own.
        const std::string bytes = wrapperwire::compact(reply);
        // The latency is spent as a timer, with the mutex released, so no thread is held while the
        // answer waits.
        loop.after(latencyMs, [this, i, bytes, from] { road.sendFromGroup(i, bytes, from); });
    }

    // The road's loop only reads: a datagram is parsed on a worker (a thousand
    // devices' activation jobs come at once, and unsealing is CPU work), and
    // what must run on the loop goes back to it.
    void onDatagram(const char* data, std::size_t size, const sockaddr_in& from, int onlyDevice)
    {
        SimEventLoop& worker = road.worker();
        // The bytes are copied, since the receive buffer belongs to the caller and the task runs
        // later.
        worker.after(0, [this, &worker, bytes = std::string(data, size), from, onlyDevice] {
            Json::Value request;
            if (!wrapperwire::parseDatagram(bytes.data(), bytes.size(), &request))
                return;   // malformed: dropped
            try {
                // An operation of any other name goes to the loop as well and is dropped there.
                if (request["op"].asString() == "activate")
                    answerJob(worker, request, from, onlyDevice);
                else
                    road.loop().after(0, [this, request, from, onlyDevice] { handleRequest(request, from, onlyDevice); });
            } catch (const std::exception&) {
                // members of unexpected types: dropped
            }
        });
    }

    // Loop thread.
    void handleRequest(const Json::Value& request, const sockaddr_in& from, int onlyDevice)
    {
        // Needed in addition to the one in onDatagram(): this runs as a later task, outside that
        // try block.
        try {
            const std::string op = request["op"].asString();
            if (op == "search") {
                // The longest delay the client allows, in milliseconds: -5 becomes 0, 9000 becomes
                // 5000, and a missing or non-integer value gives 200.
                const int delay = request["delay"].isInt() ? std::max(0, std::min(request["delay"].asInt(), 5000)) : 200;
                road.fanOut(onlyDevice, delay,
                            [&](std::size_t device, int delayMs) { answerSearch(device, request, from, delayMs); });
            } else if (op == "update") {
                answerJob(road.loop(), request, from, onlyDevice);
            }
        } catch (const std::exception&) {
            // members of unexpected types: dropped
        }
    }
};

} // namespace

// Plug-in of the simulator; nothing includes it, so it lives here.
class SimWrapperService final : public SimRoadService<Impl> {
public:
    std::string name() const override { return "wrapper"; }
    bool start(SimContext& context, std::string* error) override
    {
        // Set before the road starts, so that the first job answer already has the latency.
        impl_.latencyMs = context.options.latencyMs;
        return startRoad(context, nullptr, nullptr, error);
    }
};

} // namespace sim

using sim::SimWrapperService;
KT_SIM_SERVICE(31, SimWrapperService)
