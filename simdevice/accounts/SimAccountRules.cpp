/*
 * Tests a proposed password against a JSON rule set and returns the first broken rule as text.
 * User-name and length checks come first; then one pass over the characters refuses a class the
 * rules do not list and notes the classes seen, whose number is compared last.
 */
#include "simdevice/accounts/SimAccountRules.h"

#include <cctype>

namespace sim {

std::string accountRuleBroken(const Json::Value& rules, const std::string& user, const std::string& password)
{
    const Json::Value& pw = rules.isObject() ? rules["password"] : Json::Value::nullSingleton();
    // Without a password rule object only an empty password is refused.
    if (!pw.isObject())
        return password.empty() ? "empty password" : std::string();
    auto number = [&pw](const char* key, int fallback) { return pw[key].isInt() ? pw[key].asInt() : fallback; };
    bool upper = false, lower = false, digit = false, special = false;
    const Json::Value& classes = pw["character_combinations"];
    // A class missing from this array is forbidden, so with an absent or empty array the first
    // character of the password is already refused.
    if (classes.isArray()) {
        for (const auto& c : classes) {
            const std::string word = c.isString() ? c.asString() : std::string();
            upper = upper || word == "ALPHA";
            lower = lower || word == "alpha";
            digit = digit || word == "digit";
            special = special || word == "special";
        }
    }
    const std::string allowedSpecial = pw["special"].isString() ? pw["special"].asString() : std::string();
    if (pw["not_same_username"].isBool() && pw["not_same_username"].asBool() && password == user)
        return "same as the user name";
    if (int(password.size()) < number("min_length", 8))
        return "too short";
    if (int(password.size()) > number("max_length", 16))
        return "too long";
    int used[4] = {0, 0, 0, 0};
    // Unsigned, because the ctype functions are undefined for negative values other than EOF.
    for (const unsigned char c : password) {
        if (std::isupper(c)) {
            if (!upper)
                return "upper case not allowed";
            used[0] = 1;
        } else if (std::islower(c)) {
            if (!lower)
                return "lower case not allowed";
            used[1] = 1;
        } else if (std::isdigit(c)) {
            if (!digit)
                return "digit not allowed";
            used[2] = 1;
        } else {
            if (!special || allowedSpecial.find(char(c)) == std::string::npos)
                return "special character not allowed";
            used[3] = 1;
        }
    }
    // With the default of 2, "abcdefgh" scores 1 and is refused, while "abcdefg1" scores 2 and
    // passes.
    if (used[0] + used[1] + used[2] + used[3] < number("character_combinations_num", 2))
        return "too few character classes";
    return std::string();
}

} // namespace sim
