#pragma once
// Crypto of the device HTTP JSON interface: base64, the PBKDF2 proof of the
// login password ("base_secondary_authentication") and the X25519 + HKDF-SHA256
// + AES-256-GCM encryption of a new password ("base_enc_password").
// Pure functions, no state; safe on any number of threads. A failure of any
// step gives empty outputs, which callers treat as a failed step.
#include <QString>

#include <string>

// Base64 text (standard alphabet, "=" padding, one line) of length bytes;
// empty for null data or a negative length.
std::string base64Encode(const unsigned char* data, int length);
// The bytes that the first length characters decode to; empty or short for
// text that is not base64.
std::string base64Decode(const char* text, int length);

// The device sets the cost of the proof (iterations, and the salt length
// that is also the output length). Devices issue 16- or 32-byte salts and
// iteration counts in the thousands; these bounds leave a wide margin and
// keep the worst proof to a fraction of a second. Anything else is refused
// as a failed key exchange.
constexpr int kMinProofIterations = 1;
constexpr int kMaxProofIterations = 100000;
constexpr int kMaxProofSaltBytes = 64;
constexpr int kMaxProofSaltText = (kMaxProofSaltBytes + 2) / 3 * 4;

// cipher := base64 of PBKDF2-HMAC-SHA256(password, base64Decode(salt), iterations)
// with as many output bytes as the salt. Empty cipher for an empty or
// undecodable salt, a salt text over kMaxProofSaltText characters or one
// decoding to more than kMaxProofSaltBytes, an iteration count outside
// kMinProofIterations..kMaxProofIterations, or an OpenSSL failure. Returns
// true (callers do not consult it). CPU-bound: never call it on the GUI thread.
bool deriveSecondaryAuthCipher(const std::string& password, const std::string& salt, std::string& cipher,
                               int iterations);

// Encrypts password for the device whose base64 raw X25519 public key is
// deviceKey (the key text without its leading character). ownPublicKey :=
// base64 of a fresh raw public key; cipher := base64 of ciphertext|IV|tag.
// Both outputs are empty when the device key does not decode to at least 32
// bytes or an OpenSSL step fails.
void encryptPasswordX25519(const std::string& password, const std::string& deviceKey, std::string& ownPublicKey,
                           std::string& cipher);

// The password bytes the device interface uses: UTF-8, as every login sends
// them, up to the first zero byte.
std::string deviceApiPasswordBytes(const QString& password);

namespace DeviceApiCryptoDetail {
// encryptPasswordX25519 with a given 32-byte raw private key instead of a fresh
// one (known-answer tests).
void encryptWithPrivateKey(const std::string& privateKey, const std::string& password,
                           const std::string& deviceKey, std::string& ownPublicKey, std::string& cipher);
} // namespace DeviceApiCryptoDetail
