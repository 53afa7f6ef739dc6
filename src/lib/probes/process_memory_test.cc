/*
 * Runs the probe against a made-up proc directory and, in the last test, against a real child
 * process. SetStatm prepares a process's file, Tick hands the collector the process ids and runs
 * one collection, and the tests then compare the M_ID text or the failure message. Init has to
 * come before the first Tick, which SetUp sees to for the fixture.
 */
#include "lib/probes/process_memory.h"

#include <optional>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/common/proc_roots.h"
#include "lib/probes/host_proc_test.h"
#include "testing/fake_probe_collector.h"
#include "testing/named_process.h"

namespace quenmar::lib::probes {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;

class ProcessMemoryProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(probe_.Init(collector_).has_value());
    EXPECT_EQ(collector_.metrics, std::vector<std::string>{"M_ID"});
  }
  // Without a text the process's directory exists but its statm does not. The result of mkdir is
  // not checked because the directory may be there from an earlier call.
  void SetStatm(int pid, std::optional<std::string> statm) {
    ::mkdir((proc_.path() + "/" + std::to_string(pid)).c_str(), 0755);
    proc_.Put(std::to_string(pid) + "/statm", statm);
  }
  base::Status Tick(std::vector<std::int32_t> pids) {
    collector_.env.pids = std::move(pids);
    return collector_.Tick(probe_);
  }

  // proc_ has to be declared before probe_: members are built in this order, and probe_ takes its
  // root from proc_.path().
  HostProcDir proc_;
  ProcessMemoryProbe probe_{proc_.path()};
  quenmar::testing::FakeProbeCollector collector_;
};

TEST_F(ProcessMemoryProbeTest, SumsResidentMemory) {
  SetStatm(7, "3000 1000 200 10 0 400 0\n");
  SetStatm(8, "2000 500 100 10 0 300 0\n");
  ASSERT_TRUE(Tick({7, 8}).has_value());
  // Second fields only: 1000 + 500 = 1500 pages. With 4096-byte pages that is 1500 * 4096 / 1024 =
  // 6000 KiB; other page sizes are covered by the computed text.
  const auto expected = fmt::format("{:.2f}", static_cast<double>(1500 * PageSize() / 1024));
  EXPECT_EQ(collector_.values["M_ID"], expected);
  if (PageSize() == 4096) {
    EXPECT_EQ(collector_.values["M_ID"], "6000.00");
  }

  ASSERT_TRUE(Tick({7, 8, 8}).has_value());  // a process listed twice counts twice
  EXPECT_EQ(collector_.values["M_ID"], fmt::format("{:.2f}", static_cast<double>(2000 * PageSize() / 1024)));

  // No processes is not a failure: the metric is still reported, as zero.
  ASSERT_TRUE(Tick({}).has_value());
  EXPECT_EQ(collector_.values["M_ID"], "0.00");
}

TEST_F(ProcessMemoryProbeTest, SixFieldsWithoutLineFeedRead) {
  SetStatm(7, "1 2 3 4 5 6");
  ASSERT_TRUE(Tick({7}).has_value());
  EXPECT_EQ(collector_.values["M_ID"], fmt::format("{:.2f}", static_cast<double>(2 * PageSize() / 1024)));
}

TEST_F(ProcessMemoryProbeTest, Failures) {
  const std::string root = proc_.path();
  struct Case {
    std::optional<std::string> statm;  // absent: no process directory
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, "could not find process memory: open " + root + "/7: no such file or directory"},
      {"1 2 3 4 5 6\n", R"(could not get process memory: unsigned integer "6\n": invalid syntax)"},
      {"1 x 3 4 5 6 0\n", R"(could not get process memory: unsigned integer "x": invalid syntax)"},
      {"1  2 3 4 5 6 0\n", R"(could not get process memory: unsigned integer "": invalid syntax)"},
      {"1 2 3\n", "could not get process memory: "},
      {"", "could not get process memory: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statm.value_or("<none>"));
    // Process 8 is readable and comes first in the tick, so the empty values checked below show
    // that a sum already begun is thrown away when process 7 fails.
    SetStatm(8, "3000 1000 200 10 0 400 0\n");
    if (c.statm) {
      SetStatm(7, c.statm);
    } else {
      ::unlink((root + "/7/statm").c_str());
      ::rmdir((root + "/7").c_str());
    }
    auto collected = Tick({8, 7});
    ASSERT_FALSE(collected.has_value());
    EXPECT_THAT(collected.error().message(), StartsWith(c.error));
    // An expected text that ends in a space is only the start of the message; the others must
    // match in full.
    if (c.error.back() != ' ') {
      EXPECT_EQ(collected.error().message(), c.error);
    }
    EXPECT_THAT(collector_.values, IsEmpty());
  }
  // The directory stays while statm is removed, so the failure is "could not get" and not "could
  // not find".
  SetStatm(7, std::nullopt);
  auto collected = Tick({7});
  ASSERT_FALSE(collected.has_value());
  EXPECT_EQ(collected.error().message(),
            "could not get process memory: open " + root + "/7/statm: no such file or directory");
}

TEST(ProcessMemoryProbeRealTest, RealProcessHasResidentMemory) {
  quenmar::testing::NamedProcess app("com.example.app");
  ASSERT_FALSE(::testing::Test::HasFailure());
  ProcessMemoryProbe probe(common::kProcRoot);
  quenmar::testing::FakeProbeCollector collector;
  collector.env.pids = {app.pid()};
  ASSERT_TRUE(probe.Init(collector).has_value());
  ASSERT_TRUE(collector.Tick(probe).has_value());
  const std::string value = collector.values["M_ID"];
  // The exact amount varies from run to run, so only its form, whole KiB with two zero decimals,
  // and its being above zero are checked.
  EXPECT_TRUE(value.ends_with(".00")) << value;
  EXPECT_GT(std::stod(value), 0.0) << value;
}

}  // namespace
}  // namespace quenmar::lib::probes
