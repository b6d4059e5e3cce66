#pragma once
// A value that worker tasks, library callbacks and the GUI thread share.
// Every read is a copy taken under the value's own lock, so a task may write
// a text while the table paints it.
#include <QDebug>
#include <atomic>
#include <cstddef>
#include <thread>
#include <type_traits>
#include <utility>

// A one-byte lock for the short copies below. Plain std::atomic, so thread
// checkers see its ordering (Qt's own mutex is opaque to them).
class SpinLock final
{
public:
    void lock() noexcept
    {
        for (int spins = 0; m_locked.exchange(true, std::memory_order_acquire); ++spins) {
            if (spins >= 64)
                std::this_thread::yield();
        }
    }
    void unlock() noexcept { m_locked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_locked{false};
};

class SpinLocker final
{
public:
    explicit SpinLocker(SpinLock& lock) : m_lock(lock) { m_lock.lock(); }
    ~SpinLocker() { m_lock.unlock(); }
    SpinLocker(const SpinLocker&) = delete;
    SpinLocker& operator=(const SpinLocker&) = delete;

private:
    SpinLock& m_lock;
};

template <typename T>
class LockedValue final
{
public:
    LockedValue() = default;
    explicit LockedValue(T value) : m_value(std::move(value)) {}
    LockedValue(const LockedValue&) = delete;
    LockedValue& operator=(const LockedValue&) = delete;

    T get() const
    {
        SpinLocker lock(m_mutex);
        return m_value;
    }
    operator T() const { return get(); }

    void set(T value)
    {
        SpinLocker lock(m_mutex);
        m_value = std::move(value);
    }
    LockedValue& operator=(T value)
    {
        set(std::move(value));
        return *this;
    }

    // Runs fn(const T&) under the lock: reads a part without copying the whole.
    template <typename Fn>
    auto read(Fn&& fn) const
    {
        SpinLocker lock(m_mutex);
        return fn(static_cast<const T&>(m_value));
    }
    // Runs fn(T&) under the lock: changes a part in place.
    template <typename Fn>
    auto update(Fn&& fn)
    {
        SpinLocker lock(m_mutex);
        return fn(m_value);
    }

private:
    mutable SpinLock m_mutex;
    T m_value{};
};

namespace SecretWipe {
// Zeroes bytes in a way the optimiser keeps.
inline void zero(void* data, std::size_t size)
{
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size--)
        *p++ = 0;
}
// Zeroes the text's buffer when this value alone holds it. A buffer still
// shared with a copy that reveal() handed out belongs to that copy too and
// is left alone (it goes when the last copy goes).
template <typename T>
void wipe(T& value)
{
    if (!value.isEmpty() && value.isDetached())
        zero(const_cast<typename std::remove_const<typename std::remove_pointer<decltype(value.constData())>::type>::type*>(
                 value.constData()),
             std::size_t(value.size()) * sizeof(*value.constData()));
}
} // namespace SecretWipe

// A credential or session secret (password, cookie, token). It has no implicit
// conversion: reading it takes an explicit reveal(), and streaming it into a
// QDebug prints a placeholder, so it cannot slip into a log line by accident.
// The bytes it holds are zeroed when it is replaced, cleared or destroyed
// (unless a revealed copy still shares them).
template <typename T>
class Secret final
{
public:
    Secret() = default;
    explicit Secret(T value) : m_value(std::move(value)) {}
    ~Secret()
    {
        m_value.update([](T& v) { SecretWipe::wipe(v); });
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    T reveal() const { return m_value.get(); }
    void set(T value)
    {
        m_value.update([&value](T& v) {
            SecretWipe::wipe(v);
            v = std::move(value);
        });
    }
    Secret& operator=(T value)
    {
        set(std::move(value));
        return *this;
    }
    bool isEmpty() const
    {
        return m_value.read([](const T& v) { return v.isEmpty(); });
    }
    void clear() { set(T()); }

private:
    LockedValue<T> m_value;
};

template <typename T>
inline QDebug operator<<(QDebug debug, const Secret<T>&)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "<hidden>";
    return debug;
}
