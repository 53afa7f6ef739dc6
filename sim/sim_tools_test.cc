// The simulated device's am, svc, getprop and top, as the agent's code
// reads them. They share the sim's state folder: DEVICE tests.

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/files.h"
#include "lib/helpers/instrumentation.h"
#include "lib/helpers/test_status.h"
#include "runtime/process.h"
#include "testing/build_paths.h"
#include "testing/capture_fd.h"
#include "testing/run.h"
#include "testing/temp_dir.h"
#include "testing/traffic_counters.h"
#include "util/paths.h"

namespace quenmar {
namespace {

using namespace std::chrono_literals;
using lib::helpers::TestStatus;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// In the package/runner form that am instrument takes. An unfiltered run of it reports testOpen,
// testScroll and testSave in this order, and the tests below index its records by that order.
constexpr const char* kDemoTest = "com.velmoran.demo.app.test/androidx.test.runner.AndroidJUnitRunner";
constexpr const char* kCompanion =
    "com.velmoran.brackwell.launcher.android.test/android.support.test.runner.AndroidJUnitRunner";
constexpr const char* kDemoClass = "com.velmoran.demo.app.NotesTest";

// Gives the program's full path, so a host program of the same name in PATH is not run instead. A
// failing exit is left to the caller to check.
testing::RunResult Tool(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> argv{testing::SimBinDir() + "/" + tool};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::Run(argv);
}

// A fatal assertion leaves only the function it stands in: when the setting cannot be made, the
// test is marked failed but its body goes on after this call.
void Set(const std::string& key, const std::string& value) {
  ASSERT_EQ(Tool("sim-state", {"set", key, value}).exit_code, 0);
}

// A log that cannot be read counts as empty, so a missing file shows up as a text mismatch in the
// calling test.
std::string WifiLog() {
  auto log = base::ReadFile(testing::SimDir() + "/state/wifi.log");
  return log ? *log : "";
}

// The settings live in files that outlast a test and its processes, so each test begins and ends
// with a stopped app and a reset state.
class SimToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tool("sim-app", {"stop"});
    Tool("sim-state", {"reset"});
    // Comes after the reset, which would discard it. Tests that need other timing overwrite it or
    // set am.times.
    Set("am.seconds", "0.3");
  }
  // Also runs when an assertion has ended the test early, so a setting such as "hang" does not
  // reach the next test.
  void TearDown() override {
    Tool("sim-app", {"stop"});
    Tool("sim-state", {"reset"});
  }
};

