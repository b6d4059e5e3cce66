/*
 * Provides the simulator's cryptographic helpers on top of OpenSSL, with binary data carried in
 * std::string. The largest job is decryptPassword: it derives a shared secret from two raw X25519
 * keys, expands it with hkdfExpand into a key and an IV, compares the IV with the one received,
 * and then decrypts and verifies. makeX25519KeyPair produces keys in the 32-byte form that
 * decryptPassword demands. No state is kept between calls, and failures come back as false or as
 * an empty string.
 */
#include "simdevice/SimCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <vector>

namespace sim {
namespace {

// The free function is a template argument, so the deleter holds no data. unique_ptr does not call
// it for null, so a failed OpenSSL constructor can be stored first and tested afterwards.
template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF, EVP_KDF_free>>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;

// RFC 5869 expand through the OpenSSL 3 KDF interface (the client uses the
// older EVP_PKEY interface; both must agree).
bool hkdfExpand(const std::string& prk, const std::string& info, size_t length, std::string* out)
{
    Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf)
        return false;
    KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx)
        return false;
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    // A writable array, because the parameter constructor takes a non-const char pointer; the
    // length 0 passed with it makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(prk.data()), prk.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
        OSSL_PARAM_construct_end()};
    // The output must have its full size before the call, since the derive function writes
    // straight into the string. The length must not be 0; the callers here ask for 32 and 12
    // bytes.
    out->assign(length, '\0');
    return EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(&(*out)[0]), length, params) == 1;
}

} // namespace

std::string b64Encode(const std::string& bytes)
{
    if (bytes.empty())
        return {};
    // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock adds a terminating
    // NUL that needs one more byte. For 4 input bytes the buffer is 4 * 2 + 1 = 9, and the resize
    // to the returned 8 drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

// Empty text is valid and gives empty bytes. On failure the output stays empty, because it is
// cleared first and assigned only at the end.
bool b64Decode(const std::string& text, std::string* bytes)
{
    bytes->clear();
    if (text.empty())
        return true;
    if (text.size() % 4 != 0)
        return false;
    // EVP_DecodeBlock on its own skips white space around the text, so characters outside the
    // alphabet are refused before it runs.
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
                        || c == '/' || c == '=';
        if (!ok)
            return false;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0)
        return false;
    // The decoder counts 3 bytes for each group of 4 characters, padding included, so one byte is
    // taken off for each '=' at the end. For "TQ==" it returns 3, and 1 byte remains.
    size_t len = size_t(n);
    if (text.size() >= 1 && text[text.size() - 1] == '=')
        --len;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        --len;
    out.resize(len);
    *bytes = out;
    return true;
}

bool makeX25519KeyPair(std::string* privateKey, std::string* publicKey)
{
    PKeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return false;
    PKey key(raw);
    // The lengths go in as buffer sizes and come back as the sizes written, which is why they are
    // checked again after the calls.
    size_t privLen = 32, pubLen = 32;
    privateKey->assign(32, '\0');
    publicKey->assign(32, '\0');
    return EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(&(*privateKey)[0]), &privLen) == 1
           && EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(&(*publicKey)[0]), &pubLen) == 1
           && privLen == 32 && pubLen == 32;
}

// The derived length equals the salt length, so a 16-byte salt gives a 16-byte proof. An empty
// result means an empty salt, an iteration count below 1 or an OpenSSL failure.
std::string secondaryAuthProof(const std::string& password, const std::string& salt, int iterations)
{
    if (salt.empty() || iterations < 1)
        return {};
    std::string out(salt.size(), '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                          int(salt.size()), iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char*>(&out[0])) != 1)
        return {};
    return out;
}

bool decryptPassword(const std::string& ownPrivate, const std::string& peerPublic, const std::string& sealed,
                     std::string* password)
{
    password->clear();
    // The last 28 bytes are the 12-byte IV and the 16-byte tag; exactly 28 would mean an empty
    // password.
    if (ownPrivate.size() != 32 || peerPublic.size() != 32 || sealed.size() < 28)
        return false;
    PKey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(ownPrivate.data()), 32));
    PKey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(peerPublic.data()), 32));
    if (!own || !peer)
        return false;
    PKeyCtx derive(EVP_PKEY_CTX_new(own.get(), nullptr));
    std::string secret(32, '\0');
    size_t secretLen = secret.size();
    if (!derive || EVP_PKEY_derive_init(derive.get()) != 1 || EVP_PKEY_derive_set_peer(derive.get(), peer.get()) != 1
        || EVP_PKEY_derive(derive.get(), reinterpret_cast<unsigned char*>(&secret[0]), &secretLen) != 1
        || secretLen != 32)
        return false;

    // The shared secret is used directly as the HKDF key, without an extract step. Only the info
    // string separates the two outputs, so both strings must match the sender's byte for byte.
    std::string key, iv;
    if (!hkdfExpand(secret, "expand key", 32, &key) || !hkdfExpand(secret, "expand keyexpand iv", 12, &iv))
        return false;
    OPENSSL_cleanse(&secret[0], secret.size());

    // With 40 bytes in sealed, the ciphertext is bytes 0 to 11, the IV 12 to 23 and the tag 24 to
    // 39.
    const size_t textLen = sealed.size() - 28;
    const std::string ivSent = sealed.substr(textLen, 12);
    std::string tag = sealed.substr(textLen + 12, 16);
    // The IV sent must equal the derived one, so a different secret normally already fails here,
    // before any decryption.
    if (!constantTimeEquals(ivSent, iv))
        return false;

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // The extra 16 bytes keep the buffer non-empty, so &plain[0] and the write position of the
    // final call stay valid even without ciphertext.
    std::string plain(textLen + 16, '\0');
    int len = 0, total = 0;
    // The order matters: cipher first, then IV length, then key and IV, then the data. The tag has
    // to be set before EVP_DecryptFinal_ex, the call that verifies it. total keeps the byte count
    // of the update, because the final call overwrites len.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                              reinterpret_cast<const unsigned char*>(iv.data())) == 1
        && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&plain[0]), &len,
                             reinterpret_cast<const unsigned char*>(sealed.data()), int(textLen)) == 1
        && (total = len, EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, &tag[0]) == 1)
        && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&plain[0]) + total, &len) == 1;
    OPENSSL_cleanse(&key[0], key.size());
    if (!ok)
        return false;
    // Reached only after the tag has verified, so the caller never receives unverified text; on
    // the earlier returns password stays empty.
    plain.resize(size_t(total + len));
    *password = plain;
    return true;
}

// A successful result has 32 lower-case digits, two for each of the 16 digest bytes, even for
// empty text. An empty string therefore always means failure.
std::string md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr) != 1)
        return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both buffers.
// Its running time does not depend on where the contents differ.
bool constantTimeEquals(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

} // namespace sim
