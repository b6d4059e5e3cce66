#pragma once
// The device's "/API/" paths as a table. A path is one SimApiRoute: how the
// caller must authenticate, whether the body must carry a password proof, and
// a handler that reads the parsed body and fills the reply. To add paths, write
// a function that calls table.add(...) and register it with
// KT_SIM_API_ROUTES(function) in any .cpp under simdevice/.
#include "simdevice/SimDeviceState.h"

#include <json/json.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim {

enum class SimAuth {
    None,    // answered without a web session (key exchange before login, first password)
    Session, // session cookie and CSRF token of a logged-in client
    Digest,  // HTTP digest authentication with the device's user and password
};

// One request being answered; the device's mutex is held while a handler runs.
struct SimApiCall {
    SimApiCall(SimDeviceState& d, const std::string& p, const std::string& raw) : device(d), path(p), rawBody(raw) {}

    SimDeviceState& device;
    const std::string& path;
    const std::string& rawBody;
    Json::Value body{Json::objectValue};  // parsed body ({} when the request had none)
    std::map<std::string, std::string> headers; // lower-case names
    Json::Value reply{Json::objectValue}; // starts as {"result":"success"}
    int status = 200;
    std::string note;                     // why the device refused (for the received log)

    // Refuses the request with a "result" other than "success".
    void fail(const std::string& result, const std::string& why);
    std::string header(const std::string& lowerName) const;

    // Checks data.base_secondary_authentication against the stored password and
    // uses up its seq. False (and fail()) for a missing, wrong or reused proof.
    bool checkProof();
    // Decrypts one {"seq","cipher","peer_key"} object; false (and fail()) when it
    // is malformed, its seq is not an unused public-key entry, or the tag does not verify.
    bool decryptEncPassword(const Json::Value& enc, std::string* password);
};

struct SimApiRoute {
    std::string path;                 // e.g. "/API/AccountRules/Get"
    SimAuth auth = SimAuth::Session;
    bool proof = false;               // body must carry a valid base_secondary_authentication
    bool rawBody = false;             // body is not JSON (uploads)
    bool needsActivation = true;      // refused on a factory-new device
    std::function<void(SimApiCall&)> handler;
};

class SimApiTable final {
public:
    void add(SimApiRoute route) { routes_[route.path] = std::move(route); }
    const SimApiRoute* find(const std::string& path) const;
    std::vector<std::string> paths() const;

    // Every registered route set.
    static const SimApiTable& instance();

private:
    std::map<std::string, SimApiRoute> routes_;
};

using SimApiRegistrar = void (*)(SimApiTable&);
bool registerSimApiRoutes(SimApiRegistrar registrar);

} // namespace sim

#define KT_SIM_API_ROUTES(function)                                                          \
    namespace {                                                                              \
    [[maybe_unused]] const bool kt_sim_routes_##function = ::sim::registerSimApiRoutes(function); \
    }
