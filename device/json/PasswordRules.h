#pragma once
// A device's rules for new passwords ("/API/AccountRules/Get") and the check
// of a new password against them. Results are language text numbers.
#include <json/json.h>

#include <QString>

#include <string>

struct PasswordRules final {
    enum Result {
        Accepted = 79,
        NoAnswer = 201,
        SameAsUser = 249,
        TooShort = 250,
        TooLong = 251,
        LowerNotAllowed = 252,
        UpperNotAllowed = 253,
        DigitNotAllowed = 254,
        SpecialNotAllowed = 255,
        SpecialNotInSet = 256,
        TooFewClasses = 257,
    };

    int minLength = 8;
    int maxLength = 16;
    int classesRequired = 2;
    bool notSameUsername = false;
    bool allowUpper = false;
    bool allowLower = false;
    bool allowDigit = false;
    bool allowSpecial = false;
    std::string specialSet;

    // Defaults, overridden by each member of data.password that is present
    // with the right type; without data.password no character class is allowed.
    static PasswordRules fromReply(const Json::Value& reply);

    // The first broken rule, in the device's order, or Accepted.
    int check(const QString& user, const QString& newPassword) const;
};
