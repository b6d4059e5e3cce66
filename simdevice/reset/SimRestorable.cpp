/*
 * Keeps restorable settings as texts under settings["Restorable"], where a key's factory value is
 * "factory-" plus the key. The lists of categories and reset kinds depend on whether the device
 * type is a recorder. A single restore and a full reset both go through restoreSetting, which has
 * restorable() fill missing keys before it writes. applyReset decides from the kind's name whether
 * the settings, the password state or both are reset.
 */
#include "simdevice/reset/SimRestorable.h"

#include <algorithm>

namespace sim {
namespace {

bool isRecorder(const SimDeviceState& d)
{
    return d.deviceType == "NVR" || d.deviceType == "DVR";
}

bool hasPtz(const SimDeviceState& d)
{
    return d.model.find("PTZ") != std::string::npos;
}

// "network_address" is a key of its own but no offered category, while "except_network_param" and
// "secondary_authentication" are offered without being keys.
const char* const kRestorableKeys[] = {"channel", "record", "event",  "ai",     "network", "network_address",
                                       "device",  "storage", "system", "alarm", "ptz"};

} // namespace

std::vector<std::string> restoreCategories(const SimDeviceState& d)
{
    if (isRecorder(d)) {
        // Recorders restore their disks' settings as "storage", have no AI group.
        return {"channel", "record", "event", "network", "except_network_param", "system", "alarm",
                "secondary_authentication", "storage"};
    }
    std::vector<std::string> list = {"channel", "record", "event", "ai", "network", "except_network_param",
                                     "device", "system", "alarm", "secondary_authentication"};
    if (hasPtz(d))
        list.push_back("ptz");
    return list;
}

std::vector<std::string> resetKinds(const SimDeviceState& d)
{
    if (isRecorder(d))
        return {"restore_defaults", "restore_defaults_keep_network", "factory_defaults_all"};
    return {"restore_to_inactive", "restore_defaults", "factory_defaults"};
}

std::string restorableDefault(const std::string& key)
{
    return "factory-" + key;
}

Json::Value& restorable(SimDeviceState& d)
{
    Json::Value& values = d.settings["Restorable"];
    if (!values.isObject())
        values = Json::Value(Json::objectValue);
    for (const char* key : kRestorableKeys) {
        // Missing keys alone are filled, so a changed value survives later calls.
        if (!values.isMember(key))
            values[key] = restorableDefault(key);
    }
    return values;
}

void restoreSetting(SimDeviceState& d, const std::string& key)
{
    restorable(d)[key] = restorableDefault(key);
}

void applyReset(SimDeviceState& d, const std::string& kind)
{
    const bool settingsBack = kind.find("defaults") != std::string::npos;
    // "restore_defaults" puts the settings back, "restore_to_inactive" leaves them and clears the
    // password, and "factory_defaults" passes both tests.
    const bool factoryNew = kind == "restore_to_inactive" || kind.find("factory") != std::string::npos;
    if (settingsBack) {
        for (const char* key : kRestorableKeys) {
            // The prefix holds back both "network" and "network_address".
            if (kind == "restore_defaults_keep_network" && std::string(key).compare(0, 7, "network") == 0)
                continue;
            restoreSetting(d, key);
        }
    }
    if (factoryNew) {
        d.password.clear();
        d.activated = false;
        d.sessions.clear();
    }
}

} // namespace sim
