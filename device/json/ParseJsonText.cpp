#include "device/json/ParseJsonText.h"

#include <memory>

bool ParseJsonText(Json::CharReaderBuilder& builder, const std::string& text, Json::Value* root,
                   std::string* errors)
{
    if (!root)
        return false;
    try {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string messages;
        const bool ok = reader->parse(text.data(), text.data() + text.size(), root, &messages);
        if (errors)
            *errors = messages;
        return ok;
    } catch (const std::exception&) {
        // Replies are outside input: a reader that throws (e.g. nesting too
        // deep under strict settings) counts as "not JSON".
        if (errors)
            *errors = "parse error";
        return false;
    }
}
