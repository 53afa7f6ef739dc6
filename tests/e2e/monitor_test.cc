// The monitor command on the simulated device: the simulated app runs, the
// agent samples it until a signal, and the results file is checked.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "runtime/process.h"
#include "testing/build_paths.h"
#include "testing/run.h"
#include "testing/temp_dir.h"
#include "util/paths.h"

namespace quenmar {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunResult;
using ::testing::StartsWith;
using Words = std::vector<std::string>;

constexpr const char* kApp = "com.velmoran.demo.app";
constexpr const char* kMissing = "com.velmoran.not.installed";
constexpr const char* kDumpsysColumns =
    "O_Activities,O_AppContexts,O_AssetManagers,O_Assets,O_Death_Recipients,O_OpenSSL_Sockets,"
    "O_ViewRootImpl,O_Views,SQL_MALLOC_SIZE,SQL_MEMORY_USED,SQL_PAGECACHE_OVERFLOW";
constexpr const char* kDefaultColumns = "D_ID,D_IN_ID,D_OUT_ID,O_DPacket_ID,C_PL,M_PL,C_ID,M_ID";

std::string ResultsPath() { return util::PrefixPath("probe.results"); }

RunResult SimApp(const Words& args) {
  Words argv{testing::SimBinDir() + "/sim-app"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::Run(argv);
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find(separator, at);
    parts.emplace_back(text.substr(at, end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

bool IsNumber(std::string_view field) {
  const std::size_t point = field.find('.');
  const std::string_view whole = field.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? "" : field.substr(point + 1);
  auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return digits(whole) && (point == std::string_view::npos || digits(fraction));
}

// A results file read back: the header's columns and the rows' fields.
struct Results {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;

  std::size_t Column(std::string_view name) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] == name) return i;
    }
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
  std::int64_t Timestamp(std::size_t row) const { return std::stoll(rows[row][0]); }
};

// Reads the results file and checks its form: every line ended by a line
// feed, the header first, then rows of as many numeric fields as the
// header, each starting with a 13-digit millisecond time, in time order.
Results ReadResults(std::string_view header) {
  Results results;
  const std::string text = testing::ReadFileOrDie(ResultsPath());
  EXPECT_THAT(text, EndsWith("\n"));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  std::vector<std::string> lines = Split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) {
    ADD_FAILURE() << "empty results file";
    return results;
  }
  EXPECT_EQ(lines[0], header);
  results.columns = Split(lines[0], ',');
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::vector<std::string> fields = Split(lines[i], ',');
    EXPECT_EQ(fields.size(), results.columns.size());
    for (const std::string& field : fields) EXPECT_TRUE(IsNumber(field)) << field;
    EXPECT_EQ(fields[0].size(), 13u);
    results.rows.push_back(std::move(fields));
    if (results.rows.size() > 1) {
      EXPECT_GT(results.Timestamp(results.rows.size() - 1), results.Timestamp(results.rows.size() - 2));
    }
  }
  return results;
}

// The simulated app is running for every test; each test starts with a
// results file of known content.
class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimApp({"stop"});
    const RunResult started = SimApp({"start"});
    ASSERT_EQ(started.exit_code, 0) << started.err;
    testing::WriteFileOrDie(ResultsPath(), "old results\n");
    (void)base::RemoveFile(util::PrefixPath("dumpsys.sh"));
  }
  void TearDown() override {
    SimApp({"stop"});
    testing::Run({testing::SimBinDir() + "/sim-state", "reset"});
  }

  // Starts `quenmar monitor <args>` and waits until sampling has begun.
  static std::unique_ptr<testing::Child> StartMonitor(const Words& args, const testing::RunOptions& options = {}) {
    Words argv{testing::AgentBinary(), "monitor"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = std::make_unique<testing::Child>(argv, options);
    EXPECT_TRUE(child->WaitForOutput("Collector started\n", 30s)) << child->OutSoFar();
    return child;
  }

  // Lets the agent sample for a while, then stops it with `signal`.
  static RunResult StopAfter(testing::Child& child, std::chrono::milliseconds run, int signal) {
    std::this_thread::sleep_for(run);
    child.Signal(signal);
    return child.Wait();
  }

  static void ExpectStoppedInOrder(const RunResult& result) {
    EXPECT_EQ(result.signal, 0) << "ended by a signal";
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.err, "");
  }
};

