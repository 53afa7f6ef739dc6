/*
 * Checks that a tick of PlatformCPUProbe reports, as "C_PL", the busy share of the CPU time that
 * passed between two readings of a "stat" file. The tests write one text, let
 * ResetPlatformCPUReadingForTesting take it as the earlier reading, replace the file and tick, so
 * the order of these steps decides what is compared with what. The parameterized suite covers the
 * arithmetic and the errors for one pair of readings. The sequence tests cover the reading that
 * lives on between ticks and probes, and a run on the real proc directory.
 */
#include "lib/probes/platform_cpu.h"

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/common/proc_roots.h"
#include "lib/probes/host_proc_test.h"
#include "testing/fake_probe_collector.h"

namespace quenmar::lib::probes {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// An empty `error` selects the success branch, where `value` must match exactly. Otherwise `error`
// is only a prefix of the expected message, and the tick must leave no value behind.
struct StatCase {
  std::string name;
  std::optional<std::string> previous;  // absent: no stat file
  std::optional<std::string> current;
  std::string value;  // empty when the tick fails
  std::string error;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StatCase; a failure then shows the case name instead of raw bytes.
void PrintTo(const StatCase& c, std::ostream* os) { *os << c.name; }

class PlatformCPUProbeTest : public ::testing::TestWithParam<StatCase> {};

TEST_P(PlatformCPUProbeTest, ComparesWithThePreviousReading) {
  const StatCase& c = GetParam();
  HostProcDir proc;
  proc.Put("stat", c.previous);
  // Must stand between the two Put calls: it reads the file as it is now, which makes `previous`
  // the reading that the tick below compares with.
  ResetPlatformCPUReadingForTesting(proc.path());
  proc.Put("stat", c.current);

  PlatformCPUProbe probe(proc.path());
  quenmar::testing::FakeProbeCollector collector;
  ASSERT_TRUE(probe.Init(collector).has_value());
  EXPECT_THAT(collector.metrics, ElementsAre("C_PL"));
  auto collected = collector.Tick(probe);
  if (c.error.empty()) {
    ASSERT_TRUE(collected.has_value()) << collected.error().message();
    EXPECT_THAT(collector.values, ElementsAre(std::pair<const std::string, std::string>("C_PL", c.value)));
  } else {
    ASSERT_FALSE(collected.has_value());
    EXPECT_THAT(collected.error().message(), StartsWith(c.error));
    EXPECT_THAT(collector.values, IsEmpty());
  }
  EXPECT_TRUE(probe.Shutdown(collector).has_value());
}

// Total 1000, of which 800 idle and 200 busy. The "cpu0" and "intr" lines must not count: the
// failing cases below expect exactly one CPU count from this text.
const std::string kBase = "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 50 0 50 400 0 0 0 0 0 0\nintr 5 6\n";

// Busy is everything but the fourth number. SevenNumbers: the total grows by 150 and idle by 50,
// so 100 / 150 gives 66.67. StealAndGuestAreBusy: the total grows by 40 and idle by 20, giving
// 50.00. In TotalDidNotGrow the total falls from 1000 to 950 while busy rises, and "1.00" is
// expected rather than a quotient. In the error texts the first count belongs to the previous
// reading and the second to the current one.
INSTANTIATE_TEST_SUITE_P(
    Readings, PlatformCPUProbeTest,
    ::testing::Values(StatCase{"SevenNumbers", "cpu  100 0 100 800 0 0 0\n", "cpu  150 0 150 850 0 0 0\n", "66.67", ""},
                      StatCase{"IowaitIsBusy", "cpu 0 0 0 100 0 0 0 0 0 0\n", "cpu 0 0 0 100 50 0 0 0 0 0\n", "100.00", ""},
                      StatCase{"StealAndGuestAreBusy", "cpu 10 0 0 90 0 0 0 0 0 0\n", "cpu 10 0 0 110 0 0 0 5 5 10\n",
                           "50.00", ""},
                      StatCase{"EveryBusyCounterCounts", kBase, "cpu  101 1 101 800 1 1 1 1 1 1\n", "100.00", ""},
                      StatCase{"BusyDidNotGrow", kBase, "cpu  100 0 100 900 0 0 0 0 0 0\n", "0.00", ""},
                      StatCase{"TotalDidNotGrow", kBase, "cpu  150 0 100 700 0 0 0 0 0 0\n", "1.00", ""},
                      StatCase{"OneEighth", "cpu\t0 0 0 0 0 0 0\n", "cpu\t1  0 0 7 0 0 0", "12.50", ""},
                      StatCase{"NoPreviousReading", std::nullopt, kBase, "",
                           "could not get platform cpu: received two CPU counts: 0 != 1"},
                      StatCase{"NoCurrentReading", kBase, std::nullopt, "",
                           "could not get platform cpu: received two CPU counts: 1 != 0"},
                      StatCase{"SixNumbersAreNoReading", kBase, "cpu 1 2 3 4 5 6\n", "",
                           "could not get platform cpu: received two CPU counts: 1 != 0"},
                      StatCase{"NotANumber", kBase, "cpu 100 0 100 x 0 0 0\n", "",
                           "could not get platform cpu: received two CPU counts: 1 != 0"},
                      StatCase{"FirstLineIsNotCPU", kBase, "intr 100 0 100 900 0 0 0\ncpu  100 0 100 900 0 0 0\n", "",
                           "could not get platform cpu: received two CPU counts: 1 != 0"},
                      StatCase{"EmptyFile", kBase, "", "", "could not get platform cpu: received two CPU counts: 1 != 0"},
                      StatCase{"NeitherReading", std::nullopt, std::nullopt, "", "could not get platform cpu: "}),
    [](const auto& info) { return info.param.name; });

TEST(PlatformCPUProbeSequenceTest, TickAfterAFailureComparesWithTheFailedTicksReading) {
  HostProcDir proc;
  proc.Put("stat", std::nullopt);
  ResetPlatformCPUReadingForTesting(proc.path());
  PlatformCPUProbe probe(proc.path());
  quenmar::testing::FakeProbeCollector collector;

  // The reset found no file, so this tick has nothing to compare with and fails, but its own
  // reading is kept for the next one.
  proc.Put("stat", "cpu 100 0 0 100 0 0 0\n");
  auto failed = collector.Tick(probe);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "could not get platform cpu: received two CPU counts: 0 != 1");

