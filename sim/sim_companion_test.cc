// The simulated device's side of monitoring mode: am's broadcasts, the
// companion app's monitoring test and its marker helper. They share the
// sim's state folder: DEVICE tests.

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/numbers.h"
#include "lib/helpers/instrumentation_output.h"
#include "lib/helpers/test_status.h"
#include "testing/build_paths.h"
#include "testing/run.h"
#include "util/paths.h"

namespace quenmar {
namespace {

using namespace std::chrono_literals;
using lib::helpers::TestStatus;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Words = std::vector<std::string>;

// Runs the simulated am, sim-state and sim-companion tools as child processes and checks their
// exit codes, their output and the files they leave. The monitoring tests run am instrument, in
// the background where a stop broadcast has to reach it, and read its output back with
// getTestStatus. The separate processes meet through the sim's state folder and two marker files,
// so the fixture resets both before and after each test, and tests running side by side would
// disturb each other.
constexpr const char* kCompanion =
    "com.velmoran.brackwell.launcher.android.test/android.support.test.runner.AndroidJUnitRunner";
constexpr const char* kMonitoringClass = "com.velmoran.brackwell.launcher.android.MonitoringTest";
constexpr const char* kStop = "com.velmoran.brackwell.launcher.android.STOP_MONITORING_ACTION";

// The full path under SimBinDir picks the simulated tool, whatever tool of that name is on the
// PATH.
Words ToolArgv(const std::string& tool, const Words& args) {
  Words argv{testing::SimBinDir() + "/" + tool};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

testing::RunResult Tool(const std::string& tool, const Words& args) { return testing::Run(ToolArgv(tool, args)); }

// A failed ASSERT returns from this helper alone: the calling test is marked as failed but carries
// on with the setting unchanged.
void Set(const std::string& key, const std::string& value) {
  ASSERT_EQ(Tool("sim-state", {"set", key, value}).exit_code, 0);
}

// A missing log reads as empty, so after a reset "nothing delivered" compares equal to "" whether
// or not the file exists.
std::string BroadcastLog() {
  auto log = base::ReadFile(testing::SimDir() + "/state/broadcasts.log");
  return log ? *log : "";
}

Words MonitoringTestArgv(const std::string& durationMax) {
  return ToolArgv("am", {"instrument", "-r", "-w", "-e", "velmoran_env", "true", "-e", "class", kMonitoringClass, "-e",
                         "monitoringDurationMax", durationMax, kCompanion});
}

bool Running() { return Tool("sim-companion", {"running"}).exit_code == 0; }

// Polls because a background test needs time before it listens, and a stop broadcast sent too
// early would be missed. The deadline is looked at after a failed poll, so a hung start costs
// about 20 seconds and returns false instead of blocking.
bool WaitUntilRunning() {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void ExpectOnePassingMonitoringTest(const testing::RunResult& result) {
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // ElementsAre also fixes the count: a second status, or none, fails.
  EXPECT_THAT(lib::helpers::getTestStatus(result.out),
              ElementsAre(TestStatus{"success", "", "monitoring", kMonitoringClass}));
  EXPECT_THAT(result.out, HasSubstr("\nOK (1 test)\n"));
}

class SimCompanionTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    // If the reset fails, ASSERT returns here and the markers stay. The results of unlink are
    // ignored because a test need not have created them.
    ASSERT_EQ(Tool("sim-state", {"reset"}).exit_code, 0);
    ::unlink(util::LauncherAndroidPrefixPath("monitoring_start").c_str());
    ::unlink(util::LauncherAndroidPrefixPath("monitoring_stop").c_str());
  }
};

TEST_F(SimCompanionTest, BroadcastPrintsWhatAmPrintsAndRecordsTheBytes) {
  const struct {
    Words args;
    std::string out;
  } cases[] = {
      {{"-a", "x.A"}, "Broadcasting: Intent { act=x.A flg=0x400000 }\nBroadcast completed: result=0\n"},
      {{"-a", "x.B", "--es", "step_name", "step-1\n"},
       "Broadcasting: Intent { act=x.B flg=0x400000 (has extras) }\nBroadcast completed: result=0\n"},
      {{"-a", "x.C", "--es", "k", "a\\b\"c\td \xc3\xa9\x01", "--es", "empty", ""},
       "Broadcasting: Intent { act=x.C flg=0x400000 (has extras) }\nBroadcast completed: result=0\n"},
  };
  // No reset between the cases: the log has to collect the three broadcasts in order for the
  // comparison below.
  for (const auto& c : cases) {
    Words args{"broadcast"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testing::RunResult result = Tool("am", args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
  }
  // Each broadcast takes one line, which holds because a newline inside an extra is written as \n.
  // Bytes outside printable ASCII appear one by one in hex, so the two bytes of an accented letter
  // become \xc3\xa9, and an empty extra is still listed.
  EXPECT_EQ(BroadcastLog(),
            "\"x.A\"\n"
            "\"x.B\" step_name=\"step-1\\n\"\n"
            "\"x.C\" k=\"a\\\\b\\\"c\\td \\xc3\\xa9\\x01\" empty=\"\"\n");
  EXPECT_EQ(Tool("sim-companion", {"broadcasts"}).out, BroadcastLog());
}

TEST_F(SimCompanionTest, AFailingBroadcastDeliversNothing) {
  // The mode "fail" fails a broadcast, while an action's name fails that action alone: with "x.A"
  // set, x.B still goes through. Under "ok" the failures come from the arguments, an unknown
  // option or -a without a value.
  const struct {
    std::string mode;
    Words args;
    bool fails;
  } cases[] = {
      {"fail", {"-a", "x.A"}, true},          {"x.A", {"-a", "x.A"}, true}, {"x.A", {"-a", "x.B"}, false},
      {"ok", {"-a", "x.A", "--bogus"}, true}, {"ok", {"-a"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.args.back());
    // Clears the log and the mode of the previous case; otherwise a line delivered earlier would
    // break the checks for an empty or single-line log.
    Reset();
    Set("broadcast", c.mode);
    Words args{"broadcast"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testing::RunResult result = Tool("am", args);
    if (c.fails) {
      EXPECT_EQ(result.exit_code, 255);
      EXPECT_THAT(result.err, HasSubstr("Exception occurred while executing 'broadcast'"));
      EXPECT_EQ(BroadcastLog(), "");
    } else {
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(BroadcastLog(), "\"x.B\"\n");
    }
  }
}

TEST_F(SimCompanionTest, TheMonitoringTestRunsUntilTheStopBroadcast) {
  // The upper bound is far longer than this test takes, so it cannot be what ends the run.
  testing::Child test(MonitoringTestArgv("43500"));
  ASSERT_TRUE(WaitUntilRunning());
  // Gives a run that would end by itself time to do so before it is looked at again.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(Running());
  // Other broadcasts leave it running.
  ASSERT_EQ(Tool("am", {"broadcast", "-a", "x.Other"}).exit_code, 0);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(Running());

  ASSERT_EQ(Tool("am", {"broadcast", "-a", kStop, "--es", "step_name", "s"}).exit_code, 0);
  const testing::RunResult result = test.Wait();

  ExpectOnePassingMonitoringTest(result);
  // Wait has already returned, so the end of the run must have cleared the running state too.
  EXPECT_FALSE(Running());
}

TEST_F(SimCompanionTest, TheMonitoringTestEndsAtItsUpperBound) {
  // Each case lets a different limit come first: with "max" the run lasts until the duration
  // argument of 1, while 0.5 ends it long before 43500.
  const struct {
    std::string setting;  // monitoring.seconds
    std::string durationMax;
  } cases[] = {{"max", "1"}, {"0.5", "43500"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    Set("monitoring.seconds", c.setting);
    // The limit catches a run that neither bound ends; it then shows up as timed_out instead of
    // hanging the suite.
    const testing::RunResult result = testing::Run(MonitoringTestArgv(c.durationMax), {.limit = 30s});
    EXPECT_FALSE(result.timed_out);
    ExpectOnePassingMonitoringTest(result);
  }
}

// A stop broadcast left from before the test began is not taken for its
// own: the app only listens while its test runs.
TEST_F(SimCompanionTest, AnEarlierStopBroadcastDoesNotEndANewTest) {
  ASSERT_EQ(Tool("am", {"broadcast", "-a", kStop, "--es", "step_name", "old"}).exit_code, 0);
  testing::Child test(MonitoringTestArgv("43500"));
  ASSERT_TRUE(WaitUntilRunning());
  // Leaves time for the old broadcast to take effect if it were wrongly picked up. The new one
  // then shows that this run does listen.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(Running());
  ASSERT_EQ(Tool("am", {"broadcast", "-a", kStop, "--es", "step_name", "new"}).exit_code, 0);
  ExpectOnePassingMonitoringTest(test.Wait());
}

TEST_F(SimCompanionTest, MarkersAreCreatedAsTheAppWould) {
  const std::string start = util::LauncherAndroidPrefixPath("monitoring_start");
  const std::string stop = util::LauncherAndroidPrefixPath("monitoring_stop");
  ASSERT_EQ(Tool("sim-companion", {"start"}).exit_code, 0);
  EXPECT_EQ(base::ReadFile(start).value_or("<missing>"), "");
  ASSERT_EQ(Tool("sim-companion", {"stop", "step-1\n"}).exit_code, 0);
  // The step name is kept byte for byte, with its trailing newline.
  EXPECT_EQ(base::ReadFile(stop).value_or("<missing>"), "step-1\n");
  // Without a name the marker is emptied; the earlier step name must not survive in it.
  ASSERT_EQ(Tool("sim-companion", {"stop"}).exit_code, 0);
  EXPECT_EQ(base::ReadFile(stop).value_or("<missing>"), "");
  // Wrong usage, be it one argument too many or an unknown word, exits with 2.
  EXPECT_EQ(Tool("sim-companion", {"stop", "a", "b"}).exit_code, 2);
  EXPECT_EQ(Tool("sim-companion", {"sideways"}).exit_code, 2);
}

}  // namespace
}  // namespace quenmar
