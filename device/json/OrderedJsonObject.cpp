/*
 * Builds the text of a JSON object whose members keep the order of the add calls, where
 * Json::Value would sort them by key. A key added twice appears twice.
 */
#include "device/json/OrderedJsonObject.h"

#include <json/writer.h>

namespace {

std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

} // namespace

void OrderedJsonObject::add(const std::string& key, const Json::Value& value)
{
    addText(key, compact(value));
}

void OrderedJsonObject::add(const std::string& key, const OrderedJsonObject& object)
{
    addText(key, object.text());
}

void OrderedJsonObject::addText(const std::string& key, const std::string& valueText)
{
    if (!m_members.empty())
        m_members += ',';
    // Writing the key as a JSON string adds its quotes and escapes; valueText is inserted
    // unchanged and must already be valid JSON.
    m_members += compact(Json::Value(key));
    m_members += ':';
    m_members += valueText;
}

std::string OrderedJsonObject::text() const
{
    return '{' + m_members + '}';
}
