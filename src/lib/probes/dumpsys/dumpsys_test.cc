/*
 * Runs the probe in the real work directory. Some tests write the output files themselves and call
 * Collect without Init, which checks parsing, merging and logging alone; others let Init start the
 * scripts, poll until files or process ids appear, and then check what Shutdown leaves behind. The
 * work directory and the environment are shared by the whole process, so the fixture clears both
 * around each test. Scripts inherit the environment when they start, so a knob must be set before
 * Init.
 */
#include "lib/probes/dumpsys/dumpsys.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "lib/probes/dumpsys/script.h"
#include "testing/build_paths.h"
#include "testing/count_allocations.h"
#include "testing/fake_probe_collector.h"
#include "testing/run.h"
#include "testing/temp_dir.h"
#include "util/paths.h"

namespace quenmar::lib::probes::dumpsys {
namespace {

using ::testing::ElementsAreArray;
using testing::FakeProbeCollector;
using ::testing::HasSubstr;
using Values = std::map<std::string, std::string>;

std::string Fixture(const std::string& name) {
  return testing::ReadFileOrDie(std::string(QUENMAR_DUMPSYS_TESTDATA) + "/" + name);
}

// Both names are spelled out here and not built with PackageFileName, so a changed prefix or
// suffix fails these tests.
std::string OutputFile(const std::string& package) { return util::PrefixPath("probe-dumpsys-" + package + ".txt"); }
std::string TemporaryFile(const std::string& package) { return util::PrefixPath("out-" + package + ".txt"); }

// What a package offers when its file cannot be read or parsed: "0" for each name in kMetrics.
Values AllZero() {
  Values values;
  for (std::string_view metric : kMetrics) values[std::string(metric)] = "0";
  return values;
}

// Polls every 20 ms. The condition is tried once more after the deadline, so one that came true
// during the last sleep still counts.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Leaves the work directory without the probe's files and the knobs unset.
class DumpsysProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  void Clear() {
    unsetenv("QUENMAR_SIM_MEMINFO");
    unsetenv("QUENMAR_SIM_DUMPSYS_STUCK");
    // With an error code the iterator does not throw: a work directory that cannot be listed just
    // gives an empty loop.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(util::WorkDir(), ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("probe-dumpsys-") || name.starts_with("out-") || name == "dumpsys.sh") {
        // remove_all and not remove, because one test puts a directory with a file's name at
        // "dumpsys.sh".
        std::filesystem::remove_all(entry.path(), ignored);
      }
    }
  }

  FakeProbeCollector collector_;
};

