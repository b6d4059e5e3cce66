/*
 * Seals short texts to a device's X25519 public key and opens them again with the matching private
 * key. The sealer makes a one-time key pair, agrees on a secret with the device key and hashes it
 * into an AES-256-GCM key; the opening side repeats the agreement from the public key at the front
 * of the message and must reach the same hash. Key generation and import run on contexts kept per
 * thread, which rest on algorithms fetched once per process. Base64 wraps the binary form in both
 * directions.
 */
#include "platform/devicelibs/WrapperSeal.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace devicelibs {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using CCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Algorithms fetched once, and per-thread key contexts: OpenSSL 3.0 looks an
// algorithm up under process-wide locks on every implicit use, and a thousand
// devices sealed on thirty threads at once spent most of their time there.
// Set once the process has begun to exit: OpenSSL's own clean-up may run
// before a thread still joined later frees its contexts, which then stay.
std::atomic<bool> g_exiting{false};

// The member initialisers run before the constructor body, which is what puts the fetches ahead of
// the atexit call. A failed fetch leaves a null pointer, so users of gcm test it first.
struct Fetched {
    EVP_CIPHER* gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    // Registered after OpenSSL's own exit handler (the fetches above start
    // OpenSSL), so it runs before it.
    Fetched() { std::atexit([] { g_exiting = true; }); }
};

const Fetched& fetched()
{
    // The language makes this initialisation run once even when several threads arrive together.
    static const Fetched f;   // never freed: used up to the process's end
    return f;
}

// Where the contexts of threads that end after OpenSSL's clean-up go: they
// are never freed, and a list that lives to the end keeps them reachable.
void keepToTheEnd(PCtx& context)
{
    // Threads may end at the same time, so the list needs its lock. It is allocated and never
    // deleted, because a static vector would be destroyed during exit while late threads still add
    // to it.
    static std::mutex mutex;
    static auto* const kept = new std::vector<EVP_PKEY_CTX*>;
    std::lock_guard<std::mutex> lock(mutex);
    kept->push_back(context.release());
}

// One thread's prepared X25519 contexts. Members are initialised in the order they are declared,
// so started has to stay first and ok, which uses both contexts, last.
struct ThreadKeyContexts {
    const bool started = fetched().gcm != nullptr;   // OpenSSL and the exit flag first
    PCtx keygen{EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr), &EVP_PKEY_CTX_free};
    PCtx fromData{EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr), &EVP_PKEY_CTX_free};
    bool ok = keygen && fromData && EVP_PKEY_keygen_init(keygen.get()) == 1
        && EVP_PKEY_fromdata_init(fromData.get()) == 1;
    ~ThreadKeyContexts()
    {
        // Releasing the pointers here leaves both members null, so their own destructors, which
        // run after this body, free nothing. On a normal thread end the branch is skipped and they
        // free the contexts.
        if (g_exiting) {
            keepToTheEnd(keygen);
            keepToTheEnd(fromData);
        }
    }
};

ThreadKeyContexts& keyContexts()
{
    // An OpenSSL context must not be used by two threads at once; a copy per thread needs no lock
    // and repeats the set-up once per thread, not once per key.
    thread_local ThreadKeyContexts contexts;
    return contexts;
}

// An X25519 public key from its 32 raw bytes.
PKey publicKey(const std::string& raw)
{
    ThreadKeyContexts& contexts = keyContexts();
    if (!contexts.ok || raw.size() != 32)
        return PKey(nullptr, &EVP_PKEY_free);
    // The parameter constructor takes a non-const pointer, so it gets a local copy that lives
    // until the import is done.
    std::string bytes = raw;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, &bytes[0], bytes.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(contexts.fromData.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        key = nullptr;
    return PKey(key, &EVP_PKEY_free);
}

// X25519 agreement between our private key and the peer's public one. Both ends get the same 32
// bytes, since each combines its own private half with the other's public half. Fails when the
// peer key is not 32 bytes long.
bool shared(EVP_PKEY* own, const std::string& peerPublic, std::string* secret)
{
    PKey peer = publicKey(peerPublic);
    if (!peer)
        return false;
    PCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr), &EVP_PKEY_CTX_free);
    size_t len = 32;
    secret->assign(32, '\0');
    return ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1
        && EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(&(*secret)[0]), &len) == 1 && len == 32;
}

// Hashes the secret, the one-time public key and the device public key, in that order. Both sides
// must join them identically: a changed order or a different device key gives another AES key, and
// opening then fails at the tag.
std::string sealKey(const std::string& secret, const std::string& ephemeralPublic, const std::string& devicePublic)
{
    std::string input = secret + ephemeralPublic + devicePublic;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int length = sizeof digest;
    EVP_Digest(input.data(), input.size(), digest, &length, fetched().sha256, nullptr);
    // The joined input holds a copy of the secret, so it is wiped before its memory is released.
    OPENSSL_cleanse(&input[0], input.size());
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

} // namespace

std::string base64Encode(const std::string& bytes)
{
    // EVP_EncodeBlock also writes a closing NUL, hence the extra byte: 32 bytes need 4 * 11 + 1 =
    // 45, and the resize then leaves the 44 characters it reports.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(n < 0 ? 0 : n));
    return out;
}

