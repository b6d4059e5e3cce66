#include "platform/devicelibs/LibLifecycle.h"

#include <atomic>
#include <mutex>

#include "platform/devicelibs/AsyncJobs.h"
#include "platform/devicelibs/DeviceLibsTestHooks.h"
#include "platform/devicelibs/LoopHttp.h"
#include "platform/os/DescriptorTable.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"

namespace devicelibs {
namespace {

std::mutex g_mutex;
LifecycleCalls g_calls;
int g_forcedTimeoutResult = -1;   // -1: not forced
std::atomic<int> g_probeRepeats{2};
std::atomic<int> g_roundSeconds{2};
std::atomic<int> g_requestSeconds{2};
void (*g_releaseHooks[3])() = {nullptr, nullptr, nullptr};

void runReleaseHook(int library)
{
    void (*hook)() = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        hook = g_releaseHooks[library];
    }
    if (hook)
        hook();
}

// The library's threads start on the thread that starts the library (the
// tool's GUI thread), not on whichever thread first uses them: a thread
// inherits its creator's nice value, the tool's workers run at nice 10, and
// that cannot be undone without privileges. The descriptor table is grown
// here too, once, before thousands of sessions open sockets at once.
void startThreads()
{
    static std::once_flag once;
    std::call_once(once, os::reserveDescriptorTable);
    LoopHttp::instance();
    startJobPoolThreads();
}

} // namespace

bool netEncryptionEnabled()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls.netEncryption > 0;
}

int onvifRoundSeconds() { return g_roundSeconds.load(); }
int onvifRequestSeconds() { return g_requestSeconds.load(); }
int onvifProbeRepeats() { return g_probeRepeats.load(); }

void registerReleaseHook(int library, void (*hook)())
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (library >= 0 && library < 3)
        g_releaseHooks[library] = hook;
}

LifecycleCalls lifecycleCalls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls;
}

void resetLifecycleCalls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls = LifecycleCalls();
}

void forceOnvifSearchTimeoutResult(bool result)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_forcedTimeoutResult = result ? 1 : 0;
}

void clearForcedOnvifSearchTimeoutResult()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_forcedTimeoutResult = -1;
}

} // namespace devicelibs

using namespace devicelibs;

void KtNetInit()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_calls.netInit;
    }
    startThreads();
}

void KtNetSetEncryption(int enable)
{
    // Sessions started afterwards seal their payloads (see WIRE.md).
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.netEncryption = enable;
}

void KtNetRelease()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_calls.netRelease;
    }
    runReleaseHook(kLibNet);
    runReleaseHook(kLibWrapper);
}

void KtOnvifInit()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_calls.onvifInit;
    }
    startThreads();
}

bool KtOnvifSetSearchTimeout(int probeRepeats, int roundSeconds, int requestSeconds)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_calls.onvifSearchTimeout;
    const bool valid = probeRepeats >= 1 && probeRepeats <= 10 && roundSeconds >= 1
        && roundSeconds <= 60 && requestSeconds >= 1 && requestSeconds <= 60;
    if (valid) {
        g_probeRepeats = probeRepeats;
        g_roundSeconds = roundSeconds;
        g_requestSeconds = requestSeconds;
    }
    if (g_forcedTimeoutResult >= 0)
        return g_forcedTimeoutResult == 1;
    return valid;
}

void KtOnvifRelease()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_calls.onvifRelease;
    }
    runReleaseHook(kLibOnvif);
}
