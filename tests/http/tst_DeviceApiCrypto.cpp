// Base64, the PBKDF2 proof and the X25519 password encryption: known answers
// from independent implementations, and the device's mirror computation.
#include "device/crypto/DeviceApiCrypto.h"
#include "simdevice/SimCrypto.h"

#include <gtest/gtest.h>

namespace {

// The length comes from the string's size and not from a terminator, so inputs with zero bytes are
// encoded whole. The cast is needed because the encoder takes unsigned bytes.
std::string b64(const std::string& bytes)
{
    return base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
}

std::string unb64(const std::string& text) { return base64Decode(text.data(), int(text.size())); }

// Turns pairs of hex digits into raw bytes, so "77076d" becomes the three bytes 0x77, 0x07 and
// 0x6d. The loop condition i + 1 < size drops a single digit left over at the end.
std::string fromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// RFC 7748 section 6.1: the client is Alice, the device Bob.
const std::string kAlicePrivate = fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const std::string kAlicePublicB64 = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";
const std::string kBobPrivate = fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
const std::string kBobPublicB64 = "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=";

} // namespace

TEST(DeviceApiCrypto, Base64EncodeKnownTexts)
{
    EXPECT_EQ(b64("abc"), "YWJj");
    // One byte gives two characters and two padding signs: 0xff splits into 63 ('/') and 48 ('w').
    // A byte treated as signed or a URL-style alphabet would show here.
    EXPECT_EQ(b64(std::string(1, '\xff')), "/w==");
    EXPECT_EQ(b64(""), "");
    // A null pointer gives the empty text even when the length claims four bytes, so the length
    // must not be trusted before the pointer is checked.
    EXPECT_EQ(base64Encode(nullptr, 4), "");
    const std::string longInput(100, 'x');
    const std::string encoded = b64(longInput);
    // 100 bytes make 34 groups of three, the last one padded, and 34 * 4 = 136. Line breaks
    // inserted by the encoder would raise the count.
    EXPECT_EQ(encoded.size(), 136u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    EXPECT_EQ(unb64(encoded), longInput);
}

TEST(DeviceApiCrypto, Base64DecodeRoundTripsAndToleratesGarbage)
{
    // Every byte value once, so zero bytes and those from 128 up must survive both directions.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    EXPECT_EQ(unb64(b64(all)), all);
    EXPECT_EQ(base64Decode(nullptr, 4), "");
    EXPECT_EQ(unb64(""), "");
    EXPECT_LE(unb64("%%%%").size(), 3u); // not base64: empty or short, never a crash
    const std::string text = "YWJjZGVm";
    EXPECT_EQ(base64Decode(text.data(), 4), "abc"); // only the first length characters
}

// The salt and the expected cipher are Base64 text, while the password is plain text.
struct ProofCase {
    const char* password;
    const char* salt;
    int iterations;
    const char* cipher;
};

TEST(DeviceApiCrypto, SecondaryAuthCipherKnownAnswers)
{
    // The first two are prefixes of the RFC 7914 PBKDF2-HMAC-SHA256 vectors;
    // the output is as long as the salt.
    const ProofCase cases[] = {
        {"passwd", "c2FsdA==", 1, "VawEbg=="},
        {"Password", "TmFDbA==", 80000, "TdzY9g=="},
        {"admin123", "AAECAwQFBgcICQoLDA0ODw==", 1000, "tzK2P1lIsJv8KKWG6Jtvkw=="},
        {"admin123", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", 1000,
         "Td1j2UtPj22MVwvHjtsGulv8k5ipWGOzIT3Dt7J6Mes="},
    };
    for (const auto& c : cases) {
        // The old content shows that the function replaces the output and does not append to it.
        std::string cipher = "stale";
        EXPECT_TRUE(deriveSecondaryAuthCipher(c.password, c.salt, cipher, c.iterations));
        EXPECT_EQ(cipher, c.cipher) << c.password << " " << c.salt;
    }
}

TEST(DeviceApiCrypto, SecondaryAuthCipherLengthFollowsSaltAndIsStable)
{
    std::string a, b, c;
    // The derived key has as many bytes as the decoded salt: 16 bytes encode to 24 characters, 32
    // bytes to 44.
    deriveSecondaryAuthCipher("pw", b64(std::string(16, 's')), a, 100);
    EXPECT_EQ(a.size(), 24u);
    deriveSecondaryAuthCipher("pw", b64(std::string(32, 's')), a, 100);
    EXPECT_EQ(a.size(), 44u);
    deriveSecondaryAuthCipher("pw", b64(std::string(32, 's')), b, 100);
    // Same password and salt as before with one more iteration, so the count must really enter the
    // derivation.
    deriveSecondaryAuthCipher("pw", b64(std::string(32, 's')), c, 101);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Only the bytes before a zero byte count.
    deriveSecondaryAuthCipher(std::string("pw\0xyz", 6), b64(std::string(32, 's')), c, 100);
    EXPECT_EQ(a, c);
}

TEST(DeviceApiCrypto, SecondaryAuthCipherIsEmptyForUnusableInput)
{
    const std::string salt = b64(std::string(16, 's'));
    // The salts are empty or undecodable, the counts zero, negative or too large. Each row spoils
    // one input and keeps the other usable.
    const struct {
        std::string salt;
        int iterations;
    } cases[] = {{"", 1000}, {"%%%%", 1000}, {salt, 0}, {salt, -5}, {salt, 10000001}};
    for (const auto& c : cases) {
        std::string cipher = "stale";
        // The return value is true here as well, so a caller has to recognise unusable input by
        // the empty cipher.
        EXPECT_TRUE(deriveSecondaryAuthCipher("pw", c.salt, cipher, c.iterations));
        EXPECT_EQ(cipher, "") << c.salt << " " << c.iterations;
    }
}

TEST(DeviceApiCrypto, PasswordEncryptionKnownAnswer)
{
    // Expected values computed with an independent X25519/HKDF/AES-GCM implementation.
    std::string own, cipher;
    // A fixed private key makes the result repeatable. encryptPasswordX25519 cannot be compared
    // with a constant, because its output differs from call to call.
    DeviceApiCryptoDetail::encryptWithPrivateKey(kAlicePrivate, "Admin123!", kBobPublicB64, own, cipher);
    EXPECT_EQ(own, kAlicePublicB64);
    EXPECT_EQ(cipher, "pUcDIKZ7rlFHESHi1st1Fnd7fcrcpHN6bBXyCEip9xVR8Q7mqA==");
    std::string recovered;
    // The device combines its own private key with the client's public key and must reach the same
    // shared secret as the client did from the opposite halves.
    ASSERT_TRUE(sim::decryptPassword(kBobPrivate, unb64(own), unb64(cipher), &recovered));
    EXPECT_EQ(recovered, "Admin123!");
}

TEST(DeviceApiCrypto, PasswordEncryptionIsFreshAndTheDeviceRecoversIt)
{
    std::string devicePrivate, devicePublic;
    ASSERT_TRUE(sim::makeX25519KeyPair(&devicePrivate, &devicePublic));
    const std::string deviceKey = b64(devicePublic);
    std::string own1, cipher1, own2, cipher2;
    encryptPasswordX25519("Secret#2026", deviceKey, own1, cipher1);
    encryptPasswordX25519("Secret#2026", deviceKey, own2, cipher2);
    // Different public keys for the same password and device show that the key pair is made anew
    // for each call.
    EXPECT_NE(own1, own2);
    EXPECT_NE(cipher1, cipher2);
    // The sealed form is 28 bytes longer than the password, here 11 + 28 = 39.
    EXPECT_EQ(unb64(cipher1).size(), std::string("Secret#2026").size() + 28);

    std::string recovered;
    ASSERT_TRUE(sim::decryptPassword(devicePrivate, unb64(own2), unb64(cipher2), &recovered));
    EXPECT_EQ(recovered, "Secret#2026");

    // A flipped bit anywhere fails the tag.
    std::string sealed = unb64(cipher2);
    sealed[3] ^= 1;
    EXPECT_FALSE(sim::decryptPassword(devicePrivate, unb64(own2), sealed, &recovered));
}

TEST(DeviceApiCrypto, PasswordEncryptionRefusesUnusableDeviceKeys)
{
    // The 31-byte key is one byte short of an X25519 key, the closest miss among these. The others
    // are empty, too short or not Base64.
    const std::string keys[] = {"", "A", b64(std::string(31, 'k')), "%%%%%%%%", "not base64 at all!"};
    for (const auto& key : keys) {
        // Both outputs start filled, so a refusal has to clear both and cannot leave half a result
        // behind.
        std::string own = "stale", cipher = "stale";
        encryptPasswordX25519("pw", key, own, cipher);
        EXPECT_EQ(own, "") << key;
        EXPECT_EQ(cipher, "") << key;
    }
    // Longer keys use their first 32 bytes.
    std::string devicePrivate, devicePublic, own, cipher, recovered;
    ASSERT_TRUE(sim::makeX25519KeyPair(&devicePrivate, &devicePublic));
    // 32 key bytes and five more make 37. The device can only recover the password if the surplus
    // was left out of the key agreement.
    encryptPasswordX25519("pw", b64(devicePublic + "extra"), own, cipher);
    ASSERT_TRUE(sim::decryptPassword(devicePrivate, unb64(own), unb64(cipher), &recovered));
    EXPECT_EQ(recovered, "pw");
}

// The bytes the login sends: UTF-8, so a proof and a login of the same
// password agree.
TEST(DeviceApiCrypto, PasswordBytesAreUtf8UpToTheFirstZero)
{
    EXPECT_EQ(deviceApiPasswordBytes(QString::fromUtf8("abc\xc3\xa9")), "abc\xc3\xa9");
    // The explicit length keeps the zero inside the QString, so the cut after "ab" is made by
    // deviceApiPasswordBytes and not by the conversion from Latin-1.
    EXPECT_EQ(deviceApiPasswordBytes(QString::fromLatin1("ab\0cd", 5)), "ab");
}