bool base64Decode(const std::string& text, std::string* bytes)
{
    // Rejecting empty text here also makes the look at the last two characters below valid.
    if (text.empty() || text.size() % 4 != 0)
        return false;
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0)
        return false;
    std::size_t size = std::size_t(n);
    // EVP_DecodeBlock counts padding as zero bytes. For 44 characters ending in one '=' it reports
    // 33, and 32 are kept.
    if (text[text.size() - 1] == '=')
        --size;
    if (text[text.size() - 2] == '=')
        --size;
    out.resize(size);
    *bytes = out;
    return true;
}

DeviceSealer::DeviceSealer(const std::string& devEncBase64)
{
    std::string devicePublic;
    // On this and the later early returns m_key stays empty, which is how seal() learns that the
    // set-up failed.
    if (!base64Decode(devEncBase64, &devicePublic) || devicePublic.size() != 32)
        return;
    ThreadKeyContexts& contexts = keyContexts();
    EVP_PKEY* raw = nullptr;
    if (!contexts.ok || EVP_PKEY_keygen(contexts.keygen.get(), &raw) != 1)
        return;
    PKey own(raw, &EVP_PKEY_free);
    std::string ownPublic(32, '\0');
    size_t len = 32;
    if (EVP_PKEY_get_raw_public_key(own.get(), reinterpret_cast<unsigned char*>(&ownPublic[0]), &len) != 1)
        return;
    std::string secret;
    if (!shared(own.get(), devicePublic, &secret))
        return;
    m_key = sealKey(secret, ownPublic, devicePublic);
    OPENSSL_cleanse(&secret[0], secret.size());
    m_ephemeralPublic = ownPublic;
}

DeviceSealer::~DeviceSealer()
{
    if (!m_key.empty())
        OPENSSL_cleanse(&m_key[0], m_key.size());
}

bool DeviceSealer::seal(const std::string& plain, std::string* sealed) const
{
    if (m_key.size() != 32 || !fetched().gcm)
        return false;
    // The texts of one sealer share a key, and GCM loses its protection when an IV repeats under
    // the same key, so each text draws a new one.
    unsigned char iv[12];
    if (RAND_bytes(iv, sizeof iv) != 1)
        return false;
    CCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // GCM output is as long as its input; the 16 spare bytes also keep the buffer non-empty for an
    // empty text.
    std::string cipher(plain.size() + 16, '\0');
    int outLen = 0, total = 0;
    unsigned char tag[16];
    const bool ok = ctx
        && EVP_EncryptInit_ex2(ctx.get(), fetched().gcm, reinterpret_cast<const unsigned char*>(m_key.data()), iv, nullptr) == 1
        && EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&cipher[0]), &outLen,
                             reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size())) == 1
        && (total = outLen, EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&cipher[0]) + total, &outLen) == 1)
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
    if (!ok)
        return false;
    // Five plain bytes make 32 + 12 + 5 + 16 = 65 bytes, or 88 characters of base64.
    cipher.resize(std::size_t(total + outLen));
    *sealed = base64Encode(m_ephemeralPublic + std::string(reinterpret_cast<char*>(iv), 12) + cipher
                           + std::string(reinterpret_cast<char*>(tag), 16));
    return true;
}

bool sealToDevice(const std::string& plain, const std::string& devEncBase64, std::string* sealed)
{
    const DeviceSealer sealer(devEncBase64);
    return sealer.seal(plain, sealed);
}

bool unsealOnDevice(const std::string& sealed, const std::string& devicePrivate, const std::string& devicePublic,
                    std::string* plain)
{
    std::string bytes;
    // Sixty bytes is a sealed empty text; anything shorter would break the substr offsets below.
    if (!base64Decode(sealed, &bytes) || bytes.size() < 32 + 12 + 16)
        return false;
    PKey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(devicePrivate.data()), devicePrivate.size()),
             &EVP_PKEY_free);
    if (!own)
        return false;
    const std::string peerPublic = bytes.substr(0, 32);
    std::string secret;
    if (!shared(own.get(), peerPublic, &secret))
        return false;
    std::string key = sealKey(secret, peerPublic, devicePublic);
    OPENSSL_cleanse(&secret[0], secret.size());
    const std::string iv = bytes.substr(32, 12);
    const std::string cipher = bytes.substr(44, bytes.size() - 44 - 16);
    std::string tag = bytes.substr(bytes.size() - 16);
    CCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::string out(cipher.size() + 16, '\0');
    int outLen = 0, total = 0;
    // The tag has to be set before the final step, which compares it with the one computed over
    // the cipher text.
    const bool ok = ctx && fetched().gcm
        && EVP_DecryptInit_ex2(ctx.get(), fetched().gcm, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(iv.data()), nullptr) == 1
        && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &outLen,
                             reinterpret_cast<const unsigned char*>(cipher.data()), int(cipher.size())) == 1
        && (total = outLen, EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, &tag[0]) == 1)
        && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]) + total, &outLen) == 1;
    OPENSSL_cleanse(&key[0], key.size());
    if (!ok)
        return false;
    // Reached after the tag has matched, so *plain is left untouched by altered input or a wrong
    // key.
    out.resize(std::size_t(total + outLen));
    *plain = out;
    return true;
}

} // namespace devicelibs
