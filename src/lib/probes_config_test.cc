/*
 * Covers the way from probe names to a collector: the switches, the refusals, the logged user ids
 * and the column order. Assemble captures standard output while the collector is built, so that
 * the ids line can be compared. HeaderOf goes on to start and stop the collector and takes the
 * first line of its results file. The lookups count on a simulated device that has kApp and
 * kTestApp installed but not kMissing.
 */
#include "lib/probes_config.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/capture_fd.h"
#include "testing/temp_dir.h"
#include "util/paths.h"

namespace quenmar::lib {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Names = std::vector<std::string>;

// Installed on the simulated device, with user ids 10123 and 10124.
constexpr const char* kApp = "com.velmoran.demo.app";
// This name begins with the whole of kApp, so a lookup that matched by prefix could mix up the two
// ids.
constexpr const char* kTestApp = "com.velmoran.demo.app.test";
// A lookup of this name fails, which lets a test tell whether a lookup took place at all.
constexpr const char* kMissing = "com.velmoran.not.installed";

TEST(BuildProbesConfigTest, TurnsExactNamesIntoSwitches) {
  // Switches not named in `want` are false, so each comparison also shows that a name turns on
  // nothing but its own switch.
  const struct {
    Names names;
    ProbesConfig want;
  } cases[] = {
      {{}, {}},
      {{"dumpsys"}, {.Dumpsys = true}},
      {{"network"}, {.Network = true}},
      {{"processcpu"}, {.ProcessCPU = true}},
      {{"processmemory"}, {.ProcessMemory = true}},
      {{"platformcpu"}, {.PlatformCPU = true}},
      {{"platformmemory"}, {.PlatformMemory = true}},
      {{"platformcpu", "platformcpu"}, {.PlatformCPU = true}},
      {{"platformmemory", "processcpu", "dumpsys", "network", "processmemory", "platformcpu"},
       {true, true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    const auto config = BuildProbesConfig(c.names);
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(*config, c.want);
  }
}

TEST(BuildProbesConfigTest, FailsAtTheFirstUnknownName) {
  // Matching is exact in case and spaces: " network" is unknown, and its message has two spaces,
  // one from the text and one from the name. With two unknown names, "cpu" and "also-bad", only
  // the first is reported.
  const struct {
    Names names;
    const char* error;
  } cases[] = {
      {{"network", "Network"}, "unknown probe Network"},
      {{"dumpsys", "cpu", "network"}, "unknown probe cpu"},
      {{"dumpsys", "cpu", "also-bad"}, "unknown probe cpu"},
      {{" network"}, "unknown probe  network"},
      {{"platform"}, "unknown probe platform"},
      {{""}, "unknown probe "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    const auto config = BuildProbesConfig(c.names);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), c.error);
  }
}

// The values go by position, so a switch added at the end of ProbesConfig would stay off here
// until this list grows.
ProbesConfig AllProbes() { return {true, true, true, true, true, true}; }

// Assembles with everything but the probes fixed, and returns the log.
struct Assembly {
  base::Result<std::unique_ptr<collector::Collector>> collector;
  // What was written to descriptor 1 during the assembly, empty when nothing was logged.
  std::string out;
};

Assembly Assemble(CollectorConfig config) {
  // The capture has to begin before the collector is built, because the ids line is written during
  // that call.
  testing::CaptureFd out(1);
  auto collector = NewVLMRCollector(std::move(config));
  // Braced initialisers are evaluated from left to right, so the collector is moved before Stop
  // returns the captured text.
  return {std::move(collector), out.Stop()};
}

TEST(NewVLMRCollectorTest, RefusesSettingsBeforeAnyLookup) {
  // The network probe's lookup would fail for the missing package: the
  // collector's own checks come first.
  const struct {
    base::Duration interval;
    std::vector<std::string> packages;
    const char* error;
  } cases[] = {
      {5ms, {kMissing}, "interval duration must be within [10ms ; 10m]"},
      {11min, {kMissing}, "interval duration must be within [10ms ; 10m]"},
      {0ms, {kMissing}, "interval duration must be within [10ms ; 10m]"},
      {200ms, {}, "no package set for monitoring"},
      {1ms, {}, "no package set for monitoring"},
  };
  // The last case breaks both rules and gets the package message, so the missing package is
  // reported ahead of the interval.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const Assembly made = Assemble({.Interval = c.interval, .Probes = AllProbes(), .Packages = c.packages});
    ASSERT_FALSE(made.collector);
    EXPECT_EQ(made.collector.error().message(), c.error);
    // No ids line either: the refusal comes before the network probe's part.
    EXPECT_EQ(made.out, "");
  }
}

TEST(NewVLMRCollectorTest, AcceptsTheIntervalBounds) {
  // Both bounds are included: 10ms and 10min pass, while 5ms and 11min are refused in the test
  // above. Platform CPU alone keeps the package lookup out of it.
  for (const base::Duration interval : {base::Duration(10ms), base::Duration(10min)}) {
    const Assembly made = Assemble({.Interval = interval, .Probes = {.PlatformCPU = true}, .Packages = {kApp}});
    EXPECT_TRUE(made.collector) << made.collector.error().message();
  }
}

TEST(NewVLMRCollectorTest, LogsTheUserIdsInPackageOrder) {
  // The package with the higher id is given first, so 10124 before 10123 shows that the ids are
  // not sorted.
  const Assembly made = Assemble({.Interval = 200ms, .Probes = {.Network = true}, .Packages = {kTestApp, kApp}});
  ASSERT_TRUE(made.collector) << made.collector.error().message();
  EXPECT_EQ(made.out, "packages IDS: [10124 10123]\n");

  // With all probes on, the output is still this one line: the other probes log nothing while
  // being assembled.
  const Assembly one = Assemble({.Interval = 200ms, .Probes = AllProbes(), .Packages = {kApp}});
  ASSERT_TRUE(one.collector) << one.collector.error().message();
  EXPECT_EQ(one.out, "packages IDS: [10123]\n");
}

TEST(NewVLMRCollectorTest, LooksUpIdsOnlyForTheNetworkProbe) {
  // By position, the second value is Network, the only switch left off.
  const ProbesConfig withoutNetwork{true, false, true, true, true, true};
  // The missing package would make a lookup fail, so success here proves that none was made.
  const Assembly made = Assemble({.Interval = 200ms, .Probes = withoutNetwork, .Packages = {kMissing}});
  EXPECT_TRUE(made.collector) << made.collector.error().message();
  EXPECT_EQ(made.out, "");
}

TEST(NewVLMRCollectorTest, FailedLookupGivesNoCollectorAndNoLine) {
  // kApp can be found and comes first, yet its id must not be logged alone when kMissing fails.
  const Assembly made = Assemble({.Interval = 200ms, .Probes = {.Network = true}, .Packages = {kApp, kMissing}});
  ASSERT_FALSE(made.collector);
  EXPECT_EQ(made.collector.error().message(),
            std::string("Could not find package ") + kMissing + ". It doesn't seem to be installed");
  EXPECT_THAT(made.out, Not(HasSubstr("packages IDS")));
}

// The header a started collector writes: its column order.
std::string HeaderOf(const Names& names) {
  // Failures come back as text that begins with the step's name, so a mismatch in the caller's
  // comparison shows which step went wrong.
  const auto probes = BuildProbesConfig(names);
  if (!probes) return "BuildProbesConfig: " + probes.error().message();
  testing::CaptureFd out(1);  // the ids line
  auto collector = NewVLMRCollector({.Interval = 200ms, .Probes = *probes, .Packages = {kApp}});
  if (!collector) return "NewVLMRCollector: " + collector.error().message();
  // The collector has to be started for a header to exist; building it alone does not write one.
  // The results are read only after Stop.
  if (auto started = (*collector)->Start(); !started) return "Start: " + started.error().message();
  if (auto stopped = (*collector)->Stop(); !stopped) return "Stop: " + stopped.error().message();
  const std::string results = testing::ReadFileOrDie(util::PrefixPath("probe.results"));
  // Without a line feed, find gives npos and the whole text is returned.
  return results.substr(0, results.find('\n'));
}

// The dumpsys probe's eleven columns, in the order in which the header lists them.
constexpr const char* kDumpsysColumns =
    "O_Activities,O_AppContexts,O_AssetManagers,O_Assets,O_Death_Recipients,O_OpenSSL_Sockets,"
    "O_ViewRootImpl,O_Views,SQL_MALLOC_SIZE,SQL_MEMORY_USED,SQL_PAGECACHE_OVERFLOW";

// The names are given out of order on purpose: "processmemory" before "dumpsys" must still put
// M_ID last. The third case turns on all six probes and so fixes the complete header.
TEST(NewVLMRCollectorTest, ColumnsFollowTheFixedProbeOrder) {
  const struct {
    Names names;
    std::string header;
  } cases[] = {
      {{"processmemory", "dumpsys"}, std::string("timestamp,") + kDumpsysColumns + ",M_ID"},
      {{"processmemory", "processcpu", "platformmemory", "platformcpu", "network"},
       "timestamp,D_ID,D_IN_ID,D_OUT_ID,O_DPacket_ID,C_PL,M_PL,C_ID,M_ID"},
      {{"processcpu", "platformmemory", "processmemory", "platformcpu", "network", "dumpsys"},
       std::string("timestamp,") + kDumpsysColumns + ",D_ID,D_IN_ID,D_OUT_ID,O_DPacket_ID,C_PL,M_PL,C_ID,M_ID"},
      {{"platformmemory"}, "timestamp,M_PL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    EXPECT_EQ(HeaderOf(c.names), c.header);
  }
}

TEST(NewVLMRCollectorTest, NoProbeSelectedStartsNothing) {
  const std::string results = util::PrefixPath("probe.results");
  // Old content is put in place first, to show that a refused Start leaves the results file
  // untouched.
  testing::WriteFileOrDie(results, "old results\n");
  auto collector = NewVLMRCollector({.Interval = 200ms, .Probes = {}, .Packages = {kApp}});
  // Building without probes succeeds; it is Start that fails.
  ASSERT_TRUE(collector) << collector.error().message();
  const auto started = (*collector)->Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), collector::ErrNoProbes);
  EXPECT_EQ(testing::ReadFileOrDie(results), "old results\n");
}

}  // namespace
}  // namespace quenmar::lib
