/*
 * Turns a device's reply into a set of rules and tests a proposed password against them, answering
 * with the number of the first rule broken. Reading starts from the member defaults and replaces
 * what the reply supplies; the check afterwards only reads that set.
 */
#include "device/json/PasswordRules.h"

#include "device/json/JsonRead.h"

PasswordRules PasswordRules::fromReply(const Json::Value& reply)
{
    PasswordRules rules;
    const Json::Value& pw = JsonRead::path(reply, {"data", "password"});
    if (!pw.isObject())
        return rules;
    rules.minLength = JsonRead::intOr(pw["min_length"], rules.minLength);
    rules.maxLength = JsonRead::intOr(pw["max_length"], rules.maxLength);
    rules.notSameUsername = JsonRead::boolOr(pw["not_same_username"], rules.notSameUsername);
    rules.classesRequired = JsonRead::intOr(pw["character_combinations_num"], rules.classesRequired);
    const Json::Value& classes = pw["character_combinations"];
    // Flags are only ever switched on here, so a repeated or unknown entry changes nothing.
    // "ALPHA" and "alpha" differ by case alone and stand for upper and lower case.
    if (classes.isArray()) {
        for (const Json::Value& c : classes) {
            if (JsonRead::isText(c, "ALPHA"))
                rules.allowUpper = true;
            else if (JsonRead::isText(c, "alpha"))
                rules.allowLower = true;
            else if (JsonRead::isText(c, "digit"))
                rules.allowDigit = true;
            else if (JsonRead::isText(c, "special")) {
                rules.allowSpecial = true;
                rules.specialSet = JsonRead::textOr(pw["special"], rules.specialSet);
            }
        }
    }
    return rules;
}

int PasswordRules::check(const QString& user, const QString& newPassword) const
{
    if (notSameUsername && newPassword == user)
        return SameAsUser;
    // Both bounds are inclusive: with the defaults, 7 is too short, 8 and 16 pass, and 17 is too
    // long.
    if (newPassword.size() < minLength)
        return TooShort;
    if (newPassword.size() > maxLength)
        return TooLong;
    bool lower = false, upper = false, digit = false, special = false;
    for (const char c : newPassword.toLatin1()) {
        if (c >= 'a' && c <= 'z') {
            if (!allowLower)
                return LowerNotAllowed;
            lower = true;
        } else if (c >= 'A' && c <= 'Z') {
            if (!allowUpper)
                return UpperNotAllowed;
            upper = true;
        } else if (c >= '0' && c <= '9') {
            if (!allowDigit)
                return DigitNotAllowed;
            digit = true;
        } else {
            if (!allowSpecial)
                return SpecialNotAllowed;
            // An empty set admits no special character, even when the class itself is allowed.
            if (specialSet.empty() || specialSet.find(c) == std::string::npos)
                return SpecialNotInSet;
            special = true;
        }
    }
    // A class counts once however often it occurs: "abcd1234" has two classes and meets the
    // default of 2, "abcdefgh" has one and does not.
    if (int(lower) + int(upper) + int(digit) + int(special) < classesRequired)
        return TooFewClasses;
    return Accepted;
}
