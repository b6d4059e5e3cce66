#pragma once
// The device side of the key exchange, written independently of the client's
// crypto so that each checks the other.
#include <string>

namespace sim {

std::string b64Encode(const std::string& bytes);
// Strict: false for anything that is not canonical padded base64.
bool b64Decode(const std::string& text, std::string* bytes);

// X25519 key pair as raw 32-byte strings; false on an OpenSSL failure.
bool makeX25519KeyPair(std::string* privateKey, std::string* publicKey);

// PBKDF2-HMAC-SHA256 of the password, output as long as the salt.
std::string secondaryAuthProof(const std::string& password, const std::string& salt, int iterations);

// Mirror of the client's password encryption: X25519(own private, peer public),
// HKDF-SHA256 expand ("expand key" -> 32-byte key, "expand key"+"expand iv" ->
// 12-byte IV), AES-256-GCM over ciphertext|IV|tag. False when the tag does not verify.
bool decryptPassword(const std::string& ownPrivate, const std::string& peerPublic,
                     const std::string& sealed, std::string* password);

// MD5 hex digest (HTTP digest authentication).
std::string md5Hex(const std::string& text);

bool constantTimeEquals(const std::string& a, const std::string& b);

} // namespace sim
