#pragma once
// KtNet: device search, sessions and parameter commands of the device network
// library. This is the project's own stand-in; it speaks the small protocol
// described in platform/devicelibs/WIRE.md to the device (or the simulator).
//
// Request records that carry pointers are typed structs here; the blocks whose
// bytes the tool reads or writes are in KtNetBlocks.h.
//
// Threads: every callback runs on a thread of the library, never inside the call
// that started the work. Stop calls are idempotent; once one returns, no further
// callback of what it stopped runs. Calls that the tool expects to deliver data
// "before they return" (parameter queries, export) run their record callbacks on
// the calling thread, while the call is still in progress.

#include <cstdint>

#include "platform/devicelibs/KtNetBlocks.h"

struct SearchDevRsp;   // the 632-byte search record, discovery/SearchDevRsp.h

using KtNetHandle = std::uint32_t;   // 0 = none

// --- callbacks --------------------------------------------------------------
// A null record ends a search round. Returns 1 when it took the result.
using KtNetSearchCallback = int (*)(const SearchDevRsp* record, void* user);
// Session status codes: 101 connected, 2/3 closed, 103..109, 112, 125, 156.
using KtNetStatusCallback = void (*)(std::uint32_t code, void* user);
using KtNetMessageCallback = void (*)(std::uint16_t type, std::uint32_t arg1, std::uint32_t arg2, void* user);
// Per-record callbacks of the parameter queries.
using KtNetHeaderCallback = void (*)(const void* header, void* user);
using KtNetRecordCallback = void (*)(const void* record, void* user);
using KtNetRemoteTestCallback = void (*)(std::uint32_t command, std::uint32_t result, std::uint32_t reserved, void* user);
// Upgrade progress: 394 with the percent as `progress`, then one final code
// (391 done, 390 failed/disconnected, 392, 393, 395, 396 refused by the device).
using KtNetUpgradeCallback = void (*)(std::int32_t code, const void* progress, void* user);
// Export data: a 40-byte head followed by `length` configuration bytes.
using KtNetExportCallback = void (*)(const char* data, std::uint32_t length, void* user);
// First-password save result: 101 saved, 104 refused, 3 no answer.
using KtNetSavePasswordCallback = void (*)(std::int32_t code, void* user);

// Status codes the library reports.
enum KtNetStatus : std::uint32_t {
    kNetStatusDisconnected = 2,
    kNetStatusClosed = 3,
    kNetStatusConnected = 101,
    kNetStatusBadInput = 103,
    kNetStatusBadPassword = 104,
    kNetStatusLocked = 105,
    kNetStatusNoAnswer = 106,
    kNetStatusTooManySessions = 107,
    kNetStatusProtocol = 108,
    kNetStatusRefused = 109,
    kNetStatusForcedClose = 112,
    kNetStatusNotActivated = 125,
};
constexpr std::uint16_t kNetMessageForcedLogout = 113;

// --- request records ---------------------------------------------------------
struct NetSearchBlock {
    KtNetSearchCallback callback = nullptr;
    void* user = nullptr;
    std::uint8_t deviceKind = 0;   // product-family filter, 0 = every device
};

struct NetP2PSearchBlock {
    KtNetSearchCallback callback = nullptr;
    void* user = nullptr;
    std::uint8_t deviceKind = 0;
    char startIp[16] = {};
    char endIp[16] = {};
};

struct NetConnectRecord {
    const char* ip = nullptr;
    std::int32_t port = 0;                   // media port
    const char* user = nullptr;
    const char* password = nullptr;
    void* userData = nullptr;
    KtNetMessageCallback messageCallback = nullptr;
    KtNetStatusCallback statusCallback = nullptr;
    std::uint8_t deviceKind = 0;
};

// KtNetQueryParam: per-record delivery (users 0x1f9, streams, OSD).
struct NetQueryParamRequest {
    std::uint32_t command = 0;
    const void* selection = nullptr;        // ChannelSelection, or null
    std::uint32_t headerSize = 0;
    KtNetHeaderCallback headerCallback = nullptr;
    std::uint32_t recordSize = 0;
    KtNetRecordCallback recordCallback = nullptr;
    void* user = nullptr;
};

// KtNetQueryParamEx: one block filled in place (time 0x20c, version 0x1f6).
struct NetQueryParamExRequest {
    std::uint32_t command = 0;
    std::uint32_t subCommand = 0;
    void* block = nullptr;                  // first word: the block's own size
    std::uint32_t blockSize = 0;
};

