/*
 * Turns frames and datagrams into bytes and back, moves frames over a socket, and computes the
 * login, sealing and network-change cryptography. Outgoing payloads go through makeFrame() and
 * writeAll(); incoming ones through readFrame() on a socket or takeFrame() on a buffer, which
 * apply the same head checks. On an encrypted session a payload is sealed before framing and
 * opened after it. Structures and integers are copied as they lie in memory, so both ends need the
 * same byte order. Nothing here keeps state: the caller supplies key and counters.
 */
#include "platform/devicelibs/NetWire.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>

namespace netwire {

std::uint32_t recordSizeOf(std::uint32_t command)
{
    switch (command) {
    case kCmdUsers: return sizeof(UserAccountRecord);
    case kCmdMainStream:
    case kCmdSubStream:
    case kCmdMobileStream: return sizeof(StreamRecord);
    case kCmdOsd: return sizeof(OsdChannelRecord);
    default: return 0;
    }
}

DatagramHead makeHead(DatagramKind kind, std::uint32_t nonce, std::uint8_t deviceKind)
{
    // Zeroing the reserved fields matters: networkChangeProof() hashes the head's raw bytes, so
    // stray values would change the proof.
    DatagramHead head{};
    std::memcpy(head.magic, "KTNP", 4);
    head.version = kVersion;
    head.kind = kind;
    head.deviceKind = deviceKind;
    head.nonce = nonce;
    return head;
}

bool checkHead(const DatagramHead& head, DatagramKind kind)
{
    return std::memcmp(head.magic, "KTNP", 4) == 0 && head.version == kVersion && head.kind == kind;
}

std::string makeFrame(FrameType type, std::uint32_t op, const std::string& payload)
{
    FrameHead head{};
    std::memcpy(head.magic, "KTNF", 4);
    head.version = kVersion;
    head.type = type;
    head.op = op;
    head.length = std::uint32_t(payload.size());
    std::string out(reinterpret_cast<const char*>(&head), sizeof head);
    out += payload;
    return out;
}

// The limit comes from type and op alone, so it can be tested before a payload byte is stored. An
// upgrade block, for example, may hold 65536 + 16 = 65552 bytes. An unknown type gets 0: such a
// head still passes with length 0, which leaves judging the type to the caller.
std::uint32_t maxPayload(std::uint8_t type, std::uint32_t op)
{
    constexpr std::uint32_t kSealing = 16;
    constexpr std::uint32_t kSmall = 4096;
    switch (type) {
    case kHello:
    case kLoginReply:
    case kNotice:
    case kLogin:
        return kSmall;
    case kRequest:
        switch (op) {
        case kOpImport: return 40 + kNetImportDataSize + kSealing;
        case kOpUpgradeData: return 64 * 1024 + kSealing;
        case kOpSetParam:
        case kOpSetParamEx: return 1024 * 1024 + 64 + kSealing;
        default: return kSmall;
        }
    case kReply:
        switch (op) {
        case kOpExport: return 4 + kNetImportDataSize + kSealing;
        case kOpQueryParam:
        case kOpQueryParamEx: return 4 * 1024 * 1024;
        default: return 64 * 1024;
        }
    default:
        return 0;
    }
}

// Both false results leave the buffer as it was. With 20 bytes buffered and a head announcing 10,
// 26 are needed, so the same head is parsed again on the next call. After true, a following frame
// may already stand at the front, so a caller repeats until false.
bool takeFrame(std::string& buffer, FrameHead* head, std::string* payload, bool* malformed)
{
    *malformed = false;
    if (buffer.size() < sizeof(FrameHead))
        return false;
    std::memcpy(head, buffer.data(), sizeof(FrameHead));
    if (std::memcmp(head->magic, "KTNF", 4) != 0 || head->version != kVersion || head->length > kMaxFrame
        || head->length > maxPayload(head->type, head->op)) {
        *malformed = true;
        return false;
    }
    if (buffer.size() < sizeof(FrameHead) + head->length)
        return false;
    payload->assign(buffer, sizeof(FrameHead), head->length);
    buffer.erase(0, sizeof(FrameHead) + head->length);
    return true;
}

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0 because poll() takes a negative time-out as no limit.
    return left < 0 ? 0 : int(left);
}

// All pieces share one deadline, so a peer sending a byte at a time cannot stretch the wait. A
// close before `size` bytes counts as failure, and the bytes already read are gone from the
// socket.
bool readExact(int fd, char* data, std::size_t size, Clock::time_point deadline)
{
    std::size_t done = 0;
    while (done < size) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, remainingMs(deadline));
        if (ready <= 0)
            return false;
        const ssize_t n = ::recv(fd, data + done, size - done, 0);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

} // namespace

bool writeAll(int fd, const std::string& bytes, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    // The socket usually takes a frame at once: the send comes first, the
    // wait only when it is full.
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE; MSG_DONTWAIT keeps
        // the deadline valid on a blocking socket too. A false result can leave part of a frame
        // sent, after which the stream has no frame boundary to resume from.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            done += std::size_t(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd pfd{fd, POLLOUT, 0};
        if (::poll(&pfd, 1, remainingMs(deadline)) <= 0)
            return false;
    }
    return true;
}

