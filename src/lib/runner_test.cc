// Whole test runs on the simulated device: the status words, the error
// file, the results and the Wi-Fi state each way a run can end.

#include "lib/runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/duration.h"
#include "base/files.h"
#include "lib/sim_state_test.h"
#include "lib/wifi/wifi.h"
#include "testing/build_paths.h"
#include "testing/capture_fd.h"
#include "testing/run.h"
#include "testing/temp_dir.h"
#include "util/paths.h"

namespace quenmar::lib {
namespace {

using testing::WifiSwitches;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kApp = "com.velmoran.demo.app";
constexpr const char* kDemoTest = "com.velmoran.demo.app.test/androidx.test.runner.AndroidJUnitRunner";

std::string WorkFile(const char* name) { return testing::ReadFileOrDie(util::PrefixPath(name)); }

// Runs around each test and after each table case, so that an app left over from one run is not
// there for the next one to sample.
void StopSimApp() { testing::Run({testing::SimBinDir() + "/sim-app", "stop"}); }

// Puts the simulated device into a known state around each test. The "earlier error" it leaves in
// "probe.err" makes an empty file after a run proof that the run cleared it.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StopSimApp();
    testing::SimState({"reset"});
    testing::SimState({"set", "am.seconds", "0.6"});
    // Left by an earlier run: each run starts from a clean state.
    testing::WriteFileOrDie(util::PrefixPath("probe.err"), "earlier error");
  }
  void TearDown() override {
    StopSimApp();
    testing::SimState({"reset"});
  }

  // Executes a run built by NewRunner and returns its console lines.
  std::string Execute(RunnerConfig config, base::Status* result = nullptr) {
    // Built before the capture starts, so the returned lines are those of Execute alone. The
    // explicit return is needed because gtest's ASSERT macros work only in functions returning
    // void.
    auto runner = NewRunner(std::move(config));
    EXPECT_TRUE(runner) << runner.error().message();
    if (!runner) return "";
    testing::CaptureFd out(1);
    base::Status executed = (*runner)->Execute();
    std::string log = out.Stop();
    // Holds for failed runs too: Execute returns only failures to clean or to write the status
    // files, while a failure of the test itself ends up in "test.status" and "probe.err".
    EXPECT_TRUE(executed) << executed.error().message();
    if (result != nullptr) *result = executed;
    return log;
  }
};

// The network mode is left empty, which NewRunner turns into "WIFI", so a run of this
// configuration does not touch Wi-Fi unless the test sets another mode.
RunnerConfig DemoRun() {
  return RunnerConfig{
      .Test = {.Timeout = 60s, .Instrumentation = kDemoTest, .MonitoredPackages = {kApp}},
      .Probes = {.ProcessCPU = true, .PlatformCPU = true},
  };
}

// What "probe.results" holds after a run: the header with at least one row, or nothing at all.
enum class Results { kKept, kEmpty };