// KtNetSetParam: either one block (restore, time) or an array of records
// (users, streams, OSD) whose record size follows from the command.
struct NetSetParamRequest {
    std::uint32_t command = 0;
    const void* block = nullptr;
    const void* records = nullptr;
    std::uint32_t recordCount = 0;
};

// KtNetSetParamEx: {command, sub-command, data, size, 0, 0, 1}.
struct NetSetParamExRequest {
    std::uint32_t command = 0;
    std::uint32_t subCommand = 0;
    const void* block = nullptr;
    std::uint32_t blockSize = 0;
    std::uint32_t flag = 1;
};

struct NetRemoteTestRequest {
    std::uint32_t command = 0;              // 0x12f reboot
    void* user = nullptr;
    KtNetRemoteTestCallback callback = nullptr;
};

struct KtNetRemoteUpgradeParam {
    const char* fileName = nullptr;         // UTF-8 path; the library reads the file
    KtNetUpgradeCallback callback = nullptr;
    void* user = nullptr;
    std::int32_t fileType = 3;              // 3, or 7 with capability flag 40
};

struct KtNetRemoteUpgradeParamEx {
    const char* fileName = nullptr;         // for the device's log only
    KtNetUpgradeCallback callback = nullptr;
    void* user = nullptr;
    std::int32_t fileType = 3;
    std::uint32_t bufferLength = 0;
    const unsigned char* buffer = nullptr;  // must stay valid until the final code
};

struct NetExportHeader {
    void* user = nullptr;
    KtNetExportCallback callback = nullptr;
};

struct NetSavePasswordRequest {
    const char* ip = nullptr;
    std::uint32_t port = 0;                 // media port of the device
    void* user = nullptr;
    KtNetSavePasswordCallback callback = nullptr;
    const NetSavePasswordBlock* block = nullptr;
    std::uint32_t blockSize = 0;            // 516
};

// --- operations --------------------------------------------------------------
void KtNetInit();
void KtNetSetEncryption(int enable);
void KtNetRelease();

// Starts one LAN search round; results, then one null record, on a library
// thread. Returns 1 when the probe went out, 0 otherwise (the round still ends).
int KtNetSearchDev(const NetSearchBlock* block);
// Address-range search: every address from startIp to endIp is asked directly.
int KtNetSearchDevPoint2Point(const NetP2PSearchBlock* block);

// Session: returns a handle at once (0 = refused); the outcome arrives on the
// status callback (101, or a failure code).
KtNetHandle KtNetConnectionStartEx(const NetConnectRecord* record);
void KtNetConnectionStop(KtNetHandle* handle);

// Blocking calls on an open session; non-zero = success unless noted.
int KtNetGetDevInfo(KtNetHandle handle, void* buffer, int size);
int KtNetQueryParam(KtNetHandle handle, const NetQueryParamRequest* request);
int KtNetQueryParamEx(KtNetHandle handle, const NetQueryParamExRequest* request);
int KtNetSetParam(KtNetHandle handle, const NetSetParamRequest* request);     // 1 = stored
int KtNetSetParamEx(KtNetHandle handle, const NetSetParamExRequest* request);
int KtNetPTZControl(KtNetHandle handle, std::uint32_t command, const NetPtzBlock* block);
int KtNetRemoteTest(KtNetHandle handle, const NetRemoteTestRequest* request);
// Delivers the configuration through the callback before it returns.
int KtNetExportBackupNew(KtNetHandle handle, const NetExportHeader* header);
int KtNetRemoteParamImportNew(KtNetHandle handle, const NetImportBlock* block); // 1 = taken

KtNetHandle KtNetStartRemoteUpgrade(KtNetHandle handle, const KtNetRemoteUpgradeParam* param);
KtNetHandle KtNetStartRemoteUpgradeEx(KtNetHandle handle, const KtNetRemoteUpgradeParamEx* param);
void KtNetStopRemoteUpgrade(KtNetHandle* upgradeHandle);

// Without a session: the device is addressed by the record's MAC and current
// address and checks the credentials itself.
int KtNetSetNewDevInfoEx(const NetNewDevInfoRecord* record);
// Why the last KtNetSetNewDevInfoEx of the calling thread failed: 0 after a
// success, kNetStatusBadPassword (wrong user or password), kNetStatusNoAnswer
// (no device answered in time), kNetStatusRefused (the device said no) or
// kNetStatusBadInput (no record).
std::uint32_t KtNetGetLastError();
// First password of a factory-new device; result on the callback.
KtNetHandle KtNetStartSavePassword(const NetSavePasswordRequest* request);
