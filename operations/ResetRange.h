#pragma once
// The two readers of "/API/Maintenance/Reset/Range": the reset kinds a device
// lists ("data"."factory_type"."items") and the restore categories it offers
// (the twelve members under "data"). Each makes its own request on the
// calling thread; the factory reset, the restore, the automatic upgrade's
// restore and the configuration window's default page read them afresh for
// every run, so a device that changed type or firmware is asked again.
#include <QByteArray>
#include <QList>

#include <json/json.h>

#include <array>

class DeviceInfo;

namespace ResetRange {

// Range members, in this order (DeviceInfo::offeredResetCategories).
enum Category : int {
    Channel,
    Record,
    Event,
    Ai,
    Network,
    ExceptNetworkParam,
    Device,
    System,
    Alarm,
    SecondaryAuthentication,
    Storage,
    Ptz,
    CategoryCount
};
const char* categoryName(Category category);

// Whether the readers may ask at all: editions 43, 44 and 40, or protocol 0.
bool readersAllowed();

// The reset kinds of a parsed Range reply; false when the reply has no
// array of them. Non-text items are skipped.
bool factoryTypesOf(const Json::Value& reply, QList<QByteArray>* types);
// The offered categories of a parsed Range reply: a member present and not null.
std::array<bool, CategoryCount> categoriesOf(const Json::Value& reply);

// DeviceInfo::readFactoryTypeRange: replaces DeviceInfo::resetTypes with the
// device's list; true when the reply held an array (maybe empty).
bool readFactoryTypeRange(DeviceInfo& device);
// DeviceInfo::readRestoreCategoryRange: rewrites offeredResetCategories when
// the reply parses; true when at least one category is offered.
bool readRestoreCategoryRange(DeviceInfo& device);

// The "factory_type" name sent for a reset kind (0 to inactive, 1 restore
// defaults, 2 factory defaults): the last listed type that matches the kind,
// else the kind's fallback name.
QByteArray factoryTypeFor(int kind, const QList<QByteArray>& listed);

} // namespace ResetRange