// Each case is one whole run on a freshly reset device, followed by a check of every trace it
// leaves: status, error text, samples, Wi-Fi switches, test records, timeline, duration and
// console lines.
TEST_F(RunnerTest, OutcomeOfEachWayARunEnds) {
  const std::string kCompanionMissing =
      "instrumentation com.velmoran.brackwell.launcher.android.test/android.support.test.runner."
      "AndroidJUnitRunner terminated with errors: Exit code error: 1\nOutput:\n======INSTRUMENTATION_STATUS: "
      "Error=Unable to find instrumentation info for: ComponentInfo{com.velmoran.brackwell.launcher.android.test/"
      "android.support.test.runner.AndroidJUnitRunner}\n";
  // The error when `svc` fails and the companion app's own test then reports a failure: it carries
  // that test's status list, and is compared whole.
  const std::string kWifiTestFailed =
      "Could not switch WIFI state to disable with instrumentation. TestsStatus: [{failed "
      "java.lang.AssertionError: Wi-Fi state did not change\n\tat org.junit.Assert.fail(Assert.java:89)\n\tat "
      "com.velmoran.brackwell.launcher.android.WifiManager.setWifiEnabled(WifiManager.java:42) setWifiEnabled "
      "com.velmoran.brackwell.launcher.android.WifiManager}]";
  // The common start of the demo instrumentation's errors; a case appends the cause it expects.
  const std::string kDemoFailed =
      "instrumentation com.velmoran.demo.app.test/androidx.test.runner.AndroidJUnitRunner terminated with errors: ";

  // A case names only what differs from the defaults below, which describe a run that keeps its
  // samples and leaves Wi-Fi enabled without having switched it.
  const struct {
    const char* name;
    // Key and value pairs set on the simulated device after its reset, in this order.
    std::vector<std::pair<std::string, std::string>> sim;
    std::string instrumentation = kDemoTest;
    // Empty becomes "WIFI" in NewRunner, so such a case expects no switches; "wifi" stays as it is
    // and, compared exactly, does switch.
    std::string network_mode;
    ProbesConfig probes{.ProcessCPU = true, .PlatformCPU = true};
    // Shows up in the error text in nanoseconds: the case with 1s expects "Timeout (1000000000)".
    base::Duration timeout = 60s;
    // Expected:
    std::string status;
    std::string err;  // "probe.err" starts with it (and equals it when err_exact)
    bool err_exact = true;
    // Empty for two reasons: with no instrumentation or no probes the run fails before any
    // sampling, after the initial cleaning; a failed switch, exit or timeout comes with the
    // collector running, and the closing steps then empty the results.
    Results results = Results::kKept;
    // The switches the device recorded, in order, each as the action and the way it was done
    // (`svc` or the companion app). Empty when none was recorded, as when both ways failed.
    std::string wifi_switches;
    // Also expected of failed runs: once the collector has started, the closing steps ask for
    // Wi-Fi to be enabled however the test went.
    std::string wifi_end = "enabled";
    std::string tests_status;  // a part of "testsStatus.json"; "" for an empty file
  } cases[] = {
      {.name = "success, Wi-Fi left alone",
       .status = "success",
       .tests_status =
           R"j({"Status":"success","StackTrace":"","TestName":"testSave","TestGroupName":"com.velmoran.demo.app.NotesTest"})j"},
      {.name = "success without Wi-Fi",
       .network_mode = "OFFLINE",
       .status = "success",
       .wifi_switches = "disable svc;enable svc",
       .tests_status = R"j("TestName":"testOpen")j"},
      {.name = "lower-case wifi is not WIFI",
       .network_mode = "wifi",
       .status = "success",
       .wifi_switches = "disable svc;enable svc",
       .tests_status = R"j("TestName":"testOpen")j"},
      {.name = "a failing test still makes a successful run",
       .sim = {{"am", "fail"}},
       .status = "success",
       .tests_status =
           R"j({"Status":"failed","StackTrace":"java.lang.AssertionError: note was not saved\n\tat org.junit.Assert.fail(Assert.java:89)\n\tat com.velmoran.demo.app.NotesTest.testSave(NotesTest.java:57)","TestName":"testSave")j"},
      {.name = "Wi-Fi through the companion app",
       .sim = {{"svc", "fail"}},
       .network_mode = "OFFLINE",
       .status = "success",
       .wifi_switches = "disable app;enable app",
       .tests_status = R"j("TestName":"testOpen")j"},
      {.name = "companion reports another test: the switch counts as done",
       .sim = {{"svc", "fail"}, {"companion", "other"}},
       .network_mode = "OFFLINE",
       .status = "success",
       .tests_status = R"j("TestName":"testOpen")j"},
      {.name = "empty instrumentation",
       .instrumentation = "",
       .network_mode = "OFFLINE",
       .status = "failed",
       .err = "Empty instrumentation",
       .results = Results::kEmpty},
      {.name = "collector start failure",
       .network_mode = "OFFLINE",
       .probes = {},
       .status = "failed",
       .err = "no probes has been configured",
       .results = Results::kEmpty},
      {.name = "Wi-Fi switch and fallback fail",
       .sim = {{"svc", "fail"}, {"companion", "missing"}},
       .network_mode = "OFFLINE",
       .status = "failed",
       .err = kCompanionMissing,
       .err_exact = false,
       .results = Results::kEmpty},
      {.name = "fallback reports a failed Wi-Fi test",
       .sim = {{"svc", "fail"}, {"companion", "fail"}},
       .network_mode = "OFFLINE",
       .status = "failed",
       .err = kWifiTestFailed,
       .results = Results::kEmpty},
      {.name = "instrumentation exits with status 1",
       .sim = {{"am", "exit"}},
       .network_mode = "OFFLINE",
       .status = "failed",
       .err = kDemoFailed + "Exit code error: 1\nOutput:\n======INSTRUMENTATION_ABORTED: System has crashed.\n",
       .err_exact = false,
       .results = Results::kEmpty,
       .wifi_switches = "disable svc;enable svc"},
      {.name = "instrumentation exceeds its time limit",
       .sim = {{"am", "hang"}},
       .timeout = 1s,
       .status = "failed",
       .err = kDemoFailed + "Timeout (1000000000)\nOutput:\n======",
       .err_exact = false,
       .results = Results::kEmpty},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so each case resets the device itself and sets
    // "am.seconds" again before adding its own settings.
    testing::SimState({"reset"});
    testing::SimState({"set", "am.seconds", "0.6"});
    for (const auto& [key, value] : c.sim) testing::SimState({"set", key, value});
    RunnerConfig config = DemoRun();
    config.Test.Instrumentation = c.instrumentation;
    config.Test.NetworkMode = c.network_mode;
    config.Test.Timeout = c.timeout;
    config.Probes = c.probes;

    // Stale content for the run to remove: a case that expects an empty timeline would otherwise
    // pass merely because nothing had been written.
    testing::WriteFileOrDie(util::PrefixPath("tests.timeline"), "an earlier run's timeline\n");

    const std::string log = Execute(config);

    EXPECT_EQ(WorkFile("test.status"), c.status);
    if (c.err_exact) {
      EXPECT_EQ(WorkFile("probe.err"), c.err);
    } else {
      EXPECT_THAT(WorkFile("probe.err"), StartsWith(c.err));
    }
    const std::string results = WorkFile("probe.results");
    if (c.results == Results::kKept) {
      EXPECT_THAT(results, StartsWith("timestamp,C_PL,C_ID\n"));
      // Two line feeds mean the header and at least one row of samples.
      EXPECT_GE(std::count(results.begin(), results.end(), '\n'), 2) << results;
    } else {
      EXPECT_EQ(results, "");
    }
    EXPECT_EQ(WifiSwitches(), c.wifi_switches);
    EXPECT_EQ(testing::SimStateGet("wifi"), c.wifi_end);
    // No expected text stands for a run without records. When the instrumentation exits with an
    // error or times out, timeline entries may already have been appended while its output
    // arrived; the closing steps must empty them too.
    if (c.tests_status.empty()) {
      EXPECT_EQ(WorkFile("testsStatus.json"), "");
      EXPECT_EQ(WorkFile("tests.timeline"), "");
    } else {
      EXPECT_THAT(WorkFile("testsStatus.json"), HasSubstr(c.tests_status));
      // The demo's three tests, each started and ended.
      const std::string timeline = WorkFile("tests.timeline");
      // Times are Unix milliseconds, which have 13 digits from 2001 to 2286. Only testSave may end
      // with a code other than 0, since it is the test that fails when "am" is set to "fail".
      EXPECT_TRUE(RE2::FullMatch(timeline,
                                 "class,test,start,end,code\n"
                                 "com\\.velmoran\\.demo\\.app\\.NotesTest,testOpen,\\d{13},\\d{13},0\n"
                                 "com\\.velmoran\\.demo\\.app\\.NotesTest,testScroll,\\d{13},\\d{13},0\n"
                                 "com\\.velmoran\\.demo\\.app\\.NotesTest,testSave,\\d{13},\\d{13},-?[02]\n"))
          << timeline;
    }
    // The span starts after the initial wait and includes the closing steps. It is written for
    // failed runs as well, so each case must leave a text that parses.
    auto duration = base::ParseDuration(WorkFile("test.duration"));
    ASSERT_TRUE(duration) << WorkFile("test.duration");
    EXPECT_GE(*duration, 0s);
    EXPECT_LT(*duration, 120s);
    // On failure the console carries the same message as "probe.err", on the line after the
    // heading.
    EXPECT_THAT(log, HasSubstr(c.status == "success" ? "Test finished with success\n"
                                                     : "Test finished with error\n" + WorkFile("probe.err") + "\n"));
    StopSimApp();
  }
}