// No Init here: Collect needs only the package list and the files, so each case builds a probe
// over files written beforehand.
TEST_F(DumpsysProbeTest, CollectTakesTheFirstOfferOfEachMetric) {
  const std::string android10 = Fixture("android-10.txt");
  // Cut before the SQL section, so this package has no value for the three SQL metrics and leaves
  // them open to the next package.
  const std::string without_sql = Fixture("android-7.txt").substr(0, Fixture("android-7.txt").find(" SQL"));
  // The "1.5" after Views fails the conversion and with it the whole output, so the valid 1 and 4
  // after it are not offered either.
  const std::string bad_views = "Views: 1.5 ViewRootImpl: 1\nMEMORY_USED: 4\n";
  testing::WriteFileOrDie(OutputFile("a.sql.missing"), without_sql);
  testing::WriteFileOrDie(OutputFile("b.full"), android10);
  testing::WriteFileOrDie(OutputFile("c.bad"), bad_views);
  testing::WriteFileOrDie(OutputFile("d.no.process"), Fixture("no-process.txt"));
  testing::WriteFileOrDie(OutputFile("e.two.processes"), Fixture("android-14-two-processes.txt"));

  const Values from_7 = {{"O_Views", "61"},           {"O_ViewRootImpl", "1"},   {"O_AppContexts", "3"},
                         {"O_Activities", "1"},       {"O_Assets", "2"},         {"O_AssetManagers", "2"},
                         {"O_Death_Recipients", "1"}, {"O_OpenSSL_Sockets", "2"}};
  Values from_7_and_10 = from_7;
  from_7_and_10["SQL_MEMORY_USED"] = "730";
  from_7_and_10["SQL_PAGECACHE_OVERFLOW"] = "213";
  from_7_and_10["SQL_MALLOC_SIZE"] = "117";
  // The values of the last process section alone. Its zeros are real values that replaced those of
  // the section before, not the zeros of a failed read.
  const Values second_section = {{"O_Views", "0"},
                                 {"O_ViewRootImpl", "0"},
                                 {"O_AppContexts", "3"},
                                 {"O_Activities", "0"},
                                 {"O_Assets", "24"},
                                 {"O_AssetManagers", "0"},
                                 {"O_Death_Recipients", "1"},
                                 {"O_OpenSSL_Sockets", "0"},
                                 {"SQL_MEMORY_USED", "0"},
                                 {"SQL_PAGECACHE_OVERFLOW", "0"},
                                 {"SQL_MALLOC_SIZE", "0"}};
  // Two line ends: one is in the probe's message, the other is added by the log.
  const std::string missing_line = "Error while reading dumpsys file for package z.missing: open " +
                                   OutputFile("z.missing") + ": no such file or directory\n\n";
  const struct {
    const char* name;
    std::vector<std::string> packages;
    Values values;
    std::string logged;
  } cases[] = {
      {"SQL from the second package, the rest from the first", {"a.sql.missing", "b.full"}, from_7_and_10, ""},
      {"a missing file offers zeros first", {"z.missing", "b.full"}, AllZero(), missing_line},
      {"a missing file after a good one",
       {"a.sql.missing", "z.missing"},
       [&] {
         // The missing file offers "0" for all eleven metrics, but the first package has already
         // filled eight, so only the SQL ones take it.
         Values v = from_7;
         v["SQL_MEMORY_USED"] = v["SQL_PAGECACHE_OVERFLOW"] = v["SQL_MALLOC_SIZE"] = "0";
         return v;
       }(),
       missing_line},
      {"a value that is no whole number zeros the package", {"c.bad", "b.full"}, AllZero(), ""},
      {"no process: nothing offered", {"d.no.process"}, Values{}, ""},
      {"the last process section stands", {"e.two.processes"}, second_section, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DumpsysProbe probe(c.packages);
    // The collector is shared by the cases. Without a new tick, values from the case before would
    // stand as first offers.
    collector_.NextTick();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    base::Status collected = probe.Collect(collector_);
    const std::string logged = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    // Collect succeeds in every case: a missing or malformed file shows only in the values and the
    // log.
    EXPECT_TRUE(collected);
    EXPECT_EQ(collector_.values, c.values);
    EXPECT_EQ(logged, c.logged);
  }
}

// A zombie keeps its /proc entry, so this is true only once the process has ended and has been
// reaped.
bool Gone(pid_t pid) { return base::IsMissing("/proc/" + std::to_string(pid)); }

// The targets of the process's descriptors.
std::vector<std::string> OpenFiles(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    targets.push_back(std::filesystem::read_symlink(entry.path(), ignored).string());
  }
  return targets;
}

