// The whole monitoring state machine on the simulated device, run by a
// driver program with shortened periods (the signal task ends the process,
// so it cannot run in the test's own).

#include "monitoring/launch.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/files.h"
#include "monitoring/companion.h"
#include "monitoring/companion_test.h"
#include "testing/run.h"
#include "testing/temp_dir.h"
#include "util/paths.h"

namespace quenmar::monitoring {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FileExists;
using ::testing::IsEmpty;
using Words = std::vector<std::string>;

constexpr const char* kApp = "com.velmoran.demo.app";
// Idle and stop polling short enough for a cycle in a second or two.
const Words kFast = {"--idle", "100ms", "--stop", "50ms"};

const std::string kMadeUpStep = R"(monitoring_\d{13})";

Words With(Words words, const Words& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// The stop broadcast's line with a step name made up from the time, as RE2.
std::string MadeUpStopLine() {
  const std::string line = StopLine("@");
  const std::size_t at = line.find('@');
  return RE2::QuoteMeta(line.substr(0, at)) + kMadeUpStep + RE2::QuoteMeta(line.substr(at + 1));
}

std::string StartedRecord() { return Record(kStartedAction); }
std::string StopRecord(std::string_view quotedStep) {
  return Record(kStopAction) + " step_name=\"" + std::string(quotedStep) + "\"";
}
std::string StoppedRecord() { return Record(kStoppedAction); }

std::string Switch(std::string_view from, std::string_view to) {
  return Info("state switch mode " + std::string(from) + " to " + std::string(to));
}

// The lines of a run up to and including the started broadcast.
Words UpToStarted() {
  return {Info("Monitoring mode launch"), Info("Run state idle"), Switch("idle", "monitoring"),
          Info("Run state monitoring"), BroadcastLine(kStartedAction)};
}

// The lines from a measure's outcome back to idle.
Words FinishedToIdle() {
  return {Info("Test monitoring is finished"), BroadcastLine(kStoppedAction), Switch("monitoring", "idle"),
          Info("Run state idle")};
}

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCompanion();
    (void)base::RemoveFile(LogPath());
  }

  void TearDown() override {
    if (driver_) {
      const pid_t group = driver_->pid();
      driver_.reset();
      // The app's test that am runs may outlive the driver.
      ::kill(-group, SIGKILL);
    }
    ResetCompanion();
    ::rmdir(util::PrefixPath("test.status").c_str());
  }

  static std::string LogPath() { return util::PrefixPath("monitoring.log"); }

  void Launch(const Words& args) {
    Words argv{QUENMAR_MONITORING_DRIVER};
    argv.insert(argv.end(), args.begin(), args.end());
    driver_ = std::make_unique<testing::Child>(argv, testing::RunOptions{.limit = 2 * testing::kPatience});
  }

  Words Lines() const { return Messages(LogPath()); }

  long Count(const std::string& line) const {
    const Words lines = Lines();
    return std::count(lines.begin(), lines.end(), line);
  }

  // Waits until `line` has been written `times` times.
  bool WaitForLine(const std::string& line, long times = 1) const {
    return WaitUntil([&] { return Count(line) >= times; });
  }

  // Waits until the app's test runs and am has recorded the started
  // broadcast: either may come first.
  bool WaitForMeasure() const {
    return WaitUntil([] { return CompanionTestPid() != 0 && !Broadcasts().empty(); });
  }

  testing::RunResult End(int signal) {
    driver_->Signal(signal);
    return driver_->Wait();
  }

  std::unique_ptr<testing::Child> driver_;
};

