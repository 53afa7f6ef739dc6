// Measured test runs of the built agent on the simulated device: start in
// the foreground, start-background and the global relaunch option, and an
// interrupted run.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/duration.h"
#include "base/files.h"
#include "lib/sim_state_test.h"
#include "testing/agents.h"
#include "testing/build_paths.h"
#include "testing/run.h"
#include "testing/temp_dir.h"
#include "testing/traffic_counters.h"
#include "testing/wait_for.h"
#include "util/paths.h"

namespace quenmar {
namespace {

using testing::WaitForAgentsToEnd;
using testing::WifiSwitches;
using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunAgent;
using testing::RunResult;
using ::testing::StartsWith;
using Words = std::vector<std::string>;

constexpr const char* kApp = "com.velmoran.demo.app";
constexpr const char* kDemoTest = "com.velmoran.demo.app.test/androidx.test.runner.AndroidJUnitRunner";

std::string WorkFile(const char* name) {
  auto content = base::ReadFile(util::PrefixPath(name));
  return content ? *content : "<missing>";
}

void Tool(const Words& args) {
  Words argv{testing::SimBinDir() + "/" + args.front()};
  argv.insert(argv.end(), args.begin() + 1, args.end());
  const RunResult result = testing::Run(argv);
  ASSERT_EQ(result.exit_code, 0) << result.err;
}

class MeasuredRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tool({"sim-app", "stop"});
    Tool({"sim-state", "reset"});
    Tool({"sim-state", "set", "am.seconds", "0.6"});
    testing::WriteFileOrDie(util::PrefixPath("test.status"), "before");
    testing::WriteFileOrDie(util::PrefixPath("test.duration"), "before");
  }
  void TearDown() override {
    EXPECT_TRUE(WaitForAgentsToEnd("start"));
    Tool({"sim-app", "stop"});
    Tool({"sim-state", "reset"});
  }
};

TEST_F(MeasuredRunTest, StartRunsTheTestAndLeavesItsFiles) {
  const RunResult result =
      RunAgent({"start", "--monitor", kApp, "--networkMode", "OFFLINE", "--probe", "platformcpu", "--probe",
                "processcpu", kDemoTest, "-e", "class", "com.velmoran.demo.app.NotesTest"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_THAT(result.out, StartsWith("The action is launched\nCleaning "));
  EXPECT_THAT(result.out, HasSubstr("Launching instrumentation " + std::string(kDemoTest) +
                                    " with parameters [-e class com.velmoran.demo.app.NotesTest]\n"));
  EXPECT_THAT(result.out, EndsWith("Test finished with success\n"));
  EXPECT_EQ(WorkFile("test.status"), "success");
  EXPECT_EQ(WorkFile("probe.err"), "");
  EXPECT_TRUE(base::ParseDuration(WorkFile("test.duration"))) << WorkFile("test.duration");
  EXPECT_THAT(WorkFile("probe.results"), StartsWith("timestamp,C_PL,C_ID\n"));
  EXPECT_THAT(WorkFile("testsStatus.json"), HasSubstr(R"j("TestName":"testScroll")j"));
  EXPECT_THAT(WorkFile("tests.timeline"),
              StartsWith("class,test,start,end,code\ncom.velmoran.demo.app.NotesTest,testOpen,"));
  EXPECT_EQ(WifiSwitches(), "disable svc;enable svc");
}

// The records of a CSV text as RFC 4180 reads them (line feeds as record
// ends).
std::vector<Words> ParseCsv(const std::string& text) {
  std::vector<Words> records;
  Words record;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field.push_back(c);
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(std::exchange(field, {}));
    } else if (c == '\n') {
      record.push_back(std::exchange(field, {}));
      records.push_back(std::exchange(record, {}));
    } else {
      field.push_back(c);
    }
  }
  EXPECT_TRUE(field.empty() && record.empty()) << "no line feed at the end of the last record";
  return records;
}

std::int64_t Number(const std::string& text) { return std::stoll(text); }

