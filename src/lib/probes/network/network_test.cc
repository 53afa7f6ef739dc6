#include "lib/probes/network/network.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/count_allocations.h"
#include "testing/fake_probe_collector.h"
#include "testing/temp_dir.h"

namespace quenmar::lib::probes::network {
namespace {

using ::testing::ElementsAre;
using testing::FakeProbeCollector;

constexpr const char* kHeader =
    "idx iface acct_tag_hex uid_tag_int cnt_set rx_bytes rx_packets tx_bytes tx_packets rx_tcp_bytes "
    "rx_tcp_packets rx_udp_bytes rx_udp_packets rx_other_bytes rx_other_packets tx_tcp_bytes tx_tcp_packets "
    "tx_udp_bytes tx_udp_packets tx_other_bytes tx_other_packets\n";

// One row with the given user id and counters; the split columns are 0.
std::string Row(int idx, const std::string& uid, unsigned long long rx, long long rxp, unsigned long long tx,
                long long txp) {
  return std::to_string(idx) + " wlan0 0x0 " + uid + " 0 " + std::to_string(rx) + " " + std::to_string(rxp) + " " +
         std::to_string(tx) + " " + std::to_string(txp) + " 0 0 0 0 0 0 0 0 0 0 0 0\n";
}

// Puts a directory of the test's own first on the search path, where a fake
// "dumpsys" prints the files netstats.out and connectivity.out (missing:
// nothing) and appends one line per call to calls.log; while the file
// "hang" exists it never answers. Restores the search path when it goes.
class FakeDumpsys {
 public:
  explicit FakeDumpsys(const testing::TempDir& dir) : dir_(dir) {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    const std::string script = dir_.WriteFile("dumpsys",
                                              "#!/bin/sh\n"
                                              "cd '" +
                                                  dir_.path() +
                                                  "' || exit 1\n"
                                                  "echo \"$*\" >> calls.log\n"
                                                  "[ -e hang ] && exec sleep 1000\n"
                                                  "case $1 in\n"
                                                  "  netstats) cat netstats.out 2>/dev/null ;;\n"
                                                  "  connectivity) cat connectivity.out 2>/dev/null ;;\n"
                                                  "esac\n"
                                                  "exit 0\n");
    ::chmod(script.c_str(), 0755);
    setenv("PATH", (dir_.path() + ":" + saved_path_).c_str(), 1);
  }
  ~FakeDumpsys() { setenv("PATH", saved_path_.c_str(), 1); }

  // Replaces what "dumpsys netstats" prints, whole.
  void Netstats(const std::string& content) { Replace("netstats.out", content); }
  void Connectivity(const std::string& content) { Replace("connectivity.out", content); }

  int Calls() const {
    auto log = base::ReadFile(dir_.Path("calls.log"));
    return log ? static_cast<int>(std::count(log->begin(), log->end(), '\n')) : 0;
  }
  // Waits until `more` calls have started after the calls seen now.
  bool WaitForCalls(int more) const {
    const int target = Calls() + more;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Calls() < target) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  void Replace(const std::string& name, const std::string& content) {
    testing::WriteFileOrDie(dir_.Path(name + ".tmp"), content);
    ASSERT_EQ(::rename(dir_.Path(name + ".tmp").c_str(), dir_.Path(name).c_str()), 0);
  }

  const testing::TempDir& dir_;
  std::string saved_path_;
};

std::string UidMap(const std::string& rows) {
  return "Dev stats:\n  Pending bytes: 3208\n      mAppUidStatsMap:\n"
         "        uid rxBytes rxPackets txBytes txPackets\n" +
         rows +
         "      mStatsMapA:\n        ifaceIndex ifaceName tag_hex uid_int cnt_set rxBytes rxPackets txBytes txPackets\n"
         "        10 wlan0 0x0 10123 0 77 7 77 7\n";
}

// A probe over a statistics file of the test's own, rewritten in place
// between ticks (the probe keeps the file open), or over a fake dumpsys
// when the file is not there.
class NetworkProbeTest : public ::testing::Test {
 protected:
  void Write(const std::string& content) { path_ = dir_.WriteFile("stats", content); }

  NetworkProbe MakeProbe(std::vector<std::string> ids, NetworkProbeOptions options = {}) {
    options.stats_path = dir_.Path("stats");
    return NetworkProbe(std::move(ids), std::move(options));
  }

  // One tick: returns what was logged.
  std::string Tick(NetworkProbe& probe) {
    collector_.NextTick();
    ::testing::internal::CaptureStdout();
    base::Status collected = probe.Collect(collector_);
    std::string logged = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(collected) << collected.error().message();
    return logged;
  }

