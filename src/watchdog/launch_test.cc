// The watchdog's state machine, its crash guard and its detached start, in
// this process with short pauses. A relaunch starts "echo" instead of the
// agent, so its words land in "watchdog.log".

#include "watchdog/launch.h"

#include <unistd.h>

#include <chrono>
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
#include "testing/wait_for.h"
#include "util/paths.h"
#include "watchdog/files.h"
#include "watcher/handler.h"
#include "watcher/ping_watcher.h"

namespace quenmar::watchdog {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;
using Words = std::vector<std::string>;

std::string Work(const char* name) { return util::PrefixPath(name); }

// The tests compare these lines in order. A switch is logged after the current state has run and
// before the next one does, so a job's error stands between two of them.
constexpr const char* kLaunch = "Watchdog mode launch\n";
constexpr const char* kToRunning = "state switch mode watching to running\n";
constexpr const char* kToWatching = "state switch mode running to watching\n";
constexpr const char* kToStopped = "state switch mode watching to stopped\n";

// What the relaunch prints when it starts "echo" as the watchdog.
std::string RelaunchLines(const std::string& words, const std::string& quoted) {
  // The bare "echo" and the bracketed words are the two lines LaunchWatchDogBackground writes
  // directly. `words` is the child's words joined by spaces, `quoted` the same words each in
  // single quotes.
  return "start-background\nExecuting command: echo " + quoted + "\necho\n[" + words +
         "]\nend (background process started)\n";
}

// Waits until `path` exists.
bool WaitForPath(const std::string& path, Clock::duration limit = 20s) {
  // The steady clock does not jump when the system time is set, so the limit holds.
  const auto deadline = Clock::now() + limit;
  while (!testing::FileExists(path)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Runs LaunchWatchDog inside the test process. The files lie at fixed paths and the simulated
// device keeps its state, so each test begins with both reset.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::SimState({"reset"});
    Clear();
  }
  void TearDown() override {
    testing::ReapChildren();
    Clear();
  }
  static void Clear() {
    // "watchdog-old.log" is the second name that the background start test gives to the old log.
    for (const char* name : {kJobFile, kStopFile, kJobLogFile, kCountRestartFile, kWatchdogLogFile, watcher::kPingFile,
                             "watchdog-old.log"}) {
      (void)base::RemoveFile(Work(name));
    }
  }

  // Runs the watchdog here and returns what it printed.
  std::string Launch(std::vector<watcher::Handler> handlers = {}, const Words& args = {}) {
    // The watchdog runs on the calling thread, so Launch comes back only once the state machine
    // has ended. A test must therefore lay down a stop file, now or from another thread, or cause
    // a fault; otherwise it hangs.
    testing::CaptureFd out(1);
    const base::Status status = LaunchWatchDog(std::move(handlers), args, params_);
    EXPECT_TRUE(status);
    return out.Stop();
  }

  // Short pauses keep the tests quick: a restart count of 4 waits 200 ms here, where the default
  // unit would make it 24 s.
  WatchdogParams params_{
      .program = "echo",
      .poll_period = 50ms,
      .before_job = 10ms,
      .restart_unit = 50ms,
  };
};

TEST_F(LaunchTest, JobGoesBeforeTheStopFile) {
  // Both files are there before the first look. Watching finds the job first and goes to running;
  // back in watching, the job file is gone and the stop file ends the run. This gives the three
  // switches below.
  testing::WriteFileOrDie(Work(kJobFile), "sh\n-c\necho done\n");
  testing::WriteFileOrDie(Work(kStopFile), "");
  EXPECT_EQ(Launch(), std::string(kLaunch) + kToRunning + kToWatching + kToStopped);
  EXPECT_EQ(testing::ReadFileOrDie(Work(kJobLogFile)), "done\n");
  EXPECT_FALSE(testing::FileExists(Work(kJobFile)));
  EXPECT_FALSE(testing::FileExists(Work(kStopFile)));
}

TEST_F(LaunchTest, FailedJobIsPrintedAndWatchingGoesOn) {
  struct Case {
    const char* name;
    std::string job;
    std::string error;
  };
  // The first job fails at its start, the second when its file is read, the third by its exit
  // status. Running logs each of them and goes back to watching. The third also needs its carriage
  // returns dropped, as the shell would otherwise get "exit 4\r".
  const Case cases[] = {
      {"only a line feed", "\n", "no program \"\" in the search path (PATH)"},
      // Not a fault: the crash guard would relaunch with nothing to do.
      {"empty job file", "", "job file " + Work(kJobFile) + " is empty"},
      {"non-zero exit", "sh\r\n-c\r\nexit 4\r\n", "exit status 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFileOrDie(Work(kJobFile), c.job);
    testing::WriteFileOrDie(Work(kStopFile), "");
    EXPECT_EQ(Launch(), std::string(kLaunch) + kToRunning + c.error + "\n" + kToWatching + kToStopped);
    EXPECT_FALSE(testing::FileExists(Work(kJobFile)));
    // The crash guard records its count in this file, so its absence shows that the failure was
    // not taken as a fault.
    EXPECT_FALSE(testing::FileExists(Work(kCountRestartFile)));
  }
}

TEST_F(LaunchTest, LongJobLineIsPassedWhole) {
  // Longer than 64 KiB, yet below the kernel's limit of about 128 KiB for one argument, so the
  // program can still be started.
  const std::string longArgument(70000, 'y');
  testing::WriteFileOrDie(Work(kJobFile), "printf\n%s\n" + longArgument + "\n");
  testing::WriteFileOrDie(Work(kStopFile), "");
  EXPECT_EQ(Launch(), std::string(kLaunch) + kToRunning + kToWatching + kToStopped);
  // The format "%s" adds no line feed, so the log must equal the argument exactly.
  EXPECT_EQ(testing::ReadFileOrDie(Work(kJobLogFile)), longArgument);
}

TEST_F(LaunchTest, StopFileDroppedLaterEndsTheWatch) {
  // Written by the watchdog's thread and read after join, so the two threads do not touch it at
  // the same time.
  std::string printed;
  std::thread watchdog([&] { printed = Launch(); });
  // With a poll period of 50 ms this leaves room for about six looks.
  std::this_thread::sleep_for(300ms);  // several polls find nothing
  testing::WriteFileOrDie(Work(kStopFile), "");
  watchdog.join();
  EXPECT_EQ(printed, std::string(kLaunch) + kToStopped);
  EXPECT_FALSE(testing::FileExists(Work(kStopFile)));
}

TEST_F(LaunchTest, CrashGuardCountsWaitsAndRelaunches) {
  struct Case {
    const char* name;
    const char* count_file;  // nullptr: none
    std::int64_t count;      // the count recorded and printed
    bool gives_up;
  };
  // A file with an integer gives that number plus one, a missing file 0, and anything else 1. So
  // "3" gives 4, while "3\n" is no integer and gives 1. "10" gives 11, which is past ten
  // relaunches, and the guard gives up. `count` is not compared in the rows that give up.
  const Case cases[] = {
      {"first fault", nullptr, 0, false},
      {"count file from the last fault", "3", 4, false},
      {"line feed: not an integer", "3\n", 1, false},
      {"text: not an integer", "many", 1, false},
      {"empty count file", "", 1, false},
      {"signed", "+2", 3, false},
      {"negative", "-5", -4, false},
      {"at the limit", "10", 11, true},
      {"largest integer does not wrap", "9223372036854775807", 0, true},
      {"beyond the integers: not an integer", "9223372036854775808", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before leaves its count and its log behind, and either would spoil this one.
    Clear();
    if (c.count_file != nullptr) testing::WriteFileOrDie(Work(kCountRestartFile), c.count_file);
    // A handler with a Tick below 1: a fault.
    std::vector<watcher::Handler> handlers;
    // Handler::Start throws for a Tick of 0 before it makes a thread, so the watcher does no
    // check. The fault comes before the first look for files, which is why no stop file is needed
    // to end the run.
    handlers.emplace_back(0, std::make_shared<watcher::PingWatcher>(60));
    const auto started = Clock::now();
    const std::string printed = Launch(std::move(handlers), {"a", "b"});
    const auto took = Clock::now() - started;
    if (c.gives_up) {
      EXPECT_EQ(printed, std::string(kLaunch));
      EXPECT_FALSE(testing::FileExists(Work(kCountRestartFile)));
      // That no log appears cannot be waited for, so a relaunch gets a short time to show itself.
      std::this_thread::sleep_for(100ms);
      EXPECT_FALSE(testing::FileExists(Work(kWatchdogLogFile))) << "relaunched";
      continue;
    }
    const std::string count = std::to_string(c.count);
    EXPECT_EQ(printed, std::string(kLaunch) + "Error quenmar - Count restart : " + count + "\n" +
                           RelaunchLines("watchdog a b", "'watchdog' 'a' 'b'"));
    EXPECT_EQ(testing::ReadFileOrDie(Work(kCountRestartFile)), count);
    // The relaunched "echo" runs on its own and may write after Launch has returned, so its output
    // is waited for.
    EXPECT_TRUE(testing::WaitForFile(Work(kWatchdogLogFile), "watchdog a b\n"));
    if (c.count > 0) {
      // Only the lower bound is checked, since a busy machine may take longer: a count of 4 means
      // at least 200 ms. A count of 0 or below sets no bound worth checking.
      EXPECT_GE(took, c.count * params_.restart_unit);
    }
  }
}

TEST_F(LaunchTest, TickBelowOneGoesToTheCrashGuard) {
  std::vector<watcher::Handler> handlers;
  handlers.emplace_back(0, std::make_shared<watcher::PingWatcher>(60));
  // Without arguments the child gets the single word "watchdog".
  EXPECT_EQ(Launch(std::move(handlers)),
            std::string(kLaunch) + "Error quenmar - Count restart : 0\n" + RelaunchLines("watchdog", "'watchdog'"));
  EXPECT_EQ(testing::ReadFileOrDie(Work(kCountRestartFile)), "0");
  EXPECT_TRUE(testing::WaitForFile(Work(kWatchdogLogFile), "watchdog\n"));
}

TEST_F(LaunchTest, PingIsCheckedWhileWatchingOnly) {
  // No ping file: every check restarts Wi-Fi. While a job runs, the
  // handler is stopped, so a job of 2.5 s with a Tick of 1 s sees none.
  auto ping =
      std::make_shared<watcher::PingWatcher>(60, watcher::RestartPauses{.wifi_off = 10ms, .backoff_unit = 10ms});
  std::vector<watcher::Handler> handlers;
  handlers.emplace_back(1, ping);
  // Both files are there from the start, so each watching phase ends at its first look, well
  // before a Tick of 1 s has passed. Only the job lasts long enough for ticks.
  testing::WriteFileOrDie(Work(kJobFile), "sleep\n2.5\n");
  testing::WriteFileOrDie(Work(kStopFile), "");
  const std::string printed = Launch(std::move(handlers));
  EXPECT_EQ(printed, std::string(kLaunch) + kToRunning + kToWatching + kToStopped);
  // The handler shares this watcher with the test, so its counter can still be read after the run.
  EXPECT_EQ(ping->CountRestart, 0);
  EXPECT_FALSE(testing::FileExists(testing::SimDir() + "/state/wifi.log"));
}

TEST_F(LaunchTest, StaleWhileWatchingRestartsWifiUntilStopped) {
  // Wi-Fi stays off for 500 ms, ten poll periods, which gives the stop file time to be seen in the
  // middle of a restart.
  auto ping =
      std::make_shared<watcher::PingWatcher>(60, watcher::RestartPauses{.wifi_off = 500ms, .backoff_unit = 10ms});
  std::vector<watcher::Handler> handlers;
  handlers.emplace_back(1, ping);
  std::string printed;
  // Launch blocks until the stop file is seen, so it needs its own thread while the test waits for
  // the restart and writes that file.
  std::thread watchdog([&] { printed = Launch(std::move(handlers)); });
  // The stop file comes while Wi-Fi is off.
  EXPECT_TRUE(WaitForPath(testing::SimDir() + "/state/wifi.log")) << "no Wi-Fi restart";
  testing::WriteFileOrDie(Work(kStopFile), "");
  watchdog.join();
  // Parts of the output are compared, not the whole, because the number of restarts before the
  // stop is not fixed.
  EXPECT_THAT(printed, HasSubstr("lstat " + Work(watcher::kPingFile) +
                                 ": no such file or directory\n"
                                 "Switching WIFI state to: disable...\n"));
  EXPECT_THAT(printed, HasSubstr(kToStopped));
  // The stopped state waited for the restart in progress.
  EXPECT_THAT(printed, ::testing::EndsWith("Switching WIFI state to: enable... Done.\n"));
  EXPECT_GE(ping->CountRestart, 1);
  // The run must not end with Wi-Fi left off, even though the stop came during a restart.
  EXPECT_EQ(testing::SimStateGet("wifi"), "enabled");
  EXPECT_FALSE(testing::FileExists(Work(kStopFile)));
}

TEST_F(LaunchTest, BackgroundStartCreatesItsLogAnew) {
  // A second name for the old log shows that it was removed, not emptied.
  testing::WriteFileOrDie(Work(kWatchdogLogFile), "output of the previous watchdog\n");
  // A hard link keeps the old content alive when the first name is removed. Emptying the file in
  // place would have emptied it under both names.
  ASSERT_EQ(::link(Work(kWatchdogLogFile).c_str(), Work("watchdog-old.log").c_str()), 0);
  testing::CaptureFd out(1);
  const base::Status started = LaunchWatchDogBackground("echo", {"x", "y z"});
  const std::string printed = out.Stop();
  ASSERT_TRUE(started) << started.error().message();
  // "y z" stays one argument, as the quoted form shows; the bracketed line joins the words with
  // spaces and no longer shows where one ends.
  EXPECT_EQ(printed, RelaunchLines("watchdog x y z", "'watchdog' 'x' 'y z'"));
  EXPECT_TRUE(testing::WaitForFile(Work(kWatchdogLogFile), "watchdog x y z\n"));
  EXPECT_EQ(testing::ReadFileOrDie(Work("watchdog-old.log")), "output of the previous watchdog\n");
}

TEST_F(LaunchTest, BackgroundStartOfAMissingProgramFails) {
  testing::CaptureFd out(1);
  const base::Status started = LaunchWatchDogBackground("no-such-agent-here", {});
  // The capture ends before the assertions, so that their messages reach the real standard output.
  const std::string printed = out.Stop();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "no program \"no-such-agent-here\" in the search path (PATH)");
  // Lines written before the failure may be there, but the closing line of a successful start must
  // not be.
  EXPECT_THAT(printed, Not(HasSubstr("end (background process started)")));
}

}  // namespace
}  // namespace quenmar::watchdog
