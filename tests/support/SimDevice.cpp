/*
 * Runs the device simulator as a child process and talks to it over HTTP with JSON bodies. start()
 * must succeed first: it reads the line on which the simulator announces its ports, and the
 * control calls build their URLs from those values. Device state is not cached here, so each query
 * is a fresh request to the simulator. DeviceTarget gathers what a test needs to reach one device,
 * either from environment variables for real hardware or from a running simulator.
 */
#include "SimDevice.h"

#include "simdevice/SimJson.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace testutil {
namespace {

// curl treats any return value other than the number of bytes offered as a write error and aborts
// the transfer.
size_t collect(char* data, size_t size, size_t count, void* sink)
{
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

bool parse(const std::string& text, Json::Value* out) { return sim::parseJson(text, out); }

std::string compact(const Json::Value& v) { return sim::jsonText(v); }

std::string env(const char* name, const char* fallback = "")
{
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset and gives the fallback.
    return v && *v ? v : fallback;
}

} // namespace

SimDevice::SimDevice(QStringList args) : args_(std::move(args)) {}

SimDevice::~SimDevice() { stop(); }

QString SimDevice::executable()
{
    // The environment variable takes precedence at run time over the build directory compiled in.
    QString dir = qEnvironmentVariable("KT_BINARY_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(KT_BINARY_DIR);
    return dir + QStringLiteral("/simdevice/simdevice");
}

bool SimDevice::start(int timeoutMs)
{
    // Ends an earlier run, so calling start() again gives a new process and fresh ready values.
    stop();
    process_ = std::make_unique<QProcess>();
    // The simulator's error output appears among the test's own; only standard output is searched
    // for the ready line.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->setReadChannel(QProcess::StandardOutput);
    process_->start(executable(), args_);
    if (!process_->waitForStarted(timeoutMs))
        return false;
    // Starts counting once the process is up, so the two waits together may last up to about twice
    // timeoutMs. After a false return the process object remains until stop() or the next start().
    QDeadlineTimer deadline(timeoutMs);
    QByteArray buffer;
    while (!deadline.hasExpired()) {
        // Waits in slices of at most 200 ms. The lower bound of 1 keeps an expired deadline from
        // passing a negative value, which Qt takes as no time limit.
        if (!process_->canReadLine())
            process_->waitForReadyRead(int(std::max<qint64>(1, std::min<qint64>(200, deadline.remainingTime()))));
        while (process_->canReadLine()) {
            const QByteArray line = process_->readLine().trimmed();
            if (!line.startsWith("SIMDEVICE READY"))
                continue;
            ready_.clear();
            std::istringstream words(line.toStdString());
            std::string word;
            while (words >> word) {
                const auto eq = word.find('=');
                // Splits at the first equals sign: "control=4100" stores "4100" under "control".
                // Words without one, such as SIMDEVICE and READY, are skipped.
                if (eq != std::string::npos)
                    ready_[word.substr(0, eq)] = word.substr(eq + 1);
            }
            return true;
        }
        // Checked after the buffered lines are read, so a process that exits early fails the start
        // without waiting for the deadline.
        if (process_->state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

void SimDevice::stop()
{
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        // Asks the process to end and allows it 10 seconds before killing it. Calling stop() when
        // nothing was started does nothing.
        process_->terminate();
        if (!process_->waitForFinished(10000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    process_.reset();
    // The announced ports belong to the ended process; once cleared, the port getters return 0.
    ready_.clear();
}

bool SimDevice::isRunning() const { return process_ && process_->state() == QProcess::Running; }

qint64 SimDevice::pid() const { return process_ ? process_->processId() : 0; }

std::string SimDevice::readyValue(const std::string& key) const
{
    // An unknown key gives an empty string, which atoi turns into port 0 in the getters below.
    const auto it = ready_.find(key);
    return it == ready_.end() ? std::string() : it->second;
}

int SimDevice::controlPort() const { return std::atoi(readyValue("control").c_str()); }
int SimDevice::httpPort() const { return std::atoi(readyValue("http").c_str()); }
int SimDevice::httpsPort() const { return std::atoi(readyValue("https").c_str()); }

// Returns the HTTP status, or 0 when no answer came. The response pointer must not be null,
// because request() clears it first.
int SimDevice::control(const std::string& method, const std::string& path, const std::string& body,
                       std::string* response) const
{
    return request(method, "http://127.0.0.1:" + std::to_string(controlPort()) + path, body, response);
}

int SimDevice::webPost(const std::string& ip, int port, const std::string& path, const std::string& body,
                       std::string* response) const
{
    return request("POST", "http://" + ip + ":" + std::to_string(port) + path, body, response);
}

int SimDevice::request(const std::string& method, const std::string& url, const std::string& body,
                       std::string* response)
{
    response->clear();
    CURL* curl = curl_easy_init();
    if (!curl)
        return 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, response);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // Ignores proxy settings in the environment, which could otherwise send these loopback
    // requests elsewhere.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // curl keeps only the pointer, so body has to stay alive until the transfer ends; the
        // explicit size lets it contain zero bytes. Methods other than POST go out as GET without
        // the body.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    }
    long status = 0;
    // A transport failure or the 30 second limit leaves 0, while an HTTP error such as 404 is
    // returned as that status.
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return int(status);
}

std::vector<std::string> SimDevice::addresses() const
{
    std::string text;
    Json::Value list;
    std::vector<std::string> out;
    // A failed request, bad JSON and a value that is not an array all give an empty list, the same
    // as a simulator with no devices.
    if (control("GET", "/devices", {}, &text) != 200 || !parse(text, &list) || !list.isArray())
        return out;
    for (const auto& d : list)
        out.push_back(d["ip"].asString());
    return out;
}

std::string SimDevice::address(size_t i) const
{
    // Fetches the whole list on each call; an index past the end gives an empty string.
    const auto all = addresses();
    return i < all.size() ? all[i] : std::string();
}

Json::Value SimDevice::device(const std::string& ip) const
{
    std::string text;
    Json::Value v;
    // Failure gives a null value, whose members read as null in turn, so webPort() returns 0
    // rather than throwing.
    if (control("GET", "/device/" + ip, {}, &text) != 200 || !parse(text, &v))
        return Json::Value();
    return v;
}

bool SimDevice::patch(const std::string& ip, const Json::Value& p) const { return patch(ip, compact(p)); }

bool SimDevice::patch(const std::string& ip, const std::string& patchJson) const
{
    std::string text;
    return control("POST", "/device/" + ip, patchJson, &text) == 200;
}

bool SimDevice::setFaults(const std::string& ip, const Json::Value& faults) const
{
    Json::Value p(Json::objectValue);
    // The faults are nested under one key, so the patch sent has the form {"faults": ...};
    // clearFaults() sends an empty object there.
    p["faults"] = faults;
    return patch(ip, p);
}

bool SimDevice::clearFaults(const std::string& ip) const { return setFaults(ip, Json::Value(Json::objectValue)); }

// The explicit std::string selects the text overload; a bare literal would convert equally well to
// Json::Value and be ambiguous.
bool SimDevice::clearLog(const std::string& ip) const { return patch(ip, std::string(R"({"clearLog":true})")); }

std::pair<std::string, std::string> SimDevice::openSession(const std::string& ip) const
{
    std::string text;
    Json::Value v;
    // Both strings are empty on failure. On success the first is the cookie and the second the
    // token.
    if (control("POST", "/device/" + ip + "/session", "{}", &text) != 200 || !parse(text, &v))
        return {};
    return {v["cookie"].asString(), v["token"].asString()};
}

Json::Value SimDevice::received(const std::string& ip) const { return device(ip)["received"]; }

int SimDevice::webPort(const std::string& ip) const { return device(ip)["webPort"].asInt(); }

bool DeviceTarget::realDeviceConfigured() { return !env("KT_TEST_DEVICE_IP").empty(); }

DeviceTarget DeviceTarget::fromEnvironment()
{
    DeviceTarget t;
    t.real = true;
    t.ip = env("KT_TEST_DEVICE_IP");
    t.https = env("KT_TEST_DEVICE_HTTPS") == "1";
    // The scheme is read first because it picks the default port: 443 if KT_TEST_DEVICE_HTTPS is
    // exactly "1", otherwise 80.
    t.port = std::atoi(env("KT_TEST_DEVICE_PORT", t.https ? "443" : "80").c_str());
    t.user = env("KT_TEST_DEVICE_USER", "admin");
    t.password = env("KT_TEST_DEVICE_PASSWORD");
    t.cookie = env("KT_TEST_DEVICE_COOKIE");
    t.csrfToken = env("KT_TEST_DEVICE_TOKEN");
    return t;
}

DeviceTarget DeviceTarget::fromSimulator(const SimDevice& sim, size_t index)
{
    DeviceTarget t;
    t.ip = sim.address(index);
    const Json::Value d = sim.device(t.ip);
    t.port = d["webPort"].asInt();
    t.https = d["https"].asBool();
    t.user = d["user"].asString();
    t.password = d["password"].asString();
    // Opens a new session on every call, so two targets made for the same device each request
    // their own cookie and token.
    const auto session = sim.openSession(t.ip);
    t.cookie = session.first;
    t.csrfToken = session.second;
    return t;
}

std::string DeviceTarget::baseUrl() const
{
    // The port is always written out, even when it is the scheme's default.
    return std::string(https ? "https://" : "http://") + ip + ":" + std::to_string(port);
}

} // namespace testutil