TEST_F(RunnerTest, ConsoleLinesOfARunWithoutWifi) {
  // Sends the switch through the companion app, so the log also has to keep its order when
  // switching Wi-Fi runs an instrumentation of its own.
  testing::SimState({"set", "svc", "fail"});
  RunnerConfig config = DemoRun();
  config.Test.NetworkMode = "OFFLINE";
  // Limits the run to testOpen, which is why testSave must be missing from the records below.
  config.Test.InstrumentationParameters = {"-e", "class", "com.velmoran.demo.app.NotesTest#testOpen"};
  const std::string log = Execute(config);

  // Only the order counts; other lines may stand between these. The line feed right after
  // "disable..." keeps that entry from matching the "Done." line.
  const std::vector<std::string> in_order = {
      "Cleaning " + util::PrefixPath("testsStatus.json") + "\n",
      "Cleaning " + util::PrefixPath("tests.timeline") + "\n",
      "Waiting 0s before starting the tests\n",
      "Starting collector\n",
      "Switching WIFI state to: disable...\n",
      "Switching WIFI state to: disable... Done.\n",
      "Launching instrumentation com.velmoran.demo.app.test/androidx.test.runner.AndroidJUnitRunner with "
      "parameters [-e class com.velmoran.demo.app.NotesTest#testOpen]\n",
      "Test output: INSTRUMENTATION_STATUS: class=com.velmoran.demo.app.NotesTest\n",
      "Finished tests\n",
      "Stopping collector\n",
      "Switching WIFI state to: enable...\n",
      "Switching WIFI state to: enable... Done.\n",
      "Test finished with success\n",
  };
  std::size_t at = 0;
  for (const std::string& line : in_order) {
    // Searches from the end of the previous match, so a line that appears only earlier in the log
    // does not count.
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\nin:\n" << log;
    at = found + line.size();
  }
  EXPECT_THAT(WorkFile("testsStatus.json"), Not(HasSubstr("testSave")));
  EXPECT_EQ(WifiSwitches(), "disable app;enable app");
}

