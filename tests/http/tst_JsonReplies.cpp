// Reply parsing, the password-rule check and the OSD range body and reply.
#include "device/json/JsonRead.h"
#include "device/json/OsdRange.h"
#include "device/json/ParseJsonText.h"
#include "device/json/PasswordRules.h"

#include <gtest/gtest.h>

namespace {

// A text that does not parse fails the calling test but does not stop it, since EXPECT_TRUE is not
// fatal; the text itself is printed with the failure.
Json::Value parse(const std::string& text)
{
    Json::CharReaderBuilder builder;
    Json::Value root;
    EXPECT_TRUE(ParseJsonText(builder, text, &root, nullptr)) << text;
    return root;
}

} // namespace

TEST(ParseJsonText, AcceptsJsonAndRefusesEverythingElseWithoutThrowing)
{
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    EXPECT_TRUE(ParseJsonText(builder, R"({"result":"success","data":{}})", &root, &errors));
    EXPECT_EQ(root["result"].asString(), "success");
    // Plain words, an empty reply, an HTML page and an object cut off after its colon. The empty
    // text must be refused too, not read as a null value.
    for (const std::string& text : {std::string("Connection timed out"), std::string(""),
                                   std::string("<html>busy</html>"), std::string("{\"a\":")}) {
        EXPECT_FALSE(ParseJsonText(builder, text, &root, &errors)) << text;
    }
    // A reply nested past the reader's stack limit makes jsoncpp throw; that
    // must read as "not JSON".
    const std::string deep(100000, '[');
    EXPECT_FALSE(ParseJsonText(builder, deep, &root, &errors));
    // Valid text with no place to put the value is a refusal as well, and neither null pointer may
    // be written through.
    EXPECT_FALSE(ParseJsonText(builder, "{}", nullptr, nullptr));
}

TEST(JsonRead, MembersOfTheWrongTypeReadAsMissing)
{
    // One member for each kind of value, so that each reader below can be given a type it does not
    // expect. Where jsoncpp's own asInt, asBool or asString would convert, as true to 1 or 7 to
    // "7", the default is expected instead.
    const Json::Value v = parse(R"({"n":7,"big":99999999999,"real":2.5,"t":"7","b":true,"o":{"x":{"y":3}},"a":[1]})");
    EXPECT_EQ(JsonRead::intOr(v["n"], -1), 7);
    // 99999999999 is above 2147483647, where jsoncpp's asInt throws; the default must come back
    // instead.
    EXPECT_EQ(JsonRead::intOr(v["big"], -1), -1);
    EXPECT_EQ(JsonRead::intOr(v["real"], -1), -1);
    EXPECT_EQ(JsonRead::intOr(v["t"], -1), -1);
    EXPECT_EQ(JsonRead::intOr(v["b"], -1), -1);
    EXPECT_FALSE(JsonRead::boolOr(v["n"], false));
    EXPECT_TRUE(JsonRead::boolOr(v["b"], false));
    EXPECT_EQ(JsonRead::textOr(v["n"], "none"), "none");
    EXPECT_EQ(JsonRead::intOr(JsonRead::path(v, {"o", "x", "y"}), 0), 3);
    // Paths through non-objects (an array, a number, a text) end as missing.
    EXPECT_TRUE(JsonRead::path(v, {"a", "x"}).isNull());
    // Two names are still left when the walk reaches the number 7. It has to stop there, because
    // jsoncpp does not allow looking up a name in a value that is neither an object nor null.
    EXPECT_TRUE(JsonRead::path(v, {"n", "x", "y"}).isNull());
    EXPECT_TRUE(JsonRead::path(v, {"t", "x"}).isNull());
    EXPECT_TRUE(JsonRead::member(Json::Value("text"), "x").isNull());
}

// One row of the table: the device's reply, the user name, the password tried and the
// PasswordRules code expected for them.
struct RuleCase {
    const char* reply;
    const char* user;
    const char* password;
    int expected;
};

