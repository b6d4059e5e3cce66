#pragma once
// Passwords that the wrapper jobs send over UDP are sealed to the device: the
// device's "dev enc" text is its X25519 public key (base64). Sealing uses an
// ephemeral X25519 key, SHA-256 over the shared secret and both public keys as
// the AES-256-GCM key. Text form: base64(ephemeral public | IV | cipher | tag).

#include <string>

namespace devicelibs {

bool sealToDevice(const std::string& plain, const std::string& devEncBase64, std::string* sealed);
bool unsealOnDevice(const std::string& sealed, const std::string& devicePrivate, const std::string& devicePublic,
                    std::string* plain);

std::string base64Encode(const std::string& bytes);
bool base64Decode(const std::string& text, std::string* bytes);

} // namespace devicelibs