TEST_F(RunnerTest, NewRunnerChecksPackagesAndDefaultsTheNetworkMode) {
  RunnerConfig config = DemoRun();
  config.Test.MonitoredPackages.clear();
  // A marker to show that a refused configuration leaves the status file as it was: NewRunner
  // fails before any run has begun.
  testing::WriteFileOrDie(util::PrefixPath("test.status"), "untouched");
  auto none = NewRunner(config);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no package set for monitoring");
  EXPECT_EQ(WorkFile("test.status"), "untouched");

  auto runner = NewRunner(DemoRun());
  ASSERT_TRUE(runner);
  EXPECT_EQ((*runner)->Config().Test.NetworkMode, "WIFI");
  // In mode WIFI nothing is run or logged.
  testing::CaptureFd out(1);
  // Returns before reaching wifi::SetWifiEnabled, hence neither a console line nor a recorded
  // switch.
  EXPECT_TRUE((*runner)->SetWifiEnabled(false));
  EXPECT_EQ(out.Stop(), "");
  EXPECT_EQ(WifiSwitches(), "");

  RunnerConfig bad = DemoRun();
  // Replaces the whole selection, so Network is the only probe asked for. Assembling the collector
  // then fails in NewRunner, not later in Execute, and the error names the package.
  bad.Probes = {.Network = true};
  bad.Test.MonitoredPackages = {"com.velmoran.not.installed"};
  auto failed = NewRunner(bad);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), HasSubstr("com.velmoran.not.installed"));
}

