/*
 * Reads a device's developer switches over the web and stores them on the device as text. The
 * stored telnet text feeds back into the next query, whose body depends on it. The set operation,
 * and the query on the library road, send nothing and finish at once with NotSupported.
 */
#include "operations/DeveloperModeTask.h"

#include "device/DeviceInfo.h"
#include "operations/DeviceTaskBodies.h"
#include "operations/frame/TaskEnd.h"
#include "operations/frame/TaskWebClient.h"
#include "table/DeviceTableKind.h"

namespace {

int queryOverWeb(DeviceInfo& device)
{
    TaskWebClient client(device);
    const TaskWebReply reply =
        client.post("/API/Maintenance/DeveloperMode/Get", DeveloperModeTask::queryBody(device.telnetSwitch.get()));
    // The HTTP status is not consulted: a parsed reply is judged by its result.
    if (!reply.parsed)
        return DeveloperModeTask::BadReply;
    if (!reply.resultOk())
        return DeveloperModeTask::Refused;
    const Json::Value& data = reply.root["data"];
    // Both texts are collected in locals and stored together at the end, so an early return cannot
    // leave one new and one old value.
    QString telnet, exportDisk;
    // A missing "data" is null and accepted: both switches then become empty and the query still
    // counts as Queried.
    if (!data.isNull() && !data.isObject())
        return DeveloperModeTask::BadReply;
    if (data.isObject()
        && (!DeveloperModeTask::switchText(data["telnet_switch"], &telnet)
            || !DeveloperModeTask::switchText(data["export_disk_switch"], &exportDisk)))
        return DeveloperModeTask::BadReply; // a switch that is no text leaves both as they were
    device.telnetSwitch = telnet;
    device.exportDiskSwitch = exportDisk;
    return DeveloperModeTask::Queried;
}

} // namespace

std::string DeveloperModeTask::queryBody(const QString& telnetText)
{
    Json::Value body(Json::objectValue);
    body["version"] = "1.0";
    // Exact, case-sensitive match: a switch the device reported as the number 1 is stored as "1"
    // and does not add the member.
    if (telnetText == QLatin1String("true"))
        body["data"] = "";
    return taskJsonBody(body);
}

bool DeveloperModeTask::switchText(const Json::Value& member, QString* text)
{
    // A member absent from the reply also arrives here as null, so it succeeds with an empty text.
    if (member.isNull()) {
        text->clear();
        return true;
    }
    if (member.isBool()) {
        *text = member.asBool() ? QStringLiteral("true") : QStringLiteral("false");
        return true;
    }
    if (member.isString()) {
        *text = QString::fromStdString(member.asString());
        return true;
    }
    if (member.isIntegral() || member.isDouble()) {
        *text = QString::fromStdString(member.asString());
        return true;
    }
    // Only arrays and objects get this far; the text is left unchanged for them.
    return false;
}

void DeveloperModeTask::queryDeveloperMode(DeviceInfo* device)
{
    if (!device)
        return;
    const int status = DeviceInfo::webRoad() ? queryOverWeb(*device) : NotSupported;
    TaskEnd::finish(device, status, DeveloperTable);
}

void DeveloperModeTask::setDeveloperMode(DeviceInfo* device)
{
    if (!device)
        return;
    TaskEnd::finish(device, NotSupported, DeveloperTable);
}

void DeveloperModeTask::install()
{
    DeviceTaskBodies::install(DeviceTask::QueryDeveloper, &DeveloperModeTask::queryDeveloperMode);
    DeviceTaskBodies::install(DeviceTask::SetDeveloper, &DeveloperModeTask::setDeveloperMode);
}
