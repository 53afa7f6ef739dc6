// Measure control on the simulated device, in this process: the marker
// files, the broadcasts as am received them, and whole measures whose
// test is the companion app's simulated monitoring test.

#include "monitoring/monitoring.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/files.h"
#include "lib/helpers/test_timeline.h"
#include "lib/run_lock.h"
#include "monitoring/companion.h"
#include "monitoring/companion_test.h"
#include "runtime/process.h"
#include "testing/capture_fd.h"
#include "testing/temp_dir.h"
#include "util/paths.h"

namespace quenmar::monitoring {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FileExists;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::TempDir;
using testing::WriteFileOrDie;

constexpr const char* kApp = "com.velmoran.demo.app";

// The one log line StartMeasure leaves once it gets as far as its broadcast, whether that succeeds
// or fails.
std::string StartedLine() { return BroadcastLine(kStartedAction); }

// Each test starts and ends with a reset companion and logs to a file of its own. The tests call
// the operations of Monitoring directly and then look at the traces these leave: marker and status
// files, the broadcasts recorded, and the log lines.
class MonitoringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCompanion();
    ReopenLog();
  }

  // An empty log.
  void ReopenLog() {
    // Replacing logger_ destroys the old one, to which a Monitoring keeps a plain reference: call
    // this before Make, not while an earlier context is still in use.
    auto logger = Logger::Open(log_path_);
    ASSERT_TRUE(logger) << logger.error().message();
    logger_ = std::move(*logger);
  }
  void TearDown() override { ResetCompanion(); }

  std::unique_ptr<Monitoring> Make(std::vector<std::string> packages = {kApp}) {
    return std::make_unique<Monitoring>(std::move(packages), *logger_);
  }

  std::vector<std::string> Lines() const { return Messages(log_path_); }

  TempDir dir_;
  const std::string log_path_ = dir_.Path("monitoring.log");
  std::unique_ptr<Logger> logger_;
};

TEST_F(MonitoringTest, StopMeasurePassesTheStepNameOnByteForByte) {
  const std::string stopAction = kStopAction.data();
  // Milliseconds since 1970 have 13 digits at present, as in 1622556239123. The group captures
  // them, and having a group is also what marks a case with a made-up name.
  const std::string stepPattern = R"(monitoring_(\d{13}))";
  const struct {
    const char* name;
    std::optional<std::string> marker;  // nothing: no stop marker at all
    std::string record;                 // RE2, after the action
    // The same name is escaped differently in the two places: the record shows É as its bytes
    // \xc3\x89, the log keeps the character. Quotes and tabs are escaped in both.
    std::string logged;                 // RE2, the step name in the log line
    bool unreadable_line;
    // The last case puts the two bytes of É at kMaxStepNameBytes - 1 and kMaxStepNameBytes, one
    // byte too many in all. A cut at the bound would split the character: the byte there, 0x89, is
    // a continuation byte, so the size steps back by one to the lead byte 0xC3 and É is dropped
    // whole. The NUL case passes its length of 7 explicitly, as the string would otherwise end at
    // the NUL.
    std::string cut_line = {};  // the log line of a cut step name
  } cases[] = {
      {"line feed kept", "step-1\n", R"( step_name="step-1\\n")", R"(step-1\\n)", false},
      {"blanks, quotes, tab, UTF-8", "Étape 2 \"a\"\tb", R"( step_name="\\xc3\\x89tape 2 \\"a\\"\\tb")",
       R"(Étape 2 \\"a\\"\\tb)", false},
      {"empty marker", "", R"( step_name=")" + stepPattern + R"(")", stepPattern, false},
      {"no marker", std::nullopt, R"( step_name=")" + stepPattern + R"(")", stepPattern, true},
      // An argument cannot carry a NUL byte, nor be longer than 128 KiB.
      {"cut at a NUL", std::string("step\0-3", 7), R"( step_name="step")", "step", false,
       Info("Step name cut at its first NUL byte, from 7 to 4 bytes")},
      {"cut to its bound", std::string(200 * 1024, 'a'), R"( step_name=")" + std::string(kMaxStepNameBytes, 'a') + "\"",
       std::string(kMaxStepNameBytes, 'a'), false,
       Info("Step name cut from 204800 to " + std::to_string(kMaxStepNameBytes) + " bytes")},
      {"cut at a character boundary", std::string(kMaxStepNameBytes - 1, 'a') + "É",
       R"( step_name=")" + std::string(kMaxStepNameBytes - 1, 'a') + "\"", std::string(kMaxStepNameBytes - 1, 'a'),
       false,
       Info("Step name cut from " + std::to_string(kMaxStepNameBytes + 1) + " to " +
            std::to_string(kMaxStepNameBytes - 1) + " bytes")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCompanion();
    ReopenLog();
    auto monitoring = Make();
    WriteFileOrDie(StartMarkerPath(), "");
    if (c.marker) WriteFileOrDie(StopMarkerPath(), *c.marker);

    const auto before = std::chrono::system_clock::now();
    const base::Status stopped = monitoring->StopMeasure();
    ASSERT_TRUE(stopped) << stopped.error().message();

    const std::vector<std::string> records = Broadcasts();
    ASSERT_EQ(records.size(), 1u);
    const RE2 record(RE2::QuoteMeta(Record(stopAction)) + c.record);
    std::string millis;
    // RE2 fails a match that is asked for more captures than the pattern has groups, so millis is
    // passed only where there is one.
    EXPECT_TRUE(record.NumberOfCapturingGroups() == 1 ? RE2::FullMatch(records[0], record, &millis)
                                                      : RE2::FullMatch(records[0], record))
        << records[0];
    if (!millis.empty()) {
      const auto made = std::chrono::system_clock::time_point(std::chrono::milliseconds(std::stoll(millis)));
      // The name holds whole milliseconds, so the lower bound is cut to them too; a name made
      // within the same millisecond would otherwise seem older than before.
      EXPECT_GE(made, std::chrono::time_point_cast<std::chrono::milliseconds>(before));
      EXPECT_LE(made, std::chrono::system_clock::now());
    }

    std::vector<std::string> lines = Lines();
    // Lines are taken off the front in the order StopMeasure logs them: the unreadable marker, the
    // cut, then the command. An empty marker was read without failure and so adds no line.
    if (c.unreadable_line) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), Info("Could not read monitoring_stop file"));
      lines.erase(lines.begin());
    }
    if (!c.cut_line.empty()) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), c.cut_line);
      lines.erase(lines.begin());
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(RE2::FullMatch(lines[0], RE2::QuoteMeta("level=info msg=\"Executing command: am 'broadcast' '-a' '" +
                                                        stopAction + "' '--es' 'step_name' '") +
                                             c.logged + "'\""))
        << lines[0];

    EXPECT_FALSE(FileExists(StartMarkerPath()));
    EXPECT_FALSE(FileExists(StopMarkerPath()));
  }
}

