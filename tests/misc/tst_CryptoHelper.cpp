// Stored-password cipher: round trips, the AES-256-CBC known answer, and the
// padding and length rules that keep damaged config values from becoming passwords.
#include "app/CryptoHelper.h"

#include <QByteArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <openssl/evp.h>

namespace {

// Sixty-four hex digits make the 32-byte key and thirty-two make the 16-byte vector. The
// known-answer test holds only for exactly these values, and the wrong-size test cuts them to 16
// and 8 bytes.
const QByteArray TestKey = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const QByteArray TestIv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");

// Raw AES-256-CBC without padding, to build cipher texts whose deciphered
// last block is whatever a case needs.
QByteArray rawEncrypt(const QByteArray& blocks, const QByteArray& key = TestKey, const QByteArray& iv = TestIv)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.constData()),
                       reinterpret_cast<const unsigned char*>(iv.constData()));
    // With padding off OpenSSL adds nothing of its own and accepts only whole blocks, so the input
    // length must be a multiple of 16. Left on, it would append a valid padding block and hide the
    // bad one a case has built.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // EVP_EncryptUpdate may write up to a block more than it is given, hence the 16 spare bytes.
    QByteArray out(blocks.size() + 16, '\0');
    int n = 0;
    int tail = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(blocks.constData()), blocks.size());
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    // For whole blocks n is the input size and tail is 0, so this cuts off the spare bytes again
    // and the cipher text is as long as the input.
    out.resize(n + tail);
    return out;
}

TEST(CryptoHelper, RoundTripsEveryLengthFrom0To40)
{
    const CryptoHelper helper(TestKey, TestIv);
    // The range passes the block edges at 16 and 32: 15 bytes give 16 of cipher text, 16 give 32,
    // and 40 give 48.
    for (int n = 0; n <= 40; ++n) {
        QByteArray plain;
        for (int i = 0; i < n; ++i)
            plain.append(char(i * 37 + n)); // includes zero bytes and bytes >= 0x80
        const QByteArray cipher = helper.encrypt(plain);
        // PKCS#7 always adds 1..16 bytes: a whole block more at multiples of 16.
        EXPECT_EQ(cipher.size(), (n / 16 + 1) * 16) << n;
        // Starts false so that the check below proves decrypt set it. For n = 0 the text is empty
        // on success and on failure alike, and only this flag tells them apart.
        bool ok = false;
        EXPECT_EQ(helper.decrypt(cipher, &ok), plain) << n;
        EXPECT_TRUE(ok) << n;
    }
}

