#pragma once
// The benchmark process's own resident memory, from /proc/self.
#include <QByteArray>
#include <QFile>

namespace bench {

// A size line of /proc/self/status ("VmRSS:", "VmHWM:") in KiB; -1 when unknown.
inline qint64 statusKiB(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Resets the peak resident size to the current one; returns the current one (KiB).
inline qint64 restartPeakMemory()
{
    {
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        if (refs.open(QIODevice::WriteOnly))
            refs.write("5");
    } // written when closed
    return statusKiB("VmRSS:");
}

} // namespace bench
