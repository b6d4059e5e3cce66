#pragma once
// Tells ThreadSanitizer about orderings it cannot see: Qt 5 is not built with
// it, so a posted event's hand-off through Qt's event queue is invisible.
// Nothing in other builds.
#if defined(__SANITIZE_THREAD__)
#define KT_HAVE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KT_HAVE_TSAN 1
#endif
#endif

#ifdef KT_HAVE_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define KT_HAPPENS_BEFORE(addr) __tsan_release(const_cast<void*>(static_cast<const void*>(addr)))
#define KT_HAPPENS_AFTER(addr) __tsan_acquire(const_cast<void*>(static_cast<const void*>(addr)))
#else
#define KT_HAPPENS_BEFORE(addr) ((void)(addr))
#define KT_HAPPENS_AFTER(addr) ((void)(addr))
#endif