TEST_F(DumpsysProbeTest, ScriptsRunFromInitUntilShutdown) {
  setenv("QUENMAR_SIM_MEMINFO", (std::string(QUENMAR_DUMPSYS_TESTDATA) + "/android-10.txt").c_str(), 1);
  // A descriptor the agent inherited without close-on-exec must not reach
  // the long-lived scripts.
  testing::TempDir dir;
  const std::string sentinel = dir.WriteFile("sentinel", "");
  // Opened without O_CLOEXEC on purpose: it would survive the exec into "sh" unless the probe has
  // the child close it.
  const int inherited = ::open(sentinel.c_str(), O_RDONLY);
  ASSERT_GE(inherited, 0);

  const std::vector<std::string> packages{"com.velmoran.demo.app", "com.velmoran.demo.app.test"};
  DumpsysProbe probe(packages);
  EXPECT_EQ(probe.Name(), "DumpsysProbe");
  ASSERT_TRUE(probe.Init(collector_));
  ::close(inherited);
  EXPECT_THAT(collector_.metrics, ElementsAreArray(kMetrics));

  const std::string script = util::PrefixPath("dumpsys.sh");
  EXPECT_EQ(testing::ReadFileOrDie(script), DumpsysScript(util::WorkDir()));
  struct stat info;
  ASSERT_EQ(::stat(script.c_str(), &info), 0);
  // The file is created with 0600 and changed by fchmod, which ignores the umask, so the mode is
  // exact.
  EXPECT_EQ(info.st_mode & 07777, 0755u);

  const std::vector<pid_t> scripts = probe.ScriptProcessesForTesting();
  // No polling needed: Init joins the starting thread, so both ids are in the list when it
  // returns.
  ASSERT_EQ(scripts.size(), 2u);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(packages[i]);
    // The kernel ends each argument with a NUL byte, the last one too. The explicit length 3 keeps
    // the NUL that a plain literal would lose.
    EXPECT_EQ(testing::ReadFileOrDie("/proc/" + std::to_string(scripts[i]) + "/cmdline"),
              std::string("sh\0", 3) + script + '\0' + packages[i] + '\0');
    EXPECT_THAT(OpenFiles(scripts[i]), ::testing::Not(::testing::Contains(sentinel)));
    // Init waits for the scripts to start, not for their first output, so the file has to be
    // polled for before Collect.
    EXPECT_TRUE(WaitFor([&] { return testing::FileExists(OutputFile(packages[i])); }));
  }

  ASSERT_TRUE(probe.Collect(collector_));
  EXPECT_EQ(collector_.Value("O_Views"), "212");
  EXPECT_EQ(collector_.Value("SQL_MEMORY_USED"), "730");

  ASSERT_TRUE(probe.Shutdown(collector_));
  EXPECT_TRUE(probe.ScriptProcessesForTesting().empty());
  // Reaped, not left as zombies.
  for (pid_t pid : scripts) EXPECT_TRUE(Gone(pid)) << pid;
  // Nothing copies the files back once they are removed.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  for (const std::string& package : packages) {
    EXPECT_FALSE(testing::FileExists(OutputFile(package))) << package;
    EXPECT_FALSE(testing::FileExists(TemporaryFile(package))) << package;
  }
}

// A dumpsys that ignores every polite request: stopping the scripts stops
// what they started as well.
TEST_F(DumpsysProbeTest, ShutdownStopsADumpsysThatIgnoresSignals) {
  // The stuck processes leave their ids in this file. It is removed first so that ids from an
  // earlier run are not counted.
  const std::string stuck = testing::SimDir() + "/run/dumpsys.stuck";
  (void)base::RemoveFile(stuck);
  setenv("QUENMAR_SIM_DUMPSYS_STUCK", "1", 1);
  const std::vector<std::string> packages{"com.velmoran.demo.app", "com.velmoran.demo.app.test"};
  DumpsysProbe probe(packages);
  ASSERT_TRUE(probe.Init(collector_));
  // The running scripts keep their own copy of the environment, so this changes nothing for them.
  unsetenv("QUENMAR_SIM_DUMPSYS_STUCK");
  std::vector<pid_t> stuckPids;
  ASSERT_TRUE(WaitFor([&] {
    // The whole file is read again at each poll; without clearing, ids would be counted twice and
    // the wait could end with one process missing.
    stuckPids.clear();
    std::istringstream lines(base::ReadFile(stuck).value_or(""));
    for (pid_t pid; lines >> pid;) stuckPids.push_back(pid);
    return stuckPids.size() >= packages.size();
  }));

  ASSERT_TRUE(probe.Shutdown(collector_));
  EXPECT_TRUE(probe.ScriptProcessesForTesting().empty());
  for (pid_t pid : stuckPids) {
    // These are children of the scripts, not of this process, so Shutdown cannot reap them. They
    // may stay visible shortly after SIGKILL, hence the polling.
    EXPECT_TRUE(WaitFor([&] { return Gone(pid); })) << pid;
    ::kill(pid, SIGKILL);
  }
  (void)base::RemoveFile(stuck);
}