bool readFrame(int fd, FrameHead* head, std::string* payload, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!readExact(fd, reinterpret_cast<char*>(head), sizeof(FrameHead), deadline))
        return false;
    if (std::memcmp(head->magic, "KTNF", 4) != 0 || head->version != kVersion || head->length > kMaxFrame
        || head->length > maxPayload(head->type, head->op))
        return false;
    payload->clear();
    constexpr std::size_t kStep = 64 * 1024;
    while (payload->size() < head->length) {
        const std::size_t have = payload->size();
        const std::size_t step = std::min<std::size_t>(kStep, head->length - have);
        payload->resize(have + step);
        if (!readExact(fd, &(*payload)[have], step, deadline))
            return false;
    }
    return true;
}

std::string loginProof(const std::string& nonce, const std::string& user, const std::string& password)
{
    std::string input = nonce + user + ":" + password;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    // The input holds the password in clear. Thanks to the colon it is never empty, so taking its
    // first element is valid.
    OPENSSL_cleanse(&input[0], input.size());
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string sessionKey(const std::string& nonce, const std::string& user, const std::string& password)
{
    // The fixed label keeps this HMAC's input apart from that of networkChangeProof(), which also
    // uses the password as key.
    const std::string data = "ktnet session" + nonce + user;
    unsigned char key[32];
    unsigned int length = sizeof key;
    HMAC(EVP_sha256(), password.data(), int(password.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), key, &length);
    std::string out(reinterpret_cast<const char*>(key), sizeof key);
    OPENSSL_cleanse(key, sizeof key);
    return out;
}

namespace {

// The sealed form is the ciphertext followed by a 16-byte tag: 100 bytes seal to 116, and 16 bytes
// open to an empty message. GCM requires that a key never meets the same direction and counter
// twice. `in` and `out` must be different strings, as `out` is overwritten before `in` is read.
bool gcm(bool encrypt, const std::string& key, std::uint8_t direction, std::uint64_t counter, std::uint8_t type,
         std::uint32_t op, const std::string& in, std::string* out)
{
    if (key.size() != 32 || (!encrypt && in.size() < 16))
        return false;
    unsigned char iv[12] = {direction};
    std::memcpy(iv + 4, &counter, 8);
    unsigned char aad[5] = {type};
    std::memcpy(aad + 1, &op, 4);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return false;
    const std::size_t bodySize = encrypt ? in.size() : in.size() - 16;
    out->assign(bodySize + 16, '\0');
    int len = 0, total = 0;
    auto* o = reinterpret_cast<unsigned char*>(&(*out)[0]);
    const auto* i = reinterpret_cast<const unsigned char*>(in.data());
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, iv, encrypt ? 1 : 0) == 1
        && EVP_CipherUpdate(ctx, nullptr, &len, aad, sizeof aad) == 1;
    if (ok && !encrypt)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(i + bodySize)) == 1;
    ok = ok && (bodySize == 0 || EVP_CipherUpdate(ctx, o, &len, i, int(bodySize)) == 1);
    total = bodySize == 0 ? 0 : len;
    // When opening, this step compares the tag; until it succeeds, `out` holds unverified bytes
    // that a caller must not use.
    ok = ok && EVP_CipherFinal_ex(ctx, o + total, &len) == 1;
    if (ok && encrypt)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, o + bodySize) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (ok && !encrypt)
        out->resize(bodySize);
    return ok;
}

} // namespace

std::string sealPayload(const std::string& key, std::uint8_t direction, std::uint64_t counter, std::uint8_t type,
                        std::uint32_t op, const std::string& plain)
{
    // An empty result can only mean failure, since even an empty payload seals to 16 bytes.
    std::string out;
    return gcm(true, key, direction, counter, type, op, plain, &out) ? out : std::string();
}

bool openPayload(const std::string& key, std::uint8_t direction, std::uint64_t counter, std::uint8_t type,
                 std::uint32_t op, const std::string& sealed, std::string* plain)
{
    return gcm(false, key, direction, counter, type, op, sealed, plain);
}

void networkChangeProof(const SetNetworkRequest& request, const std::string& password, std::uint8_t out[32])
{
    unsigned int length = 32;
    // Covers the 16 + 744 = 760 packed bytes before `proof`, so head and record must be final,
    // password field zeroed, before this runs.
    HMAC(EVP_sha256(), password.data(), int(password.size()), reinterpret_cast<const unsigned char*>(&request),
         sizeof(DatagramHead) + sizeof(NetNewDevInfoRecord), out, &length);
}

bool constantTimeEqual(const void* a, const void* b, std::size_t size)
{
    return CRYPTO_memcmp(a, b, size) == 0;
}

void putU32(std::string& out, std::uint32_t value)
{
    out.append(reinterpret_cast<const char*>(&value), 4);
}

bool getU32(const std::string& in, std::size_t* pos, std::uint32_t* value)
{
    // At position 6 of 10 bytes the read just fits; at 7 it fails and leaves position and value
    // alone.
    if (*pos + 4 > in.size())
        return false;
    std::memcpy(value, in.data() + *pos, 4);
    *pos += 4;
    return true;
}

} // namespace netwire
