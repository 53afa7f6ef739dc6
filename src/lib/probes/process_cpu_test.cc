#include "lib/probes/process_cpu.h"

#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/common/proc_roots.h"
#include "testing/fake_probe_collector.h"
#include "testing/named_process.h"
#include "testing/temp_dir.h"

namespace quenmar::lib::probes {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;

// A process directory whose counters the test sets.
class ProcessCPUProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(probe_.Init(collector_).has_value());
    EXPECT_EQ(collector_.metrics, std::vector<std::string>{"C_ID"});
  }

  // The device's counters: `total` spread over the aggregate line.
  void SetTotal(std::int64_t total) {
    dir_.WriteFile("stat", fmt::format("cpu  {} 0 {} 0 0 0 0 0 0 0\ncpu0 7 7 7 7\nintr 99\n", total - 10, 10));
  }
  void SetProcess(int pid, std::int64_t user, std::int64_t system, std::uint64_t start = 1000) {
    ::mkdir(dir_.Path(std::to_string(pid)).c_str(), 0755);
    dir_.WriteFile(std::to_string(pid) + "/stat",
                   fmt::format("{} (app) S 1 1 1 0 -1 4194560 10 0 0 0 {} {} 0 0 20 0 1 0 {} 1000 100\n", pid, user,
                               system, start));
  }
  void SetPids(std::vector<std::int32_t> pids) { collector_.env.pids = std::move(pids); }

  // The C_ID of one tick, "" when the probe added none.
  std::string Tick() {
    auto collected = collector_.Tick(probe_);
    EXPECT_TRUE(collected.has_value()) << collected.error().message();
    auto found = collector_.values.find("C_ID");
    return found == collector_.values.end() ? "" : found->second;
  }
  std::string TickError() {
    auto collected = collector_.Tick(probe_);
    EXPECT_FALSE(collected.has_value());
    EXPECT_THAT(collector_.values, IsEmpty());
    return collected.has_value() ? "" : collected.error().message();
  }

  quenmar::testing::TempDir dir_;
  ProcessCPUProbe probe_{dir_.path()};
  quenmar::testing::FakeProbeCollector collector_;
};

TEST_F(ProcessCPUProbeTest, MeanOfTheProcessesShares) {
  SetTotal(10000);
  SetProcess(7, 50, 50);
  SetProcess(8, 300, 0);
  SetPids({7, 8});
  EXPECT_EQ(Tick(), "0.00");  // first sight: no share, but counted

  SetTotal(11000);
  SetProcess(7, 100, 100);  // +100 of 1000: 10 percent
  SetProcess(8, 300, 0);
  EXPECT_EQ(Tick(), "5.00");
}

TEST_F(ProcessCPUProbeTest, SharesAreTruncatedBeforeTheMean) {
  SetTotal(1000);
  for (int pid : {7, 8, 9}) SetProcess(pid, 0, 0);
  SetPids({7, 8, 9});
  EXPECT_EQ(Tick(), "0.00");
  SetTotal(2000);
  for (int pid : {7, 8, 9}) SetProcess(pid, 5, 4);  // 0.9 percent each
  EXPECT_EQ(Tick(), "0.00");
  SetTotal(3000);
  SetProcess(7, 5, 4 + 29);  // 2.9 percent: 2
  SetProcess(8, 5 + 10, 4);  // 1
  EXPECT_EQ(Tick(), "1.00");
}

TEST_F(ProcessCPUProbeTest, NoProcessGivesZero) {
  SetTotal(1000);
  EXPECT_EQ(Tick(), "0.00");
  SetTotal(2000);
  EXPECT_EQ(Tick(), "0.00");
}

TEST_F(ProcessCPUProbeTest, UnchangedTotalAddsNothingAndKeepsTheCounters) {
  SetTotal(1000);
  SetProcess(7, 0, 0);
  SetPids({7});
  EXPECT_EQ(Tick(), "0.00");
  SetProcess(7, 50, 0);
  EXPECT_EQ(Tick(), "");
  SetTotal(2000);
  SetProcess(7, 100, 0);
  EXPECT_EQ(Tick(), "10.00");  // against the first tick's counters
}

TEST_F(ProcessCPUProbeTest, ProcessListedTwiceCountsTwice) {
  SetTotal(1000);
  SetProcess(7, 0, 0);
  SetPids({7, 7});
  EXPECT_EQ(Tick(), "0.00");
  SetTotal(2000);
  SetProcess(7, 100, 0);
  EXPECT_EQ(Tick(), "5.00");  // 10 for the first, 0 for the second
}