TEST_F(MonitoringTest, AFailedStopBroadcastLeavesTheMarkers) {
  const struct {
    const char* name;
    std::string marker;
    std::string failure;  // RE2
  } cases[] = {
      {"am fails", "step-2", "exit status 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCompanion();
    // Makes the simulated am fail for this one action.
    if (c.failure == "exit status 255") SimTool("sim-state", {"set", "broadcast", std::string(kStopAction)});
    auto monitoring = Make();
    WriteFileOrDie(StartMarkerPath(), "");
    WriteFileOrDie(StopMarkerPath(), c.marker);

    const base::Status stopped = monitoring->StopMeasure();

    ASSERT_FALSE(stopped);
    EXPECT_TRUE(RE2::FullMatch(stopped.error().message(), c.failure)) << stopped.error().message();
    EXPECT_THAT(Broadcasts(), IsEmpty());
    // StopMeasure returns before the clearing step when am fails, so the step name is still there
    // for another attempt.
    EXPECT_TRUE(FileExists(StartMarkerPath()));
    EXPECT_EQ(testing::ReadFileOrDie(StopMarkerPath()), c.marker);
  }
}

TEST_F(MonitoringTest, ClearMonitoringFilesRemovesTheMarkersThatArePresent) {
  const struct { bool start, stop; } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  auto monitoring = Make();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "start " << c.start << ", stop " << c.stop);
    if (c.start) WriteFileOrDie(StartMarkerPath(), "");
    if (c.stop) WriteFileOrDie(StopMarkerPath(), "x");
    // A missing marker is skipped and does not count as a failure, so all four combinations
    // succeed.
    ASSERT_TRUE(monitoring->ClearMonitoringFiles());
    EXPECT_FALSE(FileExists(StartMarkerPath()));
    EXPECT_FALSE(FileExists(StopMarkerPath()));
  }
  EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(MonitoringTest, ClearMonitoringFilesStopsAtTheFirstMarkerItCannotRemove) {
  auto monitoring = Make();
  // A directory with content defeats both ways of removal: unlink refuses a directory, and rmdir
  // one that is not empty. The error of rmdir is the one reported, because it is not ENOTDIR.
  ASSERT_EQ(::mkdir(StartMarkerPath().c_str(), 0755), 0);
  WriteFileOrDie(StartMarkerPath() + "/inside", "");
  WriteFileOrDie(StopMarkerPath(), "x");

  const base::Status cleared = monitoring->ClearMonitoringFiles();

  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message(), "remove " + StartMarkerPath() + ": directory not empty");
  // The start marker is tried first, and its failure ends the loop before the stop marker is
  // reached.
  EXPECT_TRUE(FileExists(StopMarkerPath()));
}