// When the simulated am printed each status block, in order:
// "<milliseconds> <code> <class>#<test>".
std::vector<std::pair<std::int64_t, std::string>> PrintedBlocks() {
  std::vector<std::pair<std::int64_t, std::string>> blocks;
  std::istringstream lines(testing::ReadFileOrDie(testing::SimDir() + "/state/am.blocks"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t blank = line.find(' ');
    blocks.emplace_back(Number(line.substr(0, blank)), line.substr(blank + 1));
  }
  return blocks;
}

// Tests that take known times, two with commas and quotation marks in
// their names: each row spans its test as the agent saw it while the
// output arrived, on the clock of "probe.results". A failed run then
// leaves the file empty.
TEST_F(MeasuredRunTest, TimelineHoldsEachTestAsItRan) {
  Tool({"sim-state", "set", "am.times", "1 0.3 1.5"});
  const std::string title = "com.velmoran.demo.app.TitleTest";
  const RunResult result = RunAgent({"start", "--monitor", kApp, "--probe", "platformcpu", kDemoTest, "-e", "class",
                                     title + ",com.velmoran.demo.app.NotesTest#testScroll"});
  ASSERT_EQ(result.exit_code, 0) << result.out;
  ASSERT_EQ(WorkFile("test.status"), "success");

  const std::string text = WorkFile("tests.timeline");
  EXPECT_THAT(text, HasSubstr("\n" + title + R"(,"testTitle[1: ""quoted"", text]",)"));
  const std::vector<Words> rows = ParseCsv(text);
  ASSERT_EQ(rows.size(), 4u) << text;
  EXPECT_EQ(rows[0], (Words{"class", "test", "start", "end", "code"}));
  const Words names[] = {{title, "testTitle[0: short, plain]"},
                         {title, "testTitle[1: \"quoted\", text]"},
                         {"com.velmoran.demo.app.NotesTest", "testScroll"}};
  const double seconds[] = {1, 0.3, 1.5};
  const auto printed = PrintedBlocks();
  ASSERT_EQ(printed.size(), 6u);
  std::int64_t previous_end = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i][1]);
    const Words& row = rows[i + 1];
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(row[0], names[i][0]);
    EXPECT_EQ(row[1], names[i][1]);
    EXPECT_EQ(row[4], "0");
    const std::int64_t start = Number(row[2]);
    const std::int64_t end = Number(row[3]);
    EXPECT_EQ(printed[2 * i].second, "1 " + names[i][0] + "#" + names[i][1]);
    EXPECT_EQ(printed[2 * i + 1].second, "0 " + names[i][0] + "#" + names[i][1]);
    // Each block was noted once printed, and in order.
    EXPECT_GE(start, printed[2 * i].first);
    EXPECT_GE(end, printed[2 * i + 1].first);
    EXPECT_LE(previous_end, start);
    EXPECT_LE(start, end);
    previous_end = end;
    // Read as it came: a test that runs a second or more was seen starting
    // before it ended, not when the output was complete.
    if (seconds[i] >= 1) {
      EXPECT_LT(start, printed[2 * i + 1].first);
    }
  }

  // The samples share the clock: some were taken while the longest test ran.
  const std::int64_t start = Number(rows[3][2]);
  const std::int64_t end = Number(rows[3][3]);
  std::istringstream samples(WorkFile("probe.results"));
  int inside = 0;
  std::string line;
  std::getline(samples, line);
  while (std::getline(samples, line)) {
    const std::int64_t timestamp = Number(line.substr(0, line.find(',')));
    if (timestamp >= start && timestamp <= end) ++inside;
  }
  EXPECT_GE(inside, 1);

  Tool({"sim-state", "set", "am", "exit"});
  const RunResult failed = RunAgent({"start", "--monitor", kApp, "--probe", "platformcpu", kDemoTest});
  EXPECT_EQ(failed.exit_code, 0) << failed.out;
  EXPECT_EQ(WorkFile("test.status"), "failed");
  EXPECT_EQ(WorkFile("tests.timeline"), "");
}

