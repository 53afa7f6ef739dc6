/*
 * Checks PlatformMemoryProbe through whole ticks on a "meminfo" file written by each case. A case
 * gives the file's text and either the exact "M_PL" value or the exact error message; the parser
 * is reached only through the probe. Most of the cases pin down how lines, keys and units are
 * read.
 */
#include "lib/probes/platform_memory.h"

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/probes/host_proc_test.h"
#include "testing/fake_probe_collector.h"

namespace quenmar::lib::probes {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Value = std::pair<const std::string, std::string>;

// An empty `error` selects the success branch; otherwise the message must match in full and no
// value may be reported.
struct MeminfoCase {
  std::string name;
  std::optional<std::string> meminfo;  // absent: no file
  std::string value;                   // empty when the tick fails
  std::string error;
};

void PrintTo(const MeminfoCase& c, std::ostream* os) { *os << c.name; }

class PlatformMemoryProbeTest : public ::testing::TestWithParam<MeminfoCase> {};

TEST_P(PlatformMemoryProbeTest, ReportsUsedMemory) {
  const MeminfoCase& c = GetParam();
  HostProcDir proc;
  proc.Put("meminfo", c.meminfo);
  PlatformMemoryProbe probe(proc.path());
  quenmar::testing::FakeProbeCollector collector;
  ASSERT_TRUE(probe.Init(collector).has_value());
  EXPECT_THAT(collector.metrics, ElementsAre("M_PL"));
  auto collected = collector.Tick(probe);
  if (c.error.empty()) {
    ASSERT_TRUE(collected.has_value()) << collected.error().message();
    EXPECT_THAT(collector.values, ElementsAre(Value("M_PL", c.value)));
  } else {
    ASSERT_FALSE(collected.has_value());
    EXPECT_EQ(collected.error().message(), c.error);
    EXPECT_THAT(collector.values, IsEmpty());
  }
  EXPECT_TRUE(probe.Shutdown(collector).has_value());
}

// 3900000 - 100000 - 50000 - 1500000 = 2250000. MemAvailable must not enter the sum, and
// HugePages_Total shows that a number without a unit parses too.
const std::string kWorked =
    "MemTotal:        3900000 kB\n"
    "MemFree:          100000 kB\n"
    "MemAvailable:    2000000 kB\n"
    "Buffers:           50000 kB\n"
    "Cached:          1500000 kB\n"
    "SwapCached:            0 kB\n"
    "HugePages_Total:       0\n";

// KeysAreTrimmedAndExact gives 1000 - 300 = 700, since "MemFreeX" is not MemFree and the last line
// needs no line feed. In LineWithTwoColonsIsIgnored the MemFree line is skipped whole, so nothing
// is subtracted, and "a:b" raises no error. NotANumber fails although no sum uses the key "Weird".
// The quoted "12x" shows that the unit is removed before parsing.
INSTANTIATE_TEST_SUITE_P(
    Files, PlatformMemoryProbeTest,
    ::testing::Values(
        MeminfoCase{"WorkedExample", kWorked, "2250000", ""},
        MeminfoCase{"WithoutBuffers", "MemTotal: 1000 kB\nMemFree: 100 kB\nCached: 300 kB\n", "600", ""},
        MeminfoCase{"KeysAreTrimmedAndExact", "  MemTotal :\t1000 kB \nMemFreeX: 5 kB\nCached: 300 kB", "700", ""},
        MeminfoCase{"LineWithTwoColonsIsIgnored", "MemTotal: 1000 kB\nMemFree: 100: kB\nNote: a:b\n", "1000", ""},
        MeminfoCase{"EveryUnitIsRemoved", "MemTotal: 1 kB000 kB\nMemFree: 100 kB\n", "900", ""},
        MeminfoCase{"NoFile", std::nullopt, "0", ""},
        MeminfoCase{"NotANumber", kWorked + "Weird:        12x kB\n", "",
             R"(could not get platform memory: unsigned integer "12x": invalid syntax)"},
        MeminfoCase{"EmptyValue", "MemTotal: 1000 kB\nMemFree:\n", "",
             R"(could not get platform memory: unsigned integer "": invalid syntax)"},
        MeminfoCase{"NegativeValue", "MemTotal: -5 kB\n", "",
             R"(could not get platform memory: unsigned integer "-5": invalid syntax)"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quenmar::lib::probes
