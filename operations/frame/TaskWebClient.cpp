/*
 * Runs a task's web requests through one curl client, whose session data and time limits are set
 * once in the constructor, from a DeviceInfo or from a TaskWebTarget. post gathers the outcome
 * into a TaskWebReply, and the caller picks the test that fits its request. resultOk looks only at
 * the parsed reply and not at the HTTP status, while statusAloneOk starts from that status.
 */
#include "operations/frame/TaskWebClient.h"

#include "device/DeviceInfo.h"
#include "device/http/DeviceHttpSetup.h"
#include "device/json/JsonRead.h"
#include "device/json/ParseJsonText.h"

#include <algorithm>

bool TaskWebReply::resultOk() const
{
    return parsed && JsonRead::isText(JsonRead::member(root, "result"), "success");
}

bool TaskWebReply::statusAloneOk() const
{
    if (!httpOk)
        return false;
    const Json::Value& result = JsonRead::member(root, "result");
    // A parsed refusal is never a success; no "result" at all keeps the status's word.
    return !parsed || result.isNull() || JsonRead::isText(result, "success");
}

std::atomic<int> TaskWebClient::totalTimeoutMs{60000};

namespace {
constexpr long kConnectSeconds = 10;
}

TaskWebClient::TaskWebClient(const DeviceInfo& device) : m_base(deviceApiUrl(device, std::string()))
{
    // The limits are read from totalTimeoutMs at construction, so a later change of it affects
    // only clients made afterwards.
    configureForDevice(m_client, device);
    m_client.setTimeLimits(kConnectSeconds, totalTimeoutMs.load());
}

TaskWebClient::TaskWebClient(const TaskWebTarget& target)
    : m_base(std::string(target.https ? "https://" : "http://") + target.ip + ":" + std::to_string(target.port))
{
    m_client.setCookie(target.cookie);
    m_client.setCsrfToken(target.token);
    m_client.setHttps(target.https);
    m_client.setHost(target.ip);
    const int total = target.totalTimeoutMs > 0 ? target.totalTimeoutMs : totalTimeoutMs.load();
    // The connect limit is in seconds and the total in milliseconds. A total of 5000 gives 5
    // seconds for connecting, 60000 is capped at 10, and 500 divides to 0 and is raised to 1.
    m_client.setTimeLimits(std::min<long>(kConnectSeconds, std::max(1, total / 1000)), total);
}

void TaskWebClient::setDigestCredentials(const std::string& user, const std::string& password)
{
    m_client.setDigestCredentials(user, password);
}

TaskWebReply TaskWebClient::post(const std::string& path, const std::string& body)
{
    TaskWebReply reply;
    reply.httpOk = m_client.postJson(m_base + path + body);
    reply.httpStatus = m_client.status();
    const std::string text = m_client.response();
    reply.empty = text.empty();
    Json::CharReaderBuilder builder;
    reply.parsed = !reply.empty && ParseJsonText(builder, text, &reply.root, nullptr);
    // A failed parse may leave part of a value behind; resetting root keeps callers from reading
    // it.
    if (!reply.parsed)
        reply.root = Json::Value();
    return reply;
}

TaskWebReply TaskWebClient::post(const std::string& path, const Json::Value& body)
{
    return post(path, taskJsonBody(body));
}

std::string taskJsonBody(const Json::Value& body)
{
    // A body without members is written "{}".
    if (body.isNull() || (body.isObject() && body.empty()))
        return "{}";
    return JsonRead::compact(body);
}
