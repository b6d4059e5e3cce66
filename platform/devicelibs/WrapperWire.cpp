#include "platform/devicelibs/WrapperWire.h"

#include <memory>

namespace wrapperwire {

// The builders are made once: each one builds its settings as a JSON value,
// which cost more than the small texts of a device job (a thousand devices'
// jobs made and read tens of thousands). Read-only use is thread-safe.
// They are never freed: the library loops (statics made before them) run
// until their own destruction at exit, after these would have gone.
std::string compact(const Json::Value& value)
{
    static const Json::StreamWriterBuilder& builder = *[] {
        auto* b = new Json::StreamWriterBuilder;
        (*b)["indentation"] = "";
        return b;
    }();
    return Json::writeString(builder, value);
}

bool parseText(const std::string& text, Json::Value* root)
{
    static const Json::CharReaderBuilder& builder = *[] {
        auto* b = new Json::CharReaderBuilder;
        (*b)["collectComments"] = false;
        (*b)["stackLimit"] = 64;
        return b;
    }();
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // jsoncpp throws past the stack limit (65 nested arrays): not JSON to us.
    try {
        return reader->parse(text.data(), text.data() + text.size(), root, &errors);
    } catch (const std::exception&) {
        return false;
    }
}

bool parseDatagram(const char* data, std::size_t size, Json::Value* root)
{
    if (size == 0 || size > 60000)
        return false;
    try {
        if (!parseText(std::string(data, size), root) || !root->isObject())
            return false;
        const Json::Value& ver = (*root)["ver"];
        return ver.isInt() && ver.asInt() == kVersion && (*root)["op"].isString();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace wrapperwire
