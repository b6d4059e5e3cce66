#pragma once
// A benchmark's own settings folder: the tool's settings, log and reports go
// to a temporary APPDATA that goes with the process, never the user's.
#include <QTemporaryDir>
#include <QtGlobal>

namespace bench {

class TemporaryAppData final
{
public:
    TemporaryAppData() { qputenv("APPDATA", m_dir.path().toUtf8()); }

private:
    QTemporaryDir m_dir;
};

} // namespace bench