// The switch that the runner and the ping watcher share, without a runner.
TEST_F(RunnerTest, WifiSwitchWithoutRunner) {
  testing::CaptureFd out(1);
  // Called directly, so no network mode is consulted and the switch takes place.
  EXPECT_TRUE(wifi::SetWifiEnabled(false));
  EXPECT_TRUE(wifi::SetWifiEnabled(true));
  EXPECT_EQ(out.Stop(),
            "Switching WIFI state to: disable...\nSwitching WIFI state to: disable... Done.\n"
            "Switching WIFI state to: enable...\nSwitching WIFI state to: enable... Done.\n");
  EXPECT_EQ(WifiSwitches(), "disable svc;enable svc");

  testing::SimState({"set", "svc", "fail"});
  // With `svc` failing as well, both ways of switching are closed.
  testing::SimState({"set", "companion", "missing"});
  testing::CaptureFd failing(1);
  const base::Status off = wifi::SetWifiEnabled(false);
  const std::string log = failing.Stop();
  ASSERT_FALSE(off);
  // The error returned is that of the companion's instrumentation, the last way tried, and the
  // console line checked next repeats it.
  EXPECT_THAT(off.error().message(), StartsWith("instrumentation com.velmoran.brackwell.launcher.android.test/"));
  EXPECT_THAT(log, HasSubstr("Could not switch WIFI state with instrumentation: " + off.error().message() + "\n"));
  EXPECT_EQ(testing::SimStateGet("wifi"), "enabled");
}

// A collector that starts but fails to stop, and leaves rows behind.
class StopFailingCollector final : public common::RunnerCollector {
 public:
  base::Status Start() override {
    // Written in Start, after Execute's initial cleaning, so that only the cleaning after a failed
    // Stop can remove these rows.
    return base::WriteFileReplace(util::PrefixPath("probe.results"), "timestamp,C_PL\n1,2\n");
  }
  // The runner logs this failure and empties the results, but does not return it as the outcome of
  // the run.
  base::Status Stop() override { return base::Fail("could not flush"); }
};

TEST_F(RunnerTest, CollectorStopFailureEmptiesResultsButKeepsTheOutcome) {
  RunnerConfig config = DemoRun();
  // Set here because the Runner constructor, unlike NewRunner, takes an empty mode as it is, and
  // that would switch Wi-Fi off.
  config.Test.NetworkMode = "WIFI";
  Runner runner(config, std::make_unique<StopFailingCollector>());
  testing::CaptureFd out(1);
  ASSERT_TRUE(runner.Execute());
  const std::string log = out.Stop();
  // The cleaning line follows the error directly because in mode "WIFI" the step between them,
  // switching Wi-Fi back on, prints nothing.
  EXPECT_THAT(log, HasSubstr("Stopping collector\nAn error occurred while stopping the collector: could not flush\n"
                             "Cleaning " +
                             util::PrefixPath("probe.results") + "\n"));
  EXPECT_EQ(WorkFile("test.status"), "success");
  EXPECT_EQ(WorkFile("probe.err"), "");
  EXPECT_EQ(WorkFile("probe.results"), "");
  // The instrumentation did succeed and its records were written; they are emptied together with
  // the samples.
  EXPECT_EQ(WorkFile("testsStatus.json"), "");
  EXPECT_EQ(WorkFile("tests.timeline"), "");
}

