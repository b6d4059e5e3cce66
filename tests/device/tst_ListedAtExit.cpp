// Devices still listed when the device lists go at exit end with the process:
// they stay reachable, so the leak checker of the sanitizer build does not
// count them as lost (and nothing of a running task is freed under it).

#include "device/DeviceInfo.h"
#include "device/DeviceInfoMng.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

struct Case {
    const char* name;
    std::function<void(DeviceInfoMng*, const QList<DeviceInfo*>&)> list;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ListedAtExit : public ::testing::TestWithParam<Case>
{
};

TEST_P(ListedAtExit, DevicesStayReachableWhenTheListsGo)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs the leak checker of the AddressSanitizer build";
#else
    QList<DeviceInfo*> devices;
    for (int i = 0; i < 3; ++i)
        devices.append(new DeviceInfo);
    GetParam().list(DeviceInfoMng::GetInstance(), devices);
    devices.clear();
    DeviceInfoMng::ReleaseInstance();
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ListedAtExit,
    ::testing::Values(Case{"lan", [](DeviceInfoMng* m, const QList<DeviceInfo*>& d) { m->setLanList(d); }},
                      Case{"extranet", [](DeviceInfoMng* m, const QList<DeviceInfo*>& d) { m->setExtranetList(d); }}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