TEST_F(MonitorTest, SamplesTheSelectedProbesUntilInterrupted) {
  const struct {
    const char* name;
    Words args;
    std::string header;
    // What is printed first. "Collector started" follows, though not
    // always at once: the first tick may come first.
    std::string before_start;
  } cases[] = {
      {"all six",
       {"-m", kApp, "-i", "50ms", "-p", "processmemory", "-p", "platformcpu", "-p", "dumpsys", "-p", "network", "-p",
        "processcpu", "-p", "platformmemory"},
       std::string("timestamp,") + kDumpsysColumns + "," + kDefaultColumns,
       "packages IDS: [10123]\n"},
      {"the default five",
       {"--monitor", kApp, "--interval", "50ms"},
       std::string("timestamp,") + kDefaultColumns,
       "packages IDS: [10123]\n"},
      {"one probe, default interval", {"-m", kApp, "-p", "processmemory"}, "timestamp,M_ID", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A release whose kernel has the statistics file, read at every tick,
    // so that a step of the app's traffic shows within the run whatever the
    // load; the dumpsys sources have a test of their own.
    ASSERT_EQ(testing::Run({testing::SimBinDir() + "/sim-state", "set", "android.api", "28"}).exit_code, 0);
    auto agent = StartMonitor(c.args);
    // Long enough for several rows and a step of the app's traffic.
    const RunResult result = StopAfter(*agent, 1200ms, SIGINT);
    ExpectStoppedInOrder(result);
    EXPECT_THAT(result.out, StartsWith("The action is launched\n" + c.before_start));
    EXPECT_THAT(result.out, HasSubstr("\nCollector started\n"));

    const Results results = ReadResults(c.header);
    ASSERT_GE(results.rows.size(), 2u);
    // The app's process is found at every tick.
    const std::size_t memory = results.Column("M_ID");
    for (const auto& row : results.rows) EXPECT_NE(std::stod(row[memory]), 0.0) << row[0];
    if (c.header.find("D_ID") != std::string::npos) {
      const std::size_t traffic = results.Column("D_ID");
      std::int64_t total = 0;
      for (const auto& row : results.rows) total += std::stoll(row[traffic]);
      EXPECT_GT(total, 0) << "the app's traffic was never seen";
    }
  }
}

TEST_F(MonitorTest, EachStopSignalEndsSamplingInOrder) {
  for (const int signal : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT, SIGSEGV}) {
    SCOPED_TRACE(strsignal(signal));
    testing::WriteFileOrDie(ResultsPath(), "old results\n");
    auto agent = StartMonitor({"-m", kApp, "-i", "20ms", "-p", "platformcpu", "-p", "processmemory"});
    const RunResult result = StopAfter(*agent, 300ms, signal);
    ExpectStoppedInOrder(result);
    EXPECT_EQ(result.out, "The action is launched\nCollector started\n");
    // The rows still in the buffer reached the file.
    const Results results = ReadResults("timestamp,C_PL,M_ID");
    EXPECT_GE(results.rows.size(), 1u);
  }
}

