#pragma once
// The web road of a task body: one HttpCurlClient per task run, set up for
// the device (cookie, CSRF token, scheme, address), and each reply read and
// judged by one of the three tests of the interface.
#include "device/http/HttpCurlClient.h"

#include <json/json.h>

#include <atomic>
#include <string>

class DeviceInfo;

// One reply as a task reads it.
struct TaskWebReply
{
    bool httpOk = false; // postJson returned true (HTTP status 200)
    bool parsed = false; // the body is one JSON value
    bool empty = false;  // the body was empty (a device that went down, or no answer)
    int httpStatus = 0;  // 0: no HTTP answer at all (refused, dropped or timed out)
    Json::Value root;

    // HTTP 200 and a reply that parses (key exchanges and reads).
    bool transportOk() const { return httpOk && parsed; }
    // The reply parses and its "result" is the string "success" (most writes).
    bool resultOk() const;
    // The HTTP status alone (restore and factory-reset writes), except that a
    // reply which parses and names another "result" is the device's refusal.
    // An empty body (the device went down to restart) keeps the status's word.
    bool statusAloneOk() const;
};

// Where a web request goes and the web session it carries, for callers that
// hold a session of their own rather than a DeviceInfo (the login page).
struct TaskWebTarget
{
    std::string ip;
    int port = 0;
    bool https = false;
    std::string cookie;
    std::string token;
    int totalTimeoutMs = 0; // 0: TaskWebClient::totalTimeoutMs
};

class TaskWebClient final
{
public:
    explicit TaskWebClient(const DeviceInfo& device);
    explicit TaskWebClient(const TaskWebTarget& target);
    TaskWebClient(const TaskWebClient&) = delete;
    TaskWebClient& operator=(const TaskWebClient&) = delete;

    // Later requests answer an HTTP digest challenge with these (UTF-8).
    void setDigestCredentials(const std::string& user, const std::string& password);

    // POSTs body (compact JSON text) to path ("/API/...") of the device.
    TaskWebReply post(const std::string& path, const std::string& body);
    TaskWebReply post(const std::string& path, const Json::Value& body);
    // HTTP status of the last request; 0 when it got no HTTP answer at all.
    int lastHttpStatus() const { return m_client.status(); }

    // Total time of one request (60 s; tests lower it). Connecting takes at most 10 s.
    static std::atomic<int> totalTimeoutMs;

private:
    std::string m_base; // "scheme://ip:port"
    HttpCurlClient m_client;
};

// Compact text of a JSON value, members in byte order of their keys.
std::string taskJsonBody(const Json::Value& body);