TEST_F(MonitoringTest, ClearLauncherAndroidTestResultsFilesRemovesTheWholeDirectory) {
  auto monitoring = Make();
  const std::string& results = util::LauncherResultsDir();
  // No results directory yet: nothing to remove is a success.
  EXPECT_TRUE(monitoring->ClearLauncherAndroidTestResultsFiles());

  ASSERT_EQ(::mkdir(results.c_str(), 0755), 0);
  WriteFileOrDie(results + "/report.json", "{}");
  ASSERT_EQ(::mkdir((results + "/steps").c_str(), 0755), 0);
  WriteFileOrDie(results + "/steps/step-1.csv", "a\n");
  ASSERT_TRUE(monitoring->ClearLauncherAndroidTestResultsFiles());
  EXPECT_FALSE(FileExists(results));
}

TEST_F(MonitoringTest, StartMeasureWithoutPackageDoesNothing) {
  WriteFileOrDie(util::PrefixPath("test.status"), "success");
  const std::string& results = util::LauncherResultsDir();
  ASSERT_EQ(::mkdir(results.c_str(), 0755), 0);
  auto monitoring = Make({});

  const base::Status started = monitoring->StartMeasure();

  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "no package set for monitoring");
  // The package check comes before the removal of old results, so a measure refused for this
  // reason leaves them in place.
  EXPECT_TRUE(FileExists(results));
  // The host reads a failure, not the previous measure's word.
  EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath("test.status")), "failed");
  EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath("probe.err")), "no package set for monitoring");
  EXPECT_THAT(Broadcasts(), IsEmpty());
  EXPECT_THAT(Lines(), IsEmpty());
  // This is still the channel the context was constructed with; StartMeasure replaces it only once
  // a runner is ready.
  EXPECT_FALSE(monitoring->TestError.TryRecv());
}

// A package the device does not know fails the runner's assembly: no test
// task, no broadcast. Each attempt also takes over the stop signals with a
// fresh StopCh; the one before gets none any more.
TEST_F(MonitoringTest, StartMeasureFailsWhenTheRunnerCannotBeAssembled) {
  WriteFileOrDie(util::PrefixPath("test.status"), "success");
  auto monitoring = Make({"com.velmoran.not.installed"});
  ASSERT_FALSE(monitoring->StartMeasure());
  EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath("test.status")), "failed");
  EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath("probe.err")),
            "Could not find package com.velmoran.not.installed. It doesn't seem to be installed");
  // A copied channel shares its queue with the original, which is also how the measure's task
  // sends its outcome through a copy of TestError. So first keeps watching the queue of the first
  // attempt after StopCh is replaced.
  const runtime::Channel<int> first = monitoring->StopCh;

  const base::Status again = monitoring->StartMeasure();

  ASSERT_FALSE(again);
  EXPECT_FALSE(again.error().message().empty());
  EXPECT_FALSE(first == monitoring->StopCh);
  EXPECT_THAT(Broadcasts(), IsEmpty());
  EXPECT_THAT(Lines(), IsEmpty());
  // Waits a little, so that a task started by mistake would have time to report.
  EXPECT_FALSE(monitoring->TestError.RecvFor(200ms));

  // The signal goes to the test process itself, which it would end by default; it survives because
  // StartMeasure registered SIGTERM before the runner's assembly failed.
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  EXPECT_EQ(monitoring->StopCh.RecvFor(10s), SIGTERM);
  EXPECT_FALSE(first.TryRecv());
}

// A measure is a test run: while another run holds the work directory, it
// refuses, naming that run, and touches nothing.
TEST_F(MonitoringTest, StartMeasureRefusesWhileAnotherRunHoldsTheWorkDirectory) {
  WriteFileOrDie(util::PrefixPath("test.status"), "running");
  WriteFileOrDie(util::PrefixPath("probe.err"), "");
  // The lock excludes a second holder even within one process, which is why the refusal below
  // names this process's own number.
  auto held = lib::RunLock::Acquire();
  ASSERT_TRUE(held) << held.error().message();
  auto monitoring = Make();

  const base::Status started = monitoring->StartMeasure();

  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            "another test run (process " + std::to_string(::getpid()) + ") is using " + util::WorkDir());
  // The refusal comes before the point where StartMeasure writes a failure, so the status files
  // still describe the run that holds the lock.
  EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath("test.status")), "running");
  EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath("probe.err")), "");
  EXPECT_THAT(Broadcasts(), IsEmpty());
  EXPECT_FALSE(monitoring->TestError.TryRecv());
}