// The rows also fix the order of the checks, since a password can break several rules: equality
// with the user name comes first, then length. "abc" under noRules is too short before its letters
// are found not allowed.
TEST(PasswordRules, RulesTable)
{
    // Without a password object the defaults decide: "abc" is too short, while the eight letters
    // of "abcdefgh" pass the length check and then fail because no class is allowed.
    const char* noRules = R"({"result":"success"})";
    const char* alnum =
        R"({"data":{"password":{"min_length":8,"max_length":16,"character_combinations_num":2,"character_combinations":["alpha","digit"]}}})";
    const char* withSpecial =
        R"({"data":{"password":{"character_combinations":["alpha","digit","special"],"special":"#_!"}}})";
    // The special class is allowed but its characters are not listed. A missing list counts as
    // empty, so even '#' is refused.
    const char* specialNoSet = R"({"data":{"password":{"character_combinations":["alpha","digit","special"]}}})";
    const char* sameUser =
        R"({"data":{"password":{"not_same_username":true,"min_length":8,"character_combinations":["alpha"]}}})";
    // The text "3" must not become the minimum: seven letters are still too short and eight are
    // not, so the default of 8 applies. In the array, "alpha" still counts although a number and
    // an object follow it.
    const char* wrongTypes =
        R"({"data":{"password":{"min_length":"3","max_length":true,"not_same_username":"yes","character_combinations_num":[1],"character_combinations":["alpha",5,{"x":1}],"special":7}}})";
    // Both "ALPHA" and "alpha" are listed because upper and lower case are separate classes.
    // "aB1@" has exactly the minimum of 4 characters and one of each class; "aB1x" has only three
    // classes.
    const char* allClasses =
        R"({"data":{"password":{"min_length":4,"max_length":6,"character_combinations_num":4,"character_combinations":["ALPHA","alpha","digit","special"],"special":"@"}}})";
    const RuleCase cases[] = {
        {noRules, "admin", "abc", PasswordRules::TooShort},
        {noRules, "admin", "abcdefgh", PasswordRules::LowerNotAllowed},
        {alnum, "admin", "abcdefgh", PasswordRules::TooFewClasses},
        {alnum, "admin", "abcd1234", PasswordRules::Accepted},
        {alnum, "admin", "Abcd1234", PasswordRules::UpperNotAllowed},
        {alnum, "admin", "abcdefghij12345678", PasswordRules::TooLong},
        {alnum, "admin", "abcd123", PasswordRules::TooShort},
        {alnum, "admin", "abcd123456789012", PasswordRules::Accepted}, // exactly the maximum
        {alnum, "admin", "abcd-123", PasswordRules::SpecialNotAllowed},
        {alnum, "admin", "12345678", PasswordRules::TooFewClasses},
        {withSpecial, "admin", "abc123#x", PasswordRules::Accepted},
        {withSpecial, "admin", "abc123$x", PasswordRules::SpecialNotInSet},
        {withSpecial, "admin", "abc123\xc3\xa9x", PasswordRules::SpecialNotInSet},
        {specialNoSet, "admin", "abc123#x", PasswordRules::SpecialNotInSet},
        {sameUser, "administrator", "administrator", PasswordRules::SameAsUser},
        {sameUser, "abc", "abc", PasswordRules::SameAsUser}, // also too short: 249 wins
        {sameUser, "admin", "administrator", PasswordRules::TooFewClasses},
        {noRules, "admin", "admin", PasswordRules::TooShort}, // may equal the user by default
        // Members of the wrong type read as missing: defaults apply.
        {wrongTypes, "abcdefgh", "abcdefgh", PasswordRules::TooFewClasses},
        {wrongTypes, "admin", "abcdefg", PasswordRules::TooShort},
        {allClasses, "admin", "aB1@", PasswordRules::Accepted},
        {allClasses, "admin", "aB1@x", PasswordRules::Accepted},
        {allClasses, "admin", "aB1x", PasswordRules::TooFewClasses},
    };
    for (const auto& c : cases) {
        const PasswordRules rules = PasswordRules::fromReply(parse(c.reply));
        // Decoding as UTF-8 turns the bytes c3 a9 into one character, so that row is tested as 8
        // characters with one outside the special set.
        EXPECT_EQ(rules.check(QString::fromUtf8(c.user), QString::fromUtf8(c.password)), c.expected)
            << c.reply << " / " << c.password;
    }
}

TEST(OsdRange, RequestBodyListsEveryChannelBeforeVersion)
{
    EXPECT_EQ(OsdRange::requestBody(4), R"({"channel":["CH1","CH2","CH3","CH4"],"version":"1.0"})");
    EXPECT_EQ(OsdRange::requestBody(1), R"({"channel":["CH1"],"version":"1.0"})");
    // With no channels, or a negative count, the channel member is left out altogether, not sent
    // as an empty array.
    EXPECT_EQ(OsdRange::requestBody(0), R"({"version":"1.0"})");
    EXPECT_EQ(OsdRange::requestBody(-3), R"({"version":"1.0"})");
}

TEST(OsdRange, ReadsOnlyPositiveMaximaOfTheFirstChannel)
{
    // The two arguments are pasted in as raw JSON, so a row can supply a number, a quoted text,
    // null or an object. CH2 comes first in the text with maxima 5 and 6, which would show up if
    // the wrong channel were read.
    const auto reply = [](const char* x, const char* y) {
        return parse(std::string(R"({"data":{"channel_info":{"items":{"CH2":{"items":{"name":{"items":{"pos":{"items":{"x":{"max":5},"y":{"max":6}}}}}}},"CH1":{"items":{"name":{"items":{"pos":{"items":{"x":{"max":)")
                     + x + R"(},"y":{"max":)" + y + "}}}}}}}}}}}");
    };
    const struct {
        Json::Value reply;
        int x, y;
    } cases[] = {
        {reply("0", "1080"), 111, 1080},
        {reply("1920", "1080"), 1920, 1080},
        {reply("-4", "\"1080\""), 111, 222},
        {reply("1.5", "null"), 111, 222},
        {reply("1.92e3", "{}"), 1920, 222}, // a whole number written as a real is a number
        {parse(R"({"result":"success"})"), 111, 222},
        {parse(R"({"data":{"channel_info":[1,2]}})"), 111, 222},
        {parse("[]"), 111, 222},
    };
    for (const auto& c : cases) {
        // The start values stand for "not written". The two maxima are judged separately: with 0
        // and 1080, x stays 111 while y becomes 1080.
        int x = 111, y = 222;
        OsdRange::readMaximum(c.reply, &x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}