TEST_F(MonitorTest, DebugNamesTheCaughtSignal) {
  const struct {
    int signal;
    const char* line;
  } cases[] = {
      {SIGINT, "\rCaught signal: interrupt\n"},
      {SIGTERM, "\rCaught signal: terminated\n"},
      {SIGPIPE, "\rCaught signal: broken pipe\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + 1);
    auto agent = StartMonitor({"-m", kApp, "-i", "20ms", "-p", "platformmemory"}, {.env = {{"DEBUG", "1"}}});
    const RunResult result = StopAfter(*agent, 100ms, c.signal);
    ExpectStoppedInOrder(result);
    EXPECT_THAT(result.out, EndsWith(std::string("Collector started\n") + c.line));
  }
  // Without DEBUG there is no such line.
  auto quiet = StartMonitor({"-m", kApp, "-i", "20ms", "-p", "platformmemory"});
  const RunResult result = StopAfter(*quiet, 100ms, SIGINT);
  ExpectStoppedInOrder(result);
  EXPECT_THAT(result.out, Not(HasSubstr("Caught signal")));
}

TEST_F(MonitorTest, HangUpChangesNothing) {
  auto agent = StartMonitor({"-m", kApp, "-i", "20ms", "-p", "platformcpu"});
  agent->Signal(SIGHUP);
  const auto hungUp = std::chrono::system_clock::now();
  const RunResult result = StopAfter(*agent, 500ms, SIGINT);
  ExpectStoppedInOrder(result);
  EXPECT_EQ(result.out, "The action is launched\nCollector started\n");
  const Results results = ReadResults("timestamp,C_PL");
  ASSERT_FALSE(results.rows.empty());
  // Sampling went on after the hang-up.
  const std::int64_t hungUpMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(hungUp.time_since_epoch()).count();
  EXPECT_GT(results.Timestamp(results.rows.size() - 1), hungUpMs + 200);
}

// Broken standard output: the "Collector started" line raises SIGPIPE, which
// stops the collector in order, dumpsys scripts included. The pipe breaks
// after the wrapper's first line, while the probes start (the dumpsys
// probe takes half a second).
TEST_F(MonitorTest, BrokenStandardOutputStopsInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto pid = runtime::StartProcess({
      .program = testing::AgentBinary(),
      .args = {"monitor", "-m", kApp, "-p", "dumpsys", "-p", "platformcpu"},
      .stdout_fd = fds[1],
  });
  ::close(fds[1]);
  ASSERT_TRUE(pid) << pid.error().message();
  const std::string first = "The action is launched\n";
  std::string read(first.size(), '\0');
  std::size_t got = 0;
  while (got < first.size()) {
    const ssize_t n = ::read(fds[0], read.data() + got, first.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  EXPECT_EQ(read, first);

  int raw = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (::waitpid(*pid, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(*pid, SIGKILL);
      ::waitpid(*pid, &raw, 0);
      FAIL() << "the agent did not end";
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  ReadResults(std::string("timestamp,") + kDumpsysColumns + ",C_PL");
  // The dumpsys probe's shutdown ran: its output file is gone.
  EXPECT_TRUE(base::IsMissing(util::PrefixPath(std::string("probe-dumpsys-") + kApp + ".txt")));
}

// Failures before sampling leave the results file as it was.
TEST_F(MonitorTest, RefusedCommandsTouchNoFile) {
  const std::string appHelp = testing::RunAgent({"--help"}).out;
  ASSERT_THAT(appHelp, StartsWith("NAME:\n"));
  const struct {
    Words args;
    std::string out;
  } cases[] = {
      {{"-m", kApp, "-p", "platformcpu", "-p", "bogus", "-p", "network"}, "Fatal: unknown probe bogus\n"},
      {{"-m", kApp, "-p", "Network"}, "Fatal: unknown probe Network\n"},
      {{"-m", kApp, "-i", "5ms"}, "Fatal: interval duration must be within [10ms ; 10m]\n"},
      {{"-m", kApp, "-i", "10m1s", "-p", "platformcpu"}, "Fatal: interval duration must be within [10ms ; 10m]\n"},
      {{"-m", kApp, "-i", "0"}, "Fatal: interval duration must be within [10ms ; 10m]\n"},
      {{}, appHelp + "Fatal: no package set for monitoring\n"},
      {{"-p", "platformcpu", "-i", "1s"}, appHelp + "Fatal: no package set for monitoring\n"},
      {{"-m", kMissing, "-p", "network"},
       std::string("Fatal: Could not find package ") + kMissing + ". It doesn't seem to be installed\n"},
      {{"-m", kApp, "-m", kMissing},
       std::string("Fatal: Could not find package ") + kMissing + ". It doesn't seem to be installed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Words args{"monitor"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = testing::RunAgent(args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "The action is launched\n" + c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(testing::ReadFileOrDie(ResultsPath()), "old results\n");
    EXPECT_TRUE(base::IsMissing(util::PrefixPath("dumpsys.sh")));
  }
}

}  // namespace
}  // namespace quenmar
