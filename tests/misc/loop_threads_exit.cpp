// A program that starts the library loops before anything else uses OpenSSL,
// then uses OpenSSL on every loop thread (an error mark and random bytes, as
// session keys and nonces do) and exits. At its exit each loop thread's OpenSSL
// state must be freed as the thread ends; under the AddressSanitizer build
// LeakSanitizer fails this program when the state is lost instead (OpenSSL's
// own clean-up having run before the loops ended). Exit code 0: every loop ran.

#include <openssl/err.h>
#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/devicelibs/LibEventLoop.h"
#include "platform/devicelibs/LoopHttp.h"

int main()
{
    using devicelibs::LoopHttp;
    std::mutex mutex;
    std::condition_variable done;
    int left = LoopHttp::kLoops;
    int drawn = 0;
    for (int i = 0; i < LoopHttp::kLoops; ++i) {
        LoopHttp::instance().loop().post([&] {
            unsigned char bytes[16];
            ERR_set_mark();
            const bool ok = RAND_bytes(bytes, sizeof bytes) == 1;
            ERR_pop_to_mark();
            std::lock_guard<std::mutex> lock(mutex);
            drawn += ok ? 1 : 0;
            --left;
            done.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(mutex);
    const bool all = done.wait_for(lock, std::chrono::seconds(10), [&] { return left == 0; });
    std::printf("loops %d, random draws %d of %d\n", all ? LoopHttp::kLoops : LoopHttp::kLoops - left, drawn,
                LoopHttp::kLoops);
    return all && drawn == LoopHttp::kLoops ? 0 : 1;
}
