#pragma once
// A value that worker tasks, library callbacks and the GUI thread share.
// Every read is a copy taken under the value's own lock, so a task may write
// a text while the table paints it.
#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <utility>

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
        QMutexLocker lock(&m_mutex);
        return m_value;
    }
    operator T() const { return get(); }

    void set(T value)
    {
        QMutexLocker lock(&m_mutex);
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
        QMutexLocker lock(&m_mutex);
        return fn(static_cast<const T&>(m_value));
    }
    // Runs fn(T&) under the lock: changes a part in place.
    template <typename Fn>
    auto update(Fn&& fn)
    {
        QMutexLocker lock(&m_mutex);
        return fn(m_value);
    }

private:
    mutable QMutex m_mutex;
    T m_value{};
};

// A credential or session secret (password, cookie, token). It has no implicit
// conversion: reading it takes an explicit reveal(), and streaming it into a
// QDebug prints a placeholder, so it cannot slip into a log line by accident.
template <typename T>
class Secret final
{
public:
    Secret() = default;
    explicit Secret(T value) : m_value(std::move(value)) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    T reveal() const { return m_value.get(); }
    void set(T value) { m_value.set(std::move(value)); }
    Secret& operator=(T value)
    {
        set(std::move(value));
        return *this;
    }
    bool isEmpty() const
    {
        return m_value.read([](const T& v) { return v.isEmpty(); });
    }
    void clear() { m_value.set(T()); }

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
