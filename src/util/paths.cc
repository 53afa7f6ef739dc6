/*
 * Builds the device paths by plain joining: root, fixed path, then a name where one is given.
 */
#include "util/paths.h"

#ifndef QUENMAR_DEVICE_ROOT
#error "QUENMAR_DEVICE_ROOT must be defined (empty for a phone build)"
#endif

namespace quenmar::util {
namespace {

// Adds no separator, so each fixed path brings its own leading slash.
std::string Rooted(std::string_view path) {
  std::string result(DeviceRoot());
  result.append(path);
  return result;
}

}  // namespace

std::string_view DeviceRoot() { return QUENMAR_DEVICE_ROOT; }

const std::string& WorkDir() {
  // Built on the first call, which C++ makes safe between threads, and kept until the program
  // ends, so callers may hold the reference.
  static const std::string path = Rooted("/data/local/tmp/velmoran/");
  return path;
}

const std::string& LauncherCacheDir() {
  static const std::string path = Rooted("/sdcard/Android/data/com.velmoran.brackwell.launcher.android/cache/");
  return path;
}

const std::string& LauncherResultsDir() {
  static const std::string path = Rooted("/sdcard/velmoran");
  return path;
}

const std::string& TrafficStatsPath() {
  static const std::string path = Rooted("/proc/net/xt_qtaguid/stats");
  return path;
}

std::string PrefixPath(std::string_view name) {
  // Copies the shared string; appending must not change the original.
  std::string result = WorkDir();
  result.append(name);
  return result;
}

std::string LauncherAndroidPrefixPath(std::string_view name) {
  std::string result = LauncherCacheDir();
  result.append(name);
  return result;
}

}  // namespace quenmar::util
