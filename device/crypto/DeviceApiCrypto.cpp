/*
 * Protects a password in two ways and carries the binary results as Base64.
 * deriveSecondaryAuthCipher stretches it with PBKDF2 and a salt. encryptPasswordX25519 makes a
 * one-time key pair, agrees on a secret with the device's public key, expands that into an AES key
 * and IV, and seals the password with them. Output strings are cleared first and filled last, so
 * an empty cipher is how a caller sees failure.
 */
#include "device/crypto/DeviceApiCrypto.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <QByteArray>
#include <QLoggingCategory>

#include <cstdio>
#include <memory>

// OpenSSL return codes of the password encryption; off unless enabled with
// QT_LOGGING_RULES="kt.device.crypto.debug=true". Never holds key material.
Q_LOGGING_CATEGORY(lcDeviceCrypto, "kt.device.crypto", QtWarningMsg)

namespace {

struct PKeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PKeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
// Frees the whole chain, so the owner of the Base64 filter also frees the memory BIO pushed below
// it.
struct BioFree {
    void operator()(BIO* p) const { BIO_free_all(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Wipes key material when the scope ends.
struct Wipe {
    // A reference, so the guard is declared after its string and destroyed before it.
    std::string& s;
    ~Wipe()
    {
        // Unlike a plain memset, this is not optimised away just before the string is freed.
        if (!s.empty())
            OPENSSL_cleanse(&s[0], s.size());
    }
};

unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(&s[0]); }
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// One OpenSSL return code per line; nothing else of the computation is written.
bool step(int rc)
{
    qCDebug(lcDeviceCrypto) << rc;
    // OpenSSL reports failure as 0 or a negative value, so only 1 counts as success.
    return rc == 1;
}

// HKDF-SHA256 expand-only; the second derivation on the same context sees
// both infos appended, as devices expect.
bool hkdfKeyAndIv(const std::string& secret, std::string& key, std::string& iv)
{
    PKeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    if (!ctx)
        return false;
    static const char infoKey[] = "expand key";
    static const char infoIv[] = "expand iv";
    key.assign(32, '\0');
    iv.assign(12, '\0');
    size_t keyLen = key.size();
    size_t ivLen = iv.size();
    // The order matters: the key is derived from "expand key", then the IV from "expand keyexpand
    // iv". The lengths 10 and 9 leave out the terminating zeros. keyLen and ivLen go in as buffer
    // sizes and come back as bytes written.
    return step(EVP_PKEY_derive_init(ctx.get()))
           && step(EVP_PKEY_CTX_set_hkdf_mode(ctx.get(), EVP_PKEY_HKDEF_MODE_EXPAND_ONLY))
           && step(EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()))
           && step(EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), bytes(secret), int(secret.size())))
           && step(EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(infoKey), 10))
           && step(EVP_PKEY_derive(ctx.get(), bytes(key), &keyLen)) && keyLen == 32
           && step(EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(infoIv), 9))
           && step(EVP_PKEY_derive(ctx.get(), bytes(iv), &ivLen)) && ivLen == 12;
}

// Seals the text as ciphertext, then the 12-byte IV, then the 16-byte tag. An 8-byte password
// gives 8 + 12 + 16 = 36 bytes, which become 48 Base64 characters.
bool aesGcmSeal(const std::string& key, const std::string& iv, const std::string& plain, std::string& sealed)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;
    std::string text(plain.size() + 16, '\0');
    std::string tag(16, '\0');
    int len = 0, finalLen = 0;
    // The cipher is chosen first without a key, so that the IV length is set before key and IV are
    // loaded. The tag exists only after the final step.
    const bool ok = step(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr))
                    && step(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr))
                    && step(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv)))
                    && step(EVP_EncryptUpdate(ctx.get(), bytes(text), &len, bytes(plain), int(plain.size())))
                    && step(EVP_EncryptFinal_ex(ctx.get(), bytes(text) + len, &finalLen))
                    && step(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, bytes(tag)));
    if (!ok)
        return false;
    // GCM adds no padding, so this trims the 16 spare bytes.
    text.resize(size_t(len + finalLen));
    sealed = text + iv + tag;
    return true;
}

