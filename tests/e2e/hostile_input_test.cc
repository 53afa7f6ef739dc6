// Measured runs of the built agent on the simulated device under hostile
// conditions: links planted at the agent's files, oversized tool output,
// a proc tree that never ends.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/files.h"
#include "lib/sim_state_test.h"
#include "testing/agents.h"
#include "testing/build_paths.h"
#include "testing/run.h"
#include "testing/sanitizers.h"
#include "testing/temp_dir.h"
#include "util/paths.h"

namespace quenmar {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::RunAgent;
using testing::RunResult;
using testing::WaitForAgentsToEnd;
using Words = std::vector<std::string>;

constexpr const char* kApp = "com.velmoran.demo.app";
constexpr const char* kDemoTest = "com.velmoran.demo.app.test/androidx.test.runner.AndroidJUnitRunner";
// The address space the agent reserves for a test run whatever its output
// (thread stacks and the allocator's per-thread arenas, mostly untouched).
constexpr long kAgentAddressSpace = 256L << 20;

// Whether the agent's memory can be limited and its peak compared with a
// bound: a sanitized agent reserves terabytes of address space for its
// shadow memory and keeps far more resident, and under user-mode emulation
// the process is the emulator. There only what the agent does is checked.
bool MemoryIsMeasurable() {
  return !testing::kAddressSanitizer && !testing::kThreadSanitizer && !testing::UnderEmulation();
}

// The agent's command line, under an address-space limit where that works.
std::vector<std::string> AgentUnderLimit(long bytes) {
  if (!MemoryIsMeasurable()) return {testing::AgentBinary()};
  return {"/usr/bin/prlimit", "--as=" + std::to_string(bytes), testing::AgentBinary()};
}

std::string WorkFile(const std::string& name) {
  auto content = base::ReadFile(util::PrefixPath(name));
  return content ? *content : "<missing>";
}

mode_t Permissions(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

bool IsLink(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

class HostileInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::Run({testing::SimBinDir() + "/sim-app", "stop"});
    testing::SimState({"reset"});
    testing::SimState({"set", "am.seconds", "0.6"});
  }
  void TearDown() override {
    EXPECT_TRUE(WaitForAgentsToEnd("start"));
    testing::Run({testing::SimBinDir() + "/sim-app", "stop"});
    testing::SimState({"reset"});
  }
};

// Links planted at every file the agent writes point outside the work
// directory: none of their targets changes, whatever the run's outcome.
TEST_F(HostileInputTest, LinksAtTheAgentsFilesAreNeverWrittenThrough) {
  const testing::TempDir outside;
  const std::vector<std::string> names{"probe.log",        "probe.err",      "probe.results", "probe-dumpsys.results",
                                       "testsStatus.json", "tests.timeline", "test.status",   "test.duration",
                                       "dumpsys.sh"};
  std::vector<std::string> targets;
  for (const std::string& name : names) {
    const std::string target = outside.WriteFile(name, "precious " + name);
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const std::string link = util::PrefixPath(name);
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    targets.push_back(target);
  }

  const RunResult result = RunAgent({"start", "--monitor", kApp, "--networkMode", "OFFLINE", "--probe", "dumpsys",
                                     kDemoTest, "-e", "class", "com.velmoran.demo.app.NotesTest"});
  EXPECT_FALSE(result.timed_out);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(testing::ReadFileOrDie(targets[i]), "precious " + names[i]);
    EXPECT_EQ(Permissions(targets[i]), 0600u);
  }
  EXPECT_THAT(result.out, HasSubstr("open " + util::PrefixPath("probe.log") + ": too many levels of symbolic links\n"));
  // The files replaced whole took the links' places.
  for (const char* name : {"test.status", "test.duration"}) {
    EXPECT_FALSE(IsLink(util::PrefixPath(name))) << name;
  }
  EXPECT_THAT(WorkFile("test.status"), ::testing::AnyOf("success", "failed"));
  EXPECT_EQ(testing::SimStateGet("wifi"), "enabled");

  for (const std::string& name : names) {
    if (IsLink(util::PrefixPath(name))) ::unlink(util::PrefixPath(name).c_str());
  }
}