TEST_F(SimToolsTest, SvcSwitchesWifiAndLogsEachSwitchWithItsTime) {
  EXPECT_EQ(Tool("sim-state", {"get", "wifi"}).out, "enabled\n");
  const testing::RunResult off = Tool("svc", {"wifi", "disable"});
  EXPECT_EQ(off.exit_code, 0);
  EXPECT_EQ(off.out, "");
  EXPECT_EQ(Tool("sim-state", {"get", "wifi"}).out, "disabled\n");
  EXPECT_EQ(Tool("svc", {"wifi", "enable"}).exit_code, 0);
  EXPECT_EQ(Tool("sim-state", {"get", "wifi"}).out, "enabled\n");

  // Kept as the baseline: the failing and hanging calls below must leave the log exactly like
  // this.
  const std::string log = WifiLog();
  // A full match, so there are exactly two lines. The last word names who switched: svc here, app
  // when the companion test does it.
  EXPECT_TRUE(RE2::FullMatch(log, R"(\d{10}\.\d{3} disable svc\n\d{10}\.\d{3} enable svc\n)")) << log;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // stod stops at the first space, so only the time of the first line is compared: "1700000000.250
  // disable svc" gives 1700000000.25. The two minutes either way leave room for a slow machine.
  EXPECT_NEAR(std::stod(log), static_cast<double>(now), 120.0);

  // Wifi is enabled at this point, so a disable that took effect despite its failing exit would be
  // seen.
  Set("svc", "fail");
  const testing::RunResult failed = Tool("svc", {"wifi", "disable"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(Tool("sim-state", {"get", "wifi"}).out, "enabled\n");
  EXPECT_EQ(Tool("svc", {"wifi", "sideways"}).exit_code, 1);
  EXPECT_EQ(WifiLog(), log);

  // A hanging svc never switches; the run limit is only a safety net.
  Set("svc", "hang");
  const testing::RunResult hung =
      testing::Run({testing::SimBinDir() + "/svc", "wifi", "disable"}, {.limit = std::chrono::seconds(2)});
  EXPECT_TRUE(hung.timed_out);
  EXPECT_EQ(Tool("sim-state", {"get", "wifi"}).out, "enabled\n");
  EXPECT_EQ(WifiLog(), log);

  // A held svc switches once the setting is changed, not before.
  Set("svc", "hold");
  // Runs beside the test rather than through Tool, which would wait for its end and leave no
  // chance to change the setting meanwhile.
  testing::Child held({testing::SimBinDir() + "/svc", "wifi", "disable"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Tool("sim-state", {"get", "wifi"}).out, "enabled\n");
  // Must come before Wait, since the held svc ends only after this change.
  Set("svc", "ok");
  EXPECT_EQ(held.Wait().exit_code, 0);
  EXPECT_EQ(Tool("sim-state", {"get", "wifi"}).out, "disabled\n");
}

// Each Android release shows the app's user id and its traffic where real
// phones of that release do.
TEST_F(SimToolsTest, DumpsysAndTheTrafficFileFollowTheRelease) {
  // A nullptr table is a check as well: the map's name must then be absent from that dump, not
  // merely go unchecked.
  const struct {
    const char* api;
    bool stats_file;
    const char* id_line;
    const char* netstats_table;    // in "dumpsys netstats", or nullptr
    const char* controller_table;  // in "dumpsys connectivity trafficcontroller", or nullptr
  } cases[] = {
      {"28", true, "    userId=10123\n", nullptr, nullptr},
      {"30", false, "    userId=10123\n", nullptr, nullptr},
      {"33", false, "    userId=10123\n", nullptr, "  mAppUidStatsMap::\n  uid rxBytes rxPackets txBytes txPackets\n"},
      {"34", false, "    appId=10123\n", "  mAppUidStatsMap:\n    uid rxBytes rxPackets txBytes txPackets\n", nullptr},
      {"36", false, "    appId=10123\n", "  mAppUidStatsMap:\n    uid rxBytes rxPackets txBytes txPackets\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api);
    Set("android.api", c.api);
    EXPECT_EQ(Tool("getprop", {"ro.build.version.sdk"}).out, std::string(c.api) + "\n");
    EXPECT_EQ(base::ReadFile(util::TrafficStatsPath()).has_value(), c.stats_file);
    // The line's indentation and newline are part of the match, so userId and appId must each
    // stand alone on their line with just this id.
    EXPECT_THAT(Tool("dumpsys", {"package", "com.velmoran.demo.app"}).out, HasSubstr(c.id_line));

    const std::string netstats = Tool("dumpsys", {"netstats"}).out;
    EXPECT_THAT(netstats, HasSubstr("\nUid stats:\n"));
    // Compares presence with expectation in both directions. For "33" the map must be missing here
    // and present in the trafficcontroller dump; for "34" it is the other way round.
    EXPECT_EQ(netstats.find("mAppUidStatsMap") != std::string::npos, c.netstats_table != nullptr);
    if (c.netstats_table) {
      EXPECT_THAT(netstats, HasSubstr(c.netstats_table));
      // The decoy maps come with it.
      EXPECT_THAT(netstats, HasSubstr("  mStatsMapA:\n    ifaceIndex ifaceName tag_hex uid_int cnt_set"));
    }
    const std::string controller = Tool("dumpsys", {"connectivity", "trafficcontroller"}).out;
    EXPECT_EQ(controller.find("mAppUidStatsMap") != std::string::npos, c.controller_table != nullptr);
    if (c.controller_table) {
      EXPECT_THAT(controller, HasSubstr(c.controller_table));
    }
    const testing::RunResult netd = Tool("dumpsys", {"netd"});
    EXPECT_EQ(netd.out, "");
    EXPECT_EQ(netd.err, "Can't find service: netd\n");
  }
}

// The table's row of the app is the app's untagged traffic of the kernel's
// file, summed over interfaces and counter sets, at the same counting step.
TEST_F(SimToolsTest, TheTableAndTheFileShowTheSameCounters) {
  // Nothing is written between the two reads below, so both views have to show the counters of
  // this one write.
  ASSERT_EQ(Tool("sim-traffic", {"write", "10123", "7"}).exit_code, 0);
  // The file exists at this release; at 35 the counters are read from the netstats table instead.
  Set("android.api", "28");
  const testing::TrafficCounters file =
      testing::SumStatsFileRows(testing::ReadFileOrDie(util::TrafficStatsPath()), "10123", true);
  // Keeps the comparison from passing on counters that are all zero.
  ASSERT_GT(file.rx, 0u);
  Set("android.api", "35");
  // The order follows the table's header: rxBytes, rxPackets, txBytes, txPackets. The newlines at
  // both ends pin the whole row, so extra columns would fail.
  EXPECT_THAT(Tool("dumpsys", {"netstats"}).out,
              HasSubstr("\n    10123 " + std::to_string(file.rx) + " " + std::to_string(file.rxp) + " " +
                        std::to_string(file.tx) + " " + std::to_string(file.txp) + "\n"));
}

TEST_F(SimToolsTest, GetpropAnswersTheApiLevel) {
  // Nothing has set android.api yet, so this is the value a reset state gives.
  EXPECT_EQ(Tool("getprop", {"ro.build.version.sdk"}).out, "35\n");
  Set("android.api", "22");
  EXPECT_EQ(Tool("getprop", {"ro.build.version.sdk"}).out, "22\n");
  // An unknown property prints an empty line, unlike the failing call below, which prints nothing
  // at all.
  EXPECT_EQ(Tool("getprop", {"ro.product.model"}).out, "\n");
  Set("getprop", "fail");
  const testing::RunResult failed = Tool("getprop", {"ro.build.version.sdk"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "");
}

TEST_F(SimToolsTest, TopShowsTheCommandLineInBothListings) {
  // A command line far longer than awk lets one formatted string be.
  const std::string marker(10000, 'w');
  // After "sh -c" and the script, the next word becomes $0, so the marker lengthens the command
  // line without changing what runs. The sleep keeps the process alive through both listings.
  auto pid = runtime::StartProcess({.program = "sh", .args = {"-c", "sleep 30", marker}});
  ASSERT_TRUE(pid);
  const std::string id = std::to_string(*pid);
  std::string batch_line, old_line;
  for (const auto& [args, line] : {std::pair{std::vector<std::string>{"-b", "-n", "1"}, &batch_line},
                                   std::pair{std::vector<std::string>{"-n", "1"}, &old_line}}) {
    const std::string out = Tool("top", args).out;
    // Only spaces may precede the id and one must follow, so id 412 matches neither 4123 nor 1412.
    // Without a match the line stays empty and the field counts below fail.
    RE2::PartialMatch(out, "(?m)^( *" + id + " .*)$", line);
  }
  ::kill(*pid, SIGKILL);
  (void)runtime::WaitProcess(*pid);

  std::vector<std::string> batch, old;
  for (const auto& [text, fields] : {std::pair{&batch_line, &batch}, std::pair{&old_line, &old}}) {
    std::istringstream in(*text);
    for (std::string field; in >> field;) fields->push_back(field);
  }
  // Batch: PID USER PR NI VIRT RES SHR S %CPU %MEM TIME+ ARGS...
  ASSERT_GE(batch.size(), 15u) << batch_line;
  EXPECT_EQ(batch[0], id);
  // The eleven columns from PID to TIME+ fill indices 0 to 10, so the arguments start at 11. The
  // script "sleep 30" splits into 13 and 14, and the marker, having no spaces, stays whole at the
  // end.
  EXPECT_EQ(batch[11], "sh");
  EXPECT_EQ(batch[12], "-c");
  EXPECT_EQ(batch[13], "sleep");
  EXPECT_EQ(batch.back(), marker);
  // Old: PID PR CPU% S #THR VSS RSS PCY UID Name.
  ASSERT_EQ(old.size(), 10u) << old_line;
  EXPECT_EQ(old[0], id);
  // With exactly ten fields the name is a single word: this listing shows no arguments.
  EXPECT_EQ(old[9], "sh");
}

// Returns no records on failure, which looks the same as a run without tests; pass `error` to tell
// them apart. It is overwritten on success too, so one variable can serve several calls.
std::vector<TestStatus> Launch(const std::string& component, const std::vector<std::string>& parameters,
                               base::Status* error = nullptr, base::Duration timeout = 60s) {
  testing::CaptureFd out(1);
  auto records = lib::helpers::LaunchInstrumentation(component, parameters, timeout);
  out.Stop();
  if (error != nullptr) *error = records ? base::Ok() : base::Status(std::unexpected(records.error()));
  if (!records) return {};
  return *records;
}

// am.times gives each test its own time; am.blocks notes when each block
// was printed.
TEST_F(SimToolsTest, DemoTestsTakeTheirOwnTimesAndTheirBlocksAreNoted) {
  // The middle time differs from the others, so one time shared by all three tests would be
  // noticed.
  Set("am.times", "0.2 1.2 0.2");
  Launch(kDemoTest, {});
  const auto blocks = base::ReadFile(testing::SimDir() + "/state/am.blocks");
  ASSERT_TRUE(blocks);
  std::istringstream lines(*blocks);
  std::vector<std::pair<long long, std::string>> noted;
  for (std::string line; std::getline(lines, line);) {
    long long ms = 0;
    std::string what;
    // Thirteen digits are Unix time in milliseconds; the rest of the line is the status code and
    // the test's name.
    ASSERT_TRUE(RE2::FullMatch(line, R"((\d{13}) (.*))", &ms, &what)) << line;
    noted.emplace_back(ms, what);
  }
  const std::string c = kDemoClass;
  // Fatal, because the fixed indices below and `want` both rely on six entries.
  ASSERT_EQ(noted.size(), 6u) << *blocks;
  const char* const want[] = {"1 #testOpen",   "0 #testOpen", "1 #testScroll",
                              "0 #testScroll", "1 #testSave", "0 #testSave"};
  for (std::size_t i = 0; i < noted.size(); ++i) {
    std::string expected = want[i];
    // Puts the class before the '#': "1 #testOpen" becomes "1
    // com.velmoran.demo.app.NotesTest#testOpen". The code 1 marks a test's start and 0 its
    // successful end.
    expected.insert(expected.find('#'), c);
    EXPECT_EQ(noted[i].second, expected);
  }
  // At least the time asked for between each test's two blocks (the
  // sleeps); no upper bound, the machine may be slow.
  EXPECT_GE(noted[1].first - noted[0].first, 200);
  EXPECT_GE(noted[3].first - noted[2].first, 1200);
  EXPECT_GE(noted[5].first - noted[4].first, 200);
}

TEST_F(SimToolsTest, DemoTestOutcomesReadAsTheAgentReadsThem) {
  // The fields are status, stack trace, test name and class; a passing test has an empty trace.
  const TestStatus open{"success", "", "testOpen", kDemoClass};
  const TestStatus scroll{"success", "", "testScroll", kDemoClass};
  const TestStatus save{"success", "", "testSave", kDemoClass};

  EXPECT_THAT(Launch(kDemoTest, {}), ElementsAre(open, scroll, save));
  EXPECT_THAT(Launch(kDemoTest, {"-e", "class", std::string(kDemoClass) + "#testScroll"}), ElementsAre(scroll));

  Set("am", "fail");
  const auto failed = Launch(kDemoTest, {});
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_EQ(failed[2].Status, "failed");
  EXPECT_EQ(failed[2].StackTrace,
            "java.lang.AssertionError: note was not saved\n\tat org.junit.Assert.fail(Assert.java:89)\n\tat "
            "com.velmoran.demo.app.NotesTest.testSave(NotesTest.java:57)");
  EXPECT_EQ(failed[0], open);

  Set("am", "crash");
  const auto crashed = Launch(kDemoTest, {});
  // The run stops at the crash in testScroll, so testSave has no record.
  ASSERT_EQ(crashed.size(), 2u);
  EXPECT_EQ(crashed[1].TestName, "testScroll");
  EXPECT_EQ(crashed[1].Status, "failed");

  // The process dies before the runner can report: testScroll started and
  // never ended.
  Set("am", "died");
  EXPECT_THAT(Launch(kDemoTest, {}),
              ElementsAre(open, TestStatus{"failed", "Process crashed.", "testScroll", kDemoClass}));
  Set("am", "pass");

  // The parameterised class runs only when named, its names as JUnit makes
  // them.
  const std::string title_class = "com.velmoran.demo.app.TitleTest";
  // The list mixes a whole class with a single method. The titles contain commas, a colon and
  // quotes, which must come through unchanged.
  EXPECT_THAT(Launch(kDemoTest, {"-e", "class", title_class + "," + kDemoClass + "#testSave"}),
              ElementsAre(TestStatus{"success", "", "testTitle[0: short, plain]", title_class},
                          TestStatus{"success", "", "testTitle[1: \"quoted\", text]", title_class}, save));

  base::Status error;
  Set("am", "exit");
  EXPECT_THAT(Launch(kDemoTest, {}, &error), ::testing::IsEmpty());
  // A status is false when it holds an error. This has to be fatal, as error() may only be read in
  // that case.
  ASSERT_FALSE(error);
  EXPECT_THAT(error.error().message(), HasSubstr("terminated with errors: Exit code error: 1\n"));

  Set("am", "hang");
  Launch(kDemoTest, {}, &error, 1s);
  ASSERT_FALSE(error);
  // The limit is printed in nanoseconds: 1s is 1000000000.
  EXPECT_THAT(error.error().message(), HasSubstr("terminated with errors: Timeout (1000000000)\n"));
  // The killed run's app is stopped by its watcher soon after.
  bool stopped = false;
  // Waits up to 500 times 20 ms, about ten seconds plus the time the tool itself takes.
  for (int i = 0; i < 500 && !stopped; ++i) {
    stopped = Tool("sim-app", {"pids"}).out.empty();
    if (!stopped) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(stopped);

  // The "hang" setting still holds, yet an unknown runner is refused with its own message instead
  // of running into the time limit.
  Launch("com.velmoran.demo.app.test/other.Runner", {}, &error);
  ASSERT_FALSE(error);
  EXPECT_THAT(error.error().message(), HasSubstr("INSTRUMENTATION_FAILED: com.velmoran.demo.app.test/other.Runner"));
}

TEST_F(SimToolsTest, DemoTestMakesTheAppWork) {
  // Longer than the fixture's 0.3, to give the polling below time to see the app.
  Set("am.seconds", "1");
  // Started directly, since Launch returns only when the run is over and the app has to be looked
  // for during it.
  testing::Child am({testing::SimBinDir() + "/am", "instrument", "-r", "-w", kDemoTest});
  ASSERT_TRUE(am.WaitForOutput("INSTRUMENTATION_STATUS: test=testOpen", 30s));
  std::string pids;
  for (int i = 0; i < 500 && pids.empty(); ++i) {
    pids = Tool("sim-app", {"pids"}).out;
    if (pids.empty()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(pids.empty()) << "the app does not run during the test";
  const testing::RunResult done = am.Wait();
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_THAT(done.out, HasSubstr("\nOK (3 tests)\n"));
  // Asked once without polling: after a normal run the app must already be gone when am ends,
  // unlike after a killed one.
  EXPECT_EQ(Tool("sim-app", {"pids"}).out, "") << "the app still runs after the test";
}

TEST_F(SimToolsTest, CompanionWifiTestSwitchesWifi) {
  // The value of wifiEnabled stays last, because the switching-on variant below is made by
  // replacing the final word.
  const std::vector<std::string> off = {
      "-e", "class",       "com.velmoran.brackwell.launcher.android.WifiManager#setWifiEnabled",
      "-e", "wifiEnabled", "false"};
  const TestStatus passed{"success", "", "setWifiEnabled", "com.velmoran.brackwell.launcher.android.WifiManager"};
  EXPECT_THAT(Launch(kCompanion, off), ElementsAre(passed));
  EXPECT_EQ(Tool("sim-state", {"get", "wifi"}).out, "disabled\n");
  EXPECT_THAT(WifiLog(), ::testing::EndsWith(" disable app\n"));

  Set("companion", "fail");
  std::vector<std::string> on = off;
  on.back() = "true";
  const auto failed = Launch(kCompanion, on);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Status, "failed");
  // Still off from the first run, so a failed enable has changed nothing.
  EXPECT_EQ(Tool("sim-state", {"get", "wifi"}).out, "disabled\n");

  Set("companion", "other");
  // The run succeeds but reports a different test from the one asked for, so the record's name and
  // class matter as well as its status.
  EXPECT_THAT(Launch(kCompanion, on), ElementsAre(TestStatus{"success", "", "launchApp",
                                                             "com.velmoran.brackwell.launcher.android.LauncherTest"}));

  Set("companion", "missing");
  base::Status error;
  Launch(kCompanion, on, &error);
  ASSERT_FALSE(error);
  EXPECT_THAT(error.error().message(), HasSubstr("Exit code error: 1"));
}

}  // namespace
}  // namespace quenmar
