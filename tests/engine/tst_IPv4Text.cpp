// The dotted-quad parser and formatter and the bounded Latin-1 copy.
#include "support/TsanDefaults.h"
#include "device/IPv4Text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// `octets` is compared only when `result` is 1, so refused rows leave it empty.
struct ParseCase
{
    const char* text;
    int result;
    std::uint8_t octets[4];
};

const ParseCase kParseCases[] = {
    {"0.0.0.0", 1, {0, 0, 0, 0}},
    {"255.255.255.255", 1, {255, 255, 255, 255}},
    {"192.168.1.20", 1, {192, 168, 1, 20}},
    {"10.0.100.1", 1, {10, 0, 100, 1}},
    {"01.2.3.4", 0, {}},
    {"1.2.3.04", 0, {}},
    {"256.1.1.1", 0, {}},
    {"1.2.3", 0, {}},
    {"1.2.3.4.", 0, {}},
    {"1.2..3", 0, {}},
    {".1.2.3", 0, {}},
    {" 1.2.3.4", 0, {}},
    {"1.2.3.4 ", 0, {}},
    {"1.2.3.4.5", 0, {}},
    {"1.2.3.a", 0, {}},
    {"", 0, {}},
};

TEST(IPv4Text, ParseTable)
{
    for (const ParseCase& c : kParseCases) {
        // No accepted row yields this pattern, so a skipped or stray write shows.
        std::uint32_t out = 0xdeadbeef;
        EXPECT_EQ(parseIPv4(c.text, &out), c.result) << c.text;
        if (c.result) {
            EXPECT_EQ(std::memcmp(&out, c.octets, 4), 0) << c.text;
        } else {
            EXPECT_EQ(out, 0xdeadbeefu) << "untouched on refusal: " << c.text;
        }
    }
    EXPECT_EQ(parseIPv4(nullptr, nullptr), 0);
}

TEST(IPv4Text, FormatFitsOrRefuses)
{
    // Fifteen characters plus the terminator need exactly 16 bytes, so a 15-byte buffer is one
    // short.
    const std::uint8_t widest[4] = {255, 255, 255, 255};
    char dest[16];
    std::memset(dest, 'x', sizeof dest);
    ASSERT_EQ(formatIPv4(widest, dest, 16), dest);
    EXPECT_STREQ(dest, "255.255.255.255");
    char small[15];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(formatIPv4(widest, small, 15), nullptr);
    EXPECT_EQ(small[0], 'x'); // nothing written
    const std::uint8_t some[4] = {10, 0, 0, 7};
    // The same 15 bytes suffice here: the limit follows the actual text, not the widest address.
    EXPECT_STREQ(formatIPv4(some, small, 15), "10.0.0.7");
}

TEST(IPv4Text, CopyLatin1KeepsRoomForTheTerminator)
{
    char dest[16];
    std::memset(dest, 'x', sizeof dest);
    // Twenty letters into 16 bytes: 15 stay, up to 'o', and the last byte holds the terminator.
    copyLatin1(QStringLiteral("abcdefghijklmnopqrst"), dest, 16);
    EXPECT_EQ(std::string(dest), "abcdefghijklmno");
    // Latin-1 keeps é as the single byte 0xE9; the terminator must also cut off the longer text
    // left before.
    copyLatin1(QString::fromLatin1("caf\xe9"), dest, 16);
    EXPECT_EQ(std::string(dest), "caf\xe9");
}

} // namespace
