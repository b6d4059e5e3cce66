#pragma once
// The key exchange before an authenticated write ("/API/Maintenance/TransKey/Get")
// and the two proof objects built from its entries: the secondary
// authentication (PBKDF2 proof of the login password over the device's salt)
// and the encrypted password (X25519 + HKDF + AES-GCM to the device's key).
// One exchange serves one write; nothing is kept.
#include <json/json.h>

#include <QString>

#include <string>
#include <vector>

class TaskWebClient;

// One entry of "data"."Key_lists", read by position.
struct TransKeyEntry
{
    std::string key;
    int iterations = 0;
    int seq = 0;
};

class TransKeyExchange final
{
public:
    enum class KeyType { Salt, PublicKey };

    // POSTs {"data":{"type":[...]}} with the types in the given order.
    // False when the step fails the transport test, or when the reply holds
    // a member of another type than a key entry has (a failed step).
    bool request(TaskWebClient& client, const std::vector<KeyType>& types);

    // The entry that answers the i-th requested type; an absent entry reads
    // as empty key and seq 0.
    const TransKeyEntry& entry(std::size_t index) const;

    // {"cipher":proof,"seq":n} from the salt entry at index, over password.
    // False (nothing built) when the device gave no usable salt: the write
    // would carry no proof at all.
    bool secondaryAuthentication(std::size_t index, const QString& password, Json::Value* out) const;

    // {"seq":n,"cipher":"0"+cipher,"peer_key":"0"+own key} sealing newPassword
    // to the public-key entry at index. False when the device's key is empty
    // or too short to be a key.
    bool encryptedPassword(std::size_t index, const QString& newPassword, Json::Value* out) const;

    static std::string requestBody(const std::vector<KeyType>& types);

private:
    std::vector<TransKeyEntry> m_entries;
};