// The app's process dies in the middle of the run, before its runner can
// report: the test it ran has a start and nothing else.
TEST_F(MeasuredRunTest, TimelineOfARunWhoseAppDiesMidway) {
  Tool({"sim-state", "set", "am", "died"});
  const RunResult result = RunAgent({"start", "--monitor", kApp, "--probe", "platformcpu", kDemoTest});
  ASSERT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(WorkFile("test.status"), "success");
  const std::string text = WorkFile("tests.timeline");
  EXPECT_TRUE(RE2::FullMatch(text,
                             "class,test,start,end,code\n"
                             "com\\.velmoran\\.demo\\.app\\.NotesTest,testOpen,\\d{13},\\d{13},0\n"
                             "com\\.velmoran\\.demo\\.app\\.NotesTest,testScroll,\\d{13},,\n"))
      << text;
}

TEST_F(MeasuredRunTest, UsageFailuresOfStartAndStartBackground) {
  const RunResult start = RunAgent({"start", "--monitor", kApp});
  EXPECT_EQ(start.exit_code, 1);
  EXPECT_EQ(start.out, "The action is launched\nFatal: Missing instrumentation\n");

  const RunResult probe = RunAgent({"start", "--probe", "cpu", kDemoTest});
  EXPECT_EQ(probe.exit_code, 1);
  EXPECT_EQ(probe.out, "The action is launched\nFatal: unknown probe cpu\n");

  const RunResult packages = RunAgent({"start", kDemoTest});
  EXPECT_EQ(packages.exit_code, 1);
  EXPECT_EQ(packages.out, "The action is launched\nFatal: no package set for monitoring\n");

  const RunResult background = RunAgent({"start-background"});
  EXPECT_EQ(background.exit_code, 1);
  EXPECT_THAT(background.out, StartsWith("The action is launched\nNAME:\n   Quenmar - Velmoran Quenmar\n"));
  EXPECT_THAT(background.out, EndsWith("\nFatal: no arguments provided\n"));
}

// Both ways to a detached run: the parent ends at once, the copy runs the
// test with its console in "probe.log".
TEST_F(MeasuredRunTest, DetachedRunsCompleteWithTheirConsoleInTheLog) {
  const std::string agent = testing::AgentBinary();
  const struct {
    Words args;
    std::string printed;
  } cases[] = {
      {{"start-background", "--monitor", kApp, "--probe", "platformcpu", kDemoTest},
       "The action is launched\nstart-background\nExecuting command: " + agent + " 'start' '--monitor' '" + kApp +
           "' '--probe' 'platformcpu' '" + kDemoTest + "'\nend (background process started)\n"},
      {{"--start-background", "start", "--monitor", kApp, "--probe", "platformcpu", kDemoTest},
       "Launch action in background mode\nExecuting command: " + agent + " 'start' '--monitor' '" + kApp +
           "' '--probe' 'platformcpu' '" + kDemoTest + "'\nend (background process started)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    testing::WriteFileOrDie(util::PrefixPath("test.status"), "before");
    testing::WriteFileOrDie(util::PrefixPath("probe.log"), std::string(4096, 'x'));
    const auto started = std::chrono::steady_clock::now();
    const RunResult parent = RunAgent(c.args);
    EXPECT_EQ(parent.exit_code, 0);
    EXPECT_EQ(parent.out, c.printed);
    // The parent did not wait for the run (which takes seconds).
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

    ASSERT_TRUE(WaitForAgentsToEnd("start"));
    EXPECT_EQ(WorkFile("test.status"), "success");
    const std::string log = WorkFile("probe.log");
    // Cleaning emptied the log while the copy was writing it.
    EXPECT_EQ(log.find('\0'), std::string::npos) << "zero bytes in the log";
    EXPECT_THAT(log, StartsWith("Cleaning " + util::PrefixPath("probe.err") + "\n"));
    EXPECT_THAT(log, HasSubstr("Starting collector\n"));
    EXPECT_THAT(log, EndsWith("Test finished with success\n"));
    EXPECT_THAT(WorkFile("probe.results"), StartsWith("timestamp,C_PL\n"));
  }
}

// A run that fails before its cleaning leaves "failed" and the reason, not
// the previous run's word, in the foreground and detached alike.
TEST_F(MeasuredRunTest, EarlyFailuresLeaveFailedAndTheReason) {
  const std::string missing_id =
      "Missing userId for package com.velmoran.demo.app.test. Check its installation is correct";
  const testing::TempDir dir;
  const std::string packages =
      dir.WriteFile("packages.txt", "com.velmoran.demo.app 10123\ncom.velmoran.demo.app.test -\n");
  const struct {
    const char* name;
    Words args;
    std::string reason;
  } cases[] = {
      {"no instrumentation", {"start", "--monitor", kApp}, "Missing instrumentation"},
      {"unknown probe", {"start", "--monitor", kApp, "--probe", "cpu", kDemoTest}, "unknown probe cpu"},
      {"no package", {"start", kDemoTest}, "no package set for monitoring"},
      {"user id not found", {"start", "--monitor", "com.velmoran.demo.app.test", kDemoTest}, missing_id},
      {"bad traffic period",
       {"start", "--monitor", kApp, kDemoTest},
       "QUENMAR_TRAFFIC_PERIOD: \"often\" is not a positive duration such as 1s or 500ms"},
  };
  for (const bool detached : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (detached ? ", detached" : ""));
      testing::WriteFileOrDie(util::PrefixPath("test.status"), "success");
      testing::WriteFileOrDie(util::PrefixPath("probe.err"), "");
      testing::WriteFileOrDie(util::PrefixPath("probe.log"), "");
      testing::RunOptions options;
      options.env["QUENMAR_SIM_PACKAGES"] = packages;
      if (std::string(c.name) == "bad traffic period") options.env["QUENMAR_TRAFFIC_PERIOD"] = "often";
      Words args = c.args;
      if (detached) args.insert(args.begin(), "--start-background");
      const RunResult result = RunAgent(args, options);
      if (detached) {
        EXPECT_EQ(result.exit_code, 0);
        ASSERT_TRUE(
            testing::WaitForFile(util::PrefixPath("probe.log"), "The action is launched\nFatal: " + c.reason + "\n"));
        ASSERT_TRUE(WaitForAgentsToEnd("start"));
      } else {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_THAT(result.out, EndsWith("Fatal: " + c.reason + "\n"));
      }
      EXPECT_EQ(WorkFile("test.status"), "failed");
      EXPECT_EQ(WorkFile("probe.err"), c.reason);
    }
  }
}

