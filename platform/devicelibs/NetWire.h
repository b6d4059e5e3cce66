#pragma once
// The KtNet road's wire format (version 1), shared by the client library and
// the simulated device. Documented in platform/devicelibs/WIRE.md.

#include <cstddef>
#include <cstdint>
#include <string>

#include "discovery/SearchDevRsp.h"
#include "platform/devicelibs/KtNetBlocks.h"

namespace netwire {

constexpr std::uint8_t kVersion = 1;
constexpr std::uint32_t kMaxFrame = 16u * 1024u * 1024u;
constexpr int kRequestTimeoutMs = 8000;

#pragma pack(push, 1)
// UDP datagram head, port 9010.
struct DatagramHead {
    char magic[4];           // "KTNP"
    std::uint8_t version;
    std::uint8_t kind;       // DatagramKind
    std::uint8_t deviceKind; // probe: product-family filter, 0 = all
    std::uint8_t reserved;
    std::uint32_t nonce;     // echoed by the answer
    std::uint32_t reserved2;
};
static_assert(sizeof(DatagramHead) == 16, "datagram head");

struct SearchAnswer {
    DatagramHead head;
    SearchDevRsp record;
};
static_assert(sizeof(SearchAnswer) == 648, "search answer");

// Network change without a session: the record with its password field zeroed
// and an HMAC-SHA256 (key: the password) over head and record.
struct SetNetworkRequest {
    DatagramHead head;
    NetNewDevInfoRecord record;
    std::uint8_t proof[32];
};
static_assert(sizeof(SetNetworkRequest) == 16 + 744 + 32, "network change");

struct SetNetworkAnswer {
    DatagramHead head;
    char mac[36];
    std::int32_t result;     // 1 changed, 104 bad credentials, 0 refused
};

// TCP frame head, on the device's media port.
struct FrameHead {
    char magic[4];           // "KTNF"
    std::uint8_t version;
    std::uint8_t type;       // FrameType
    std::uint16_t reserved;
    std::uint32_t op;        // Op for requests and replies
    std::uint32_t length;    // payload bytes that follow
};
static_assert(sizeof(FrameHead) == 16, "frame head");
#pragma pack(pop)

enum DatagramKind : std::uint8_t {
    kProbe = 1,
    kAnswer = 2,
    kSetNetwork = 3,
    kSetNetworkAnswer = 4,
};

enum FrameType : std::uint8_t {
    kLogin = 1,        // client: user (64 bytes) + SHA-256 proof (32 bytes)
    kRequest = 2,      // client: op + payload
    kHello = 0x80,     // device, on connect: 16-byte nonce + activated byte
    kLoginReply = 0x81,// device: int32 status (101, 104, 105, 125)
    kReply = 0x82,     // device: int32 result + payload
    kNotice = 0x83,    // device, unasked: op = message type (113: the device ends the session)
};

enum Op : std::uint32_t {
    kOpGetDevInfo = 1,
    kOpQueryParam = 2,
    kOpQueryParamEx = 3,
    kOpSetParam = 4,
    kOpSetParamEx = 5,
    kOpRemoteTest = 6,
    kOpPtz = 7,
    kOpExport = 8,
    kOpImport = 9,
    kOpUpgradeBegin = 10,
    kOpUpgradeData = 11,
    kOpUpgradeEnd = 12,
    kOpLogout = 13,
    kOpFirstPassword = 14,   // before login, only on a factory-new device
};

// Record size of the per-record parameter commands, 0 for block commands.
std::uint32_t recordSizeOf(std::uint32_t command);

DatagramHead makeHead(DatagramKind kind, std::uint32_t nonce, std::uint8_t deviceKind = 0);
bool checkHead(const DatagramHead& head, DatagramKind kind);
std::string makeFrame(FrameType type, std::uint32_t op, const std::string& payload);

// Largest payload a frame of this type (and op) may carry; a head announcing
// more is malformed. Sealed payloads carry 16 bytes more.
std::uint32_t maxPayload(std::uint8_t type, std::uint32_t op);

// Incremental parse of `buffer`: true with one frame taken off the front;
// false when more bytes are needed. `malformed` is set for a bad head.
bool takeFrame(std::string& buffer, FrameHead* head, std::string* payload, bool* malformed);

// Blocking helpers with a time-out, for the client. readFrame refuses a head
// over maxPayload() and grows the payload as its bytes arrive, so a head alone
// never makes it allocate.
bool writeAll(int fd, const std::string& bytes, int timeoutMs);
bool readFrame(int fd, FrameHead* head, std::string* payload, int timeoutMs);

std::string loginProof(const std::string& nonce, const std::string& user, const std::string& password);

// Session encryption (the login's "encrypt" byte set): both sides derive a key
// from the password and the hello nonce; every request and reply payload after
// the login is AES-256-GCM sealed, IV = direction byte (0 client->device,
// 1 device->client), 3 zero bytes, u64 counter; the frame's type and op are
// authenticated with it.
std::string sessionKey(const std::string& nonce, const std::string& user, const std::string& password);
std::string sealPayload(const std::string& key, std::uint8_t direction, std::uint64_t counter, std::uint8_t type,
                        std::uint32_t op, const std::string& plain);
bool openPayload(const std::string& key, std::uint8_t direction, std::uint64_t counter, std::uint8_t type,
                 std::uint32_t op, const std::string& sealed, std::string* plain);
void networkChangeProof(const SetNetworkRequest& request, const std::string& password, std::uint8_t out[32]);
bool constantTimeEqual(const void* a, const void* b, std::size_t size);

void putU32(std::string& out, std::uint32_t value);
bool getU32(const std::string& in, std::size_t* pos, std::uint32_t* value);

} // namespace netwire
