/*
 * Creates the simulated devices once, at construction, and from then on maps addresses to them.
 * devices_ owns them in index order and does not change afterwards, so a pointer handed out stays
 * valid as long as the registry. byAddress_ says who answers at an address and addressOf_ where
 * each device is; the two differ when devices share an address. moveDevice() updates both under
 * the exclusive lock, while lookups take it shared.
 */
#include "simdevice/SimRegistry.h"

#include "simdevice/SimCrypto.h"

#include <cstdio>

namespace sim {
namespace {

// Rules a device reports at "/API/AccountRules/Get" unless a test changes them.
Json::Value defaultAccountRules()
{
    Json::Value pw(Json::objectValue);
    pw["min_length"] = 8;
    pw["max_length"] = 16;
    pw["not_same_username"] = true;
    pw["character_combinations_num"] = 2;
    Json::Value classes(Json::arrayValue);
    for (const char* c : {"ALPHA", "alpha", "digit", "special"})
        classes.append(c);
    pw["character_combinations"] = classes;
    pw["special"] = "!@#$%^&*_-.";
    Json::Value rules(Json::objectValue);
    rules["password"] = pw;
    return rules;
}

Json::Value defaultOsdRange(int maxX, int maxY)
{
    Json::Value r(Json::objectValue);
    r["x_max"] = maxX;
    r["y_max"] = maxY;
    return r;
}

} // namespace

std::vector<uint32_t> SimRegistry::addresses(uint32_t first, int count)
{
    std::vector<uint32_t> out;
    out.reserve(size_t(count));
    for (uint32_t a = first; int(out.size()) < count && (a >> 24) == 127; ++a) {
        const uint32_t last = a & 255;
        if (last == 0 || last == 255 || a == 0x7F000001)
            continue;
        out.push_back(a);
    }
    return out;
}

SimRegistry::SimRegistry(const SimOptions& options) : groupAddress_((options.firstAddress & 0xFFFF0000u) | 1u)
{
    const int count = options.demo ? 20 : options.count;
    for (uint32_t a : addresses(options.firstAddress, count))
        addDevice(a, options);
}

void SimRegistry::addDevice(uint32_t address, const SimOptions& options)
{
    auto d = std::make_unique<SimDeviceState>();
    d->index = int(devices_.size());
    d->address = address;
    d->ip = formatAddress(address);
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:4B:54:%02X:%02X:%02X", (address >> 16) & 255, (address >> 8) & 255,
                  address & 255);
    d->mac = mac;
    char text[64];
    std::snprintf(text, sizeof text, "SIM-%04d", d->index + 1);
    d->name = text;
    std::snprintf(text, sizeof text, "SN%08X", address);
    d->serial = text;
    std::snprintf(text, sizeof text, "SIMP2P%06d", d->index + 1);
    d->p2pId = text;
    d->model = "SIM-IPC-2M";
    d->firmwareVersion = "V1.0.0.20260101";
    d->user = options.user;
    d->password = options.password;
    d->iterations = options.iterations;
    makeX25519KeyPair(&d->x25519Private, &d->x25519Public);
    d->nextSeq = 1 + int(address & 0xFFF) * 1000;
    d->settings["AccountRules"] = defaultAccountRules();
    d->settings["OSDRange"] = defaultOsdRange(1920, 1080);
    // The profile has to come after the defaults it overwrites and before --factory-new, which
    // overrides its activated flag.
    if (options.demo)
        applyDemoProfile(*d, options);
    if (options.factoryNew) {
        d->activated = false;
        d->password.clear();
    }
    // This pointer survives the std::move below, which hands over ownership but leaves the device
    // where it is.
    byAddress_[address] = d.get();
    addressOf_.push_back(address);
    devices_.push_back(std::move(d));
}

// A mixed set: cameras, recorders, old and new firmware, some factory-new.
void SimRegistry::applyDemoProfile(SimDeviceState& d, const SimOptions& options)
{
    struct Profile {
        const char* type;
        const char* model;
        const char* version;
        int channels;
        bool activated;
        bool https;
    };
    static const Profile profiles[] = {
        {"IPC", "SIM-IPC-2M", "V1.0.0.20260101", 1, true, false},
        {"IPC", "SIM-IPC-4M", "V1.2.3.20260315", 1, true, true},
        {"IPC", "SIM-IPC-8M", "V2.0.1.20260520", 1, false, false},
        {"NVR", "SIM-NVR-8", "V3.1.0.20251130", 8, true, false},
        {"NVR", "SIM-NVR-16", "V3.2.0.20260210", 16, false, true},
        {"DVR", "SIM-DVR-4", "V4.0.5.20250808", 4, true, false},
        {"IPC", "SIM-PTZ-2M", "V1.1.0.20260401", 1, true, false},
    };
    // The seven profiles repeat by index: device 7 is like device 0, and 20 devices use the last
    // profile only twice.
    const Profile& p = profiles[size_t(d.index) % (sizeof profiles / sizeof profiles[0])];
    d.deviceType = p.type;
    d.model = p.model;
    d.firmwareVersion = p.version;
    d.channelCount = p.channels;
    d.activated = p.activated;
    d.https = p.https;
    if (!d.activated)
        d.password.clear();
    // Developer switches differ, so the developer page shows both states.
    d.settings["DeveloperMode"]["telnet_switch"] = d.index % 3 == 1;
    // Cycles of 3 and 4 give every mix: device 0 has neither switch on, 1 only telnet, 2 only
    // export, 10 both.
    d.settings["DeveloperMode"]["export_disk_switch"] = d.index % 4 == 2;
    (void)options;
}

SimDeviceState* SimRegistry::find(uint32_t address) const
{
    std::shared_lock<std::shared_mutex> lock(addressMutex_);
    const auto it = byAddress_.find(address);
    return it == byAddress_.end() ? nullptr : it->second;
}

SimDeviceState* SimRegistry::find(const std::string& ip) const
{
    uint32_t a = 0;
    return parseAddress(ip, &a) ? find(a) : nullptr;
}

uint32_t SimRegistry::addressOf(size_t i) const
{
    std::shared_lock<std::shared_mutex> lock(addressMutex_);
    return i < addressOf_.size() ? addressOf_[i] : 0;
}

bool SimRegistry::canServe(uint32_t address) const
{
    // 127.0.0.0 and 127.255.255.255 are the loopback net's own network and broadcast addresses.
    return (address >> 24) == 127 && address != 0x7F000000 && address != 0x7FFFFFFF && address != 0x7F000001
        && address != groupAddress_;
}

bool SimRegistry::moveDevice(SimDeviceState& d, uint32_t address)
{
    if (!canServe(address))
        return false;
    std::unique_lock<std::shared_mutex> lock(addressMutex_);
    d.address = address;
    d.ip = formatAddress(address);
    const uint32_t old = addressOf_[size_t(d.index)];
    if (old == address)
        return true;
    // Must precede the search below, or the device moving away could be found at its old address.
    addressOf_[size_t(d.index)] = address;
    byAddress_[address] = &d;
    const auto it = byAddress_.find(old);
    // Another device has taken over the old address, so its entry stays.
    if (it == byAddress_.end() || it->second != &d)
        return true;
    // Its old address goes to a device still there, if any.
    byAddress_.erase(it);
    // If B had moved onto A's address and now leaves, A answers there again; among several, the
    // lowest index wins.
    for (size_t j = 0; j < addressOf_.size(); ++j) {
        if (addressOf_[j] == old) {
            byAddress_[old] = devices_[j].get();
            break;
        }
    }
    return true;
}

} // namespace sim
