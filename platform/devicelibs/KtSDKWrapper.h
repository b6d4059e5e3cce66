#pragma once
// KtSDKWrapper: JSON multi-search, web login and the multi-device jobs of the
// newer device library. Project stand-in. Texts in and out are 8-bit,
// NUL-terminated and live only for the duration of the call or callback.
// Callbacks run on library threads, never inside the starting call; a stop
// call is idempotent and no callback of that job runs after it returns.

#include <cstdint>

using KtWrapperHandle = std::uint32_t;   // device handle, 0 = none
using KtJobHandle = std::uint32_t;       // job handle, 0 = not started

// One result JSON per device; a null text ends a search.
using KtJsonCallback = void (*)(const char* json, void* user);
using KtNotifyCallback = void (*)(std::uint32_t a, std::uint32_t b, void* user);

struct WrapperLoginRecord {
    KtWrapperHandle device = 0;
    const char* loginJson = nullptr;
    KtJsonCallback resultCallback = nullptr;
    KtNotifyCallback notifyCallback = nullptr;   // not used by this library
    void* user = nullptr;
};

KtWrapperHandle kt_create_device();
// 0 = accepted; the result JSON ({"status", "info": {"cookie", "token",
// "is_https", "port"}}) comes once through the result callback; "status" is
// "success", "user or password error", "login_failed_or_block", "not
// activated" (a factory-new device: no password yet) or "close". With
// "keep session": true in the login request the library watches the session
// until logout (a heartbeat, "/API/Web/Heartbeat"): a device that stops
// answering is reported once as {"status":"offline"}, and once it answers
// again the library logs in again and reports that result the same way
// ("success" with the new session). A refused re-login ends the watch.
int kt_device_login_ex(const WrapperLoginRecord* record);
// The watch's period in milliseconds (2000; tests lower it).
void kt_set_session_watch_ms(int ms);
// Returns once the device has ended the web session (or did not answer).
void kt_device_logout(KtWrapperHandle device);
// Starts the same logout and returns; it runs on the library's event loop and
// needs nothing of the handle afterwards (it may be destroyed at once).
void kt_device_logout_async(KtWrapperHandle device);
void kt_destroy_device(KtWrapperHandle device);
std::int32_t kt_get_device_type(KtWrapperHandle device);

KtJobHandle kt_start_multi_search(const char* json, KtJsonCallback callback, void* user);
void kt_stop_multi_search(KtJobHandle job);
// Results: {"dev id", "result"} per device.
KtJobHandle kt_start_multi_activate(const char* json, KtJsonCallback callback, void* user);
void kt_stop_multi_activate(KtJobHandle job);
KtJobHandle kt_start_multi_update(const char* json, KtJsonCallback callback, void* user);
void kt_stop_multi_update(KtJobHandle job);
// Address-range search ({"oem type", "start ip", "stop ip"}); ends with a null text.
KtJobHandle kt_search_device(const char* json, KtJsonCallback callback, void* user);
