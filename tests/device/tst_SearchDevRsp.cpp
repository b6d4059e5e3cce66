// The 632-byte search record: text fields are bounded by their width and
// decoded as UTF-8, or Latin-1 when the bytes are not UTF-8.
#include "discovery/SearchDevRsp.h"

#include <gtest/gtest.h>

namespace {

TEST(SearchDevRsp, ZeroedRecordReadsEmptyTexts)
{
    const SearchDevRsp r = SearchDevRsp::zeroed();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    for (std::size_t i = 0; i < sizeof r; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_TRUE(SearchDevRsp::fieldText(r.devName).isEmpty());
}

TEST(SearchDevRsp, FullWidthTextStopsAtTheFieldEnd)
{
    SearchDevRsp r = SearchDevRsp::zeroed();
    const QByteArray version(40, 'v');
    SearchDevRsp::setField(r.software, version); // 36 bytes, no terminator
    EXPECT_EQ(SearchDevRsp::fieldText(r.software), QString(36, QLatin1Char('v')));
    SearchDevRsp::setField(r.devName, "cam");
    EXPECT_EQ(SearchDevRsp::fieldText(r.devName), QStringLiteral("cam"));
    // A full ipv6 text leaves the field after it alone.
    r.analogNum = 4;
    SearchDevRsp::setField(r.ipv6, QByteArray(60, 'f'));
    EXPECT_EQ(SearchDevRsp::fieldText(r.ipv6).size(), 48);
    EXPECT_EQ(r.analogNum, 4);
}

TEST(SearchDevRsp, SetFieldZeroFillsTheRest)
{
    SearchDevRsp r = SearchDevRsp::zeroed();
    SearchDevRsp::setField(r.ip, "255.255.255.255");
    SearchDevRsp::setField(r.ip, "1.2.3.4");
    EXPECT_EQ(SearchDevRsp::fieldBytes(r.ip), QByteArray("1.2.3.4"));
    for (std::size_t i = 7; i < sizeof r.ip; ++i)
        EXPECT_EQ(r.ip[i], 0) << i;
}

TEST(SearchDevRsp, DecodesUtf8AndFallsBackToLatin1)
{
    struct Case { QByteArray bytes; QString text; };
    const Case cases[] = {
        {"plain", QStringLiteral("plain")},
        {"Caf\xc3\xa9", QStringLiteral("Caf\u00e9")},
        {"Caf\xe9", QStringLiteral("Caf\u00e9")},       // Latin-1 device name
        {"\xe4\xb8\xad", QStringLiteral("\u4e2d")},
        {"ab\xc3", QStringLiteral("ab\u00c3")},          // cut UTF-8 sequence
    };
    for (const Case& c : cases)
        EXPECT_EQ(SearchDevRsp::decodeText(c.bytes), c.text) << c.bytes.toHex().constData();
}

} // namespace
