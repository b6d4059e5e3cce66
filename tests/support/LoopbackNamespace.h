#pragma once
// A network namespace of the test process's own with only loopback in it, for
// tests that send real multicast (nothing can leave it). Call before any
// thread starts: the namespace is the calling thread's, and threads and
// processes started afterwards inherit it.
//
//   const std::string why = testutil::enterLoopbackNamespace();
//   if (!why.empty()) GTEST_SKIP() << why;

#include <string>
#include <vector>

namespace testutil {

// Loopback up, with a multicast route (source 127.0.0.1) on it. Empty on
// success, else why not (e.g. not root).
std::string enterLoopbackNamespace();
// Runs `ip` with these arguments inside the namespace; true on exit code 0.
bool runIp(const std::vector<std::string>& args);
// Writes a sysctl under /proc/sys/net (e.g. "ipv4/conf/all/route_localnet").
bool setNetSysctl(const std::string& key, const std::string& value);

} // namespace testutil
