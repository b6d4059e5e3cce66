#pragma once
// Passwords that the wrapper jobs send over UDP are sealed to the device: the
// device's "dev enc" text is its X25519 public key (base64). Sealing uses an
// ephemeral X25519 key, SHA-256 over the shared secret and both public keys as
// the AES-256-GCM key. Text form: base64(ephemeral public | IV | cipher | tag).

#include <string>

namespace devicelibs {

// Seals the texts of one request to one device: one fresh ephemeral key and
// key agreement for them all (the two X25519 operations are most of the
// cost), a random IV for each text. Never shared between devices or requests.
class DeviceSealer final {
public:
    explicit DeviceSealer(const std::string& devEncBase64);
    ~DeviceSealer();
    DeviceSealer(const DeviceSealer&) = delete;
    DeviceSealer& operator=(const DeviceSealer&) = delete;

    // False when the device key is not a usable X25519 key.
    bool seal(const std::string& plain, std::string* sealed) const;

private:
    std::string m_ephemeralPublic;
    std::string m_key;   // the AES-256-GCM key; wiped at the end
};

bool sealToDevice(const std::string& plain, const std::string& devEncBase64, std::string* sealed);
bool unsealOnDevice(const std::string& sealed, const std::string& devicePrivate, const std::string& devicePublic,
                    std::string* plain);

std::string base64Encode(const std::string& bytes);
bool base64Decode(const std::string& text, std::string* bytes);

} // namespace devicelibs
