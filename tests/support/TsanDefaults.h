#pragma once
// Include in exactly one file of a test executable that runs under
// ThreadSanitizer. Qt 5 is not built with it, so the memory operations inside
// Qt (its event queue, the events it allocates and frees on two threads,
// ordered by Qt's own mutex) are not checked; every access of our own code
// still is, and device events carry explicit hand-off marks
// (postDeviceEvent / acceptDeviceEvent). Races on a file descriptor reached
// from GLib, Qt's event loop, are not reported: waking another thread's loop
// writes to the eventfd that thread made, ordered by Qt's own mutex.
#include "device/ThreadAnnotations.h"

#ifdef KT_HAVE_TSAN
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so.5\n"
           "race:libglib-2.0.so.0\n";
}
#endif
