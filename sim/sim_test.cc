// The simulated device's tools, and the network probe over its traffic
// file. These start and stop the simulated app: DEVICE tests.

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "lib/probes/network/network.h"
#include "testing/build_paths.h"
#include "testing/fake_probe_collector.h"
#include "testing/named_process.h"
#include "testing/run.h"
#include "testing/temp_dir.h"
#include "util/paths.h"

namespace quenmar {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drives the simulated dumpsys, sim-app and sim-state as child processes, and runs a real
// NetworkProbe in this process over the traffic file the simulator keeps. The tests that start the
// app learn its pids from the output of sim-app, or watch its traffic grow, then stop it and check
// that its processes or its counters have come to rest. Simulator state outlives a single tool
// call, so the fixture stops the app and resets the state on both sides of each of its tests.
constexpr const char* kApp = "com.velmoran.demo.app";

testing::RunResult Tool(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> argv{testing::SimBinDir() + "/" + tool};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::Run(argv);
}

// Reads one pid per line: "12\n34\n" gives 12 and 34. Blank lines are skipped and the last newline
// may be missing. Any other text makes stoi throw, which fails the test.
std::vector<int> Pids(const std::string& text) {
  std::vector<int> pids;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // With no newline left, end is npos and the count is huge; substr cuts it to the rest of the
    // text.
    const std::string line = text.substr(at, end - at);
    if (!line.empty()) pids.push_back(std::stoi(line));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return pids;
}

// The arguments in cmdline are separated by NUL bytes, so the name is what stands before the first
// one. A process that is gone has no such file and gives "", which the test after a stop relies
// on.
std::string ProcessName(int pid) {
  auto cmdline = base::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  if (!cmdline) return "";
  return cmdline->substr(0, cmdline->find('\0'));
}

// Stops the simulated app whatever the test did.
class SimulatedAppTest : public ::testing::Test {
 protected:
  // The results are dropped: there may be no app to stop, and that must not fail the test.
  void SetUp() override {
    Tool("sim-app", {"stop"});
    Tool("sim-state", {"reset"});
  }
  void TearDown() override {
    Tool("sim-app", {"stop"});
    Tool("sim-state", {"reset"});
  }
};

TEST(SimDumpsysTest, PackageDumpsOnlyForInstalledPackages) {
  const testing::RunResult installed = Tool("dumpsys", {"package", kApp});
  EXPECT_EQ(installed.exit_code, 0);
  // A current release: the field is named appId.
  EXPECT_THAT(installed.out, HasSubstr("  Package [com.velmoran.demo.app] (8d3c2a4):\n    appId=10123\n"));

  // An unknown package is no error, as the exit code stays 0; a caller has to recognise it by the
  // empty output.
  const testing::RunResult missing = Tool("dumpsys", {"package", "com.velmoran.not.installed"});
  EXPECT_EQ(missing.exit_code, 0);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "");
}

TEST_F(SimulatedAppTest, MeminfoFollowsTheAppsProcesses) {
  // Another simulated device's app on this machine (here: a process of the
  // same name that this device did not start) is not this device's.
  testing::NamedProcess stranger(kApp);
  EXPECT_EQ(Tool("dumpsys", {"meminfo", kApp}).out, "No process found for: com.velmoran.demo.app\n");

  const testing::RunResult started = Tool("sim-app", {"start", "--remote"});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  const std::vector<int> pids = Pids(started.out);
  // ASSERT, because the lines below index both entries. The main process is expected first and the
  // remote one second.
  ASSERT_EQ(pids.size(), 2u) << started.out;
  EXPECT_EQ(ProcessName(pids[0]), kApp);
  EXPECT_EQ(ProcessName(pids[1]), std::string(kApp) + ":remote");

  const std::string report = Tool("dumpsys", {"meminfo", kApp}).out;
  EXPECT_THAT(report, StartsWith("Applications Memory Usage (in Kilobytes):\nUptime: "));
  const std::string main_section = "** MEMINFO in pid " + std::to_string(pids[0]) + " [com.velmoran.demo.app] **";
  const std::string remote_section =
      "** MEMINFO in pid " + std::to_string(pids[1]) + " [com.velmoran.demo.app:remote] **";
  ASSERT_THAT(report, HasSubstr(main_section));
  ASSERT_THAT(report, HasSubstr(remote_section));
  // Both sections were asserted to be present, so neither find can return npos and the comparison
  // is about order alone.
  EXPECT_LT(report.find(main_section), report.find(remote_section));
  // The leading spaces belong to the expected text: the labels are padded to line up in columns.
  for (const char* line : {" App Summary\n", " Objects\n",
                           "               Views:", "    Death Recipients:", "     OpenSSL Sockets:", " SQL\n",
                           "         MEMORY_USED:", "  PAGECACHE_OVERFLOW:", "         MALLOC_SIZE:"}) {
    EXPECT_THAT(report, HasSubstr(line));
  }
  // A process of another package whose name merely starts the same way is
  // not the app's.
  EXPECT_EQ(Tool("dumpsys", {"meminfo", "com.velmoran.demo"}).out, "No process found for: com.velmoran.demo\n");

  EXPECT_EQ(Tool("sim-app", {"stop"}).exit_code, 0);
  // There is no wait after the stop, so sim-app may return only once the processes are gone.
  for (int pid : pids) EXPECT_EQ(ProcessName(pid), "") << pid;
  EXPECT_EQ(Tool("dumpsys", {"meminfo", kApp}).out, "No process found for: com.velmoran.demo.app\n");
}