TEST_F(ProcessCPUProbeTest, NewProcessUnderAReusedIdStartsAfresh) {
  SetTotal(1000);
  SetProcess(7, 400, 100, 1000);
  SetPids({7});
  EXPECT_EQ(Tick(), "0.00");
  SetTotal(2000);
  SetProcess(7, 10, 0, 5000);  // another process got id 7
  EXPECT_EQ(Tick(), "0.00");
  SetTotal(3000);
  SetProcess(7, 60, 0, 5000);
  EXPECT_EQ(Tick(), "5.00");
}

// A computed tick forgets the processes it does not list: one that comes
// back to the list (same id, same start) starts afresh instead of being
// compared with counters from long ago.
TEST_F(ProcessCPUProbeTest, ProcessesNoLongerListedAreForgotten) {
  SetTotal(1000);
  SetProcess(7, 0, 0);
  SetProcess(8, 0, 0);
  SetPids({7, 8});
  EXPECT_EQ(Tick(), "0.00");
  EXPECT_EQ(probe_.TrackedProcesses(), 2u);

  SetTotal(2000);
  SetPids({8});
  EXPECT_EQ(Tick(), "0.00");
  EXPECT_EQ(probe_.TrackedProcesses(), 1u);

  SetTotal(3000);
  SetProcess(7, 500, 0);
  SetPids({7, 8});
  EXPECT_EQ(Tick(), "0.00");  // kept, 7 would have given 25 percent
  SetTotal(4000);
  SetProcess(7, 600, 0);
  EXPECT_EQ(Tick(), "5.00");
}

// Under process churn (a new process at every tick, the long-lived one
// staying) the table keeps only the listed processes.
TEST_F(ProcessCPUProbeTest, ChurnKeepsTheTableAtTheListsSize) {
  SetProcess(7, 0, 0);
  for (int tick = 0; tick < 300; ++tick) {
    SetTotal(1000 * (tick + 1));
    SetProcess(100 + tick, 0, 0);
    SetPids({7, 100 + tick});
    EXPECT_EQ(Tick(), "0.00");
  }
  EXPECT_EQ(probe_.TrackedProcesses(), 2u);
}

TEST_F(ProcessCPUProbeTest, MissingProcessFailsTheTickAndKeepsTheOldTotal) {
  SetTotal(1000);
  SetProcess(7, 0, 0);
  SetPids({7});
  EXPECT_EQ(Tick(), "0.00");

  SetTotal(2000);
  SetProcess(7, 100, 0);
  SetPids({7, 8});
  EXPECT_EQ(TickError(), "could not find process: open " + dir_.path() + "/8/stat: no such file or directory");

  // The old total stays 1000, while 7's counters were stored at the failed tick.
  SetPids({7});
  EXPECT_EQ(Tick(), "0.00");
}

TEST_F(ProcessCPUProbeTest, UnreadableFiles) {
  SetTotal(1000);
  SetPids({7});
  dir_.WriteFile("7/stat", "");
  ::mkdir(dir_.Path("7").c_str(), 0755);
  dir_.WriteFile("7/stat", "7 (app) S 1 1 1 0 -1 0 0 0 0 0 1\n");
  EXPECT_THAT(TickError(), StartsWith("could not find process: "));
  dir_.WriteFile("7/stat", "7 (app) S 1 1 1 0 -1 0 0 0 0 0 1x 2\n");
  EXPECT_EQ(TickError(), R"(could not find process: integer "1x": invalid syntax)");

  dir_.WriteFile("stat", "cpu  1 2 x 4\n");
  EXPECT_EQ(TickError(), R"(could not get platform cpu: integer "x": invalid syntax)");
  dir_.WriteFile("stat", "");
  EXPECT_THAT(TickError(), StartsWith("could not get platform cpu: "));
  ::unlink(dir_.Path("stat").c_str());
  EXPECT_EQ(TickError(), "could not get platform cpu: open " + dir_.path() + "/stat: no such file or directory");
}

TEST(ProcessCPUProbeRealTest, BusyProcessHasAShare) {
  quenmar::testing::NamedProcess busy("com.example.app", {"bash", "-c", "while :; do :; done"});
  ASSERT_FALSE(::testing::Test::HasFailure());
  ProcessCPUProbe probe(common::kProcRoot);
  quenmar::testing::FakeProbeCollector collector;
  collector.env.pids = {busy.pid()};
  ASSERT_TRUE(probe.Init(collector).has_value());
  ASSERT_TRUE(collector.Tick(probe).has_value());
  EXPECT_EQ(collector.values["C_ID"], "0.00");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(collector.Tick(probe).has_value());
  EXPECT_GT(std::stod(collector.values["C_ID"]), 0.0) << collector.values["C_ID"];
}

}  // namespace
}  // namespace quenmar::lib::probes
