/*
 * Turns library callbacks into state that a test can wait for and then inspect. The test passes a
 * collector as the user pointer; the static callback casts it back, stores the data under the
 * mutex and wakes the waiting call. The collector must therefore outlive the last callback.
 * Setting stopped is left to the test, once it has stopped the library, and every later call is
 * then counted. Two helpers fill connect records and count this process's threads.
 */
#pragma once
// Thread-safe collectors for the device libraries' callbacks, for tests.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discovery/SearchDevRsp.h"

namespace testutil {

struct SearchCollector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SearchDevRsp> records;
    int ends = 0;
    std::atomic<int> callsAfterStop{0};
    std::atomic<bool> stopped{false};
    // Taken at construction, so the collector has to be built on the thread that will call the
    // library.
    std::thread::id callerThread = std::this_thread::get_id();
    std::atomic<bool> calledOnCaller{false};

    static int callback(const SearchDevRsp* record, void* user)
    {
        auto* self = static_cast<SearchCollector*>(user);
        if (std::this_thread::get_id() == self->callerThread)
            self->calledOnCaller = true;
        if (self->stopped)
            ++self->callsAfterStop;
        std::lock_guard<std::mutex> lock(self->mutex);
        // A null record is the end marker and carries no data.
        if (record)
            self->records.push_back(*record);
        else
            ++self->ends;
        self->changed.notify_all();
        return 1;
    }

    bool waitEnd(int timeoutMs = 20000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is tested before waiting, so an end that came earlier is not missed.
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return ends > 0; });
    }
};

struct JsonCollector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    int ends = 0;
    std::atomic<bool> stopped{false};
    std::atomic<int> callsAfterStop{0};

    static void callback(const char* json, void* user)
    {
        auto* self = static_cast<JsonCollector*>(user);
        if (self->stopped)
            ++self->callsAfterStop;
        std::lock_guard<std::mutex> lock(self->mutex);
        if (json)
            self->texts.emplace_back(json);
        else
            ++self->ends;
        self->changed.notify_all();
    }

    // Both numbers are minimums: waitFor(2, 1) returns true once at least two texts and one end
    // marker have come, in whichever order.
    bool waitFor(std::size_t texts_, int endCount, int timeoutMs = 20000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return texts.size() >= texts_ && ends >= endCount; });
    }
};

struct StatusCollector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint32_t> codes;
    std::atomic<bool> stopped{false};
    std::atomic<int> callsAfterStop{0};

    static void callback(std::uint32_t code, void* user)
    {
        auto* self = static_cast<StatusCollector*>(user);
        if (self->stopped)
            ++self->callsAfterStop;
        std::lock_guard<std::mutex> lock(self->mutex);
        self->codes.push_back(code);
        self->changed.notify_all();
    }
    // Adapter for libraries with signed codes. The bits are kept, so -1 is stored as 0xFFFFFFFF.
    static void signedCallback(std::int32_t code, void* user) { callback(std::uint32_t(code), user); }

    // The first code, or 0 when none came in time.
    std::uint32_t wait(int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !codes.empty(); });
        // A code of 0 that did arrive looks the same as a time-out; codes tells them apart.
        return codes.empty() ? 0 : codes.front();
    }
};

// A connect record of the library's Record type for ip:port whose status
// codes go to status; ip must outlive the record.
template <class Record>
Record connectRecord(const std::string& ip, int port, const char* user, const char* password, StatusCollector* status)
{
    Record record;
    // Stores the pointer without copying the text, hence the rule about ip's lifetime; user and
    // password are held the same way.
    record.ip = ip.c_str();
    record.port = port;
    record.user = user;
    record.password = password;
    record.userData = status;
    record.statusCallback = &StatusCollector::callback;
    return record;
}

// Threads of this process now (/proc/self/status).
inline int threadsOfThisProcess()
{
    int count = 0;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 8, "Threads:") == 0)
            count = std::atoi(line.c_str() + 8);
    return count;
}

} // namespace testutil