// The traffic columns on each Android release the agent supports: from the
// kernel's file (28), none (30: the table is netd's, out of the shell
// user's reach), from "dumpsys connectivity trafficcontroller" (33) and
// from "dumpsys netstats" (35). Each column summed over the run is the
// app's traffic during the run.
TEST_F(MeasuredRunTest, NetworkTrafficOnEachAndroidRelease) {
  // The app's counters as the release shows them: every row of its user id
  // in the kernel's file, or its row of the per-uid table.
  auto counters = [](bool file) {
    if (file) return testing::SumStatsFileRows(testing::ReadFileOrDie(util::TrafficStatsPath()), "10123", false);
    return testing::UidTableRow(testing::Run({testing::SimBinDir() + "/sim-traffic", "print", "uidmap"}).out, "10123");
  };
  const struct {
    const char* api;
    bool columns;
    bool file;
    std::string source_line;
  } cases[] = {
      {"28", true, true, ""},
      {"30", false, false,
       "No network traffic statistics on this device (open " + util::TrafficStatsPath() +
           ": no such file or directory; no mAppUidStatsMap in the output of dumpsys netstats; no mAppUidStatsMap "
           "in the output of dumpsys connectivity trafficcontroller): Android 10 to 12 keep them in netd, which the "
           "shell user may not read. No network columns\n"},
      {"33", true, false, "Network traffic from dumpsys connectivity trafficcontroller, read every 100ms\n"},
      {"35", true, false, "Network traffic from dumpsys netstats, read every 100ms\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api);
    Tool({"sim-app", "stop"});
    // Counters from the start: well away from values that hold the app's
    // user id as digits.
    Tool({"sim-traffic", "write", "10123", "0"});
    Tool({"sim-state", "set", "android.api", c.api});
    Tool({"sim-state", "set", "am.seconds", "2"});
    // The app stopped, a last reading of each source comes in, even on a
    // loaded machine.
    Tool({"sim-state", "set", "am.idle", "2"});
    const testing::TrafficCounters before = counters(c.file);
    testing::RunOptions options;
    options.env["QUENMAR_TRAFFIC_PERIOD"] = "100ms";
    const RunResult result =
        RunAgent({"start", "--monitor", kApp, "--probe", "network", "--probe", "platformcpu", kDemoTest}, options);
    ASSERT_EQ(result.exit_code, 0) << result.out;
    const testing::TrafficCounters after = counters(c.file);
    EXPECT_EQ(WorkFile("test.status"), "success");
    EXPECT_THAT(result.out, Not(HasSubstr("NetworkProbe")));
    EXPECT_THAT(result.out, Not(HasSubstr("Bad ")));
    EXPECT_THAT(result.out, Not(HasSubstr("error while reading network traffic")));
    if (!c.source_line.empty()) {
      EXPECT_THAT(result.out, HasSubstr(c.source_line));
      EXPECT_EQ(result.out.find(c.source_line), result.out.rfind(c.source_line));
    }

    const std::string results = WorkFile("probe.results");
    std::istringstream rows(results);
    std::string header;
    std::getline(rows, header);
    if (!c.columns) {
      EXPECT_EQ(header, "timestamp,C_PL");
      continue;
    }
    ASSERT_EQ(header, "timestamp,D_ID,D_IN_ID,D_OUT_ID,O_DPacket_ID,C_PL");
    unsigned long long sums[4] = {};
    std::string row;
    int count = 0;
    while (std::getline(rows, row)) {
      std::istringstream fields(row);
      std::string field;
      std::getline(fields, field, ',');  // timestamp
      for (auto& sum : sums) {
        ASSERT_TRUE(std::getline(fields, field, ',')) << row;
        sum += std::stoull(field);
      }
      ++count;
    }
    EXPECT_GT(count, 5);
    ASSERT_GT(after.rx, before.rx) << "the app made no traffic";
    EXPECT_EQ(sums[0], (after.rx - before.rx) + (after.tx - before.tx));
    EXPECT_EQ(sums[1], after.rx - before.rx);
    EXPECT_EQ(sums[2], after.tx - before.tx);
    EXPECT_EQ(sums[3], (after.rxp - before.rxp) + (after.txp - before.txp));
  }
}

TEST_F(MeasuredRunTest, RelaunchOptionNeverReachesTheCopy) {
  // The copy fails at once without instrumentation; had it got the option,
  // it would have relaunched again instead.
  for (const char* form : {"--sb", "-sb", "--start-background", "-start-background", "--sb=true", "-sb=1",
                           "--start-background=1", "-start-background=T"}) {
    SCOPED_TRACE(form);
    testing::WriteFileOrDie(util::PrefixPath("probe.log"), "");
    const RunResult parent = RunAgent({form, "start", "--monitor", kApp});
    EXPECT_EQ(parent.exit_code, 0);
    EXPECT_EQ(parent.out, "Launch action in background mode\nExecuting command: " + testing::AgentBinary() +
                              " 'start' '--monitor' '" + kApp + "'\nend (background process started)\n");
    EXPECT_TRUE(testing::WaitForFile(util::PrefixPath("probe.log"),
                                     "The action is launched\nFatal: Missing instrumentation\n"));
  }
}

// A termination request (SIGQUIT as well as SIGTERM) ends the run in
// order and then the process by that signal.
TEST_F(MeasuredRunTest, TerminationDuringTheTestEndsTheRunInOrder) {
  const struct {
    int signal;
    std::string name;
  } cases[] = {{SIGTERM, "terminated"}, {SIGQUIT, "quit"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tool({"sim-state", "reset"});
    Tool({"sim-state", "set", "am", "hang"});
    testing::Child agent({testing::AgentBinary(), "start", "--monitor", kApp, "--networkMode", "OFFLINE", "--probe",
                          "platformcpu", kDemoTest});
    ASSERT_TRUE(agent.WaitForOutput("Launching instrumentation", 60s)) << agent.OutSoFar();
    // Let the hanging test start (its app is up) before the signal.
    const Words app_pids{testing::SimBinDir() + "/sim-app", "pids"};
    for (int i = 0; i < 1000 && testing::Run(app_pids).out.empty(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(testing::Run(app_pids).out.empty());
    agent.Signal(c.signal);
    const RunResult result = agent.Wait();

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, c.signal) << result.out;
    EXPECT_THAT(result.out, HasSubstr("Stopping collector\nSwitching WIFI state to: enable...\n"));
    EXPECT_THAT(result.out, EndsWith("Test finished with error\ninterrupted by signal: " + c.name + "\n"));
    EXPECT_EQ(WorkFile("test.status"), "failed");
    EXPECT_EQ(WorkFile("probe.err"), "interrupted by signal: " + c.name);
    EXPECT_TRUE(base::ParseDuration(WorkFile("test.duration"))) << WorkFile("test.duration");
    EXPECT_EQ(WorkFile("probe.results"), "");
    EXPECT_EQ(WorkFile("testsStatus.json"), "");
    EXPECT_EQ(WorkFile("tests.timeline"), "");
    EXPECT_EQ(WifiSwitches(), "disable svc;enable svc");
    const RunResult wifi = testing::Run({testing::SimBinDir() + "/sim-state", "get", "wifi"});
    EXPECT_EQ(wifi.out, "enabled\n");
    // The killed instrumentation's app goes with it.
    for (int i = 0; i < 1000 && !testing::Run(app_pids).out.empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(testing::Run(app_pids).out, "");
  }
}

// The console read by a pipeline that stops reading early: the run does not
// notice and ends normally, with its results.
TEST_F(MeasuredRunTest, ReaderOfTheConsoleGoingAwayLeavesTheRunAlone) {
  const RunResult pipeline =
      testing::Run({"/bin/bash", "-c", "\"$@\" | sed '/Launching/q' >/dev/null; echo \"${PIPESTATUS[0]}\" >&2",
                    "pipeline", testing::AgentBinary(), "start", "--monitor", kApp, "--networkMode", "OFFLINE",
                    "--probe", "platformcpu", kDemoTest});
  EXPECT_FALSE(pipeline.timed_out);
  EXPECT_EQ(pipeline.err, "0\n");
  EXPECT_EQ(WorkFile("test.status"), "success");
  EXPECT_EQ(WorkFile("probe.err"), "");
  EXPECT_THAT(WorkFile("probe.results"), StartsWith("timestamp,C_PL\n"));
  EXPECT_THAT(WorkFile("testsStatus.json"), HasSubstr(R"j("TestName":"testScroll")j"));
  EXPECT_EQ(WifiSwitches(), "disable svc;enable svc");
}

TEST_F(MeasuredRunTest, InterruptDuringTheInitialWaitEndsTheWait) {
  testing::Child agent({testing::AgentBinary(), "start", "--monitor", kApp, "--networkMode", "OFFLINE", "--initialWait",
                        "10m", "--probe", "platformcpu", kDemoTest});
  ASSERT_TRUE(agent.WaitForOutput("Waiting 10m0s before starting the tests\n", 60s)) << agent.OutSoFar();
  agent.Signal(SIGINT);
  const RunResult result = agent.Wait();

  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, SIGINT) << result.out;
  EXPECT_THAT(result.out, Not(HasSubstr("Starting collector")));
  EXPECT_EQ(WorkFile("test.status"), "failed");
  EXPECT_EQ(WorkFile("probe.err"), "interrupted by signal: interrupt");
  EXPECT_EQ(WifiSwitches(), "");
}

// A terminal's Ctrl-C reaches the whole foreground process group; pressed
// twice, the second one comes while the closing steps switch Wi-Fi back on.
// Only the agent may get it: the service tool must finish its switch.
TEST_F(MeasuredRunTest, SecondInterruptOfTheTerminalLeavesTheWifiSwitchAlone) {
  Tool({"sim-state", "set", "am", "hang"});
  Tool({"sim-state", "set", "companion", "missing"});
  testing::Child agent({testing::AgentBinary(), "start", "--monitor", kApp, "--networkMode", "OFFLINE", "--probe",
                        "platformcpu", kDemoTest});
  ASSERT_TRUE(agent.WaitForOutput("Launching instrumentation", 60s)) << agent.OutSoFar();
  // From now on a switch ends when the test lets it, so that the second
  // interrupt comes during it.
  Tool({"sim-state", "set", "svc", "hold"});
  ::kill(-agent.pid(), SIGINT);
  ASSERT_TRUE(agent.WaitForOutput("Switching WIFI state to: enable...\n", 60s)) << agent.OutSoFar();
  ::kill(-agent.pid(), SIGINT);
  std::this_thread::sleep_for(500ms);
  Tool({"sim-state", "set", "svc", "ok"});
  const RunResult result = agent.Wait();

  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, SIGINT) << result.out;
  EXPECT_THAT(result.out, HasSubstr("Switching WIFI state to: enable... Done.\n"));
  EXPECT_EQ(WorkFile("test.status"), "failed");
  EXPECT_EQ(WifiSwitches(), "disable svc;enable svc");
  EXPECT_EQ(testing::Run({testing::SimBinDir() + "/sim-state", "get", "wifi"}).out, "enabled\n");
}

// A service tool that never returns: a signal still ends the run at once,
// the switch back on is given up after its time limit, and the companion
// app switches Wi-Fi on in its place.
TEST_F(MeasuredRunTest, HangingServiceToolKeepsNeitherTheSignalNorWifiOff) {
  Tool({"sim-state", "set", "svc", "hang"});
  testing::Child agent({testing::AgentBinary(), "start", "--monitor", kApp, "--networkMode", "OFFLINE", "--probe",
                        "platformcpu", kDemoTest});
  ASSERT_TRUE(agent.WaitForOutput("Switching WIFI state to: disable...\n", 60s)) << agent.OutSoFar();
  // Wi-Fi off as a hung tool might leave it.
  Tool({"sim-state", "set", "wifi", "disabled"});
  agent.Signal(SIGTERM);
  const RunResult result = agent.Wait();

  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, SIGTERM) << result.out;
  EXPECT_THAT(result.out, Not(HasSubstr("Launching instrumentation")));
  EXPECT_THAT(result.out, HasSubstr("Switching WIFI state to: enable...\nsvc wifi enable did not end within 15s: "
                                    "stopped\n"));
  EXPECT_THAT(result.out, HasSubstr("Switching WIFI state to: enable... Done.\n"));
  EXPECT_EQ(WorkFile("test.status"), "failed");
  EXPECT_EQ(WorkFile("probe.err"), "interrupted by signal: terminated");
  EXPECT_EQ(WifiSwitches(), "enable app");
  EXPECT_EQ(testing::Run({testing::SimBinDir() + "/sim-state", "get", "wifi"}).out, "enabled\n");
}

// A signal once the test has ended and its records are written: the
// closing steps finish, the results and the outcome stay, and the process
// still ends by the signal.
TEST_F(MeasuredRunTest, SignalAfterTheTestKeepsItsResults) {
  testing::Child agent({testing::AgentBinary(), "start", "--monitor", kApp, "--networkMode", "OFFLINE", "--probe",
                        "platformcpu", kDemoTest});
  ASSERT_TRUE(agent.WaitForOutput("Launching instrumentation", 60s)) << agent.OutSoFar();
  // The switch back on ends when the test lets it, so that the signal comes
  // during it however slow the machine: a timed switch once ended before a
  // loaded machine's signal came.
  Tool({"sim-state", "set", "svc", "hold"});
  ASSERT_TRUE(agent.WaitForOutput("Switching WIFI state to: enable...\n", 60s)) << agent.OutSoFar();
  agent.Signal(SIGINT);
  std::this_thread::sleep_for(1s);
  Tool({"sim-state", "set", "svc", "ok"});
  const RunResult result = agent.Wait();

  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, SIGINT) << result.out;
  EXPECT_THAT(result.out, HasSubstr("Switching WIFI state to: enable... Done.\nTest finished with success\n"));
  EXPECT_THAT(result.out, EndsWith("Caught signal after the test had ended: interrupt; results kept\n"));
  EXPECT_EQ(WorkFile("test.status"), "success");
  EXPECT_EQ(WorkFile("probe.err"), "");
  EXPECT_TRUE(base::ParseDuration(WorkFile("test.duration"))) << WorkFile("test.duration");
  const std::string rows = WorkFile("probe.results");
  EXPECT_THAT(rows, StartsWith("timestamp,C_PL\n"));
  EXPECT_GT(std::count(rows.begin(), rows.end(), '\n'), 1) << rows;
  EXPECT_THAT(WorkFile("testsStatus.json"), HasSubstr(R"j("TestName":"testScroll")j"));
  EXPECT_EQ(WifiSwitches(), "disable svc;enable svc");
}