TEST_F(DumpsysProbeTest, FollowsTheSimulatedApp) {
  const std::string sim_app = testing::SimBinDir() + "/sim-app";
  // Stops an app left running by an earlier test; the result does not matter, as there may be
  // none.
  testing::Run({sim_app, "stop"});
  ASSERT_EQ(testing::Run({sim_app, "start", "--remote"}).exit_code, 0);
  DumpsysProbe probe({"com.velmoran.demo.app"});
  ASSERT_TRUE(probe.Init(collector_));
  const std::string output = OutputFile("com.velmoran.demo.app");
  // An output taken before the remote process is up would lack its section, and the zeros expected
  // below would not hold.
  EXPECT_TRUE(WaitFor([&] {
    auto content = base::ReadFile(output);
    return content && content->find("[com.velmoran.demo.app:remote]") != std::string::npos;
  }));
  ASSERT_TRUE(probe.Collect(collector_));
  // The remote process's section comes last: no views, no databases.
  EXPECT_EQ(collector_.Value("O_Views").empty(), false);
  EXPECT_EQ(collector_.Value("O_ViewRootImpl"), "0");
  EXPECT_EQ(collector_.Value("SQL_MEMORY_USED"), "0");
  EXPECT_EQ(collector_.Value("O_AppContexts"), "3");
  EXPECT_TRUE(probe.Shutdown(collector_));
  testing::Run({sim_app, "stop"});
}

TEST_F(DumpsysProbeTest, SteadyTicksAllocateNothing) {
  testing::WriteFileOrDie(OutputFile("a.app"), Fixture("android-10.txt"));
  testing::WriteFileOrDie(OutputFile("b.app"), Fixture("android-7.txt"));
  DumpsysProbe probe({"a.app", "b.app"});
  testing::DiscardingProbeCollector collector;
  ::testing::internal::CaptureStderr();  // the quote in a database name
  // A first tick outside the count lets the read buffer grow to the larger file; later ticks reuse
  // that capacity.
  ASSERT_TRUE(probe.Collect(collector));
  long allocated = 0;
  {
    const testing::CountAllocations allocations;
    for (int tick = 0; tick < 20; ++tick) ASSERT_TRUE(probe.Collect(collector));
    // Read while the counter is still in scope, so that what the test framework allocates
    // afterwards is not included.
    allocated = allocations.count();
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(allocated, 0);
}

TEST_F(DumpsysProbeTest, FailedInitLeavesCollectAndShutdownHarmless) {
  // A directory where the script should go.
  std::filesystem::create_directory(util::PrefixPath("dumpsys.sh"));
  // The metrics are registered and the script is written to its temporary name; only the rename
  // onto the directory fails, before any script is started.
  DumpsysProbe probe({"com.velmoran.demo.app"});
  ::testing::internal::CaptureStdout();
  base::Status init = probe.Init(collector_);
  const std::string logged = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().message(), "rename " + util::PrefixPath("dumpsys.sh") + ": is a directory");
  EXPECT_EQ(logged, "Could not create script file\n");
  EXPECT_FALSE(testing::FileExists(util::PrefixPath("dumpsys.sh.new")));
  EXPECT_TRUE(probe.ScriptProcessesForTesting().empty());

  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(probe.Collect(collector_));
  EXPECT_EQ(collector_.values, AllZero());
  // With no scripts there is nothing to signal or wait for, and files that cannot be removed are
  // logged without failing Shutdown.
  EXPECT_TRUE(probe.Shutdown(collector_));
  const std::string shutdown_logged = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(shutdown_logged, HasSubstr("Error while removing dumpsys output file:  remove " +
                                         OutputFile("com.velmoran.demo.app") + ": no such file or directory\n"));
  EXPECT_THAT(shutdown_logged, HasSubstr("Error while removing dumpsys output file:  remove " +
                                         TemporaryFile("com.velmoran.demo.app") + ": no such file or directory\n"));
}

TEST_F(DumpsysProbeTest, RefusedMetricStopsInitBeforeAnyScript) {
  // Takes the name first, so the probe's own registration is refused at its fourth metric, after
  // three have been added.
  ASSERT_TRUE(collector_.AddMetric("O_Assets"));
  DumpsysProbe probe({"com.velmoran.demo.app"});
  base::Status init = probe.Init(collector_);
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().message(), "metric O_Assets already exists");
  // Metrics are registered before the script is written, so a refusal leaves no file behind.
  EXPECT_FALSE(testing::FileExists(util::PrefixPath("dumpsys.sh")));
  EXPECT_TRUE(probe.ScriptProcessesForTesting().empty());
}

}  // namespace
}  // namespace quenmar::lib::probes::dumpsys
