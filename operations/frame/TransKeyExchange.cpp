/*
 * Fetches key entries from the device and turns a password into the JSON objects that later
 * requests carry. request has to run first: it replaces the stored entries, and both builders then
 * pick one by its position in the list of types asked for. The builders write *out only on
 * success, and an index without an entry yields an empty key, which makes them return false.
 */
#include "operations/frame/TransKeyExchange.h"

#include "device/crypto/DeviceApiCrypto.h"
#include "device/json/JsonRead.h"
#include "operations/frame/TaskWebClient.h"

namespace {

// Lives as long as the program because entry() hands out a reference to it.
const TransKeyEntry kNoEntry{};

// A member read by the key entries: missing gives the default, another type
// fails the step.
bool readText(const Json::Value& entry, const char* key, std::string* out)
{
    const Json::Value& v = JsonRead::member(entry, key);
    if (v.isNull())
        return true;
    if (!v.isString())
        return false;
    *out = v.asString();
    return true;
}

bool readInt(const Json::Value& entry, const char* key, int* out)
{
    const Json::Value& v = JsonRead::member(entry, key);
    return v.isNull() || JsonRead::readInt(v, out);
}

} // namespace

std::string TransKeyExchange::requestBody(const std::vector<KeyType>& types)
{
    Json::Value list(Json::arrayValue);
    // The order of types is kept, since the reply is matched to it by position alone. A caller
    // that asks for the salt first finds it at index 0.
    for (KeyType t : types)
        list.append(t == KeyType::Salt ? "base_salt" : "base_x_public");
    Json::Value body(Json::objectValue);
    body["data"]["type"] = list;
    return taskJsonBody(body);
}

bool TransKeyExchange::request(TaskWebClient& client, const std::vector<KeyType>& types)
{
    m_entries.clear();
    const TaskWebReply reply = client.post("/API/Maintenance/TransKey/Get", requestBody(types));
    if (!reply.transportOk())
        return false;
    const Json::Value& data = JsonRead::member(reply.root, "data");
    if (!data.isNull() && !data.isObject())
        return false;
    const Json::Value& list = JsonRead::member(data, "Key_lists");
    // A reply without the list still counts as success, with no entries; the lack shows only when
    // a builder finds no key.
    if (list.isNull())
        return true;
    if (!list.isArray())
        return false;
    // Stops at the shorter list. With two types asked and three items sent, the third is ignored;
    // with one item sent, index 1 has no entry.
    for (Json::ArrayIndex i = 0; i < list.size() && i < types.size(); ++i) {
        const Json::Value& item = list[i];
        if (!item.isObject())
            return false;
        TransKeyEntry e;
        // One member of the wrong type fails the whole request, while entries read before it stay
        // in m_entries, so check the result before using any.
        if (!readText(item, "key", &e.key) || !readInt(item, "iter", &e.iterations) || !readInt(item, "seq", &e.seq))
            return false;
        m_entries.push_back(std::move(e));
    }
    return true;
}

const TransKeyEntry& TransKeyExchange::entry(std::size_t index) const
{
    return index < m_entries.size() ? m_entries[index] : kNoEntry;
}

bool TransKeyExchange::secondaryAuthentication(std::size_t index, const QString& password, Json::Value* out) const
{
    const TransKeyEntry& e = entry(index);
    if (e.key.empty())
        return false;
    std::string cipher;
    deriveSecondaryAuthCipher(deviceApiPasswordBytes(password), e.key, cipher, e.iterations);
    if (cipher.empty())
        return false;
    Json::Value auth(Json::objectValue);
    auth["cipher"] = cipher;
    // The number goes back just as it came with the key.
    auth["seq"] = e.seq;
    *out = auth;
    return true;
}

bool TransKeyExchange::encryptedPassword(std::size_t index, const QString& newPassword, Json::Value* out) const
{
    const TransKeyEntry& e = entry(index);
    // The key text starts with one character that is not part of the key.
    if (e.key.size() < 2)
        return false;
    std::string ownKey, cipher;
    // The device's key loses its first character here, and both results gain a leading "0" below:
    // a key text "0abc" is used as "abc", and a cipher "xyz" is sent as "0xyz".
    encryptPasswordX25519(deviceApiPasswordBytes(newPassword), e.key.substr(1), ownKey, cipher);
    if (ownKey.empty() || cipher.empty())
        return false;
    Json::Value enc(Json::objectValue);
    enc["seq"] = e.seq;
    enc["cipher"] = "0" + cipher;
    enc["peer_key"] = "0" + ownKey;
    *out = enc;
    return true;
}
