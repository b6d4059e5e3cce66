#pragma once
// The process-wide singleton convention: created on first use under the
// class's own mutex (double-checked), deleted by a deleter registered at exit.
#include <QAtomicPointer>
#include <QMutex>
#include <QMutexLocker>

#include <cstdlib>

template <typename T>
class SingletonHolder final
{
public:
    SingletonHolder() = default;
    Q_DISABLE_COPY_MOVE(SingletonHolder)

    // exitDeleter is registered with atexit when the object is created.
    template <typename Make>
    T* instance(Make make, void (*exitDeleter)())
    {
        T* object = m_object.loadAcquire();
        if (object)
            return object;
        QMutexLocker locker(&m_mutex);
        object = m_object.loadRelaxed();
        if (!object) {
            object = make();
            m_object.storeRelease(object);
            std::atexit(exitDeleter);
        }
        return object;
    }

    // Deletes the object if there is one; safe to call more than once.
    void release()
    {
        QMutexLocker locker(&m_mutex);
        delete m_object.fetchAndStoreOrdered(nullptr);
    }

private:
    QMutex m_mutex;
    QAtomicPointer<T> m_object;
};