// Without its timeline the run's outcome, records and samples still hold.
TEST_F(RunnerTest, TimelineThatCannotBeWrittenIsLoggedAndTheRunKeepsItsOutcome) {
  const std::string timeline = util::PrefixPath("tests.timeline");
  (void)base::RemoveFile(timeline);
  // A directory in the file's place makes opening it for writing fail. The earlier file has to be
  // removed first, as mkdir fails on an existing name.
  ASSERT_EQ(::mkdir(timeline.c_str(), 0755), 0);
  const std::string log = Execute(DemoRun());
  ::rmdir(timeline.c_str());
  // Logged from the result of Finish, which changes neither the outcome nor the decision to empty
  // the results, so the records and samples checked below remain.
  EXPECT_THAT(log, HasSubstr("Error while writing the tests timeline: open " + timeline + ": is a directory\n"));
  EXPECT_EQ(WorkFile("test.status"), "success");
  EXPECT_THAT(WorkFile("testsStatus.json"), HasSubstr(R"j("TestName":"testSave")j"));
  EXPECT_THAT(WorkFile("probe.results"), StartsWith("timestamp,C_PL,C_ID\n"));
}

TEST_F(RunnerTest, StatusFileThatCannotBeWrittenEndsExecute) {
  const std::string status = util::PrefixPath("test.status");
  (void)base::RemoveFile(status);
  (void)base::RemoveFile(util::PrefixPath("test.duration"));
  // A file cannot be renamed onto a directory, so the first status word, "running", already fails
  // to be written.
  ASSERT_EQ(::mkdir(status.c_str(), 0755), 0);
  // Built by hand because the fixture's Execute expects the run to return no error.
  auto runner = NewRunner(DemoRun());
  ASSERT_TRUE(runner);
  testing::CaptureFd out(1);
  const base::Status executed = (*runner)->Execute();
  const std::string log = out.Stop();
  ::rmdir(status.c_str());
  ASSERT_FALSE(executed);
  EXPECT_EQ(executed.error().message(), "rename " + status + ": is a directory");
  // The run returns right after the failed status, before the initial wait, the collector and the
  // instrumentation. The duration, written last, is therefore missing as well.
  EXPECT_THAT(log, Not(HasSubstr("Starting collector")));
  EXPECT_FALSE(testing::FileExists(util::PrefixPath("test.duration")));
}

TEST(StatusFilesTest, WordsAndDurationWithoutLineFeed) {
  // An empty configuration and no collector are enough here: the writers called below use neither.
  const Runner runner(RunnerConfig{}, nullptr);
  // Longer than any of the words, so that a write which did not replace the whole content would
  // leave a visible tail.
  testing::WriteFileOrDie(util::PrefixPath("test.status"), "a much longer earlier content");
  const std::pair<base::Status (Runner::*)() const, const char*> writers[] = {
      {&Runner::SetCleanStatus, "clean"},
      {&Runner::SetRunningStatus, "running"},
      {&Runner::SetFailedStatus, "failed"},
      {&Runner::SetSuccessStatus, "success"},
  };
  for (const auto& [writer, word] : writers) {
    ASSERT_TRUE((runner.*writer)());
    EXPECT_EQ(WorkFile("test.status"), word);
  }
  // 90250 ms is one minute and 30.25 seconds, written as "1m30.25s"; the 500 ms below stay under a
  // second and are written in milliseconds. The shorter second text also has to replace the first
  // completely.
  ASSERT_TRUE(runner.SetTestDuration(90250ms));
  EXPECT_EQ(WorkFile("test.duration"), "1m30.25s");
  ASSERT_TRUE(runner.SetTestDuration(500ms));
  EXPECT_EQ(WorkFile("test.duration"), "500ms");
}

}  // namespace
}  // namespace quenmar::lib
