/*
 * Pins the exact text of the device paths and shows that names are appended to them as they are.
 */
#include "util/paths.h"

#include <gtest/gtest.h>

namespace quenmar::util {
namespace {

// This test is built without a device root: the paths are the phone's own.
TEST(PathsTest, PhonePathsAreExact) {
  // The checks below compare against bare paths and hold only with an empty root.
  EXPECT_EQ(DeviceRoot(), "");
  EXPECT_EQ(WorkDir(), "/data/local/tmp/velmoran/");
  EXPECT_EQ(LauncherCacheDir(), "/sdcard/Android/data/com.velmoran.brackwell.launcher.android/cache/");
  EXPECT_EQ(LauncherResultsDir(), "/sdcard/velmoran");
  EXPECT_EQ(TrafficStatsPath(), "/proc/net/xt_qtaguid/stats");
}

TEST(PathsTest, PrefixesAreJoinedWithoutSeparatorOrNormalising) {
  EXPECT_EQ(PrefixPath("probe.log"), "/data/local/tmp/velmoran/probe.log");
  // ".." and the double slash stay in place, so a name can lead out of the work directory.
  EXPECT_EQ(PrefixPath("../x//y"), "/data/local/tmp/velmoran/../x//y");
  EXPECT_EQ(PrefixPath(""), "/data/local/tmp/velmoran/");
  EXPECT_EQ(LauncherAndroidPrefixPath("monitoring_start"),
            "/sdcard/Android/data/com.velmoran.brackwell.launcher.android/cache/monitoring_start");
}

}  // namespace
}  // namespace quenmar::util
