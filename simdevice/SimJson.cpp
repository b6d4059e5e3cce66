/*
 * Wraps the jsoncpp builders so that callers get single-line text out and a plain success flag in.
 */
#include "simdevice/SimJson.h"

#include <memory>

namespace sim {

std::string jsonText(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

bool parseJson(const std::string& text, Json::Value* out)
{
    // jsoncpp throws when nesting passes its stack limit; that too becomes false.
    try {
        Json::CharReaderBuilder b;
        std::unique_ptr<Json::CharReader> r(b.newCharReader());
        std::string errors;
        return r->parse(text.data(), text.data() + text.size(), out, &errors);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace sim
