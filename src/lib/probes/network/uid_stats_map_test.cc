/*
 * Runs ReadAppUidStatsMap over a list of text dumps and compares the summed counters, or the
 * absence of a table, with what each case expects. A case passes its dump and uids through Read,
 * which checks the two derived sums and reduces the record to a Totals; the loop then compares
 * that field by field. The two long dumps put rows for uid 10123 with other numbers in
 * neighbouring maps, so a reader that picked the wrong map would give visibly different totals.
 */
#include "lib/probes/network/uid_stats_map.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quenmar::lib::probes::network {
namespace {

// The table as "dumpsys connectivity trafficcontroller" prints it
// (Android 13), between the maps that come before and after it.
constexpr const char* kTrafficController =
    "TrafficController: \n"
    "  BPF programs loaded: true\n"
    "  mStatsMapA:\n"
    "  ifaceIndex ifaceName tag_hex uid_int cnt_set rxBytes rxPackets txBytes txPackets\n"
    "  12 wlan0 0x0 10123 0 999999 99 888888 88\n"
    "          mAppUidStatsMap::\n"
    "          uid rxBytes rxPackets txBytes txPackets\n"
    "          0 135 1 3602 47\n"
    "          1001 2414 8 385 6\n"
    "          10123 70000 60 5000 40\n"
    "          mStatsMapB:\n"
    "          ifaceIndex ifaceName tag_hex uid_int cnt_set rxBytes rxPackets txBytes txPackets\n"
    "          12 wlan0 0x0 10123 0 777777 77 666666 66\n";

// The same table as "dumpsys netstats" prints it (Android 14 and later).
constexpr const char* kNetstats =
    "Active interfaces:\n"
    "  iface=wlan0 ident=[{type=WIFI, ratType=COMBINED, metered=false, defaultNetwork=true}]\n"
    "Dev stats:\n"
    "  Pending bytes: 3208\n"
    "  ident=[{type=WIFI}] uid=-1 set=ALL tag=0x0\n"
    "    NetworkStatsHistory: bucketDuration=3600\n"
    "      st=1718611200 rb=10123 rp=12 tb=10123 tp=8 op=0\n"
    "  BPF map content:\n"
    "      mAppUidStatsMap:\n"
    "        uid rxBytes rxPackets txBytes txPackets\n"
    "        0 135 1 3602 47\n"
    "        10123 70000 60 5000 40\n"
    "        1001 2414 8 385 6\n"
    "      mStatsMapA:\n"
    "        ifaceIndex ifaceName tag_hex uid_int cnt_set rxBytes rxPackets txBytes txPackets\n"
    "        12 wlan0 0x0 10123 0 999999 99 888888 88\n";

// Members stand in the order of the table's columns, followed by the row count, because the cases
// fill them by position. Packet counts are unsigned here, unlike the signed values the parser
// stores.
struct Totals {
  std::uint64_t rx, rxp, tx, txp;
  std::int64_t rows;
};

// An absent table is passed on as nullopt before any field is looked at. The vector is taken by
// value so that a case can write its uids as a plain list; it outlives the call that views it, and
// the returned Totals holds only numbers.
std::optional<Totals> Read(const std::string& dump, std::vector<std::uint32_t> uids) {
  auto sum = ReadAppUidStatsMap(dump, uids);
  if (!sum) return std::nullopt;
  // Checked here so that each case which finds a table covers the derived fields without listing
  // them. For the two-uid case DID must be 72414 + 5385 = 77799 and ODPacketsID 68 + 46 = 114. A
  // mismatch is recorded but does not stop the function.
  EXPECT_EQ(sum->DID, sum->RxBytes + sum->TxBytes);
  EXPECT_EQ(sum->ODPacketsID, sum->RxPackets + sum->TxPackets);
  // The casts are needed because brace initialisation rejects an implicit conversion from signed
  // to unsigned.
  return Totals{sum->RxBytes, static_cast<std::uint64_t>(sum->RxPackets), sum->TxBytes,
                static_cast<std::uint64_t>(sum->TxPackets), sum->RowCount};
}

// Some cases depend on details of the parser. When uid 10123 has the rows 500 5 90 9 and 400 7 100
// 3, each column keeps its own maximum, giving 500 7 100 9 and one row. A minus sign does not
// parse as an unsigned number, so the row of 10124 ends the table although that uid was not asked
// for, and 10125 after it is not counted. The sentence that mentions the name has three words, so
// it is not taken for the name line.
TEST(AppUidStatsMapTest, ReadsTheTableOnlyInTheFormsThePlatformPrints) {
  const struct {
    const char* name;
    std::string dump;
    std::vector<std::uint32_t> uids;
    // nullopt means that no table was found, which differs from a Totals of zeros: there the table
    // was found but held none of the uids.
    std::optional<Totals> want;
  } cases[] = {
      {"trafficcontroller", kTrafficController, {10123}, Totals{70000, 60, 5000, 40, 1}},
      {"netstats", kNetstats, {10123}, Totals{70000, 60, 5000, 40, 1}},
      {"two uids", kNetstats, {1001, 10123}, Totals{72414, 68, 5385, 46, 2}},
      {"uid not listed: no traffic yet", kNetstats, {10999}, Totals{0, 0, 0, 0, 0}},
      {"one uid named twice counts once", kNetstats, {10123, 10123}, Totals{70000, 60, 5000, 40, 1}},
      {"no indentation, tabs",
       "mAppUidStatsMap:\n\tuid rxBytes  rxPackets txBytes txPackets\n10123\t1 2 3 4\n",
       {10123},
       Totals{1, 2, 3, 4, 1}},
      {"uid listed twice: its larger values",
       "mAppUidStatsMap:\nuid rxBytes rxPackets txBytes txPackets\n10123 500 5 90 9\n0 1 1 1 1\n"
       "10123 400 7 100 3\n",
       {10123},
       Totals{500, 7, 100, 9, 1}},
      {"rows end at the next map",
       "mAppUidStatsMap:\nuid rxBytes rxPackets txBytes txPackets\n10123 5 1 5 1\nmStatsMapA:\n"
       "10123 1000 1000 1000 1000\n",
       {10123},
       Totals{5, 1, 5, 1, 1}},
      {"rows end at a line that is not five numbers",
       "mAppUidStatsMap:\nuid rxBytes rxPackets txBytes txPackets\n10123 5 1 5 1\n\n10123 9 9 9 9\n",
       {10123},
       Totals{5, 1, 5, 1, 1}},
      {"cut dump: the last row without its line feed is not read",
       "mAppUidStatsMap:\nuid rxBytes rxPackets txBytes txPackets\n10123 5 1 5 1\n10124 700 7 70",
       {10123, 10124},
       Totals{5, 1, 5, 1, 1}},
      {"cut dump: the header cut", "mAppUidStatsMap:\nuid rxBytes rxPa", {10123}, std::nullopt},
      {"cut dump: no line after the name", "      mAppUidStatsMap:\n", {10123}, std::nullopt},
      {"header missing", "mAppUidStatsMap:\n10123 5 1 5 1\n", {10123}, std::nullopt},
      {"header of another map",
       "mAppUidStatsMap:\nifaceIndex ifaceName tag_hex uid_int cnt_set\n",
       {10123},
       std::nullopt},
      {"only the decoy maps",
       "mStatsMapA:\nuid rxBytes rxPackets txBytes txPackets\n10123 5 1 5 1\nmStatsMapB:\n",
       {10123},
       std::nullopt},
      {"another name that starts alike",
       "mAppUidStatsMapCopy:\nuid rxBytes rxPackets txBytes txPackets\n10123 5 1 5 1\n",
       {10123},
       std::nullopt},
      {"name mentioned in a sentence first",
       "see mAppUidStatsMap: below\nmAppUidStatsMap:\nuid rxBytes rxPackets txBytes txPackets\n10123 5 1 5 1\n",
       {10123},
       Totals{5, 1, 5, 1, 1}},
      {"no table", "Can't find service: netd\n", {10123}, std::nullopt},
      {"empty", "", {10123}, std::nullopt},
      {"negative and oversized numbers end the rows",
       "mAppUidStatsMap:\nuid rxBytes rxPackets txBytes txPackets\n10123 5 1 5 1\n10124 -5 1 5 1\n10125 5 1 5 1\n",
       {10123, 10125},
       Totals{5, 1, 5, 1, 1}},
      {"largest counters",
       "mAppUidStatsMap:\nuid rxBytes rxPackets txBytes txPackets\n"
       "4294967295 18446744073709551615 1 0 1\n",
       {4294967295u},
       Totals{18446744073709551615ull, 1, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    // Adds the case name to any failure below, including those raised inside Read; the line
    // numbers alone are the same for each case.
    SCOPED_TRACE(c.name);
    const std::optional<Totals> got = Read(c.dump, c.uids);
    // Must be fatal, since the comparisons below dereference the expected value. A failure here
    // leaves the whole test, so later cases do not run.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // Both sides are empty at this point, which is a pass.
    if (!got) continue;
    // These are non-fatal, so one run shows every counter that differs.
    EXPECT_EQ(got->rx, c.want->rx);
    EXPECT_EQ(got->rxp, c.want->rxp);
    EXPECT_EQ(got->tx, c.want->tx);
    EXPECT_EQ(got->txp, c.want->txp);
    EXPECT_EQ(got->rows, c.want->rows);
  }
}

}  // namespace
}  // namespace quenmar::lib::probes::network