TEST_F(LaunchTest, ANormalCycleFollowsTheAppsMarkers) {
  Launch(With(kFast, {kApp}));
  ASSERT_TRUE(WaitForLine(Info("Run state idle")));
  SimTool("sim-companion", {"start"});
  ASSERT_TRUE(WaitForMeasure());
  EXPECT_THAT(Broadcasts(), ElementsAre(StartedRecord()));
  SimTool("sim-companion", {"stop", "step-1\n"});
  ASSERT_TRUE(WaitForLine(Info("Run state idle"), 2));

  const testing::RunResult result = End(SIGINT);

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(result.timed_out);
  Words expected = UpToStarted();
  expected.push_back(StopLine(R"(step-1\n)"));
  for (const std::string& line : FinishedToIdle()) expected.push_back(line);
  EXPECT_THAT(Lines(), ElementsAreArray(expected));
  EXPECT_THAT(Broadcasts(), ElementsAre(StartedRecord(), StopRecord(R"(step-1\n)"), StoppedRecord()));
  EXPECT_FALSE(FileExists(StartMarkerPath()));
  EXPECT_FALSE(FileExists(StopMarkerPath()));
  EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath("test.status")), "success");
}

TEST_F(LaunchTest, AStopMarkerCreatedAgainBeforeTheOutcomeIsPassedOnAgain) {
  // The app takes its time to end the test after a stop broadcast.
  SimTool("sim-state", {"set", "monitoring.linger", "1.5"});
  Launch(With(kFast, {kApp}));
  SimTool("sim-companion", {"start"});
  ASSERT_TRUE(WaitForMeasure());
  SimTool("sim-companion", {"stop", "first"});
  // The agent removes the marker only after am has recorded the broadcast.
  ASSERT_TRUE(WaitUntil([] { return Broadcasts().size() == 2 && !FileExists(StopMarkerPath()); }));
  SimTool("sim-companion", {"stop", "second"});
  ASSERT_TRUE(WaitForLine(Info("Run state idle"), 2));

  EXPECT_EQ(End(SIGINT).exit_code, 0);
  Words expected = UpToStarted();
  expected.push_back(StopLine("first"));
  expected.push_back(StopLine("second"));
  for (const std::string& line : FinishedToIdle()) expected.push_back(line);
  EXPECT_THAT(Lines(), ElementsAreArray(expected));
  EXPECT_THAT(Broadcasts(), ElementsAre(StartedRecord(), StopRecord("first"), StopRecord("second"), StoppedRecord()));
}

TEST_F(LaunchTest, AStartMarkerPresentBeforehandStartsAMeasureAtOnce) {
  SimTool("sim-companion", {"start"});
  // An idle state that waited before its first look would wait an hour.
  Launch({"--idle", "1h", "--stop", "50ms", kApp});
  ASSERT_TRUE(WaitForLine(BroadcastLine(kStartedAction)));
  EXPECT_THAT(Lines(), ElementsAreArray(UpToStarted()));
  ASSERT_TRUE(WaitForMeasure());
  EXPECT_EQ(End(SIGTERM).exit_code, 0);
}

TEST_F(LaunchTest, SigtermDuringAMeasureAsksTheAppToStopAndEndsTheProcess) {
  Launch(With(kFast, {kApp}));
  SimTool("sim-companion", {"start"});
  ASSERT_TRUE(WaitForMeasure());

  const testing::RunResult result = End(SIGTERM);

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(result.timed_out);
  Words lines = Lines();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_THAT(Words(lines.begin(), lines.begin() + 5), ElementsAreArray(UpToStarted()));
  EXPECT_EQ(lines[5], Info("Caught signal: terminated"));
  EXPECT_EQ(lines[6], Info("Could not read monitoring_stop file"));
  EXPECT_THAT(lines[7], FullyMatches(MadeUpStopLine()));
  // Whether the machine got to the stopped state before the signal task
  // ended the process depends on how fast the app ended its test.
  const Words rest(lines.begin() + 8, lines.end());
  if (!rest.empty()) {
    EXPECT_THAT(rest, ElementsAre(Switch("monitoring", "stopped"), Info("Run state stopped")));
  }
  const Words records = Broadcasts();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], StartedRecord());
  EXPECT_THAT(records[1], FullyMatches(RE2::QuoteMeta(Record(kStopAction)) + R"( step_name=")" + kMadeUpStep + "\""));
}

