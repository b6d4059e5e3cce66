#pragma once
// A JSON object written with its members in the order they were added and
// without white space, for requests whose member order is fixed (jsoncpp's
// writers sort the keys).
#include <json/value.h>

#include <string>

class OrderedJsonObject final
{
public:
    // Appends a member; a key given twice appears twice.
    void add(const std::string& key, const Json::Value& value);
    void add(const std::string& key, const OrderedJsonObject& object);

    // "{...}" with the members in order; a value that is itself a
    // Json::Value object keeps jsoncpp's key order inside it.
    std::string text() const;

private:
    void addText(const std::string& key, const std::string& valueText);

    std::string m_members;
};
