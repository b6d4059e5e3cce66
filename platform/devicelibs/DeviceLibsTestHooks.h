#pragma once
// Test-only view of the device libraries' start-up and shut-down calls.

namespace devicelibs {

struct LifecycleCalls {
    int netInit = 0;
    int netEncryption = -1;      // last value given to KtNetSetEncryption
    int onvifInit = 0;
    int onvifSearchTimeout = 0;  // calls of KtOnvifSetSearchTimeout
    int netRelease = 0;
    int onvifRelease = 0;
};

LifecycleCalls lifecycleCalls();
void resetLifecycleCalls();
// Forces the result of KtOnvifSetSearchTimeout (until cleared).
void forceOnvifSearchTimeoutResult(bool result);
void clearForcedOnvifSearchTimeoutResult();
// The devices one search round of any road reports at most (0: the default,
// SearchRoundKeys::kMaxDevices).
void setSearchRoundDeviceBound(unsigned bound);

} // namespace devicelibs