  // Against the failed tick's 100 busy and 100 idle, busy grows by 30 and the total by 100.
  proc.Put("stat", "cpu 130 0 0 170 0 0 0\n");
  ASSERT_TRUE(collector.Tick(probe).has_value());
  EXPECT_EQ(collector.values["C_PL"], "30.00");

  // The reading is shared: a second probe continues where the first stopped.
  PlatformCPUProbe other(proc.path());
  // Against the first probe's last reading, busy grows by 10 and the total by 40, hence 25.00.
  proc.Put("stat", "cpu 140 0 0 200 0 0 0\n");
  ASSERT_TRUE(collector.Tick(other).has_value());
  EXPECT_EQ(collector.values["C_PL"], "25.00");
}

// The first reading is taken once, when a command first needs it; later
// calls leave the shared reading to the ticks.
TEST(PlatformCPUProbeSequenceTest, TheFirstReadingIsTakenOnce) {
  HostProcDir proc;
  proc.Put("stat", "cpu 100 0 0 100 0 0 0\n");
  ResetPlatformCPUReadingForTesting(proc.path());
  proc.Put("stat", "cpu 900 0 0 900 0 0 0\n");
  // Has to leave the reset's reading of 100 and 100 in place. Had it taken the 900s, the total
  // would fall at the tick below and 30.00 could not come out.
  TakeFirstPlatformCPUReading(proc.path());
  PlatformCPUProbe probe(proc.path());
  quenmar::testing::FakeProbeCollector collector;
  proc.Put("stat", "cpu 130 0 0 170 0 0 0\n");
  ASSERT_TRUE(collector.Tick(probe).has_value());
  EXPECT_EQ(collector.values["C_PL"], "30.00");
}

TEST(PlatformCPUProbeSequenceTest, ReadsTheRealStatistics) {
  ResetPlatformCPUReadingForTesting(common::kProcRoot);
  PlatformCPUProbe probe(common::kProcRoot);
  quenmar::testing::FakeProbeCollector collector;
  ASSERT_TRUE(collector.Tick(probe).has_value());
  const std::string value = collector.values["C_PL"];
  // The real share is unknown, so only its form is checked: at least "0.00", two decimals, and no
  // sign or other character.
  ASSERT_GE(value.size(), 4u) << value;
  EXPECT_EQ(value[value.size() - 3], '.') << value;
  EXPECT_EQ(value.find_first_not_of("0123456789."), std::string::npos) << value;
}

}  // namespace
}  // namespace quenmar::lib::probes