// The core shared by the public function and the test seam.
void encryptWith(EVP_PKEY* own, const std::string& password, const std::string& deviceKey,
                 std::string& ownPublicKey, std::string& cipher)
{
    ownPublicKey.clear();
    cipher.clear();
    std::string rawPublic(32, '\0');
    size_t publicLen = rawPublic.size();
    if (!step(EVP_PKEY_get_raw_public_key(own, bytes(rawPublic), &publicLen)) || publicLen != 32)
        return;

    // The device key must decode to at least 32 bytes; only those 32 are used.
    const std::string peerRaw = base64Decode(deviceKey.data(), int(deviceKey.size()));
    if (peerRaw.size() < 32)
        return;
    PKey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerRaw), 32));
    if (!peer)
        return;

    PKeyCtx derive(EVP_PKEY_CTX_new(own, nullptr));
    std::string secret(32, '\0');
    Wipe wipeSecret{secret};
    size_t secretLen = secret.size();
    // Both sides reach the same 32 bytes, each from its own private key and the other's public
    // key.
    if (!derive || !step(EVP_PKEY_derive_init(derive.get())) || !step(EVP_PKEY_derive_set_peer(derive.get(), peer.get()))
        || !step(EVP_PKEY_derive(derive.get(), bytes(secret), &secretLen)) || secretLen != 32)
        return;

    std::string key, iv, sealed;
    // Set up while the key is still empty; the guard wipes whatever the string holds when the
    // scope ends.
    Wipe wipeKey{key};
    if (!hkdfKeyAndIv(secret, key, iv) || !aesGcmSeal(key, iv, password, sealed))
        return;
    // The device needs this public key to reach the same secret. It is set only once sealing has
    // succeeded, so the two outputs are filled together.
    ownPublicKey = base64Encode(bytes(rawPublic), int(rawPublic.size()));
    cipher = base64Encode(bytes(sealed), int(sealed.size()));
}

} // namespace

std::string base64Encode(const unsigned char* data, int length)
{
    if (!data) {
        std::printf("Wrong buffer\n");
        return {};
    }
    if (length <= 0)
        return {};
    Bio b64(BIO_new(BIO_f_base64()));
    BIO* sink = BIO_new(BIO_s_mem());
    if (!b64 || !sink) {
        // Not yet pushed, so the filter does not own it and it must be freed by hand.
        BIO_free(sink);
        return {};
    }
    // Keeps the output on one line; OpenSSL otherwise breaks it every 64 characters.
    BIO_set_flags(b64.get(), BIO_FLAGS_BASE64_NO_NL);
    BIO_push(b64.get(), sink);
    // The flush writes the last, padded group; without it, a length that is not a multiple of 3
    // would lose its tail.
    if (BIO_write(b64.get(), data, length) != length || BIO_flush(b64.get()) != 1)
        return {};
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(b64.get(), &mem);
    // Copied, because the buffer is freed with the chain on return.
    return mem ? std::string(mem->data, mem->length) : std::string();
}

std::string base64Decode(const char* text, int length)
{
    if (!text) {
        std::printf("Wrong src\n");
        return {};
    }
    if (length <= 0)
        return {};
    Bio b64(BIO_new(BIO_f_base64()));
    BIO* source = BIO_new_mem_buf(text, length);
    if (!b64 || !source) {
        BIO_free(source);
        return {};
    }
    BIO_set_flags(b64.get(), BIO_FLAGS_BASE64_NO_NL);
    BIO_push(b64.get(), source);
    // Decoded data is shorter than its text, so this is room enough; the resize below cuts it to
    // what was read.
    std::string out(size_t(length), '\0');
    const int n = BIO_read(b64.get(), &out[0], length);
    if (n <= 0)
        return {};
    out.resize(size_t(n));
    return out;
}