// The peak resident memory of a running process, in KiB ("VmHWM").
long PeakKiB(pid_t pid) {
  auto status = base::ReadFile("/proc/" + std::to_string(pid) + "/status");
  if (!status) return -1;
  const std::size_t at = status->find("VmHWM:");
  return at == std::string::npos ? -1 : std::stol(status->substr(at + 6));
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Waits until the child's output holds `part` `times` times, or it ends.
bool WaitForOutputCount(testing::Child& child, const std::string& part, std::size_t times) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (Count(child.OutSoFar(), part) < times) {
    if (std::chrono::steady_clock::now() > deadline || ::kill(child.pid(), 0) != 0) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// HOST_PROC pointing at a FIFO without a writer (whose plain open blocks)
// or at files without end (sparse files of 64 GiB, zero bytes without a
// line feed). Nothing is read before a command needs it, and what the
// probes read is bounded: under an address-space limit, the agent samples
// and stops in order with a small peak.
TEST_F(HostileInputTest, HostProcAtAFifoOrAnEndlessFile) {
  const testing::TempDir fifo_root;
  ASSERT_EQ(::mkfifo(fifo_root.Path("stat").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fifo_root.Path("meminfo").c_str(), 0600), 0);
  const testing::TempDir endless_root;
  for (const char* name : {"stat", "meminfo"}) {
    ASSERT_EQ(::truncate(endless_root.WriteFile(name, "").c_str(), off_t{64} << 30), 0);
  }

  for (const testing::TempDir* root : {&fifo_root, &endless_root}) {
    SCOPED_TRACE(root->path());
    testing::RunOptions options;
    options.env["HOST_PROC"] = root->path();
    options.limit = 30s;
    const std::vector<std::string> limited = AgentUnderLimit(1L << 30);

    std::vector<std::string> version = limited;
    version.push_back("--version");
    const RunResult shown = testing::Run(version, options);
    EXPECT_FALSE(shown.timed_out);
    EXPECT_EQ(shown.exit_code, 0) << shown.err;

    std::vector<std::string> monitor = limited;
    for (const char* arg : {"monitor", "-m", kApp, "-i", "20ms", "-p", "platformcpu", "-p", "platformmemory"}) {
      monitor.push_back(arg);
    }
    testing::Child agent(monitor, options);
    const std::string failed_tick = "error while collecting probe PlatformCPUProbe";
    ASSERT_TRUE(WaitForOutputCount(agent, failed_tick, 5)) << agent.OutSoFar();
    const long peak = PeakKiB(agent.pid());
    agent.Signal(SIGINT);
    const RunResult result = agent.Wait();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_GT(peak, 0);
    if (MemoryIsMeasurable()) {
      EXPECT_LT(peak, 64 * 1024) << "KiB";
    }
    std::fprintf(stderr, "HOST_PROC %s: peak %ld KiB\n", root->path().c_str(), peak);
  }
}

// A dumpsys report of 400 KB whose every database line opens a quote. Each
// tick parses it in linear time with a few reports: the monitor samples and
// stops on SIGINT at once (with a quadratic parse a tick took 95 s, during
// which the signal waited).
TEST_F(HostileInputTest, ReportFullOfUnclosedQuotes) {
  std::string report =
      "Applications Memory Usage (in Kilobytes):\n"
      "** MEMINFO in pid 4242 [com.velmoran.demo.app] **\n"
      " Objects\n"
      "               Views:      17         ViewRootImpl:       1\n"
      "         AppContexts:       3           Activities:       1\n"
      " DATABASES\n"
      "      pgsz     dbsz   Lookaside(b)          cache  Dbname\n";
  while (report.size() < 400 * 1024) report += "         4       20             24         0/0/0  user's notes.db\n";
  const testing::TempDir dir;
  testing::RunOptions options;
  options.env["QUENMAR_SIM_MEMINFO"] = dir.WriteFile("meminfo.txt", report);
  options.limit = 60s;

  // Standard error joins standard output, so that the reports can be
  // waited for.
  testing::Child agent({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", testing::AgentBinary(), "monitor", "-m", kApp, "-i",
                        "50ms", "-p", "dumpsys"},
                       options);
  ASSERT_TRUE(WaitForOutputCount(agent, "too many errors", 2)) << agent.OutSoFar().substr(0, 2000);
  agent.Signal(SIGINT);
  const RunResult result = agent.Wait();
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  const std::size_t parses = Count(result.out, "too many errors");
  EXPECT_GE(parses, 2u);
  EXPECT_EQ(Count(result.out, "literal not terminated"), 3 * parses);
  EXPECT_THAT(WorkFile("probe.results"), ::testing::StartsWith("timestamp,O_Activities,"));
}

// A job file of 10 MB of line feeds (an element per byte) is refused with
// a clear line, at a small peak, and the watchdog goes on watching.
TEST_F(HostileInputTest, HugeJobFileIsRefused) {
  const std::string job = util::PrefixPath("job.txt");
  const std::string stop = util::PrefixPath("stop.txt");
  for (const std::string& path : {job, stop}) ::unlink(path.c_str());
  testing::Child watchdog({testing::AgentBinary(), "watchdog", "--check-ping=false"},
                          testing::RunOptions{.limit = 60s});
  ASSERT_TRUE(watchdog.WaitForOutput("Watchdog mode launch\n", 30s)) << watchdog.OutSoFar();
  // Written beside and renamed, so that the watchdog sees it whole.
  testing::WriteFileOrDie(job + ".part", std::string(10 << 20, '\n'));
  ASSERT_EQ(::rename((job + ".part").c_str(), job.c_str()), 0);
  const std::string refusal = "job file " + job + " too large: more than 262144 bytes\n";
  ASSERT_TRUE(watchdog.WaitForOutput(refusal, 30s)) << watchdog.OutSoFar();
  const long peak = PeakKiB(watchdog.pid());
  testing::WriteFileOrDie(stop, "");
  const RunResult result = watchdog.Wait();
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_FALSE(testing::FileExists(job));
  EXPECT_GT(peak, 0);
  if (MemoryIsMeasurable()) {
    EXPECT_LT(peak, 64 * 1024) << "KiB";
  }
  std::fprintf(stderr, "job file of 10 MB: peak %ld KiB\n", peak);
}

// An instrumentation whose runner prints a stream of 100 MB (a test that
// logs without end). The run keeps one copy of the output: under an
// address-space limit of twice the output beyond the agent's usual needs,
// it ends normally, with the closing steps, and its peak memory is about
// the output's size.
// 100 MiB of instrumentation output, under a limit on the agent's memory,
// from a test that passes and from an am that fails after it (the error
// text then holds the output): the output is kept once.
TEST_F(HostileInputTest, HugeInstrumentationOutputUnderAMemoryLimit) {
  constexpr long kOutputBytes = 100L << 20;
  const struct {
    const char* name;
    const char* end;  // what am prints after the huge stream
    const char* status;
  } cases[] = {
      {"the test passes",
       "printf '\\nINSTRUMENTATION_STATUS: test=testBig\\nINSTRUMENTATION_STATUS_CODE: 0\\n"
       "INSTRUMENTATION_RESULT: stream=\\n\\nTime: 1\\n\\nOK (1 test)\\n\\n\\nINSTRUMENTATION_CODE: -1\\n'\n",
       "success"},
      {"am fails", "exit 1\n", "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir dir;
    // An "am" ahead of the simulated one on the search path: the same tool,
    // but its instrumentation prints the huge stream.
    const std::string am =
        dir.WriteFile("am",
                      "#!/bin/sh\n"
                      "if [ \"$1\" != instrument ]; then exec \"" +
                          testing::SimBinDir() +
                          "/am\" \"$@\"; fi\n"
                          "printf 'INSTRUMENTATION_STATUS: class=demo.Big\\nINSTRUMENTATION_STATUS: test=testBig\\n"
                          "INSTRUMENTATION_STATUS_CODE: 1\\nINSTRUMENTATION_STATUS: class=demo.Big\\n"
                          "INSTRUMENTATION_STATUS: stream='\n"
                          "head -c " +
                          std::to_string(kOutputBytes) + " /dev/zero | tr '\\0' x\n" + c.end);
    ASSERT_EQ(::chmod(am.c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    testing::RunOptions options;
    options.env["PATH"] = dir.path() + ":" + testing::SimBinDir() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    options.limit = 120s;
    const std::string console = dir.Path("console.txt");
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" > \"" + console + "\" 2>&1"};
    for (const std::string& word : AgentUnderLimit(kAgentAddressSpace + 2 * kOutputBytes)) argv.push_back(word);
    for (const char* word :
         {"start", "--monitor", kApp, "--networkMode", "OFFLINE", "--probe", "platformcpu", kDemoTest}) {
      argv.push_back(word);
    }
    const RunResult result = testing::Run(argv, options);
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(WorkFile("test.status"), c.status) << WorkFile("probe.err").substr(0, 2000);
    EXPECT_EQ(testing::SimStateGet("wifi"), "enabled");
    if (std::string(c.status) == "success") {
      EXPECT_EQ(result.exit_code, 0) << result.signal;
      EXPECT_THAT(WorkFile("testsStatus.json"), HasSubstr(R"j("TestName":"testBig")j"));
      // The stream in the end block passed by the timeline without a copy.
      const std::string timeline = WorkFile("tests.timeline");
      EXPECT_TRUE(RE2::FullMatch(timeline, "class,test,start,end,code\ndemo\\.Big,testBig,\\d{13},\\d{13},0\n"))
          << timeline;
    } else {
      EXPECT_EQ(result.exit_code, 0) << result.signal;
      struct stat error_file;
      ASSERT_EQ(::stat(util::PrefixPath("probe.err").c_str(), &error_file), 0);
      EXPECT_GT(error_file.st_size, kOutputBytes);
    }
    struct stat logged;
    ASSERT_EQ(::stat(console.c_str(), &logged), 0);
    EXPECT_GT(logged.st_size, kOutputBytes);
    // The largest of the children so far: each case's agent stays within.
    const long peak_kib = usage.ru_maxrss;
    if (MemoryIsMeasurable()) {
      EXPECT_LT(peak_kib, (kOutputBytes + (60L << 20)) / 1024) << "KiB";
    }
    std::fprintf(stderr, "instrumentation output of %ld MiB (%s): peak %ld KiB\n", kOutputBytes >> 20, c.name,
                 peak_kib);
  }
}

}  // namespace
}  // namespace quenmar
