/*
 * Checks how one line of 21 space-separated columns becomes a DataStats, and how such values add
 * up and subtract. NewDataStats parses a row and also fills the totals DID and ODPacketsID.
 * AddLine and Add gather rows into a sum, and ComputeDelta subtracts the object it is called on
 * from its argument. The input is literal text, so the expected numbers can be worked out by hand
 * from the rows.
 */
#include "lib/probes/network/data_stats.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace quenmar::lib::probes::network {
namespace {

constexpr const char* kRow = "5 wlan0 0x3f00000000 10123 1 1000 10 2000 20 900 9 100 1 0 0 1800 18 200 2 0 0\n";

TEST(NewDataStatsTest, ReadsEveryColumn) {
  const DataStats row = NewDataStats(kRow);
  DataStats want;
  want.IDX = 5;
  want.IFace = "wlan0";
  want.AcctTagHex = "0x3f00000000";
  want.UidTagInt = 10123;
  want.CntSet = 1;
  // No column holds these two: 3000 is 1000 received plus 2000 sent bytes, and 30 is 10 plus 20
  // packets.
  want.DID = 3000;
  want.ODPacketsID = 30;
  want.RxBytes = 1000;
  want.RxPackets = 10;
  want.TxBytes = 2000;
  want.TxPackets = 20;
  want.RxTcpBytes = 900;
  want.RxTcpPackets = 9;
  want.RxUdpBytes = 100;
  want.RxUdpPackets = 1;
  want.TxTcpBytes = 1800;
  want.TxTcpPackets = 18;
  want.TxUdpBytes = 200;
  want.TxUdpPackets = 2;
  EXPECT_EQ(row, want);
}

TEST(NewDataStatsTest, OddLines) {
  // A field that does not fit its column's type counts as 0 and parsing goes on: "-7" and "+8" are
  // refused as byte counts, "-1" is kept as a packet count, and 2^64 gives 0, not the largest
  // value. Each space ends a column, so the second space in "3  lo" moves 0, 7 and 1 into
  // rx_bytes, rx_packets and tx_bytes.
  const struct {
    const char* name;
    const char* line;
    std::int64_t idx;
    std::uint64_t rx_bytes;
    std::int64_t rx_packets;
    std::uint64_t tx_bytes;
    std::int64_t tx_other_packets;
  } cases[] = {
      {"line feeds at both ends", "\n\n3 lo 0x0 0 0 7 1 8 2 0 0 0 0 0 0 0 0 0 0 0 9\n\n", 3, 7, 1, 8, 9},
      {"header", "idx iface acct_tag_hex uid_tag_int cnt_set rx_bytes rx_packets tx_bytes", 0, 0, 0, 0, 0},
      {"short line", "7 wlan0 0x0 10123 0 500", 7, 500, 0, 0, 0},
      {"nothing", "", 0, 0, 0, 0, 0},
      {"two spaces shift the columns", "3  lo 0x0 0 0 7 1 8 2 0 0 0 0 0 0 0 0 0 0 0 9", 3, 0, 7, 1, 0},
      {"signs", "-4 lo 0x0 0 0 -7 -1 +8 +2 0 0 0 0 0 0 0 0 0 0 0 -9", -4, 0, -1, 0, -9},
      {"not numbers", "x lo 0x0 0 0 1.5 1e3 0x10 2 0 0 0 0 0 0 0 0 0 0 0 z", 0, 0, 0, 0, 0},
      {"largest byte count", "1 lo 0x0 0 0 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", 1,
       18446744073709551615u, 0, 0, 0},
      {"out of range", "1 lo 0x0 0 0 18446744073709551616 9223372036854775808 0 0 0 0 0 0 0 0 0 0 0 0 0 0", 1, 0, 0, 0,
       0},
      {"carriage return stays", "1 lo 0x0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 4\r\n", 1, 0, 0, 0, 0},
      {"more than 21 columns", "1 lo 0x0 0 0 5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 4 99 98", 1, 5, 0, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DataStats row = NewDataStats(c.line);
    EXPECT_EQ(row.IDX, c.idx);
    EXPECT_EQ(row.RxBytes, c.rx_bytes);
    EXPECT_EQ(row.RxPackets, c.rx_packets);
    EXPECT_EQ(row.TxBytes, c.tx_bytes);
    EXPECT_EQ(row.TxOtherPackets, c.tx_other_packets);
    EXPECT_EQ(row.DID, row.RxBytes + row.TxBytes);
    // Parsing alone leaves RowCount at 0; adding a line to a sum is what counts it.
    EXPECT_EQ(row.RowCount, 0);
  }
}

TEST(DataStatsTest, SumsCountersButNotDescriptions) {
  DataStats sum;
  sum.AddLine(kRow);
  sum.AddLine("6 rmnet0 0x0 10123 0 5 1 7 1 5 1 0 0 0 0 7 1 0 0 0 0");
  EXPECT_EQ(sum.RowCount, 2);
  EXPECT_EQ(sum.IDX, 0);
  EXPECT_EQ(sum.IFace, "");
  // Both rows carry 10123, yet the sum keeps no user id, even when the rows agree.
  EXPECT_EQ(sum.UidTagInt, 0);
  EXPECT_EQ(sum.RxBytes, 1005u);
  EXPECT_EQ(sum.TxBytes, 2007u);
  EXPECT_EQ(sum.DID, 3012u);
  EXPECT_EQ(sum.ODPacketsID, 32);
  EXPECT_EQ(sum.TxTcpBytes, 1807u);
  EXPECT_EQ(sum.RxUdpPackets, 1);

  DataStats again;
  again.Add(NewDataStats(kRow));
  again.Add(NewDataStats("6 rmnet0 0x0 10123 0 5 1 7 1 5 1 0 0 0 0 7 1 0 0 0 0"));
  EXPECT_EQ(again, sum);
}

TEST(DataStatsTest, DeltaWrapsBytesAndGoesNegativeForPackets) {
  DataStats previous;
  previous.AddLine("1 lo 0x0 0 0 100 10 50 5 0 0 0 0 0 0 0 0 0 0 0 0");
  DataStats next;
  next.AddLine("1 lo 0x0 0 0 40 4 80 8 0 0 0 0 0 0 0 0 0 0 0 0");
  const DataStats delta = previous.ComputeDelta(next);
  // 40 - 100 is -60, which is 2^64 - 60 as an unsigned 64-bit value. The total falls from 150 to
  // 120 and wraps the same way.
  EXPECT_EQ(delta.RxBytes, std::numeric_limits<std::uint64_t>::max() - 59);
  EXPECT_EQ(delta.TxBytes, 30u);
  EXPECT_EQ(delta.DID, std::numeric_limits<std::uint64_t>::max() - 29);
  EXPECT_EQ(delta.RxPackets, -6);
  EXPECT_EQ(delta.ODPacketsID, -3);
  // RowCount is not subtracted: 1 - 1 would give 0.
  EXPECT_EQ(delta.RowCount, 1);

  const DataStats none = next.ComputeDelta(next);
  EXPECT_EQ(none.DID, 0u);
  EXPECT_EQ(none.ODPacketsID, 0);
}

}  // namespace
}  // namespace quenmar::lib::probes::network
