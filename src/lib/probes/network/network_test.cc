#include "lib/probes/network/network.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// A probe over a statistics file of the test's own, rewritten in place
// between ticks (the probe keeps the file open).
class NetworkProbeTest : public ::testing::Test {
 protected:
  void Write(const std::string& content) { path_ = dir_.WriteFile("stats", content); }

  NetworkProbe MakeProbe(std::vector<std::string> ids) { return NetworkProbe(std::move(ids), dir_.Path("stats")); }

  // One tick: returns what was logged.
  std::string Tick(NetworkProbe& probe) {
    collector_.NextTick();
    ::testing::internal::CaptureStdout();
    base::Status collected = probe.Collect(collector_);
    std::string logged = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(collected) << collected.error().message();
    return logged;
  }

  std::map<std::string, std::string> Values() const { return collector_.values; }

  testing::TempDir dir_;
  std::string path_;
  FakeProbeCollector collector_;
};

TEST_F(NetworkProbeTest, FirstTickGivesTotalsThenDeltas) {
  Write(std::string(kHeader) + Row(2, "0", 9000000, 9000, 9000000, 9000) + Row(3, "10123", 4000000, 3000, 900000, 700) +
        Row(4, "10123", 1000000, 1000, 100000, 300));
  NetworkProbe probe = MakeProbe({"10123"});
  ASSERT_TRUE(probe.Init(collector_));
  EXPECT_THAT(collector_.metrics, ElementsAre("D_ID", "D_IN_ID", "D_OUT_ID", "O_DPacket_ID"));
  EXPECT_EQ(probe.Name(), "NetworkProbe");

  EXPECT_EQ(Tick(probe),
            "Bad DID: 6000000, delta: 6000000\n"
            "Bad RxBytes: 5000000, delta: 5000000\n");
  EXPECT_EQ(Values(), (std::map<std::string, std::string>{{"D_OUT_ID", "1000000"}, {"O_DPacket_ID", "5000"}}));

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
  Write(std::string(kHeader) + Row(3, "10123", 2999999, 1, 0, 0));
  NetworkProbe probe = MakeProbe({"10123"});
  ASSERT_TRUE(probe.Init(collector_));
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
  Write(std::string(kHeader) +
        Row(2, "101234", 100, 1, 0, 0) +     // the id inside a longer user id
        Row(3, "0", 510123, 2, 0, 0) +       // the id inside a byte count
        Row(4, "10124", 1000, 4, 10123, 8) + // both ids: counted once per id
        Row(5, "1012", 7777, 7, 0, 0) +      // neither
        "6 wlan0 0x0 10124 0 30\n");          // a short row: missing columns count 0
  NetworkProbe probe = MakeProbe({"10123", "10124"});
  ASSERT_TRUE(probe.Init(collector_));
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
  Tick(probe);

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
  NetworkProbe probe = MakeProbe({"10123"});
  ASSERT_TRUE(probe.Init(collector_));
  for (int tick = 0; tick < 2; ++tick) {
    SCOPED_TRACE(tick);
    Tick(probe);
    EXPECT_EQ(collector_.Value("D_IN_ID"), tick == 0 ? std::to_string(rx) : "0");
    EXPECT_EQ(collector_.Value("O_DPacket_ID"), tick == 0 ? "101" : "0");
  }
}

TEST_F(NetworkProbeTest, WithoutTheFileEveryCallFailsWithoutCrashing) {
  NetworkProbe probe = MakeProbe({"10123"});
  base::Status init = probe.Init(collector_);
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().message(), "open " + dir_.Path("stats") + ": no such file or directory");
  EXPECT_TRUE(collector_.metrics.empty());
  for (int tick = 0; tick < 2; ++tick) {
    base::Status collected = probe.Collect(collector_);
    ASSERT_FALSE(collected);
    EXPECT_EQ(collected.error().message(), "could not fseek network stats file: invalid argument");
  }
  EXPECT_TRUE(collector_.values.empty());
  base::Status shutdown = probe.Shutdown(collector_);
  ASSERT_FALSE(shutdown);
  EXPECT_EQ(shutdown.error().message(), "invalid argument");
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