// Before the process ends the measure gets the time to finish: the runner
// stops the collector, whose rows reach the results file, and writes the
// run's status instead of leaving "running".
TEST_F(LaunchTest, ASignalDuringAMeasureLetsTheRunFinishWithinTheGrace) {
  Launch(With(kFast, {"--grace", "20s", kApp}));
  SimTool("sim-companion", {"start"});
  ASSERT_TRUE(WaitForMeasure());
  std::this_thread::sleep_for(500ms);

  const testing::RunResult result = End(SIGQUIT);

  EXPECT_EQ(result.exit_code, 0);
  const Words lines = Lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[lines.size() - 5], Info("Caught signal: quit"));
  EXPECT_EQ(lines[lines.size() - 2], Switch("monitoring", "stopped"));
  EXPECT_EQ(lines[lines.size() - 1], Info("Run state stopped"));
  EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath("test.status")), "success");
  const std::string results = testing::ReadFileOrDie(util::PrefixPath("probe.results"));
  EXPECT_GE(std::count(results.begin(), results.end(), '\n'), 2) << results;
  EXPECT_EQ(results.back(), '\n');
  EXPECT_EQ(CompanionTestPid(), 0);
}

// An app that does not end its test after the stop broadcast: the agent
// ends it within the grace time, so that no instrumentation outlives it,
// and the run closes as failed instead of staying "running".
TEST_F(LaunchTest, ASignalEndsATestTheAppKeepsRunning) {
  SimTool("sim-state", {"set", "monitoring.linger", "120"});
  Launch(With(kFast, {"--grace", "6s", kApp}));
  SimTool("sim-companion", {"start"});
  ASSERT_TRUE(WaitForMeasure());
  ASSERT_NE(CompanionTestPid(), 0);

  const testing::RunResult result = End(SIGINT);

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(result.timed_out);
  // Killed; once the agent is gone its zombie is reaped by whoever inherits it.
  EXPECT_TRUE(WaitUntil([] { return CompanionTestPid() == 0; }));
  EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath("test.status")), "failed");
}

TEST_F(LaunchTest, AHangUpEndsTheProcessWithoutAStopBroadcast) {
  Launch(With(kFast, {kApp}));
  SimTool("sim-companion", {"start"});
  ASSERT_TRUE(WaitForMeasure());

  const testing::RunResult result = End(SIGHUP);

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(Lines(), ElementsAreArray(UpToStarted()));
  EXPECT_THAT(Broadcasts(), ElementsAre(StartedRecord()));
}

TEST_F(LaunchTest, AnEmptyPackageListGoesThroughTheErrorStateBackToIdle) {
  Launch(kFast);
  SimTool("sim-companion", {"start"});
  ASSERT_TRUE(WaitForLine(Info("Run state idle"), 2));

  EXPECT_EQ(End(SIGINT).exit_code, 0);
  EXPECT_THAT(Lines(), ElementsAre(Info("Monitoring mode launch"), Info("Run state idle"), Switch("idle", "monitoring"),
                                   Info("Run state monitoring"),
                                   ErrorLine("Error while starting measure: no package set for monitoring"),
                                   Switch("monitoring", "Error"), Info("Run state error"), Switch("Error", "idle"),
                                   Info("Run state idle")));
  EXPECT_FALSE(FileExists(StartMarkerPath()));
  EXPECT_THAT(Broadcasts(), IsEmpty());
}