  // Init, returning what was logged.
  std::string Init(NetworkProbe& probe) {
    ::testing::internal::CaptureStdout();
    base::Status init = probe.Init(collector_);
    std::string logged = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(init) << init.error().message();
    return logged;
  }

  std::map<std::string, std::string> Values() const { return collector_.values; }

  testing::TempDir dir_;
  std::string path_;
  FakeProbeCollector collector_;
};

TEST_F(NetworkProbeTest, FirstReadingIsTheBaselineThenDeltas) {
  Write(std::string(kHeader) + Row(2, "0", 9000000, 9000, 9000000, 9000) + Row(3, "10123", 4000000, 3000, 900000, 700) +
        Row(4, "10123", 1000000, 1000, 100000, 300));
  NetworkProbe probe = MakeProbe({"10123"});
  EXPECT_EQ(Init(probe), "");
  EXPECT_EQ(probe.Source(), TrafficSource::kStatsFile);
  EXPECT_THAT(collector_.metrics, ElementsAre("D_ID", "D_IN_ID", "D_OUT_ID", "O_DPacket_ID"));
  EXPECT_EQ(probe.Name(), "NetworkProbe");

  // What the app used before the start is not the run's.
  EXPECT_EQ(Tick(probe), "");
  EXPECT_EQ(Values(), (std::map<std::string, std::string>{
                          {"D_ID", "0"}, {"D_IN_ID", "0"}, {"D_OUT_ID", "0"}, {"O_DPacket_ID", "0"}}));

  Write(std::string(kHeader) + Row(2, "0", 9900000, 9900, 9900000, 9900) + Row(3, "10123", 4001000, 3010, 900500, 705) +
        Row(4, "10123", 1000200, 1002, 100000, 300));
  EXPECT_EQ(Tick(probe), "");
  EXPECT_EQ(Values(), (std::map<std::string, std::string>{
                          {"D_ID", "1700"}, {"D_IN_ID", "1200"}, {"D_OUT_ID", "500"}, {"O_DPacket_ID", "17"}}));

  // No traffic in the next interval.
  EXPECT_EQ(Tick(probe), "");
  EXPECT_EQ(Values(), (std::map<std::string, std::string>{
                          {"D_ID", "0"}, {"D_IN_ID", "0"}, {"D_OUT_ID", "0"}, {"O_DPacket_ID", "0"}}));
  EXPECT_TRUE(probe.Shutdown(collector_));
}

TEST_F(NetworkProbeTest, ThresholdIsThreeMillionBytesPerTick) {
  Write(kHeader);
  NetworkProbe probe = MakeProbe({"10123"});
  ASSERT_TRUE(probe.Init(collector_));
  Write(std::string(kHeader) + Row(3, "10123", 2999999, 1, 0, 0));
  EXPECT_EQ(Tick(probe), "");
  EXPECT_EQ(collector_.Value("D_ID"), "2999999");
  EXPECT_EQ(collector_.Value("D_IN_ID"), "2999999");

  Write(std::string(kHeader) + Row(3, "10123", 5999999, 1, 3000000, 0));
  EXPECT_EQ(Tick(probe),
            "Bad DID: 8999999, delta: 6000000\n"
            "Bad RxBytes: 5999999, delta: 3000000\n"
            "Bad TxBytes: 3000000, delta: 3000000\n");
  EXPECT_EQ(Values(), (std::map<std::string, std::string>{{"O_DPacket_ID", "0"}}));
}

TEST_F(NetworkProbeTest, IdsMatchAnywhereInTheLine) {
  Write(kHeader);
  NetworkProbe probe = MakeProbe({"10123", "10124"});
  ASSERT_TRUE(probe.Init(collector_));
  Write(std::string(kHeader) + Row(2, "101234", 100, 1, 0, 0) +  // the id inside a longer user id
        Row(3, "0", 510123, 2, 0, 0) +                           // the id inside a byte count
        Row(4, "10124", 1000, 4, 10123, 8) +                     // both ids: counted once per id
        Row(5, "1012", 7777, 7, 0, 0) +                          // neither
        "6 wlan0 0x0 10124 0 30\n");                             // a short row: missing columns count 0
  EXPECT_EQ(Tick(probe), "");
  // 100 + 510123 + 2 * (1000 + 10123) + 30
  EXPECT_EQ(collector_.Value("D_ID"), "532499");
  EXPECT_EQ(collector_.Value("D_IN_ID"), "512253");
  EXPECT_EQ(collector_.Value("D_OUT_ID"), "20246");
  EXPECT_EQ(collector_.Value("O_DPacket_ID"), "27");
}

TEST_F(NetworkProbeTest, DisappearingRowWrapsBytesAndLowersPackets) {
  Write(std::string(kHeader) + Row(3, "10123", 1000, 10, 500, 5) + Row(4, "10123", 200, 2, 100, 1));
  NetworkProbe probe = MakeProbe({"10123"});
  ASSERT_TRUE(probe.Init(collector_));

  Write(std::string(kHeader) + Row(3, "10123", 1000, 10, 500, 5));
  EXPECT_EQ(Tick(probe),
            "Bad DID: 1500, delta: 18446744073709551316\n"
            "Bad RxBytes: 1000, delta: 18446744073709551416\n"
            "Bad TxBytes: 500, delta: 18446744073709551516\n");
  EXPECT_EQ(Values(), (std::map<std::string, std::string>{{"O_DPacket_ID", "-3"}}));

  // The lower sum is the new reference.
  EXPECT_EQ(Tick(probe), "");
  EXPECT_EQ(collector_.Value("D_ID"), "0");
}

TEST_F(NetworkProbeTest, ReadsFilesLargerThanItsBuffer) {
  Write(kHeader);
  NetworkProbe probe = MakeProbe({"10123"});
  ASSERT_TRUE(probe.Init(collector_));
  std::string content = kHeader;
  unsigned long long rx = 0;
  for (int i = 0; i < 300; ++i) {
    content += Row(i + 2, i % 3 == 0 ? "10123" : "10050", 1000 + i, 1, 0, 0);
    if (i % 3 == 0) rx += 1000 + i;
  }
  // A row longer than the buffer, and a last piece without a line feed.
  content += "400 " + std::string(5000, 'w') + " 0x0 10123 0 7 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
  rx += 7;
  content += Row(401, "10123", 99, 1, 0, 0).substr(0, 40);
  ASSERT_GT(content.size(), 3u * 4096);
  Write(content);
  for (int tick = 0; tick < 2; ++tick) {
    SCOPED_TRACE(tick);
    Tick(probe);
    EXPECT_EQ(collector_.Value("D_IN_ID"), tick == 0 ? std::to_string(rx) : "0");
    EXPECT_EQ(collector_.Value("O_DPacket_ID"), tick == 0 ? "101" : "0");
  }
}

TEST_F(NetworkProbeTest, RefusedMetricFailsInit) {
  Write(kHeader);
  ASSERT_TRUE(collector_.AddMetric("D_IN_ID"));
  NetworkProbe probe = MakeProbe({"10123"});
  base::Status init = probe.Init(collector_);
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().message(), "metric D_IN_ID already exists");
  EXPECT_THAT(collector_.metrics, ElementsAre("D_IN_ID", "D_ID"));
}

// Without the file, the first dumpsys service that shows the table is the
// source; with none, one line says why and there are no columns.
TEST_F(NetworkProbeTest, ChoosesTheFirstSourceThatWorks) {
  const std::string table = UidMap("        10123 500 5 100 1\n");
  const struct {
    const char* name;
    bool file;
    std::string netstats;
    std::string connectivity;
    TrafficSource source;
    std::vector<std::string> calls;
  } cases[] = {
      {"the file first", true, table, table, TrafficSource::kStatsFile, {}},
      {"netstats", false, table, table, TrafficSource::kNetstats, {"netstats"}},
      {"trafficcontroller",
       false,
       "Uid stats:\n",
       table,
       TrafficSource::kTrafficController,
       {"netstats", "connectivity trafficcontroller"}},
      {"decoy maps only",
       false,
       "      mStatsMapA:\n        uid rxBytes rxPackets txBytes txPackets\n",
       "",
       TrafficSource::kNone,
       {"netstats", "connectivity trafficcontroller"}},
      {"none",
       false,
       "",
       "NetworkProviders for:\n",
       TrafficSource::kNone,
       {"netstats", "connectivity trafficcontroller"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    FakeDumpsys dumpsys(dir);
    dumpsys.Netstats(c.netstats);
    dumpsys.Connectivity(c.connectivity);
    if (c.file) {
      Write(kHeader);
    } else {
      ::unlink(dir_.Path("stats").c_str());
    }
    collector_ = FakeProbeCollector();
    NetworkProbe probe = MakeProbe({"10123"}, {.dumpsys_period = std::chrono::hours(1)});
    const std::string logged = Init(probe);
    EXPECT_EQ(probe.Source(), c.source);
    std::string calls;
    for (const std::string& call : c.calls) calls += call + "\n";
    EXPECT_EQ(testing::FileExists(dir.Path("calls.log")) ? testing::ReadFileOrDie(dir.Path("calls.log")) : "", calls);
    if (c.source == TrafficSource::kNone) {
      EXPECT_TRUE(collector_.metrics.empty());
      EXPECT_EQ(logged,
                "No network traffic statistics on this device (open " + dir_.Path("stats") +
                    ": no such file or directory; no mAppUidStatsMap in the output of dumpsys netstats; no "
                    "mAppUidStatsMap in the output of dumpsys connectivity trafficcontroller): Android 10 to 12 "
                    "keep them in netd, which the shell user may not read. No network columns\n");
      // Nothing more about it, ever.
      for (int tick = 0; tick < 3; ++tick) EXPECT_EQ(Tick(probe), "");
      EXPECT_TRUE(collector_.values.empty());
    } else {
      EXPECT_THAT(collector_.metrics, ElementsAre("D_ID", "D_IN_ID", "D_OUT_ID", "O_DPacket_ID"));
      // The reading at the start is the baseline.
      EXPECT_EQ(Tick(probe), "");
      EXPECT_EQ(collector_.Value("D_ID"), c.file ? "0" : "");
    }
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(probe.Shutdown(collector_));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
}

// A dumpsys source: readings come from the reader's own thread; a tick
// writes the growth since the previous reading when a new one came in, and
// nothing (0) otherwise.
TEST_F(NetworkProbeTest, DumpsysReadingsGiveDeltasOncePerReading) {
  testing::TempDir dir;
  FakeDumpsys dumpsys(dir);
  dumpsys.Netstats(UidMap("        0 1 1 1 1\n        10123 1000 10 500 5\n        10124 7 1 7 1\n"));
  NetworkProbe probe = MakeProbe({"10123", "10124", "10123"}, {.dumpsys_period = std::chrono::milliseconds(20)});
  ASSERT_THAT(Init(probe), ::testing::HasSubstr("Network traffic from dumpsys netstats, read every 20ms"));
  ASSERT_EQ(probe.Source(), TrafficSource::kNetstats);

  // Listed twice (the map changed during the dump): the larger values.
  dumpsys.Netstats(UidMap("        10123 1500 14 800 9\n        10124 9 2 7 1\n        10123 1400 15 700 8\n"));
  ASSERT_TRUE(dumpsys.WaitForCalls(2));
  EXPECT_EQ(Tick(probe), "");
  EXPECT_EQ(Values(), (std::map<std::string, std::string>{
                          {"D_ID", "802"}, {"D_IN_ID", "502"}, {"D_OUT_ID", "300"}, {"O_DPacket_ID", "10"}}));
  // Once the dumps fail, no reading comes in: the ticks add nothing. (One
  // reading of the same counters may have come in before.)
  dumpsys.Netstats("");
  ASSERT_TRUE(dumpsys.WaitForCalls(2));
  collector_.NextTick();
  EXPECT_TRUE(probe.Collect(collector_));
  EXPECT_EQ(collector_.Value("D_ID"), collector_.values.empty() ? "" : "0");
  ASSERT_TRUE(dumpsys.WaitForCalls(2));
  collector_.NextTick();
  EXPECT_TRUE(probe.Collect(collector_));
  EXPECT_TRUE(collector_.values.empty());
  EXPECT_TRUE(probe.Shutdown(collector_));
}

// The bound of 3 000 000 bytes holds per tick interval that a reading
// covers: a reading a second after the previous one may hold five ticks'
// worth at 200 ms.
TEST_F(NetworkProbeTest, DumpsysBoundScalesWithTheTimeCovered) {
  const struct {
    const char* name;
    base::Duration tick;
    std::string logged;
    std::map<std::string, std::string> values;
  } cases[] = {
      {"many ticks covered",
       std::chrono::microseconds(100),
       "",
       {{"D_ID", "5000000"}, {"D_IN_ID", "5000000"}, {"D_OUT_ID", "0"}, {"O_DPacket_ID", "9"}}},
      {"one tick covered",
       std::chrono::hours(1),
       "Bad DID: 5000000, delta: 5000000\nBad RxBytes: 5000000, delta: 5000000\n",
       {{"D_OUT_ID", "0"}, {"O_DPacket_ID", "9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    FakeDumpsys dumpsys(dir);
    dumpsys.Netstats(UidMap(""));
    collector_ = FakeProbeCollector();
    NetworkProbe probe =
        MakeProbe({"10123"}, {.tick_interval = c.tick, .dumpsys_period = std::chrono::milliseconds(20)});
    Init(probe);
    dumpsys.Netstats(UidMap("        10123 5000000 9 0 0\n"));
    ASSERT_TRUE(dumpsys.WaitForCalls(2));
    EXPECT_EQ(Tick(probe), c.logged);
    EXPECT_EQ(Values(), c.values);
    EXPECT_TRUE(probe.Shutdown(collector_));
  }
}

// A dumpsys that does not answer is killed at its limit, said once, and the
// readings after it come in as before.
TEST_F(NetworkProbeTest, HangingDumpsysIsKilledAndReadingGoesOn) {
  testing::TempDir dir;
  FakeDumpsys dumpsys(dir);
  dumpsys.Netstats(UidMap("        10123 100 1 100 1\n"));
  NetworkProbe probe = MakeProbe(
      {"10123"}, {.dumpsys_period = std::chrono::milliseconds(20), .dumpsys_timeout = std::chrono::milliseconds(300)});
  Init(probe);
  ::testing::internal::CaptureStdout();
  dir.WriteFile("hang", "");
  // Two calls that hang: the second starts only once the first was killed.
  ASSERT_TRUE(dumpsys.WaitForCalls(2));
  dumpsys.Netstats(UidMap("        10123 250 2 100 1\n"));
  ::unlink(dir.Path("hang").c_str());
  ASSERT_TRUE(dumpsys.WaitForCalls(2));
  collector_.NextTick();
  ASSERT_TRUE(probe.Collect(collector_));
  EXPECT_TRUE(probe.Shutdown(collector_));
  const std::string logged = ::testing::internal::GetCapturedStdout();
  // Said once, however many calls overran, and nothing else.
  EXPECT_EQ(logged, "error while reading network traffic: dumpsys netstats did not answer within 300ms: killed\n");
  EXPECT_EQ(Values(), (std::map<std::string, std::string>{
                          {"D_ID", "150"}, {"D_IN_ID", "150"}, {"D_OUT_ID", "0"}, {"O_DPacket_ID", "1"}}));
}

TEST(NetworkProbeOptionsTest, PeriodAndLimitFromTheEnvironment) {
  const struct {
    const char* period;
    const char* limit;
    const char* error;
    base::Duration want_period, want_limit;
  } cases[] = {
      {nullptr, nullptr, nullptr, std::chrono::seconds(1), std::chrono::seconds(10)},
      {"250ms", "2s", nullptr, std::chrono::milliseconds(250), std::chrono::seconds(2)},
      {"", "", nullptr, std::chrono::seconds(1), std::chrono::seconds(10)},
      {"soon", nullptr, "QUENMAR_TRAFFIC_PERIOD: \"soon\" is not a positive duration such as 1s or 500ms", {}, {}},
      {nullptr, "0s", "QUENMAR_TRAFFIC_TIMEOUT: \"0s\" is not a positive duration such as 1s or 500ms", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.period ? c.period : "(unset)");
    if (c.period)
      setenv("QUENMAR_TRAFFIC_PERIOD", c.period, 1);
    else
      unsetenv("QUENMAR_TRAFFIC_PERIOD");
    if (c.limit)
      setenv("QUENMAR_TRAFFIC_TIMEOUT", c.limit, 1);
    else
      unsetenv("QUENMAR_TRAFFIC_TIMEOUT");
    auto options = NetworkProbeOptionsFromEnvironment(std::chrono::milliseconds(200));
    unsetenv("QUENMAR_TRAFFIC_PERIOD");
    unsetenv("QUENMAR_TRAFFIC_TIMEOUT");
    if (c.error) {
      ASSERT_FALSE(options);
      EXPECT_EQ(options.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(options) << options.error().message();
    EXPECT_EQ(options->dumpsys_period, c.want_period);
    EXPECT_EQ(options->dumpsys_timeout, c.want_limit);
    EXPECT_EQ(options->tick_interval, std::chrono::milliseconds(200));
  }
}

TEST_F(NetworkProbeTest, SteadyTicksAllocateNothing) {
  std::string content = kHeader;
  for (int i = 0; i < 200; ++i) content += Row(i + 2, i % 2 == 0 ? "10123" : "10124", 1000 + i, 1, 500, 1);
  Write(content);
  NetworkProbe probe = MakeProbe({"10123", "10124"});
  testing::DiscardingProbeCollector collector;
  ASSERT_TRUE(probe.Init(collector));
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(probe.Collect(collector));  // first tick: "Bad" lines may be logged
  ::testing::internal::GetCapturedStdout();
  const testing::CountAllocations allocations;
  for (int tick = 0; tick < 20; ++tick) ASSERT_TRUE(probe.Collect(collector));
  EXPECT_EQ(allocations.count(), 0);
}

}  // namespace
}  // namespace quenmar::lib::probes::network
