#pragma once
// KtOnvifs: ONVIF search (WS-Discovery) and the network parameters of the ONVIF
// device service, SOAP with a WS-Security UsernameToken digest. Project stand-in.
// Callbacks run on library threads; stop calls are idempotent and no callback of
// the stopped work runs after they return.

#include <cstdint>

#include "platform/devicelibs/KtNet.h"

using KtOnvifHandle = std::uint32_t;   // 0 = none

struct OnvifConnectRecord {
    const char* ip = nullptr;
    std::int32_t port = 0;                  // web (ONVIF service) port
    const char* user = nullptr;
    const char* password = nullptr;
    void* userData = nullptr;
    KtNetStatusCallback statusCallback = nullptr;   // 101 or a failure code
};

// KtOnvifQueryParamEx: {0x1ff, 0, block, 460}.
struct OnvifParamRequest {
    std::uint32_t command = 0;
    std::uint32_t subCommand = 0;
    void* block = nullptr;
    std::uint32_t blockSize = 0;
};

// KtOnvifSetParam: {0x1ff, block}.
struct OnvifParamWrite {
    std::uint32_t command = 0;
    const void* block = nullptr;
};

void KtOnvifInit();
// (probe repeats, seconds a round listens, seconds a device request may take);
// true when the values were taken.
bool KtOnvifSetSearchTimeout(int probeRepeats, int roundSeconds, int requestSeconds);
void KtOnvifRelease();

// Same block as KtNetSearchDev; one record per ProbeMatch, then a null record.
// Returns a handle (non-zero = running).
KtOnvifHandle KtOnvifSearchDevStart(const NetSearchBlock* block);
void KtOnvifSearchDevStop(KtOnvifHandle* handle);

KtOnvifHandle KtOnvifConnectionStart(const OnvifConnectRecord* record);
void KtOnvifConnectionStop(KtOnvifHandle* handle);

// Blocking; 1 = success.
int KtOnvifQueryParamEx(KtOnvifHandle handle, const OnvifParamRequest* request);
// Blocking; 1 = applied. A device that applies the network settings only
// after a restart still holds the old ones: it was told to restart
// (kOnvifSetRestarting) or refused to (kOnvifSetNeedsRestart).
constexpr int kOnvifSetRestarting = 2;
constexpr int kOnvifSetNeedsRestart = 3;
int KtOnvifSetParam(KtOnvifHandle handle, const OnvifParamWrite* request);