// A start marker that cannot be removed (a directory with content) would
// start measure after measure at once: each failure pauses twice as long.
TEST_F(LaunchTest, MarkersThatCannotBeRemovedMakeTheErrorStateBackOff) {
  ASSERT_EQ(::mkdir(StartMarkerPath().c_str(), 0755), 0);
  testing::WriteFileOrDie(StartMarkerPath() + "/keep", "");
  Launch(With(kFast, {"--error-pause", "100ms"}));
  const std::string waiting = "Waiting 400ms before looking for the markers again";
  const bool thirdPause = WaitForLine(Info(waiting));
  EXPECT_EQ(End(SIGINT).exit_code, 0);
  (void)base::RemoveFile(StartMarkerPath() + "/keep");
  ::rmdir(StartMarkerPath().c_str());
  ASSERT_TRUE(thirdPause);

  Words pauses;
  for (const std::string& line : Lines()) {
    if (line.find("Waiting ") != std::string::npos) pauses.push_back(line);
  }
  ASSERT_GE(pauses.size(), 3u);
  EXPECT_THAT(Words(pauses.begin(), pauses.begin() + 3),
              ElementsAre(Info("Waiting 100ms before looking for the markers again"),
                          Info("Waiting 200ms before looking for the markers again"), Info(waiting)));
  const Words lines = Lines();
  EXPECT_NE(
      std::find_if(lines.begin(), lines.end(),
                   [](const std::string& line) { return line.find("Could not clear files: ") != std::string::npos; }),
      lines.end());
}

// A reader of the console that went away (SIGPIPE) ends nothing: the
// start marker written afterwards is still seen.
TEST_F(LaunchTest, ABrokenPipeChangesNothing) {
  Launch({"--idle", "3s", "--grace", "1s"});
  ASSERT_TRUE(WaitForLine(Info("Run state idle")));
  driver_->Signal(SIGPIPE);
  SimTool("sim-companion", {"start"});
  EXPECT_TRUE(WaitForLine(Info("Run state error")));
  EXPECT_EQ(End(SIGINT).exit_code, 0);
}

TEST_F(LaunchTest, TheMeasureLimitStopsTheMeasureAndGoesBackToIdle) {
  Launch(With(kFast, {"--limit", "2s", kApp}));
  SimTool("sim-companion", {"start"});
  ASSERT_TRUE(WaitForMeasure());
  ASSERT_TRUE(WaitForLine(Info("Run state idle"), 2));
  // The app ends its test on the stop broadcast; its outcome reaches nobody.
  ASSERT_TRUE(WaitUntil([] { return CompanionTestPid() == 0; }));
  std::this_thread::sleep_for(500ms);

  EXPECT_EQ(End(SIGINT).exit_code, 0);
  const Words lines = Lines();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_THAT(Words(lines.begin(), lines.begin() + 5), ElementsAreArray(UpToStarted()));
  EXPECT_EQ(lines[5], Info("Timeout of 12 hours"));
  EXPECT_EQ(lines[6], Info("Could not read monitoring_stop file"));
  EXPECT_THAT(lines[7], FullyMatches(MadeUpStopLine()));
  EXPECT_EQ(lines[8], Switch("monitoring", "idle"));
  EXPECT_EQ(lines[9], Info("Run state idle"));
  const Words records = Broadcasts();
  ASSERT_EQ(records.size(), 2u) << "no stopped broadcast after the limit";
  EXPECT_FALSE(FileExists(StartMarkerPath()));
}

// The test ends by itself and leaves an error: the start marker stays, so
// the next measure starts at once, without the idle wait.
TEST_F(LaunchTest, AnOutcomeWithAnErrorIsLoggedAndTheStartMarkerStartsTheNextMeasure) {
  ::unlink(util::PrefixPath("test.status").c_str());
  ASSERT_EQ(::mkdir(util::PrefixPath("test.status").c_str(), 0755), 0);
  SimTool("sim-companion", {"start"});
  Launch({"--idle", "1h", "--stop", "50ms", kApp});
  ASSERT_TRUE(WaitForLine(Info("Test monitoring is finished"), 2));
  ASSERT_EQ(::unlink(StartMarkerPath().c_str()), 0);
  ASSERT_TRUE(WaitUntil([&] {
    const Words lines = Lines();
    return !lines.empty() && lines.back() == Info("Run state idle") &&
           Count(Info("Run state monitoring")) == Count(Info("Test monitoring is finished"));
  })) << ::testing::PrintToString(Lines());

  EXPECT_EQ(End(SIGINT).exit_code, 0);
  const Words lines = Lines();
  ASSERT_GE(lines.size(), 14u);
  Words firstCycle = UpToStarted();
  firstCycle.insert(firstCycle.end(),
                    {Info("Test monitoring is finished"),
                     ErrorLine("Error during test execution. Reason was: rename " + util::PrefixPath("test.status") +
                               ": is a directory"),
                     BroadcastLine(kStoppedAction), Switch("monitoring", "idle"), Info("Run state idle"),
                     Switch("idle", "monitoring"), Info("Run state monitoring")});
  EXPECT_THAT(Words(lines.begin(), lines.begin() + 12), ElementsAreArray(firstCycle));
}

