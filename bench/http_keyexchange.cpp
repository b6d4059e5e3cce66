// 1,000 simulated devices answering with 20 ms of added latency: one TransKey
// plus one authenticated write (proof of the login password) per device
// through the 30-thread worker pool. Prints the wall time as a ratio to the
// ideal devices x 2 x latency / workers, and the client's CPU time.
// Target: at most 1.5 x ideal.
// Arguments: [--devices N] [--latency-ms MS] [--workers N] [--https]
#include "device/WorkerPool.h"
#include "device/crypto/DeviceApiCrypto.h"
#include "device/http/HttpCurlClient.h"
#include "device/json/JsonRead.h"
#include "device/json/ParseJsonText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <curl/curl.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Job {
    std::string ip;
    std::string baseUrl;
    std::string cookie;
    std::string token;
    std::string password;
    bool https = false;
    bool ok = false;
};

std::mutex doneMutex;
std::condition_variable doneCondition;
std::atomic<int> remaining{0};
std::atomic<long long> keyNanos{0};
std::atomic<long long> writeNanos{0};

size_t collect(char* data, size_t size, size_t count, void* sink)
{
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

std::string control(int port, const std::string& path, const std::string& body)
{
    static thread_local CURL* curl = curl_easy_init();
    std::string out;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
    if (body.empty())
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    else
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_perform(curl);
    return out;
}

Json::Value parse(const std::string& text)
{
    Json::CharReaderBuilder builder;
    Json::Value root;
    return ParseJsonText(builder, text, &root, nullptr) ? root : Json::Value();
}

double cpuSeconds(const rusage& u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The task body: key exchange, proof, authenticated write.
void runJob(void* argument)
{
    auto* job = static_cast<Job*>(argument);
    {
        HttpCurlClient client;
        client.setCookie(job->cookie);
        client.setCsrfToken(job->token);
        client.setHttps(job->https);
        client.setHost(job->ip);
        QElapsedTimer step;
        step.start();
        const bool keysOk =
            client.postJson(job->baseUrl + "/API/Maintenance/TransKey/Get" + R"({"data":{"type":["base_salt"]}})");
        keyNanos += step.nsecsElapsed();
        if (keysOk) {
            const Json::Value entry = JsonRead::path(parse(client.response()), {"data", "Key_lists"})[0];
            std::string cipher;
            deriveSecondaryAuthCipher(job->password, JsonRead::textOr(entry["key"]), cipher,
                                      JsonRead::intOr(entry["iter"], 0));
            // The package head is the same for every device; only the proof differs.
            static const std::string head = [] {
                Json::Value h(Json::arrayValue);
                for (int i = 0; i < 1024; ++i)
                    h.append(i & 255);
                return JsonRead::compact(h);
            }();
            Json::Value auth(Json::objectValue);
            auth["cipher"] = cipher;
            auth["seq"] = entry["seq"];
            const std::string body = R"({"data":{"base_secondary_authentication":)" + JsonRead::compact(auth)
                                     + R"(,"file_name":"fw.sw","file_size":4096,"upgrade_head":)" + head
                                     + R"(},"version":"1.0"})";
            step.restart();
            job->ok = client.postJson(job->baseUrl + "/API/Maintenance/SystemUpgrade/Token" + body)
                      && JsonRead::isText(parse(client.response())["result"], "success");
            writeNanos += step.nsecsElapsed();
        }
    }
    if (--remaining == 0) {
        std::lock_guard<std::mutex> lock(doneMutex);
        doneCondition.notify_all();
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int devices = 1000, latencyMs = 20, workers = 30;
    bool https = false;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--devices") && hasValue)
            devices = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--latency-ms") && hasValue)
            latencyMs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--workers") && hasValue)
            workers = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--https"))
            https = true;
    }

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(KT_BINARY_DIR "/simdevice/simdevice"),
              {"--count", QString::number(devices), "--latency-ms", QString::number(latencyMs), "--threads", "64",
               "--first-address", "127.0.40.1"});
    std::string ready;
    while (sim.waitForReadyRead(30000)) {
        ready += sim.readAll().toStdString();
        if (ready.find('\n') != std::string::npos)
            break;
    }
    int controlPort = 0, httpPort = 0, httpsPort = 0;
    std::istringstream words(ready);
    for (std::string w; words >> w;) {
        std::sscanf(w.c_str(), "control=%d", &controlPort);
        std::sscanf(w.c_str(), "http=%d", &httpPort);
        std::sscanf(w.c_str(), "https=%d", &httpsPort);
    }
    if (ready.find("SIMDEVICE READY") == std::string::npos || controlPort <= 0) {
        std::fprintf(stderr, "http_keyexchange: simulator did not start\n");
        return 1;
    }

    // Sessions (the login is not part of the measured work).
    std::vector<Job> jobs;
    const Json::Value list = parse(control(controlPort, "/devices", ""));
    for (const Json::Value& d : list) {
        Job job;
        job.ip = d["ip"].asString();
        if (https)
            control(controlPort, "/device/" + job.ip, R"({"https":true})");
        const Json::Value s = parse(control(controlPort, "/device/" + job.ip + "/session", "{}"));
        job.cookie = s["cookie"].asString();
        job.token = s["token"].asString();
        job.password = d["password"].asString();
        job.https = https;
        job.baseUrl = std::string(https ? "https://" : "http://") + job.ip + ":"
                      + std::to_string(https ? httpsPort : httpPort);
        jobs.push_back(job);
    }

    WorkerPool pool(workers);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer timer;
    timer.start();
    remaining = int(jobs.size());
    for (Job& job : jobs)
        pool.addTask(&runJob, &job, 0);
    {
        std::unique_lock<std::mutex> lock(doneMutex);
        doneCondition.wait(lock, [] { return remaining.load() == 0; });
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    getrusage(RUSAGE_SELF, &after);
    pool.shutdown();

    int ok = 0;
    for (const Job& job : jobs)
        ok += job.ok ? 1 : 0;
    const double ideal = double(jobs.size()) * 2 * latencyMs / 1000.0 / workers;
    const double ratio = seconds / ideal;
    std::printf("http_keyexchange: %d devices, %d ms latency, %d workers%s: %d/%zu writes accepted\n", devices,
                latencyMs, workers, https ? ", https" : "", ok, jobs.size());
    std::printf("  wall %.3f s, ideal %.3f s, ratio %.2f x ideal (target <= 1.50) %s\n", seconds, ideal, ratio,
                ratio <= 1.5 && ok == int(jobs.size()) ? "OK" : "MISSED");
    std::printf("  mean request time: key exchange %.1f ms, authenticated write %.1f ms\n",
                double(keyNanos.load()) / 1e6 / std::max<size_t>(1, jobs.size()),
                double(writeNanos.load()) / 1e6 / std::max<size_t>(1, jobs.size()));
    std::printf("  client CPU %.3f s (%.2f ms per device)\n", cpuSeconds(after) - cpuSeconds(before),
                (cpuSeconds(after) - cpuSeconds(before)) * 1000.0 / std::max<size_t>(1, jobs.size()));

    std::printf("RESULT keyexchange_writes_accepted %d target >=%zu %s\n", ok, jobs.size(),
                ok == int(jobs.size()) ? "met" : "missed");
    std::printf("RESULT keyexchange_time_vs_ideal %.2fx target <=1.50x %s\n", ratio, ratio <= 1.5 ? "met" : "missed");

    sim.terminate();
    sim.waitForFinished(10000);
    return ok == int(jobs.size()) && ratio <= 1.5 ? 0 : 1;
}