TEST(CryptoHelper, IsAes256CbcUnderTheGivenKeyAndVector)
{
    // NIST SP 800-38A F.2.5, first block; the second block is the padding.
    const CryptoHelper helper(TestKey, TestIv);
    const QByteArray cipher = helper.encrypt(QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a"));
    ASSERT_EQ(cipher.size(), 32);
    EXPECT_EQ(cipher.left(16).toHex(), QByteArray("f58c4c04d6e5f1ba779eabfb5f7bfbd6"));
    // Every call starts from the same vector.
    EXPECT_EQ(helper.encrypt(QByteArray("12345")), helper.encrypt(QByteArray("12345")));
    // Five bytes and eleven of padding fill one block.
    EXPECT_EQ(helper.encrypt(QByteArray("12345")).size(), 16);
}

struct PaddingCase
{
    // Becomes the suffix of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // Must be a whole number of 16-byte blocks, since rawEncrypt does not pad.
    QByteArray deciphered; // what the cipher text deciphers to
    bool accepted;
    // Empty for each refused case: a failed decrypt hands back no part of the text.
    QByteArray plain;
};

class PaddingRules : public ::testing::TestWithParam<PaddingCase>
{
};

TEST_P(PaddingRules, OnlyValidPkcs7IsAccepted)
{
    const PaddingCase c = GetParam();
    const CryptoHelper helper(TestKey, TestIv);
    // Starts as the opposite of the expected answer, so a decrypt that never wrote the flag fails
    // in accepted and refused cases alike.
    bool ok = !c.accepted;
    const QByteArray result = helper.decrypt(rawEncrypt(c.deciphered), &ok);
    EXPECT_EQ(ok, c.accepted) << c.name;
    EXPECT_EQ(result, c.plain) << c.name;
}

// The last byte names the padding length, which must be 1 to 16, and that many bytes must all hold
// it. "three" ends in 13 bytes of 0x0d, leaving "abc". "countLongerThanText" names 32, as long as
// the whole text but more than a block. "mixedPadBytes" names 3, yet the third byte from the end
// is 'x'. "zeroInTextBadPad" names 7 but has only three such bytes.
INSTANTIATE_TEST_SUITE_P(Cases, PaddingRules, ::testing::Values(
    PaddingCase{"three", QByteArray("abc") + QByteArray(13, '\x0d'), true, "abc"},
    PaddingCase{"fullBlock", QByteArray(16, '\x10'), true, ""},
    PaddingCase{"twoBlocks", QByteArray("0123456789abcdefX") + QByteArray(15, '\x0f'), true, "0123456789abcdefX"},
    PaddingCase{"lastByteZero", QByteArray("abc") + QByteArray(12, '\x0d') + QByteArray(1, '\0'), false, ""},
    PaddingCase{"lastByteAboveBlock", QByteArray("abcdefghijklmno") + QByteArray(1, '\x11'), false, ""},
    PaddingCase{"countLongerThanText", QByteArray("abcdefghijklmno") + QByteArray(1, '\x20') + QByteArray(16, '\x20'), false, ""},
    PaddingCase{"mixedPadBytes", QByteArray("abcdefghijklmx") + QByteArray(1, '\x03') + QByteArray(1, '\x03'), false, ""},
    PaddingCase{"zeroInTextBadPad", QByteArray("ab") + QByteArray(1, '\0') + QByteArray("cdefghijkl") + QByteArray(3, '\x07'), false, ""}),
    [](const ::testing::TestParamInfo<PaddingCase>& info) { return std::string(info.param.name); });

TEST(CryptoHelper, RefusesEmptyAndPartialBlocks)
{
    const CryptoHelper helper(TestKey, TestIv);
    const QByteArray good = helper.encrypt(QByteArray("password"));
    // None of these is a positive multiple of 16. 17 and 31 hold one complete block, which must
    // not be deciphered on its own.
    for (const int length : {0, 1, 15, 17, 31}) {
        // "password" encrypts to 16 bytes, so the text is doubled to 32 to be long enough for the
        // cuts at 17 and 31.
        QByteArray cipher = good + good;
        cipher.truncate(length);
        bool ok = true;
        EXPECT_TRUE(helper.decrypt(cipher, &ok).isEmpty()) << length;
        EXPECT_FALSE(ok) << length;
    }
}

TEST(CryptoHelper, AnotherKeyCannotReadTheText)
{
    const CryptoHelper writer(TestKey, TestIv);
    QByteArray otherKey = TestKey;
    // A single changed bit is enough to make the deciphered block unrelated to the text.
    otherKey[0] = char(otherKey[0] ^ 1);
    const CryptoHelper reader(otherKey, TestIv);
    const QByteArray cipher = writer.encrypt(QByteArray("admin123"));
    bool ok = true;
    // Only the text is compared, not ok: a wrong key yields noise, and noise can end in valid
    // padding by chance, for instance in a single 0x01 byte.
    EXPECT_NE(reader.decrypt(cipher, &ok), QByteArray("admin123"));
}

TEST(CryptoHelper, KeyOrVectorOfWrongSizeMakesEveryCallFail)
{
    // One pair has a 16-byte key with a good vector, the other a good key with an 8-byte vector,
    // so each size is tested alone.
    for (const auto& pair : {std::make_pair(TestKey.left(16), TestIv), std::make_pair(TestKey, TestIv.left(8))}) {
        const CryptoHelper helper(pair.first, pair.second);
        EXPECT_TRUE(helper.encrypt(QByteArray("abc")).isEmpty());
        bool ok = true;
        // This cipher text is valid under the full-size key and vector and deciphers to an empty
        // text. The empty result alone therefore proves nothing; the flag does.
        EXPECT_TRUE(helper.decrypt(rawEncrypt(QByteArray(16, '\x10')), &ok).isEmpty());
        EXPECT_FALSE(ok);
    }
}

TEST(CryptoHelper, StoredFormIsLowerCaseHexAndReadsBack)
{
    const CryptoHelper helper(TestKey, TestIv);
    // The empty password, one of exactly a block, and one with characters outside ASCII, which
    // must survive the conversion to bytes and back.
    for (const QString& password : {QString(), QStringLiteral("12345"), QStringLiteral("sixteen-chars-ab"),
                                    QStringLiteral("pässwörd-密码")}) {
        const QString hex = helper.storedPasswordText(password);
        // Each group of 32 digits is one 16-byte block. At least one is required, because even the
        // empty password is stored as a block of padding.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9a-f]{32})+$")).match(hex).hasMatch()) << hex.toStdString();
        // A value no case uses, so reading back the empty password shows that the output was
        // really written.
        QString read = QStringLiteral("unchanged");
        ASSERT_TRUE(helper.readStoredPassword(hex, &read));
        EXPECT_EQ(read, password);
        // Upper-case digits are the same bytes.
        ASSERT_TRUE(helper.readStoredPassword(hex.toUpper(), &read));
        EXPECT_EQ(read, password);
    }
    // Sixteen characters need a second block for padding: 32 bytes, 64 digits.
    EXPECT_EQ(helper.storedPasswordText(QStringLiteral("sixteen-chars-ab")).size(), 64);
    EXPECT_EQ(helper.storedPasswordText(QStringLiteral("12345")).size(), 32);
}

TEST(CryptoHelper, DamagedStoredTextLeavesThePasswordAlone)
{
    const CryptoHelper helper(TestKey, TestIv);
    const QString good = helper.storedPasswordText(QStringLiteral("secret"));
    QString lastByteFlipped = good;
    // Changes one hex digit of the only block. That scrambles the whole deciphered block, so the
    // padding no longer fits. Key and vector are fixed, so the outcome is the same on every run.
    lastByteFlipped[good.size() - 1] = good.at(good.size() - 1) == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    // "secret" is stored as 32 digits. The "zz" case keeps that length so that only its digits are
    // wrong, and the zero pad byte case is well-formed hex that fails only after deciphering.
    const QString cases[] = {
        QString(),                                 // empty element
        good.left(good.size() - 2),                // a byte short
        good.left(good.size() - 1),                // odd number of digits
        good.left(30) + QStringLiteral("zz"),     // not hex
        good + QStringLiteral("00"),               // a byte too many
        QString::fromLatin1(rawEncrypt(QByteArray("abc") + QByteArray(13, '\0')).toHex()), // zero pad byte
        lastByteFlipped,
    };
    for (const QString& text : cases) {
        // Stands for a caller's preset value, which must survive a failed read.
        QString password = QStringLiteral("default");
        EXPECT_FALSE(helper.readStoredPassword(text, &password)) << text.toStdString();
        EXPECT_EQ(password, QStringLiteral("default")) << text.toStdString();
    }
}

TEST(CryptoHelper, ProcessInstanceUsesTheBuildKeyAndVector)
{
    ASSERT_EQ(CryptoHelper::buildKey().size(), CryptoHelper::KeySize);
    ASSERT_EQ(CryptoHelper::buildIv().size(), CryptoHelper::IvSize);
    CryptoHelper* instance = CryptoHelper::GetInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(CryptoHelper::GetInstance(), instance);
    // A second object built from the same key and vector must read what the shared instance wrote;
    // nothing in the cipher text depends on the object.
    const CryptoHelper sameBuild(CryptoHelper::buildKey(), CryptoHelper::buildIv());
    const QByteArray cipher = instance->encrypt(QByteArray("from-this-build"));
    bool ok = false;
    EXPECT_EQ(sameBuild.decrypt(cipher, &ok), QByteArray("from-this-build"));
    EXPECT_TRUE(ok);
    const CryptoHelper other(TestKey, TestIv);
    // Equal key, vector and text give equal cipher text, so a difference shows that the build does
    // not use the test pair.
    EXPECT_NE(other.encrypt(QByteArray("from-this-build")), cipher);
}

} // namespace