TEST_F(MonitoringTest, AMeasureRunsTheAppsMonitoringTestUntilTheStopBroadcast) {
  const std::string& results = util::LauncherResultsDir();
  ASSERT_EQ(::mkdir(results.c_str(), 0755), 0);
  WriteFileOrDie(results + "/old.json", "{}");
  auto monitoring = Make();
  testing::CaptureFd console(STDOUT_FILENO);

  const base::Status started = monitoring->StartMeasure();
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_FALSE(FileExists(results));
  EXPECT_THAT(Broadcasts(), ElementsAre(Record(kStartedAction)));
  EXPECT_THAT(Lines(), ElementsAre(StartedLine()));
  // StartMeasure returns after the broadcast while its task is still bringing the test up, so the
  // test's process has to be waited for.
  ASSERT_TRUE(WaitUntil([] { return CompanionTestPid() != 0; })) << "the app's monitoring test did not start";
  EXPECT_FALSE(monitoring->TestError.TryRecv()) << "the measure ended before the stop broadcast";

  const std::int64_t stop_ms = lib::helpers::UnixMillis(std::chrono::system_clock::now());
  WriteFileOrDie(StopMarkerPath(), "step-9");
  ASSERT_TRUE(monitoring->StopMeasure());
  // The task sends this only after its runner is destroyed and its lock released, so the files
  // read below are final. An empty optional means the time ran out; a failed measure is a value
  // holding an error.
  const std::optional<base::Status> outcome = monitoring->TestError.RecvFor(30s);
  const std::string out = console.Stop();

  ASSERT_TRUE(outcome) << "no outcome after the stop broadcast";
  EXPECT_TRUE(*outcome) << outcome->error().message();
  EXPECT_THAT(Broadcasts(), ElementsAre(Record(kStartedAction), Record(kStopAction) + " step_name=\"step-9\""));
  EXPECT_EQ(testing::ReadFileOrDie(util::PrefixPath("test.status")), "success");
  EXPECT_THAT(testing::ReadFileOrDie(util::PrefixPath("testsStatus.json")),
              HasSubstr("com.velmoran.brackwell.launcher.android.MonitoringTest"));
  // The monitoring test's span, which ended after the stop.
  const std::string timeline = testing::ReadFileOrDie(util::PrefixPath("tests.timeline"));
  std::int64_t start = 0, end = 0;
  ASSERT_TRUE(
      RE2::FullMatch(timeline,
                     "class,test,start,end,code\n"
                     "com\\.velmoran\\.brackwell\\.launcher\\.android\\.MonitoringTest,monitoring,(\\d+),(\\d+),0\n",
                     &start, &end))
      << timeline;
  EXPECT_LE(start, end);
  // stop_ms was taken before StopMeasure, so a test that had ended on its own before the broadcast
  // would fall below it.
  EXPECT_GE(end, stop_ms);
  // The header line takes 65 characters; 80 cover it and keep the samples out of a failure text.
  const std::string header = testing::ReadFileOrDie(util::PrefixPath("probe.results")).substr(0, 80);
  EXPECT_THAT(header, ::testing::StartsWith("timestamp,D_ID,D_IN_ID,D_OUT_ID,O_DPacket_ID,C_PL,M_PL,C_ID,M_ID\n"));
  EXPECT_THAT(out, HasSubstr("Launching instrumentation "
                             "com.velmoran.brackwell.launcher.android.test/"
                             "android.support.test.runner.AndroidJUnitRunner with parameters [-e velmoran_env true "
                             "-e class com.velmoran.brackwell.launcher.android.MonitoringTest -e "
                             "monitoringDurationMax 43500]\n"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("Switching WIFI")));
}

// The test task is started before the started broadcast and goes on when
// the broadcast fails.
TEST_F(MonitoringTest, AFailedStartedBroadcastLeavesTheMeasureRunning) {
  SimTool("sim-state", {"set", "broadcast", std::string(kStartedAction)});
  auto monitoring = Make();
  testing::CaptureFd console(STDOUT_FILENO);

  const base::Status started = monitoring->StartMeasure();

  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "exit status 255");
  // The command is logged even though am fails.
  EXPECT_THAT(Lines(), ElementsAre(StartedLine()));
  ASSERT_TRUE(WaitUntil([] { return CompanionTestPid() != 0; })) << "the app's monitoring test did not start";
  // With no stop marker written, this goes out under a made-up step name; only the started action
  // was set to fail.
  ASSERT_TRUE(monitoring->StopMeasure());
  // The task is detached and holds the run lock until it is done. Without this wait it would run
  // on into later tests, whose measures would then be refused.
  const std::optional<base::Status> outcome = monitoring->TestError.RecvFor(30s);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
}

}  // namespace
}  // namespace quenmar::monitoring
