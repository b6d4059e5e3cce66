#include "platform/os/DescriptorTable.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace os {

void reserveDescriptorTable()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t want = std::min<rlim_t>(limit.rlim_cur, 65536);
    if (want <= 1024)
        return;   // the table's first sizes cost little
    const int any = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (any < 0)
        return;
    // The lowest free descriptor at or above want - 1: the table grows to hold it.
    const int high = ::fcntl(any, F_DUPFD_CLOEXEC, int(want - 1));
    if (high >= 0)
        ::close(high);
    ::close(any);
}

} // namespace os
