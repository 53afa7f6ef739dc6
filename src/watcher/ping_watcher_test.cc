// The ping watcher on the simulated device: the age of the ping file, the
// Wi-Fi restart through "svc", the back-off and a stop during a restart.

#include "watcher/ping_watcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "lib/sim_state_test.h"
#include "testing/build_paths.h"
#include "testing/capture_fd.h"
#include "testing/temp_dir.h"
#include "util/paths.h"
#include "watcher/handler.h"

namespace quenmar::watcher {
namespace {

using testing::WifiLog;
using testing::WifiSwitches;
using namespace std::chrono_literals;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

constexpr const char* kRestartLines =
    "Switching WIFI state to: disable...\n"
    "Switching WIFI state to: disable... Done.\n"
    "Switching WIFI state to: enable...\n"
    "Switching WIFI state to: enable... Done.\n";
constexpr const char* kTimeOut = "Time out - Lost signal with agent - restart wifi\n";

std::string PingPath() { return util::PrefixPath(kPingFile); }

double EpochSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Sets the modification time of `path` itself (not of a link's target) to
// `age` seconds before now.
void SetAge(const std::string& path, double age) {
  const double when = EpochSeconds(std::chrono::system_clock::now()) - age;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::floor(when));
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((when - std::floor(when)) * 1e9);
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class PingWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::SimState({"reset"});
    (void)base::RemoveFile(PingPath());
  }
  void TearDown() override {
    (void)base::RemoveFile(PingPath());
    (void)base::RemoveFile(util::PrefixPath("ping-target.txt"));
  }

  // Runs one check and returns what it printed.
  static std::string Check(PingWatcher& watcher) {
    testing::CaptureFd out(1);
    watcher.Check();
    return out.Stop();
  }

  static constexpr RestartPauses kShort{.wifi_off = 20ms, .backoff_unit = 20ms};
};

TEST_F(PingWatcherTest, MissingPingFileRestartsWifi) {
  PingWatcher watcher(60, kShort);
  EXPECT_EQ(Check(watcher), "lstat " + PingPath() + ": no such file or directory\n" + kRestartLines);
  EXPECT_EQ(WifiSwitches(), "disable svc;enable svc");
  EXPECT_EQ(testing::SimStateGet("wifi"), "enabled");
  EXPECT_EQ(watcher.CountRestart, 1);
}

TEST_F(PingWatcherTest, AgeAgainstThreshold) {
  struct Case {
    const char* name;
    std::int64_t max_duration;
    double age;
    bool stale;
  };
  const Case cases[] = {
      {"just written", 60, 0, false},           {"half a second inside", 60, 59.5, false},
      {"half a second beyond", 60, 60.5, true}, {"long lost", 60, 3600, true},
      {"from the future", 60, -3600, false},    {"zero threshold, a second old", 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SimState({"reset"});
    testing::WriteFileOrDie(PingPath(), "ping");
    SetAge(PingPath(), c.age);
    PingWatcher watcher(c.max_duration, kShort);
    watcher.CountRestart = 3;
    const std::string printed = Check(watcher);
    if (c.stale) {
      EXPECT_EQ(printed, std::string(kTimeOut) + kRestartLines);
      EXPECT_EQ(WifiSwitches(), "disable svc;enable svc");
      EXPECT_EQ(watcher.CountRestart, 4);
    } else {
      EXPECT_EQ(printed, "");
      EXPECT_EQ(WifiSwitches(), "");
      EXPECT_EQ(watcher.CountRestart, 0);
    }
  }
}

TEST_F(PingWatcherTest, LinkIsJudgedByItsOwnTime) {
  const std::string target = util::PrefixPath("ping-target.txt");
  // A fresh link to nothing: fresh, although following it would fail.
  ASSERT_EQ(::symlink(target.c_str(), PingPath().c_str()), 0);
  PingWatcher watcher(60, kShort);
  watcher.CountRestart = 2;
  EXPECT_EQ(Check(watcher), "");
  EXPECT_EQ(watcher.CountRestart, 0);

  // An old link to a fresh file: stale.
  testing::WriteFileOrDie(target, "ping");
  SetAge(PingPath(), 120);
  EXPECT_EQ(Check(watcher), std::string(kTimeOut) + kRestartLines);
  EXPECT_EQ(watcher.CountRestart, 1);
}

TEST_F(PingWatcherTest, BackoffGrowsUpToTenUnitsAndResetsOnAFreshPing) {
  constexpr auto kUnit = 150ms;
  PingWatcher watcher(60, RestartPauses{.wifi_off = 0ms, .backoff_unit = kUnit});
  // Each stale check restarts and then pauses CountRestart units. The pause
  // is measured from the switch back on, as the simulated svc logged it, to
  // the check's return: the time the two svc calls take on a loaded machine
  // is left out.
  auto staleCheck = [&](int expectedCount) {
    SCOPED_TRACE(expectedCount);
    EXPECT_EQ(Check(watcher), "lstat " + PingPath() + ": no such file or directory\n" + kRestartLines);
    const double returned = EpochSeconds(std::chrono::system_clock::now());
    EXPECT_EQ(watcher.CountRestart, expectedCount);
    const auto log = WifiLog();
    EXPECT_THAT(log.back(), ::testing::EndsWith(" enable svc"));
    const double pause = returned - std::stod(log.back().substr(0, log.back().find(' ')));
    // The log's times are cut to milliseconds.
    EXPECT_GE(pause, std::chrono::duration<double>(expectedCount * kUnit).count() - 0.001);
    return pause;
  };
  staleCheck(1);
  staleCheck(2);
  staleCheck(3);
  watcher.CountRestart = 9;
  staleCheck(10);
  const double pauseAtTen = staleCheck(10);  // capped

  testing::WriteFileOrDie(PingPath(), "ping");
  EXPECT_EQ(Check(watcher), "");
  EXPECT_EQ(watcher.CountRestart, 0);

  ASSERT_TRUE(base::RemoveFile(PingPath()));
  const double pause = staleCheck(1);
  // One unit against ten: well apart even when the check's return is late.
  EXPECT_LT(pause, pauseAtTen - std::chrono::duration<double>(5 * kUnit).count())
      << "the pause starts again from one unit";
}

TEST_F(PingWatcherTest, StopDuringARestartWaitsForWifiOnAndTheBackoff) {
  constexpr auto kPause = 1s;
  auto watcher = std::make_shared<PingWatcher>(60, RestartPauses{.wifi_off = kPause, .backoff_unit = kPause});
  Handler handler(1, watcher);
  testing::CaptureFd out(1);
  handler.Start();
  // The first check finds no ping file and switches Wi-Fi off.
  const auto deadline = Clock::now() + 20s;
  while (WifiLog().empty() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(WifiSwitches(), "disable svc");

  handler.Stop();
  const double stopped = EpochSeconds(std::chrono::system_clock::now());
  out.Stop();
  const auto log = WifiLog();
  ASSERT_EQ(WifiSwitches(), "disable svc;enable svc");
  EXPECT_EQ(testing::SimStateGet("wifi"), "enabled");
  EXPECT_EQ(watcher->CountRestart, 1);
  // The back-off of one unit after switching on passed before Stop
  // returned (the log's times are cut to milliseconds).
  const double enabled = std::stod(log[1].substr(0, log[1].find(' ')));
  EXPECT_GE(stopped - enabled, std::chrono::duration<double>(kPause).count() - 0.01);
}

}  // namespace
}  // namespace quenmar::watcher
