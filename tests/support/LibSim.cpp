#include "LibSim.h"

#include <unistd.h>

#include <cstdlib>

namespace testutil {
namespace {

QStringList argsFor(int count, const QStringList& extra)
{
    QStringList args{"--count", QString::number(count), "--first-address",
                     QStringLiteral("127.%1.1.2").arg(LibSim::addressBlock())};
    return args + extra;
}

} // namespace

int LibSim::addressBlock()
{
    return 20 + int(::getpid() % 200);
}

LibSim::LibSim(int count, QStringList extraArgs)
    : count_(count), group_("127." + std::to_string(addressBlock()) + ".0.1"), sim_(argsFor(count, extraArgs))
{
}

bool LibSim::start()
{
    ::setenv("DEVICE_SEARCH_HOSTS", group_.c_str(), 1);
    return sim_.start(60000);
}

void LibSim::stop()
{
    sim_.stop();
}

} // namespace testutil
