#include "platform/devicelibs/NoncePool.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <cstring>

namespace devicelibs {
namespace {

constexpr std::size_t kBatch = 4096;

// Bumped in a forked child, so that no batch drawn before the fork is used
// by both processes.
std::atomic<unsigned> g_forks{0};

void afterForkInChild()
{
    g_forks.fetch_add(1, std::memory_order_relaxed);
}

struct Batch {
    unsigned char bytes[kBatch];
    std::size_t used = kBatch;   // empty until the first draw
    unsigned forks = 0;

    ~Batch() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

} // namespace

bool NoncePool::take(unsigned char* out, std::size_t size)
{
    static const bool registered = pthread_atfork(nullptr, nullptr, &afterForkInChild) == 0;
    if (!registered || size > kBatch)
        return RAND_bytes(out, int(size)) == 1;
    thread_local Batch batch;
    const unsigned forks = g_forks.load(std::memory_order_relaxed);
    if (batch.forks != forks || kBatch - batch.used < size) {
        if (RAND_bytes(batch.bytes, int(kBatch)) != 1) {
            batch.used = kBatch;
            return false;
        }
        batch.used = 0;
        batch.forks = forks;
    }
    std::memcpy(out, batch.bytes + batch.used, size);
    OPENSSL_cleanse(batch.bytes + batch.used, size);
    batch.used += size;
    return true;
}

} // namespace devicelibs