// A second run on the work directory of a running one refuses at once,
// names the running one and leaves its files, scripts and Wi-Fi alone; the
// first run then ends as it would have alone.
TEST_F(MeasuredRunTest, SecondRunOnTheWorkDirectoryRefusesAndTouchesNothing) {
  Tool({"sim-state", "set", "am.seconds", "3"});
  testing::Child first({testing::AgentBinary(), "start", "--monitor", kApp, "--networkMode", "OFFLINE", "--probe",
                        "platformcpu", "--probe", "dumpsys", kDemoTest});
  ASSERT_TRUE(first.WaitForOutput("Launching instrumentation", 60s)) << first.OutSoFar();
  const std::string refusal =
      "another test run (process " + std::to_string(first.pid()) + ") is using " + util::WorkDir();
  testing::WriteFileOrDie(util::PrefixPath("probe.log"), "the first run's log\n");

  const RunResult second = RunAgent({"start", "--monitor", kApp, "--networkMode", "OFFLINE", kDemoTest});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out, "The action is launched\nFatal: " + refusal + "\n");
  const RunResult detached = RunAgent({"start-background", "--monitor", kApp, "--networkMode", "OFFLINE", kDemoTest});
  EXPECT_EQ(detached.exit_code, 1);
  EXPECT_EQ(detached.out, "The action is launched\nstart-background\nFatal: " + refusal + "\n");
  const RunResult relaunch =
      RunAgent({"--start-background", "start", "--monitor", kApp, "--networkMode", "OFFLINE", kDemoTest});
  EXPECT_EQ(relaunch.exit_code, 1);
  EXPECT_EQ(relaunch.out, "Launch action in background mode\nFatal: " + refusal + "\n");
  EXPECT_EQ(WorkFile("test.status"), "running");
  EXPECT_EQ(WorkFile("probe.log"), "the first run's log\n");
  EXPECT_EQ(WifiSwitches(), "disable svc");

  const RunResult result = first.Wait();
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_THAT(result.out, EndsWith("Test finished with success\n"));
  EXPECT_EQ(WorkFile("test.status"), "success");
  EXPECT_EQ(WorkFile("probe.err"), "");
  const std::string rows = WorkFile("probe.results");
  EXPECT_EQ(rows.find('\0'), std::string::npos) << "zero bytes in the results";
  EXPECT_THAT(rows, StartsWith("timestamp,"));
  EXPECT_THAT(rows, HasSubstr(",C_PL\n"));
  EXPECT_EQ(WifiSwitches(), "disable svc;enable svc");

  // The lock went with the first run.
  const RunResult after = RunAgent({"start", "--monitor", kApp, "--networkMode", "OFFLINE", kDemoTest});
  EXPECT_EQ(after.exit_code, 0) << after.out;
}

// am ends but leaves a background process holding its output: the run ends
// with am, with its results.
TEST_F(MeasuredRunTest, RunEndsWithAmNotWithWhatItLeftRunning) {
  Tool({"sim-state", "set", "am", "leave-child"});
  const std::string left = testing::SimDir() + "/run/am.child";
  (void)base::RemoveFile(left);
  const RunResult result = RunAgent({"start", "--monitor", kApp, "--networkMode", "OFFLINE", "--timeout", "40s",
                                     "--probe", "platformcpu", kDemoTest});
  if (auto pid = base::ReadFile(left); pid && !pid->empty()) ::kill(std::stoi(*pid), SIGKILL);

  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_THAT(result.out, EndsWith("Test finished with success\n"));
  EXPECT_EQ(WorkFile("test.status"), "success");
  EXPECT_EQ(WorkFile("probe.err"), "");
  EXPECT_THAT(WorkFile("testsStatus.json"), HasSubstr(R"j("TestName":"testSave")j"));
}

}  // namespace
}  // namespace quenmar