TEST_F(LaunchTest, AFailedStopBroadcastAfterASignalIsLoggedWithAComma) {
  SimTool("sim-state", {"set", "broadcast", std::string(kStopAction)});
  // A grace long enough for the run to end on any machine.
  Launch(With(kFast, {"--grace", "10s", kApp}));
  SimTool("sim-companion", {"start"});
  ASSERT_TRUE(WaitForMeasure());

  EXPECT_EQ(End(SIGINT).exit_code, 0);
  const Words lines = Lines();
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[5], Info("Caught signal: interrupt"));
  EXPECT_EQ(lines[8], ErrorLine("Error while stopping measure, exit status 255"));
  // The app could not be asked to end its test: the agent ended it, and the
  // run is over.
  EXPECT_EQ(CompanionTestPid(), 0);
  EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath("test.status")), "failed");
}

// A broadcast that fails after the app dropped its stop marker: the lines
// that follow the started broadcast, and both markers gone in the end.
struct FailedBroadcastCase {
  const char* name;
  std::string_view action;  // the action whose broadcasts fail
  Words (*after_started)();
};

class FailedBroadcastTest : public LaunchTest, public ::testing::WithParamInterface<FailedBroadcastCase> {};

TEST_P(FailedBroadcastTest, AfterTheStopMarkerIsLoggedAndTheMachineGoesIdle) {
  SimTool("sim-state", {"set", "broadcast", std::string(GetParam().action)});
  Launch(With(kFast, {kApp}));
  SimTool("sim-companion", {"start"});
  ASSERT_TRUE(WaitForMeasure());
  SimTool("sim-companion", {"stop", "s"});
  ASSERT_TRUE(WaitForLine(Info("Run state idle"), 2));

  EXPECT_EQ(End(SIGINT).exit_code, 0);
  Words expected = UpToStarted();
  const Words after = GetParam().after_started();
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_THAT(Lines(), ElementsAreArray(expected));
  EXPECT_FALSE(FileExists(StartMarkerPath()));
  EXPECT_FALSE(FileExists(StopMarkerPath()));
  // Either the app ended its test on the stop broadcast, or the agent ended
  // it when the broadcast failed: no measure is left running.
  EXPECT_EQ(CompanionTestPid(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Monitoring, FailedBroadcastTest,
    ::testing::Values(
        // The stop broadcast at a tick: through the error state, which
        // removes the markers.
        FailedBroadcastCase{"StopLeadsThroughTheErrorState", kStopAction,
                            [] {
                              return Words{StopLine("s"),
                                           ErrorLine("Error while stopping measure: exit status 255"),
                                           Switch("monitoring", "Error"),
                                           Info("Run state error"),
                                           Switch("Error", "idle"),
                                           Info("Run state idle")};
                            }},
        FailedBroadcastCase{"StoppedIsOnlyLogged", kStoppedAction,
                            [] {
                              return Words{StopLine("s"),
                                           Info("Test monitoring is finished"),
                                           BroadcastLine(kStoppedAction),
                                           ErrorLine("Error when broadcasting STOPPED_MONITORING_EVENT: "
                                                     "exit status 255"),
                                           Switch("monitoring", "idle"),
                                           Info("Run state idle")};
                            }}),
    [](const ::testing::TestParamInfo<FailedBroadcastCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quenmar::monitoring
