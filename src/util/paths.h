#pragma once

// The fixed device paths. Every one is put behind the build's device root
// (empty for a phone build, a folder of the build tree for the simulated
// device).

#include <string>
#include <string_view>

namespace quenmar::util {

// The prefix of every fixed device path; empty on a phone.
std::string_view DeviceRoot();

// "/data/local/tmp/velmoran/": everything the agent writes, and the host's
// control files.
const std::string& WorkDir();

// "/sdcard/Android/data/com.velmoran.brackwell.launcher.android/cache/":
// the companion app's marker files.
const std::string& LauncherCacheDir();

// "/sdcard/velmoran": the companion app's test results.
const std::string& LauncherResultsDir();

// "/proc/net/xt_qtaguid/stats": the kernel's per-user-id traffic counters.
const std::string& TrafficStatsPath();

// WorkDir() followed directly by `name`.
std::string PrefixPath(std::string_view name);

// LauncherCacheDir() followed directly by `name`.
std::string LauncherAndroidPrefixPath(std::string_view name);

}  // namespace quenmar::util
