#include "operations/ResetRange.h"

#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/json/JsonRead.h"
#include "operations/frame/TaskWebClient.h"

namespace {

constexpr const char* kRangePath = "/API/Maintenance/Reset/Range";

constexpr const char* kCategoryNames[ResetRange::CategoryCount] = {
    "channel", "record", "event",  "ai",   "network",
    "except_network_param", "device", "system", "alarm", "secondary_authentication",
    "storage", "ptz",
};

TaskWebReply readRange(DeviceInfo& device)
{
    TaskWebClient client(device);
    // The HTTP status is not consulted: a reply that parses is used.
    return client.post(kRangePath, std::string("{}"));
}

} // namespace

const char* ResetRange::categoryName(Category category)
{
    return category >= 0 && category < CategoryCount ? kCategoryNames[category] : "";
}

bool ResetRange::readersAllowed()
{
    const VdAppSetting* settings = VdAppSetting::GetInstance();
    const int edition = settings->edition;
    return edition == 43 || edition == 44 || edition == 40 || settings->protocol == 0;
}

bool ResetRange::factoryTypesOf(const Json::Value& reply, QList<QByteArray>* types)
{
    const Json::Value& items = JsonRead::path(reply, {"data", "factory_type", "items"});
    if (!items.isArray())
        return false;
    for (const Json::Value& item : items) {
        if (item.isString())
            types->append(QByteArray::fromStdString(item.asString()));
    }
    return true;
}

std::array<bool, ResetRange::CategoryCount> ResetRange::categoriesOf(const Json::Value& reply)
{
    std::array<bool, CategoryCount> offered{};
    const Json::Value& data = JsonRead::member(reply, "data");
    for (int i = 0; i < CategoryCount; ++i)
        offered[std::size_t(i)] = !JsonRead::member(data, kCategoryNames[i]).isNull();
    return offered;
}

bool ResetRange::readFactoryTypeRange(DeviceInfo& device)
{
    if (!readersAllowed())
        return false;
    const TaskWebReply reply = readRange(device);
    if (!reply.parsed)
        return false;
    QList<QByteArray> types;
    if (!factoryTypesOf(reply.root, &types))
        return false;
    // Read afresh: the kinds of an earlier run do not decide this one.
    device.resetTypes = types;
    return true;
}

bool ResetRange::readRestoreCategoryRange(DeviceInfo& device)
{
    if (!readersAllowed())
        return false;
    const TaskWebReply reply = readRange(device);
    if (!reply.parsed)
        return false;
    device.offeredResetCategories = categoriesOf(reply.root);
    for (bool offered : device.offeredResetCategories) {
        if (offered)
            return true;
    }
    return false;
}

QByteArray ResetRange::factoryTypeFor(int kind, const QList<QByteArray>& listed)
{
    auto matches = [kind](const QByteArray& item) {
        switch (kind) {
        case 0: return item.contains("inactive");
        case 1: return item.contains("restore") && item.contains("defaults");
        case 2: return item.contains("factory");
        default: return false;
        }
    };
    QByteArray chosen;
    for (const QByteArray& item : listed) {
        if (matches(item))
            chosen = item;
    }
    if (!chosen.isEmpty())
        return chosen;
    switch (kind) {
    case 1: return QByteArrayLiteral("restore_defaults");
    case 2: return QByteArrayLiteral("factory_defaults");
    default: return QByteArrayLiteral("restore_to_inactive");
    }
}