TEST_F(SimulatedAppTest, TrafficFileGrowsInPlaceWhileTheAppRuns) {
  // A release whose kernel has the file.
  ASSERT_EQ(Tool("sim-state", {"set", "android.api", "28"}).exit_code, 0);
  const std::string stats = util::TrafficStatsPath();
  struct stat before;
  // Keeps the file's identity from before any traffic, for the inode comparison at the end.
  ASSERT_EQ(::stat(stats.c_str(), &before), 0);

  // The uid is the appId that dumpsys reports for the app.
  lib::probes::network::NetworkProbe probe({"10123"});
  testing::FakeProbeCollector collector;
  ASSERT_TRUE(probe.Init(collector));
  // Takes a first reading before the app starts, so that later ticks have something to be measured
  // against.
  ASSERT_TRUE(probe.Collect(collector));

  ASSERT_EQ(Tool("sim-app", {"start"}).exit_code, 0);
  // The generator counts every 0.2 s; wait for traffic over a few ticks.
  bool traffic = false;
  // Gives up after 50 waits of 0.2 s, about 10 seconds, and stops early once a single tick shows
  // traffic in both directions.
  for (int tick = 0; tick < 50 && !traffic; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    collector.NextTick();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(probe.Collect(collector));
    const std::string logged = ::testing::internal::GetCapturedStdout();
    // Reading the file while it is being updated must not make the probe print anything.
    EXPECT_EQ(logged, "");
    traffic = collector.Value("D_IN_ID") != "0" && collector.Value("D_OUT_ID") != "0";
  }
  EXPECT_TRUE(traffic);
  ASSERT_EQ(Tool("sim-app", {"stop"}).exit_code, 0);

  struct stat after;
  ASSERT_EQ(::stat(stats.c_str(), &after), 0);
  // The same inode means the file was rewritten in place. A replacement by rename would have a new
  // one, and a reader holding the old file open would see no growth.
  EXPECT_EQ(after.st_ino, before.st_ino);
  const std::string content = testing::ReadFileOrDie(stats);
  EXPECT_THAT(content, StartsWith("idx iface acct_tag_hex uid_tag_int cnt_set rx_bytes rx_packets tx_bytes "
                                  "tx_packets rx_tcp_bytes rx_tcp_packets rx_udp_bytes rx_udp_packets "
                                  "rx_other_bytes rx_other_packets tx_tcp_bytes tx_tcp_packets tx_udp_bytes "
                                  "tx_udp_packets tx_other_bytes tx_other_packets\n"));
  // By the header's columns this is interface wlan0, tag 0x0, uid 10123 and cnt_set 1.
  EXPECT_THAT(content, HasSubstr(" wlan0 0x0 10123 1 "));

  // With the app stopped, its counters stand still.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The first of these two readings takes in whatever was counted between the last one and the
  // stop. The second covers quiet time alone, so its difference must be 0.
  collector.NextTick();
  ASSERT_TRUE(probe.Collect(collector));
  collector.NextTick();
  ASSERT_TRUE(probe.Collect(collector));
  EXPECT_EQ(collector.Value("D_ID"), "0");
  EXPECT_TRUE(probe.Shutdown(collector));
}

}  // namespace
}  // namespace quenmar