// Every path returns true; success shows in a filled cipher.
bool deriveSecondaryAuthCipher(const std::string& password, const std::string& salt, std::string& cipher,
                               int iterations)
{
    cipher.clear();
    // Checked before any decoding or hashing, since the iteration count sets the cost of the
    // derivation.
    if (iterations < kMinProofIterations || iterations > kMaxProofIterations || salt.size() > size_t(kMaxProofSaltText))
        return true;
    const std::string rawSalt = base64Decode(salt.data(), int(salt.size()));
    if (rawSalt.empty() || rawSalt.size() > size_t(kMaxProofSaltBytes))
        return true;
    // The password ends at its first zero byte; without one, find gives npos and substr takes it
    // all.
    std::string pw = password.substr(0, password.find('\0'));
    Wipe wipePassword{pw};
    // The derived key is as long as the decoded salt: 16 salt bytes give 16 key bytes, or 24
    // Base64 characters.
    std::string key(rawSalt.size(), '\0');
    Wipe wipeKey{key};
    if (PKCS5_PBKDF2_HMAC(pw.data(), int(pw.size()), bytes(rawSalt), int(rawSalt.size()), iterations, EVP_sha256(),
                          int(key.size()), bytes(key))
        != 1)
        return true;
    cipher = base64Encode(bytes(key), int(key.size()));
    return true;
}

// Each call makes a new key pair, so the AES key and IV derived from it are new too, even for the
// same password and device.
void encryptPasswordX25519(const std::string& password, const std::string& deviceKey, std::string& ownPublicKey,
                           std::string& cipher)
{
    ownPublicKey.clear();
    cipher.clear();
    PKeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    if (!ctx || !step(EVP_PKEY_keygen_init(ctx.get())))
        return;
    // X25519 keys are always 32 bytes; a bounded number of attempts keeps a
    // broken provider from looping for ever.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EVP_PKEY* raw = nullptr;
        if (!step(EVP_PKEY_keygen(ctx.get(), &raw)))
            return;
        PKey own(raw);
        // A null buffer asks for the length only. Just a wrong length leads to another attempt; a
        // failure inside encryptWith does not.
        size_t pubLen = 0, privLen = 0;
        if (EVP_PKEY_get_raw_public_key(own.get(), nullptr, &pubLen) == 1
            && EVP_PKEY_get_raw_private_key(own.get(), nullptr, &privLen) == 1 && pubLen == 32 && privLen == 32) {
            std::string pw = password.substr(0, password.find('\0'));
            Wipe wipePassword{pw};
            encryptWith(own.get(), pw, deviceKey, ownPublicKey, cipher);
            return;
        }
    }
}

// Converts to UTF-8 and wipes the temporary copy. The returned string still holds the password,
// and wiping it is up to the caller.
std::string deviceApiPasswordBytes(const QString& password)
{
    QByteArray utf8 = password.toUtf8();
    std::string bytes(utf8.constData()); // up to the first zero byte
    if (!utf8.isEmpty())
        OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
    return bytes;
}

namespace DeviceApiCryptoDetail {

// Runs the same core with a given private key. Nothing in it is random, so equal inputs give equal
// outputs.
void encryptWithPrivateKey(const std::string& privateKey, const std::string& password,
                           const std::string& deviceKey, std::string& ownPublicKey, std::string& cipher)
{
    ownPublicKey.clear();
    cipher.clear();
    // A key of another size leaves both outputs empty.
    if (privateKey.size() != 32)
        return;
    PKey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(privateKey), 32));
    if (own)
        encryptWith(own.get(), password.substr(0, password.find('\0')), deviceKey, ownPublicKey, cipher);
}

} // namespace DeviceApiCryptoDetail
