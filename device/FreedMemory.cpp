#include "device/FreedMemory.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

std::atomic<bool> pending{false};

void returnNow()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace

void FreedMemory::returnSoon()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || pending.exchange(true))
        return;
    // The timer belongs to the application's thread; the return itself takes
    // a few tens of ms over a few hundred MB, so it runs off that thread.
    QMetaObject::invokeMethod(
        app,
        [] {
            QTimer::singleShot(kDelayMs, QCoreApplication::instance(), [] {
                pending.store(false);
                QtConcurrent::run(&returnNow);
            });
        },
        Qt::QueuedConnection);
}
